// Wire behaviour of the image schema, checked against hand-written bytes.

#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "gtest/gtest.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_imagedata.pb.h"

namespace research_handwriting {
namespace {

using ::google::protobuf::MessageLite;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

// Checks how Image and LabeledImage are read from and written to protobuf wire bytes. The rows
// here pair input bytes with the bytes expected back and a callback that inspects the parsed
// message; ImageWireTest runs them as parse, check, serialise. Parsing and writing use the partial
// calls, since several rows leave required fields out. The plain tests that follow cover what a
// table row cannot show: presence, merging, clearing, malformed input and arena ownership.
std::vector<WireCase> Cases() {
  return {
      Row<Image>("EmptyImage", "", "",
                 [](const Image& m) {
                   EXPECT_FALSE(m.has_width());
                   EXPECT_FALSE(m.has_height());
                   EXPECT_FALSE(m.has_pixels());
                   // The partial parse accepts empty input; the missing required fields show up
                   // here instead.
                   EXPECT_FALSE(m.IsInitialized());
                 }),
      // Rows from the top: the first three bytes are the top row.
      Row<Image>("ThreeByTwo", "08 03 10 02 1a 06 01 02 03 04 05 06",
                 "08 03 10 02 1a 06 01 02 03 04 05 06",
                 [](const Image& m) {
                   // Tags 08, 10 and 1a are fields 1, 2 and 3. The pixel length 06 equals 3 * 2,
                   // but initialisation looks at presence and not at that product.
                   EXPECT_EQ(m.width(), 3u);
                   EXPECT_EQ(m.height(), 2u);
                   EXPECT_EQ(m.pixels(), std::string("\x01\x02\x03\x04\x05\x06", 6));
                   EXPECT_TRUE(m.IsInitialized());
                 }),
      // Any order in, field order out; unknown and mistyped fields are kept
      // as raw bytes after the known ones.
      Row<Image>("OrderAndUnknowns", "1a 01 ff 22 01 07 10 01 0a 01 09 08 01",
                 "08 01 10 01 1a 01 ff 22 01 07 0a 01 09",
                 [](const Image& m) {
                   // 0a is field 1 with a length-delimited wire type, so it does not count as a
                   // width; the value 1 comes from the final 08 01.
                   EXPECT_EQ(m.width(), 1u);
                   EXPECT_EQ(m.pixels(), "\xff");
                 }),
      // A second pixel record replaces the first.
      Row<Image>("PixelsReplaced", "1a 02 01 02 1a 01 03", "1a 01 03",
                 [](const Image& m) { EXPECT_EQ(m.pixels(), "\x03"); }),
      // Sizes are unsigned 32-bit.
      Row<Image>("LargestWidth", "08 ff ff ff ff 0f", "08 ff ff ff ff 0f",
                 [](const Image& m) { EXPECT_EQ(m.width(), 0xFFFFFFFFu); }),
      // A second image record is merged into the first.
      Row<LabeledImage>("ImageMerged", "0a 01 41 12 02 08 05 12 02 10 07",
                        "0a 01 41 12 04 08 05 10 07",
                        [](const LabeledImage& m) {
                          EXPECT_EQ(m.label(), "A");
                          // The two image records carry 08 05 and 10 07. Merging keeps both, so a
                          // single record of length 4 is written back.
                          EXPECT_EQ(m.image().width(), 5u);
                          EXPECT_EQ(m.image().height(), 7u);
                          EXPECT_FALSE(m.image().has_pixels());
                        }),
  };
}

// Adds no state of its own; it exists to carry the WireCase parameter.
class ImageWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(ImageWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  // The message is handled through its MessageLite base, which lets one test body serve rows of
  // both message types.
  std::unique_ptr<MessageLite> message = c.make();
  ASSERT_TRUE(message->ParsePartialFromString(Bytes(c.input)));
  c.check(*message);
  // Both sides go through Hex so that a mismatch prints as readable byte pairs.
  EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(Bytes(c.output)));
}

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ImageWireTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Presence is tracked apart from value: a field set to zero or to an empty string satisfies the
// required check and is still written, as 08 00, 10 00 and 1a 00.
TEST(ImageTest, ExplicitZeroSizesAreInitialisedAndWritten) {
  Image image;
  image.set_width(0);
  image.set_height(0);
  image.set_pixels("");
  EXPECT_TRUE(image.IsInitialized());
  EXPECT_EQ(Hex(image.SerializeAsString()), "08 00 10 00 1a 00");
}

TEST(ImageTest, InitialisationNeedsEveryField) {
  LabeledImage labeled;
  labeled.set_label("x");
  labeled.mutable_image()->set_width(1);
  labeled.mutable_image()->set_pixels("p");
  // The label is set, but the nested image lacks its height, and that is enough to make the outer
  // message uninitialised.
  EXPECT_FALSE(labeled.IsInitialized());
  const std::string bytes = labeled.SerializePartialAsString();
  LabeledImage parsed;
  // The bytes are well formed. The full parse fails on the missing height alone, which the partial
  // parse on the same bytes confirms.
  EXPECT_FALSE(parsed.ParseFromString(bytes));
  EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
  labeled.mutable_image()->set_height(1);
  EXPECT_TRUE(labeled.IsInitialized());
  // Parsing clears the message first, so what the earlier calls left in parsed does not leak into
  // this result.
  EXPECT_TRUE(parsed.ParseFromString(labeled.SerializeAsString()));
  LabeledImage no_label;
  *no_label.mutable_image() = labeled.image();
  // The copied image is complete by now, so the missing label is the sole cause.
  EXPECT_FALSE(no_label.IsInitialized());
}

TEST(ImageTest, MergeOverwritesPresentFieldsAndAppendsUnknowns) {
  Image target;
  target.set_width(5);
  target.set_pixels("old");
  Image source;
  // Pixels "ab", then field 4 as a varint, which Image does not define.
  ASSERT_TRUE(source.ParsePartialFromString(Bytes("1a 02 61 62 20 09")));
  target.MergeFrom(source);
  // The source has no width, so the target keeps its 5; pixels are present in the source and
  // replace "old" rather than being joined to it.
  EXPECT_EQ(target.width(), 5u);
  EXPECT_FALSE(target.has_height());
  EXPECT_EQ(target.pixels(), "ab");
  EXPECT_EQ(Hex(target.SerializePartialAsString()), "08 05 1a 02 61 62 20 09");
}

TEST(ImageTest, ClearDropsValuesPresenceAndUnknowns) {
  LabeledImage labeled;
  // Label "A", an image of width 5, and an unknown field 3.
  ASSERT_TRUE(labeled.ParsePartialFromString(Bytes("0a 01 41 12 02 08 05 18 01")));
  labeled.Clear();
  EXPECT_FALSE(labeled.has_label());
  EXPECT_FALSE(labeled.has_image());
  EXPECT_EQ(labeled.label(), "");
  // Reading an absent submessage gives its default instance, so this is valid after Clear and does
  // not make the image present.
  EXPECT_EQ(labeled.image().width(), 0u);
  EXPECT_EQ(labeled.SerializePartialAsString(), "");
}

// The partial parse is used so that a failure can only come from the bytes and not from missing
// required fields.
TEST(ImageTest, MalformedBytesFail) {
  for (const char* hex : {
           "08",           // truncated varint
           "1a 05 01 02",  // length past the end
           "0c",           // end-group without a start
           "12 02 08 ff",  // nested message cut inside a varint
       }) {
    LabeledImage labeled;
    EXPECT_FALSE(labeled.ParsePartialFromString(Bytes(hex))) << hex;
  }
}

TEST(ImageTest, ArenaOwnsMessagesAndTheirParts) {
  google::protobuf::Arena arena;
  LabeledImage* labeled = google::protobuf::Arena::CreateMessage<LabeledImage>(&arena);
  // The full parse succeeds because the label and all three image fields are present in these
  // bytes.
  ASSERT_TRUE(labeled->ParseFromString(Bytes("0a 01 41 12 08 08 01 10 01 1a 02 07 08")));
  // The arena frees the message when it goes out of scope, so the test must not delete it.
  EXPECT_EQ(labeled->GetArena(), &arena);
  EXPECT_EQ(labeled->image().pixels(), "\x07\x08");
  EXPECT_EQ(labeled->GetTypeName(), "research_handwriting.LabeledImage");
  EXPECT_EQ(Image().GetTypeName(), "research_handwriting.Image");
}

}  // namespace
}  // namespace research_handwriting

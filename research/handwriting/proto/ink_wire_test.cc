// Wire behaviour of the ink schema: packed point lists, the pen-down
// default, the stroke extension, required cut positions.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_ink.pb.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;

// Checks how strokes, inks and cuts are read and written, by parsing hand-written bytes, reading
// the fields and comparing the serialised result. Repeated fields are accepted both packed and
// unpacked, but the schema fixes the form written: packed for stroke points, unpacked for cut
// lists. Enumeration values outside the schema leave their field unset and are written after the
// known fields. Cut adds required fields, whose absence also shows in the messages that contain
// it.
TEST(InkWireTest, StrokeListsArePackedAndPenDownDefaultsToTrue) {
  Stroke stroke;
  // x unpacked in, y packed in; t and p absent.
  ASSERT_TRUE(stroke.ParseFromString(Bytes("0d 00 00 80 3f 0d 00 00 00 40 12 04 00 00 00 3f")));
  // 0d is field 1 as a single 32-bit value, and 00 00 80 3f is 1.0f in little-endian order.
  EXPECT_THAT(stroke.x(), ElementsAre(1.0f, 2.0f));
  EXPECT_THAT(stroke.y(), ElementsAre(0.5f));
  EXPECT_TRUE(stroke.pen_down());
  // The default is returned without being present, so no 18 record is written below.
  EXPECT_FALSE(stroke.has_pen_down());
  EXPECT_EQ(Hex(stroke.SerializeAsString()),
            "0a 08 00 00 80 3f 00 00 00 40 12 04 00 00 00 3f");
  // An explicit false differs from an absent value, which would read as true; it is written as 18
  // 00.
  stroke.set_pen_down(false);
  stroke.add_t(0.5f);
  stroke.add_p(1.0f);
  EXPECT_EQ(Hex(stroke.SerializeAsString()),
            "0a 08 00 00 80 3f 00 00 00 40 12 04 00 00 00 3f 18 00 "
            "22 04 00 00 00 3f 2a 04 00 00 80 3f");
}

TEST(InkWireTest, StrokePropertiesExtensionIsFilledByParsing) {
  // Field 146881370, length-delimited: tag (146881370 << 3 | 2) as varint.
  const std::string bytes = Bytes("d2 b5 a7 b0 04 07 08 07 15 00 00 80 3f");
  Stroke stroke;
  ASSERT_TRUE(stroke.ParseFromString(bytes));
  // The parser recognises the extension because the generated code linked in here registers it;
  // otherwise the bytes would stay an unknown field.
  ASSERT_TRUE(stroke.HasExtension(StrokeProperties::stroke_properties));
  const StrokeProperties& properties = stroke.GetExtension(StrokeProperties::stroke_properties);
  EXPECT_EQ(properties.uint32_field_1(), 7u);
  EXPECT_EQ(properties.float_field_2(), 1.0f);
  EXPECT_EQ(Hex(stroke.SerializeAsString()), Hex(bytes));

  Ink ink;
  // The stroke is 0d, or 13, bytes long: 5 for the tag, 1 for the length and 7 for the content.
  ASSERT_TRUE(ink.ParseFromString(Bytes("0a 0d") + bytes));
  EXPECT_TRUE(ink.strokes(0).HasExtension(StrokeProperties::stroke_properties));
}

TEST(InkWireTest, InkFieldsAndUnknownGuideValue) {
  Ink ink;
  // Guide with field 3 = 3 (outside 0-2) and top 2.0; restriction key "k";
  // features with stroke count 1.
  ASSERT_TRUE(ink.ParseFromString(
      Bytes("4a 01 6b 12 08 18 03 85 01 00 00 00 40 32 02 20 01")));
  EXPECT_EQ(ink.restriction_key(), "k");
  // The value 3 goes to the unknown fields, so 18 03 comes after top in the output although its
  // field number is lower.
  EXPECT_FALSE(ink.writing_guide().has_enum_field_3());
  EXPECT_EQ(ink.writing_guide().top(), 2.0f);
  EXPECT_EQ(ink.features().stroke_count(), 1);
  EXPECT_EQ(Hex(ink.SerializeAsString()),
            "12 08 85 01 00 00 00 40 18 03 32 02 20 01 4a 01 6b");
}

TEST(InkWireTest, CutsNeedStrokeAndPointIndex) {
  Cut cut;
  cut.set_stroke_index(1);
  EXPECT_FALSE(cut.IsInitialized());
  cut.set_point_index(2);
  EXPECT_TRUE(cut.IsInitialized());
  Cut other;
  other.set_point_index(2);
  EXPECT_FALSE(other.IsInitialized());

  SubInk sub;
  *sub.mutable_cuts()->add_cuts() = other;
  // Makes the ink present, leaving the cut without a stroke index as the reason for the failure
  // below.
  sub.mutable_ink();
  EXPECT_FALSE(sub.IsInitialized());
  *sub.mutable_cuts()->mutable_cuts(0) = cut;
  EXPECT_TRUE(sub.IsInitialized());
}

TEST(InkWireTest, CutListsAreWrittenUnpacked) {
  Cut cut;
  ASSERT_TRUE(cut.ParseFromString(Bytes("08 00 10 03 2a 02 05 06 32 02 09 0a 3a 04 00 00 80 3f")));
  EXPECT_THAT(cut.int32_field_5(), ElementsAre(5, 6));
  // 10 is outside the enumeration and kept as an unknown field.
  EXPECT_THAT(cut.enum_field_6(), ElementsAre(Cut::FIELD4_ENUM_9));
  EXPECT_THAT(cut.float_field_7(), ElementsAre(1.0f));
  // 30 09 stays in field order, while the unknown 30 0a moves to the end, so the order within
  // field 6 is not kept across the two.
  EXPECT_EQ(Hex(cut.SerializeAsString()),
            "08 00 10 03 28 05 28 06 30 09 3d 00 00 80 3f 30 0a");
}

}  // namespace
}  // namespace research_handwriting

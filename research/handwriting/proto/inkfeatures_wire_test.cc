// Wire behaviour of the ink feature records, checked against hand-written
// bytes: packing, unknown values, required baselines.

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {
namespace {

using ::google::protobuf::MessageLite;
using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

// 1.0f, 2.0f, 0.5f little-endian.
#define ONE "00 00 80 3f"
// The macros are string literals, which the compiler joins with their neighbours. Rows put " "
// between two of them to keep the byte pairs apart.
#define TWO "00 00 00 40"
#define HALF "00 00 00 3f"

// Each row gives input bytes, the bytes expected after parsing and writing back, and a check of
// the parsed message. Where the two byte strings differ, the row shows a change of form: packed to
// unpacked or the reverse, fields sorted by number, or unknown values moved to the end.
// InkFeaturesWireTest feeds the rows through partial parsing and serialising, so a row may hold
// incomplete images.
std::vector<WireCase> FeatureCases() {
  return {
      // Point values are written packed, one record per field; unpacked
      // input is accepted.
      Row<PointFeatures>("PointValuesPacked", "0a 08 " ONE " " TWO " 12 04 " HALF,
                         "0a 08 " ONE " " TWO " 12 04 " HALF,
                         [](const PointFeatures& m) {
                           // 0a 08 announces eight bytes, which is two floats in one record.
                           EXPECT_THAT(m.values(), ElementsAre(1.0f, 2.0f));
                           EXPECT_THAT(m.context_values(), ElementsAre(0.5f));
                         }),
      Row<PointFeatures>("PointValuesUnpackedIn", "0d " ONE " 0d " TWO,
                         "0a 08 " ONE " " TWO,
                         [](const PointFeatures& m) {
                           EXPECT_THAT(m.values(), ElementsAre(1.0f, 2.0f));
                         }),
      // Character-global values are one record per value; packed input is
      // accepted.
      Row<CharGlobalFeatures>("CharGlobalUnpacked", "0a 08 " ONE " " TWO " 12 01 61",
                              "0d " ONE " 0d " TWO " 12 01 61",
                              [](const CharGlobalFeatures& m) {
                                // The packed record 0a 08 is split on output into two 0d records,
                                // one for each value.
                                EXPECT_THAT(m.values(), ElementsAre(1.0f, 2.0f));
                                EXPECT_THAT(m.names(), ElementsAre("a"));
                              }),
      // Indicators unpacked; field 8 does not exist and is kept as unknown.
      Row<InkFeatures>("IndicatorsAndField8", "40 05 32 02 00 01 20 03",
                       "20 03 30 00 30 01 40 05",
                       [](const InkFeatures& m) {
                         EXPECT_EQ(m.stroke_count(), 3);
                         // A zero in a repeated field is an element like any other, so it is kept
                         // and written as 30 00.
                         EXPECT_THAT(m.stroke_count_indicators(), ElementsAre(0, 1));
                       }),
      Row<InkFeatures>("StrokesAndPoints", "0a 0a 0a 00 0a 06 0a 04 00 00 00 00",
                       "0a 0a 0a 00 0a 06 0a 04 00 00 00 00",
                       [](const InkFeatures& m) {
                         // The sizes are asserted before indexing. A failed assertion leaves just
                         // this callback, and the calling test still goes on to compare the bytes.
                         ASSERT_EQ(m.strokes_size(), 1);
                         // The stroke's ten bytes are an empty point, 0a 00, and a point of six
                         // bytes that holds one float.
                         ASSERT_EQ(m.strokes(0).points_size(), 2);
                         EXPECT_TRUE(m.strokes(0).bool_field_4());
                         // The true above is the schema default; nothing was parsed for this
                         // field, so nothing is written for it.
                         EXPECT_FALSE(m.strokes(0).has_bool_field_4());
                         EXPECT_THAT(m.strokes(0).points(1).values(), ElementsAre(0.0f));
                       }),
      Row<InkFeatures>("Images", "12 02 08 01 2a 02 10 00 52 02 08 03 18 02",
                       "12 02 08 01 18 02 2a 02 10 00 52 02 08 03",
                       [](const InkFeatures& m) {
                         EXPECT_EQ(m.bitmap().width(), 1u);
                         EXPECT_EQ(m.bitmap_scale(), 2);
                         // The record 10 00 sets the height to zero, which still counts as
                         // present.
                         EXPECT_TRUE(m.stroke_direction_image().has_height());
                         EXPECT_EQ(m.image_field_10().width(), 3u);
                       }),
      // Family codes above 15 are not values of the enumeration.
      Row<FeatureVectorDescription>("FamilyOutOfRange", "08 09 08 10 08 0f",
                                    "08 09 08 0f 08 10",
                                    [](const FeatureVectorDescription& m) {
                                      // Code 16, hex 10, falls outside the enumeration. It is
                                      // skipped in the list and written after 08 0f, although it
                                      // arrived before it.
                                      EXPECT_THAT(m.family(),
                                                  ElementsAre(FEATURE_FAMILY_EIGHT_DIRECTION,
                                                              FEATURE_FAMILY_RESERVED_15));
                                    }),
      Row<BaselinesFeatures>("Baselines",
                             "0d " ONE " 15 " TWO " 1d " HALF " 25 00 00 00 00 28 01",
                             "0d " ONE " 15 " TWO " 1d " HALF " 25 00 00 00 00 28 01",
                             [](const BaselinesFeatures& m) {
                               EXPECT_EQ(m.baseline(), 1.0f);
                               EXPECT_EQ(m.midline(), 2.0f);
                               EXPECT_EQ(m.descender_line(), 0.5f);
                               // An explicit 0.0f on the wire is present, so it counts towards the
                               // required fields checked below.
                               EXPECT_EQ(m.ascender_line(), 0.0f);
                               EXPECT_TRUE(m.is_computed());
                               EXPECT_TRUE(m.IsInitialized());
                             }),
      Row<CharacterGeometry>("Geometry", "0a 0a 0d " ONE " 1d " TWO,
                             "0a 0a 0d " ONE " 1d " TWO,
                             [](const CharacterGeometry& m) {
                               EXPECT_EQ(m.bounding_box().min_x(), 1.0f);
                               // The ten-byte box holds fields 1 and 3 at five bytes each; nothing
                               // was sent for min_y.
                               EXPECT_FALSE(m.bounding_box().has_min_y());
                               EXPECT_EQ(m.bounding_box().max_x(), 2.0f);
                             }),
      Row<Reservoir>("ReservoirPacked", "0d " ONE " 0d " HALF, "0a 08 " ONE " " HALF,
                     [](const Reservoir& m) {
                       EXPECT_THAT(m.values(), ElementsAre(1.0f, 0.5f));
                     }),
  };
}

// Supplies the WireCase parameter and needs no set-up of its own.
class InkFeaturesWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(InkFeaturesWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<MessageLite> message = c.make();
  // The assertion ends the test on a failed parse, so the row's check does not run on a
  // half-filled message.
  ASSERT_TRUE(message->ParsePartialFromString(Bytes(c.input)));
  c.check(*message);
  EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(Bytes(c.output)));
}

// The row name is used as the test name, so a new row needs a name not yet taken in this table.
INSTANTIATE_TEST_SUITE_P(Messages, InkFeaturesWireTest, ::testing::ValuesIn(FeatureCases()),
                         [](const auto& info) { return info.param.name; });

TEST(InkFeaturesTest, InitialisedOnlyWithCompleteBaselinesAndImages) {
  InkFeatures features;
  // Required fields count only inside submessages that are present, so an empty InkFeatures is
  // already complete.
  EXPECT_TRUE(features.IsInitialized());
  BaselinesFeatures* lines = features.mutable_baselines();
  lines->set_baseline(1);
  lines->set_midline(2);
  lines->set_descender_line(3);
  lines->set_ascender_line(4);
  // Four of the five required values are set; is_computed is still missing, and the gap carries up
  // to the containing message.
  EXPECT_FALSE(lines->IsInitialized());
  EXPECT_FALSE(features.IsInitialized());
  InkFeatures parsed;
  // The partial call writes the incomplete message, and the full parse then rejects it.
  EXPECT_FALSE(parsed.ParseFromString(features.SerializePartialAsString()));
  // Setting the flag to false is enough, because presence is required and not a particular value.
  lines->set_is_computed(false);
  EXPECT_TRUE(features.IsInitialized());

  features.mutable_stroke_direction_image()->set_width(2);
  EXPECT_FALSE(features.IsInitialized());
  features.mutable_stroke_direction_image()->set_height(1);
  features.mutable_stroke_direction_image()->set_pixels("ab");
  EXPECT_TRUE(features.IsInitialized());
  // The bare accessor call creates an empty image without its required fields, which makes a
  // complete message incomplete again.
  features.mutable_image_field_10();
  EXPECT_FALSE(features.IsInitialized());
}

TEST(InkFeaturesTest, TypeNames) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {InkFeatures().GetTypeName(), "InkFeatures"},
      {StrokeFeatures().GetTypeName(), "StrokeFeatures"},
      {PointFeatures().GetTypeName(), "PointFeatures"},
      {BaselinesFeatures().GetTypeName(), "BaselinesFeatures"},
      {CharGlobalFeatures().GetTypeName(), "CharGlobalFeatures"},
      {FeatureVectorDescription().GetTypeName(), "FeatureVectorDescription"},
      {BoundingBox().GetTypeName(), "BoundingBox"},
      {CharacterGeometry().GetTypeName(), "CharacterGeometry"},
      {Reservoir().GetTypeName(), "Reservoir"},
  };
  // Type names include the package, so the prefix is added to the short name before comparing.
  for (const auto& [actual, short_name] : names) {
    EXPECT_EQ(actual, "research_handwriting." + short_name);
  }
}

TEST(InkFeaturesTest, FamilyCodesAreZeroToFifteen) {
  // The range runs one past both ends: -1 and 16 must be rejected, 0 to 15 accepted.
  for (int code = -1; code <= 16; ++code) {
    EXPECT_EQ(FeatureFamily_IsValid(code), code >= 0 && code <= 15) << code;
  }
}

}  // namespace
}  // namespace research_handwriting

// The feature extractor's settings: defaults as stored models rely on them,
// packing, and values outside the enumerations.

#include <cmath>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;

// Pins down the settings messages: the defaults seen when nothing is stored, the byte forms of
// lists, and the handling of unknown enumeration values, required fields and merges. An absent
// field reads as its default, so changing a default changes the meaning of bytes already written
// without that field. The default tests therefore spell out literal values, and the later tests
// compare serialised bytes with hand-written ones.
TEST(InkFeatureSettingsTest, EmptyBytesGiveTheDefaults) {
  InkFeatureSettings s;
  ASSERT_TRUE(s.ParseFromString(""));
  // On by default.
  EXPECT_TRUE(s.pointwise_histograms());
  EXPECT_TRUE(s.context_histograms());
  EXPECT_TRUE(s.stroke_count_feature());
  EXPECT_TRUE(s.bitmap_features());
  EXPECT_TRUE(s.normalize_features());
  EXPECT_TRUE(s.normalize_histograms());
  EXPECT_TRUE(s.scale_stroke_direction_image());
  EXPECT_TRUE(s.normalize_bitmap_ink());
  EXPECT_TRUE(s.bool_field_15());
  // Families and expansions off.
  for (bool off : {s.pointwise_quadratic(), s.stroke_direction_features(), s.context_quadratic(),
                   s.pointwise_histogram_quadratic(), s.context_histogram_quadratic(),
                   s.bitmap_quadratic(), s.stroke_direction_quadratic(), s.quadratic_features(),
                   s.eight_direction_features(), s.char_global_features(),
                   s.baselines_features(), s.sqrt_histograms(), s.relative_height_features(),
                   s.sobel_features(), s.four_direction_features(), s.augmented_delta_features(),
                   s.pointwise_eight_direction_features(), s.pen_up_point_features(),
                   s.draw_dots()}) {
    EXPECT_FALSE(off);
  }
  // These numbers come from the schema and not from the parse, which saw no bytes.
  EXPECT_EQ(s.pointwise_window(), 2);
  EXPECT_EQ(s.max_stroke_count(), 0);
  EXPECT_EQ(s.bitmap_height(), 32);
  EXPECT_EQ(s.pen_height(), 3);
  EXPECT_EQ(s.bitmap_size(), 32);
  EXPECT_EQ(s.stroke_direction_height(), 20);
  EXPECT_EQ(s.stroke_direction_width(), 9);
  EXPECT_EQ(s.context_patch_size(), 3);
  EXPECT_EQ(s.pointwise_histogram_bins(), 10);
  EXPECT_EQ(s.context_histogram_bins(), 10);
  EXPECT_EQ(s.legacy_pen_up_weight(), 1.0f);
  EXPECT_EQ(s.legacy_eight_direction_mode(), InkFeatureSettings::LEGACY_PEN_UP_WEIGHTED);
  EXPECT_EQ(s.pointwise_features_version(), InkFeatureSettings::POINTWISE_FEATURES_V0);
  EXPECT_TRUE(s.legacy_keep_aspect_ratio());
  EXPECT_EQ(s.legacy_output_grid(), 8);
  EXPECT_EQ(s.legacy_direction_count(), 8);
  EXPECT_EQ(s.legacy_plane_count(), 8);
  EXPECT_EQ(s.legacy_render_size(), 64);
  EXPECT_TRUE(s.legacy_connect_strokes());
  EXPECT_TRUE(s.legacy_bimoment_normalization());
  EXPECT_EQ(s.relative_height_levels(), 3);
  EXPECT_EQ(s.int32_field_36(), 3);
  EXPECT_EQ(s.int32_field_37(), 1);
  EXPECT_EQ(s.int32_field_58(), 10);
  EXPECT_EQ(s.int32_field_62(), 20);

  // The submessage is absent, so this refers to its default instance, where the nested message's
  // own defaults apply.
  const CharLevelPreprocessingSettings& c = s.char_level_preprocessing();
  // A single switch that is on by default makes the whole expression true and fails the check.
  EXPECT_FALSE(c.nonlinear_normalization() || c.normalize_box() || c.resample() ||
               c.scale_to_guide() || c.normalize_to_guide());
  // The f suffix matters: 0.1 as a double is a different value from 0.1f, and the exact comparison
  // would fail.
  EXPECT_EQ(c.resample_distance(), 0.1f);
  EXPECT_EQ(c.resample_max_factor(), 20);
  EXPECT_EQ(c.box_margin(), 0.0f);
  EXPECT_TRUE(c.shift_time());
  EXPECT_EQ(c.guide_scale_limit(), 2.0f);

  const CharGlobalFeaturesSettings& g = s.char_global_settings();
  EXPECT_EQ(g.horizontal_slice_levels(), 4);
  EXPECT_EQ(g.horizontal_cut_samples(), 20);
  EXPECT_EQ(g.vertical_slice_levels(), 4);
  EXPECT_EQ(g.vertical_cut_samples(), 20);
  EXPECT_EQ(g.direction_bins(), 8);
  EXPECT_TRUE(g.bool_field_6());

  const AugmentedDeltaFeatureSettings& a = s.augmented_delta_settings();
  EXPECT_TRUE(a.zero_truncated_windows());
}

// The values shared with the legacy_ settings agree with the defaults checked above, such as
// render size 64 and grid, direction and plane counts of 8.
TEST(InkFeatureSettingsTest, EightDirectionDefaults) {
  const EightDirectionFeatureSettings e;
  EXPECT_EQ(e.family(), FEATURE_FAMILY_EIGHT_DIRECTION);
  EXPECT_EQ(e.pen_up_weight(), 1.0f);
  EXPECT_TRUE(e.connect_strokes());
  EXPECT_TRUE(e.bimoment_normalization());
  EXPECT_TRUE(e.keep_aspect_ratio());
  EXPECT_EQ(e.render_size(), 64);
  EXPECT_EQ(e.grid_size(), 8);
  EXPECT_EQ(e.direction_count(), 8);
  EXPECT_EQ(e.plane_count(), 8);
  EXPECT_FALSE(e.end_point_planes());
  EXPECT_FALSE(e.snap_width_to_grid());
  EXPECT_TRUE(e.thicken());
  EXPECT_EQ(e.kernel_radius(), 2);
}

TEST(InkFeatureSettingsTest, WordLevelDefaultsAreSinglePrecision) {
  const WordLevelPreprocessingSettings w;
  EXPECT_EQ(w.bitmap_margin(), 0.0f);
  // The quotient is computed in double precision and must be narrowed before comparing, because
  // the field holds the rounded float.
  EXPECT_EQ(w.float_field_17(), static_cast<float>(M_PI / 60));
  EXPECT_EQ(w.float_field_25(), static_cast<float>(M_PI / 2));
  EXPECT_EQ(w.float_field_26(), 0.03f);
  // The double_field_ members keep double precision, so these literals carry no suffix.
  EXPECT_EQ(w.double_field_10(), 13.0);
  EXPECT_EQ(w.double_field_50(), 0.01);
  EXPECT_EQ(w.int32_field_43(), 45);
  EXPECT_TRUE(w.bool_field_51());
  EXPECT_FALSE(w.bool_field_71());
}

TEST(InkFeatureSettingsTest, UnknownVersionAndModeAreKeptOutsideTheFields) {
  InkFeatureSettings s;
  // Version 6 (field 44), mode 3 (field 34), the missing field 13.
  ASSERT_TRUE(s.ParseFromString(Bytes("e0 02 06 90 02 03 68 01 e0 02 05")));
  // Field 44 arrives twice, as 6 and then 5. The 6 is not a known version and goes to the unknown
  // fields, so the 5 is the value read.
  EXPECT_EQ(s.pointwise_features_version(), InkFeatureSettings::POINTWISE_FEATURES_V5);
  EXPECT_FALSE(s.has_legacy_eight_direction_mode());
  // Known fields come first, then the unknown ones in order of arrival. The two e0 02 records thus
  // swap places, and a reader that knows version 6 would take the last one, 6.
  EXPECT_EQ(Hex(s.SerializeAsString()), "e0 02 05 e0 02 06 90 02 03 68 01");

  InkFeatureSettings only_unknown;
  ASSERT_TRUE(only_unknown.ParseFromString(Bytes("e0 02 06")));
  EXPECT_FALSE(only_unknown.has_pointwise_features_version());
  // The getter falls back to the default V0 and gives no sign of the stored 6; that number
  // survives in the serialised bytes.
  EXPECT_EQ(only_unknown.pointwise_features_version(), InkFeatureSettings::POINTWISE_FEATURES_V0);
  EXPECT_EQ(Hex(only_unknown.SerializeAsString()), "e0 02 06");
  EXPECT_FALSE(InkFeatureSettings::PointwiseFeatureVersion_IsValid(6));
}

// Tag 32 is field 6 in length-delimited form and 30 is the same field as a varint; likewise aa 01
// and a8 01 for field 21.
TEST(InkFeatureSettingsTest, PackedIntegerListsAreWrittenBackUnpacked) {
  InkFeatureSettings s;
  ASSERT_TRUE(s.ParseFromString(Bytes("32 02 01 02 aa 01 02 03 04")));
  EXPECT_THAT(s.removed_pointwise_features(), ElementsAre(1, 2));
  EXPECT_THAT(s.context_patch_radii(), ElementsAre(3, 4));
  EXPECT_EQ(Hex(s.SerializeAsString()), "30 01 30 02 a8 01 03 a8 01 04");
}

TEST(InkFeatureSettingsTest, DeltaDirectionsIncludeMinusOne) {
  AugmentedDeltaFeatureSettings a;
  // A negative enumeration value is sign-extended to 64 bits, so -1 takes ten varint bytes: nine
  // ff and a final 01.
  ASSERT_TRUE(a.ParseFromString(
      Bytes("08 02 10 ff ff ff ff ff ff ff ff ff 01 10 01 10 02 18 00")));
  EXPECT_THAT(a.deltas(), ElementsAre(2));
  // The third direction, 2, is not in the enumeration. It is left out of the list and written last
  // as 10 02, after field 3.
  EXPECT_THAT(a.directions(), ElementsAre(AugmentedDeltaFeatureSettings::BACKWARD,
                                          AugmentedDeltaFeatureSettings::FORWARD));
  EXPECT_FALSE(a.zero_truncated_windows());
  EXPECT_EQ(Hex(a.SerializeAsString()),
            "08 02 10 ff ff ff ff ff ff ff ff ff 01 10 01 18 00 10 02");
}

TEST(InkFeatureSettingsTest, ExtractorProtoListsAndBoundaries) {
  FeatureExtractorProto p;
  // Boundaries packed in and out; normalisation vectors unpacked.
  ASSERT_TRUE(p.ParseFromString(
      Bytes("10 01 3a 06 0a 04 00 00 80 3f 65 00 00 00 40 6a 04 00 00 00 3f")));
  EXPECT_EQ(p.num_pointwise_histograms(), 1);
  // Stops the test before element 0 is read from an empty list.
  ASSERT_EQ(p.pointwise_histogram_boundaries_size(), 1);
  EXPECT_THAT(p.pointwise_histogram_boundaries(0).boundaries(), ElementsAre(1.0f));
  EXPECT_THAT(p.features_range(), ElementsAre(2.0f));
  EXPECT_THAT(p.features_avg(), ElementsAre(0.5f));
  // Field 13 came in packed as 6a 04 and goes out as 6d, a single 32-bit value, while the nested
  // boundaries keep their packed 0a 04.
  EXPECT_EQ(Hex(p.SerializeAsString()),
            "10 01 3a 06 0a 04 00 00 80 3f 65 00 00 00 40 6d 00 00 00 3f");
}

TEST(InkFeatureSettingsTest, RequiredFieldsOfReaderAndHistogrammer) {
  InkReaderProto reader;
  EXPECT_FALSE(reader.IsInitialized());
  // Calling the mutable accessor is enough to make a submessage present, even with nothing set in
  // it.
  reader.mutable_alphabet();
  EXPECT_FALSE(reader.IsInitialized());
  reader.mutable_feature_extractor();
  EXPECT_TRUE(reader.IsInitialized());
  // True by default but not present, which is why the bytes below hold just the two empty
  // submessages.
  EXPECT_TRUE(reader.bool_field_4());
  EXPECT_EQ(Hex(reader.SerializeAsString()), "0a 00 12 00");

  FeatureHistogrammerProto histogrammer;
  EXPECT_FALSE(histogrammer.IsInitialized());
  histogrammer.mutable_boundaries();
  EXPECT_TRUE(histogrammer.IsInitialized());
  EXPECT_EQ(InkReaderProto().GetTypeName(), "research_handwriting.InkReaderProto");
  EXPECT_EQ(InkFeatureSettings().GetTypeName(), "research_handwriting.InkFeatureSettings");
}

TEST(InkFeatureSettingsTest, MergeOverwritesScalarsAppendsListsMergesMessages) {
  InkFeatureSettings target;
  target.set_bitmap_size(16);
  target.add_context_patch_radii(1);
  target.mutable_char_level_preprocessing()->set_resample(true);
  InkFeatureSettings source;
  source.set_bitmap_size(24);
  source.add_context_patch_radii(2);
  source.mutable_char_level_preprocessing()->set_box_margin(0.25f);
  target.MergeFrom(source);
  // The source value replaces the 16, whereas the radii below are appended after the target's own.
  EXPECT_EQ(target.bitmap_size(), 24);
  EXPECT_THAT(target.context_patch_radii(), ElementsAre(1, 2));
  // The nested messages are merged field by field: resample comes from the target and box_margin
  // from the source.
  EXPECT_TRUE(target.char_level_preprocessing().resample());
  EXPECT_EQ(target.char_level_preprocessing().box_margin(), 0.25f);
  target.Clear();
  // Clearing restores the schema default of 32, not zero.
  EXPECT_EQ(target.bitmap_size(), 32);
  EXPECT_FALSE(target.has_char_level_preprocessing());
}

}  // namespace
}  // namespace research_handwriting

/*
 * Checks FeatureExtractor and FeatureHistogrammer from a model's settings through to the finished
 * vector. Most tests take a preset model, usually the bare one, switch on the settings under test,
 * create an extractor and run small inks through it, comparing the values or only the length. The
 * histogrammer is also driven directly, against std::lower_bound, and the stored feature record is
 * altered by hand to show when it is read again. The later tests cover refusals: settings that
 * Create turns down with a reason, and inks that must give either a full-length vector or an empty
 * one with false. The last test repeats extractions on one thread to show that earlier inks leave
 * no trace in a vector.
 */
#include "research/handwriting/features/feature_extractor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using extractor_presets::AddHistograms;
using extractor_presets::BareModel;
using extractor_presets::SetBitmap;
using testing_inks::InkOf;

// A refused model is reported with EXPECT, which does not end the test, so the result can be null
// here and the message then carries the reason from Create.
std::unique_ptr<FeatureExtractor> CreateOrFail(const FeatureExtractorProto& proto) {
  std::string error;
  std::unique_ptr<FeatureExtractor> extractor = FeatureExtractor::Create(proto, &error);
  EXPECT_NE(extractor, nullptr) << error;
  return extractor;
}

// A cross, a three-stroke letter with times and a dot.
std::vector<Ink> SampleCharacters() {
  // Only the first stroke gets times, one for each of its four points. The other two strokes have
  // none, so the families also meet an ink that is timed in part.
  Ink letter = InkOf({{{0, 0}, {0, 10}, {2, 12}, {5, 11}},
                      {{3, 0}, {6, 4}, {7, 9}},
                      {{8, 2}, {9, 2.5f}}});
  for (float t : {0.0f, 0.1f, 0.2f, 0.4f}) letter.mutable_strokes(0)->add_t(t);
  return {InkOf({{{0, 5}, {10, 5}}, {{5, 0}, {5, 10}}}), letter, InkOf({{{3, 3}}})};
}

// Runs the whole path on a const ink, so no feature record is left behind in the caller's copy. A
// refused ink fails the expectation and yields an empty vector. Tests that need the record to
// persist call ExtractFeatures on their own ink instead.
std::vector<float> Extract(const FeatureExtractor& extractor, const Ink& ink) {
  std::vector<float> features;
  EXPECT_TRUE(extractor.PreprocessAndExtract(ink, &features));
  return features;
}

// One row of the size table. The build function is applied to a fresh bare model, whose own vector
// is empty (the case "nothing"), so the dimension is owed entirely to what build switches on.
struct DimensionCase {
  const char* name;
  std::function<void(FeatureExtractorProto*)> build;
  int dimension;
};

// A map of 4 x 4 = 16 cells for each plane. End points add two planes to the count, so SmallMap(6,
// true) gives 16 * (6 + 2) = 128 values, as many as SmallMap(8, false).
EightDirectionFeatureSettings SmallMap(int planes, bool end_points) {
  EightDirectionFeatureSettings entry;
  entry.set_render_size(16);
  entry.set_grid_size(4);
  entry.set_plane_count(planes);
  entry.set_end_point_planes(end_points);
  return entry;
}

// Expected sizes are written as sums where a case has several parts. A quadratic option keeps the
// n plain values and appends one product for each unordered pair, squares included, which is n *
// (n + 1) / 2 more.
std::vector<DimensionCase> DimensionCases() {
  using P = FeatureExtractorProto*;
  auto settings = [](P p) { return p->mutable_settings(); };
  return {
      {"nothing", [](P) {}, 0},
      {"pointwise", [](P p) { AddHistograms(p, false, 2, 10); }, 20},
      {"pointwise quadratic",
       [&](P p) {
         // Two histograms of 10 bins give 20 values, and their pairs give 20 * 21 / 2 = 210 more.
         AddHistograms(p, false, 2, 10);
         settings(p)->set_pointwise_histogram_quadratic(true);
       },
       20 + 210},
      {"context",
       [&](P p) {
         // A context value needs a patch radius to exist, so the radius comes with the histograms.
         // Two histograms of 5 bins then give 10.
         settings(p)->add_context_patch_radii(1);
         AddHistograms(p, true, 2, 5);
       },
       10},
      {"context quadratic, three radii, quadratic patches",
       [&](P p) {
         // A patch of 2 x 2 gives 4 values, its quadratic form 4 * 5 / 2 = 10 more, and this
         // repeats for each of the three radii: 42 values, hence 42 histograms. With 2 bins each
         // they fill 84 entries, which context_histogram_quadratic expands by another 84 * 85 / 2
         // = 3570.
         for (int r : {0, 1, 3}) settings(p)->add_context_patch_radii(r);
         settings(p)->set_context_patch_size(2);
         settings(p)->set_context_quadratic(true);
         AddHistograms(p, true, 42, 2);  // (4 + 10) * 3 values per point
         settings(p)->set_context_histogram_quadratic(true);
       },
       84 + 84 * 85 / 2},
      {"bitmap", [](P p) { SetBitmap(p, 8); }, 64},
      {"bitmap quadratic",
       [&](P p) {
         SetBitmap(p, 8);
         settings(p)->set_bitmap_quadratic(true);
       },
       64 + 64 * 65 / 2},
      {"sobel",
       [&](P p) {
         // Sobel adds two values for each bitmap pixel, here 2 * 64. It is computed from the
         // bitmap, and Create refuses it when the bitmap family is off.
         SetBitmap(p, 8);
         settings(p)->set_sobel_features(true);
       },
       64 + 128},
      {"four directions",
       [&](P p) {
         SetBitmap(p, 8);
         settings(p)->set_four_direction_features(true);
       },
       64 + 64},
      {"stroke count", [&](P p) { settings(p)->set_stroke_count_feature(true); }, 1},
      {"stroke count indicators", [&](P p) { settings(p)->set_max_stroke_count(3); }, 3},
      {"stroke direction", [&](P p) { settings(p)->set_stroke_direction_features(true); }, 180},
      {"stroke direction quadratic",
       [&](P p) {
         settings(p)->set_stroke_direction_features(true);
         // At height 4 the image holds 36 values, nine for each row. Their pairs add 36 * 37 / 2 =
         // 666, for 702 in all.
         settings(p)->set_stroke_direction_height(4);
         settings(p)->set_stroke_direction_quadratic(true);
       },
       36 + 36 * 37 / 2},
      {"char global", [&](P p) { settings(p)->set_char_global_features(true); }, 380},
      {"char global with dots",
       [&](P p) {
         settings(p)->set_char_global_features(true);
         // The option appends four values to the 380 of the plain family.
         settings(p)->mutable_char_global_settings()->set_dots_and_intersections(true);
       },
       384},
      {"baselines", [&](P p) { settings(p)->set_baselines_features(true); }, 4},
      {"eight direction entries",
       [&](P p) {
         settings(p)->set_eight_direction_features(true);
         *settings(p)->add_eight_direction_settings() = SmallMap(8, false);
         *settings(p)->add_eight_direction_settings() = SmallMap(6, true);
       },
       16 * 8 + 16 * 8},
      {"legacy mode 0",
       [&](P p) {
         // No entry is added here. Create turns the legacy fields into one entry, with 4 x 4 cells
         // and 8 planes, which makes 128.
         settings(p)->set_eight_direction_features(true);
         settings(p)->set_legacy_render_size(16);
         settings(p)->set_legacy_output_grid(4);
       },
       128},
      {"legacy mode 1",
       [&](P p) {
         settings(p)->set_eight_direction_features(true);
         settings(p)->set_legacy_render_size(16);
         // The output grid sets the number of cells, so halving its side quarters the map: 2 * 2 *
         // 8 = 32.
         settings(p)->set_legacy_output_grid(2);
         settings(p)->set_legacy_eight_direction_mode(InkFeatureSettings::LEGACY_PEN_UP_IGNORED);
       },
       32},
      {"legacy mode 2",
       [&](P p) {
         settings(p)->set_eight_direction_features(true);
         settings(p)->set_legacy_render_size(16);
         settings(p)->set_legacy_output_grid(4);
         // This mode turns into two entries of 128 values each, and their maps stand one after the
         // other in the vector.
         settings(p)->set_legacy_eight_direction_mode(
             InkFeatureSettings::LEGACY_PEN_UP_WEIGHTED_AND_IGNORED);
       },
       256},
      {"pointwise version 5 with every extension",
       [&](P p) {
         InkFeatureSettings* s = settings(p);
         s->set_pointwise_features_version(InkFeatureSettings::POINTWISE_FEATURES_V5);
         // Each extension lengthens the point entry rather than the vector: 3 values from the
         // augmented deltas, 3 from the relative heights, and 4 from the map, one for each plane.
         // The map is not appended by itself, because eight_direction_features stays off.
         s->set_augmented_delta_features(true);
         s->mutable_augmented_delta_settings()->add_deltas(2);
         s->mutable_augmented_delta_settings()->add_directions(
             AugmentedDeltaFeatureSettings::CENTERED);
         s->set_relative_height_features(true);
         s->set_pointwise_eight_direction_features(true);
         *s->add_eight_direction_settings() = SmallMap(4, false);
         // The histogram count equals the number of values a point carries, 33. Create refuses
         // more histograms than values, so this case would fail if an extension yielded fewer than
         // expected. With 2 bins each the vector has 66 entries.
         AddHistograms(p, false, 23 + 3 + 3 + 4, 2);
       },
       66},
      {"pointwise versions 1 to 4, quadratic values, removals",
       [&](P p) {
         InkFeatureSettings* s = settings(p);
         s->set_pointwise_features_version(InkFeatureSettings::POINTWISE_FEATURES_V3);
         s->set_pointwise_quadratic(true);
         // Version 3 gives 21 values and the pairs 21 * 22 / 2 = 231, so a point starts with 252.
         // Index 250 exists among 0 to 251, and with 0 also gone 250 values remain, each with a
         // one-bin histogram.
         s->add_removed_pointwise_features(0);
         s->add_removed_pointwise_features(250);
         AddHistograms(p, false, 21 + 231 - 2, 1);
       },
       250},
      {"quadratic features",
       [&](P p) {
         settings(p)->set_stroke_count_feature(true);
         settings(p)->set_max_stroke_count(2);
         // Unlike the options of single families, this one expands the finished vector: one count
         // and two indicators make 3 values, and 3 * 4 / 2 = 6 products follow.
         settings(p)->set_quadratic_features(true);
       },
       9},
      {"all together",
       [&](P p) {
         *p = extractor_presets::AllFamiliesModel();
         // The preset has just replaced the bare model, so these settings must come after the
         // copy. The terms of the expected sum follow the order in which the families stand in the
         // vector.
         settings(p)->set_stroke_direction_features(true);
         settings(p)->set_max_stroke_count(4);
       },
       160 + 180 + 1024 + 2048 + 256 + 380 + 4 + 1 + 4 + 180 + 512},
  };
}

// Checks the size twice, since the declared dimension is computed from the settings while the real
// length results from each family appending its values. Agreement on a cross, a letter and a
// single dot shows that the length does not vary with those inks.
TEST(FeatureExtractorTest, DimensionsMatchTheVectors) {
  for (const DimensionCase& c : DimensionCases()) {
    SCOPED_TRACE(c.name);
    FeatureExtractorProto proto = BareModel();
    c.build(&proto);
    std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
    // The failure is already recorded, and skipping the row lets the rest of the table run.
    if (extractor == nullptr) continue;
    EXPECT_EQ(extractor->FeatureVectorDimensionality(), c.dimension);
    for (const Ink& ink : SampleCharacters()) {
      EXPECT_EQ(Extract(*extractor, ink).size(), static_cast<size_t>(c.dimension));
    }
  }
}

// With n strokes, indicator min(n, 3) - 1 is set. Five strokes therefore land in the last one,
// which stands for three or more, and an ink without strokes sets none.
TEST(FeatureExtractorTest, StrokeCountIndicators) {
  FeatureExtractorProto proto = BareModel();
  proto.mutable_settings()->set_max_stroke_count(3);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  Ink five;
  for (int i = 0; i < 5; ++i) *five.add_strokes() = testing_inks::StrokeOf({{1.0f * i, 0}});
  EXPECT_THAT(Extract(*extractor, five), ElementsAre(0, 0, 1));
  EXPECT_THAT(Extract(*extractor, InkOf({{{0, 0}, {1, 1}}})), ElementsAre(1, 0, 0));
  EXPECT_THAT(Extract(*extractor, Ink()), ElementsAre(0, 0, 0));
}

TEST(FeatureExtractorTest, QuadraticExpansionOfTheWholeVector) {
  FeatureExtractorProto proto = BareModel();
  proto.mutable_settings()->set_stroke_count_feature(true);
  proto.mutable_settings()->set_max_stroke_count(2);
  proto.mutable_settings()->set_quadratic_features(true);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  // Values 2, 0, 1 (two strokes): then v0v0, v0v1, v0v2, v1v1, v1v2, v2v2.
  EXPECT_THAT(Extract(*extractor, InkOf({{{0, 0}}, {{1, 1}}})),
              ElementsAre(2, 0, 1, 4, 0, 2, 0, 0, 1));
}

// Pixels appear in the vector as p / 255. A product is p_i * p_j / 255 and not divided by 255 a
// second time, so two full pixels give 255 rather than 1. A classifier trained on these vectors
// depends on that scale.
TEST(FeatureExtractorTest, BitmapProductsAreDividedOnce) {
  FeatureExtractorProto proto = BareModel();
  SetBitmap(&proto, 2);
  proto.mutable_settings()->set_bitmap_quadratic(true);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  const std::vector<float> v = Extract(*extractor, InkOf({{{0, 0}, {0, 10}}, {{3, 0}, {6, 6}}}));
  ASSERT_EQ(v.size(), 14u);
  // The four pixels of the 2 x 2 bitmap come first, so the products start at index 4. The loop
  // below visits j from i upwards and advances k with it, covering the ten pairs at 4 to 13.
  int k = 4;
  bool any_ink = false;
  for (int i = 0; i < 4; ++i) {
    any_ink = any_ink || v[i] > 0;
    for (int j = i; j < 4; ++j, ++k) {
      // (p_i p_j) / 255 with p = 255 v.
      EXPECT_THAT(v[k], FloatNear(v[i] * v[j] * 255, 1e-3)) << i << " " << j;
    }
  }
  // On a blank bitmap each comparison above would hold as 0 = 0, so this makes sure that the ink
  // reached at least one pixel.
  EXPECT_TRUE(any_ink);
}

// An ink without points leaves the counts at a sum of zero, which normalisation cannot divide by.
// The row must stay at zeros and the event must be logged.
TEST(FeatureExtractorTest, EmptyHistogramRowGivesZerosAndOneWarning) {
  FeatureExtractorProto proto = BareModel();
  AddHistograms(&proto, false, 1, 3);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  // The capture starts after Create, so the entries belong to the extraction alone. The count
  // below picks out the one message by its text, and other log lines do not disturb it.
  platform::LogCapture log;
  EXPECT_THAT(Extract(*extractor, Ink()), ElementsAre(0, 0, 0));
  int warnings = 0;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find("Normalizing an empty histogram. All entries 0.") != std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
}

// The bin of a value is what lower_bound finds, for lists in ascending
// order (counted) and for lists a model file may hold out of order or with
// values that are not numbers (searched).
TEST(FeatureExtractorTest, HistogramBinsAgreeWithLowerBound) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  // The first four lists are ascending and short enough for the padded count. The next three are
  // out of order or hold a NaN and so are not treated as ascending. The last two have 20 and 17
  // entries, the latter just one past the limit of 16.
  const std::vector<std::vector<float>> lists = {
      {},
      {0.5f},
      {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 3.0f},
      {-inf, -1.0f, 2.0f, inf},
      {3.0f, 1.0f, 2.0f, 0.0f},
      {0.0f, nan, 2.0f},
      {nan, 1.0f},
      // Longer lists than the fixed-length count takes.
      {-2.0f, -1.5f, -1.0f, -0.5f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.25f, 1.5f, 1.75f,
       2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 8.0f, 9.0f},
      {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f,
       6.0f, 6.5f, 7.0f},
  };
  const float values[] = {-inf, -2.0f, -1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 9.0f, inf};
  for (const std::vector<float>& list : lists) {
    HistogramBoundaries boundaries;
    for (float b : list) boundaries.add_boundaries(b);
    // Sized to the list, because Initialize writes the boundaries into memory owned by the caller.
    // It is declared before the histogrammer, so it outlives the object that uses it.
    std::vector<float> storage(list.size());
    FeatureHistogrammer histogrammer;
    histogrammer.Initialize(boundaries, storage.data());
    // The counts run from fewer bins than boundaries to more, so both the clamp and the jump to
    // the last bin are exercised.
    for (int bins : {1, 3, 8, 30}) {
      for (float value : values) {
        int expected = static_cast<int>(std::lower_bound(list.begin(), list.end(), value) -
                                        list.begin());
        // A value above every boundary goes to the last bin even if bins in between stay unused:
        // for the list {0.5}, value 9 and 30 bins, the position 1 becomes bin 29. An empty list
        // sends every value tested here the same way.
        if (expected == static_cast<int>(list.size())) expected = bins - 1;
        // Covers lists longer than the bins. In the list of 20, value 9 is found at position 19,
        // which with 3 bins becomes bin 2.
        expected = std::min(expected, bins - 1);
        EXPECT_EQ(histogrammer.BinOf(value, bins), expected)
            << "list of " << list.size() << " starting " << (list.empty() ? 0 : list[0])
            << ", value " << value << ", bins " << bins;
      }
      // NaN is kept out of the values above because the computed expectation would be wrong for
      // the empty list: the search ends at position 0, which is also the end, and gives the last
      // bin, while a NaN belongs in bin 0.
      EXPECT_EQ(histogrammer.BinOf(nan, bins), 0);
    }
  }
}

// Spells out the edges with plain numbers: a value equal to a boundary belongs to that boundary's
// bin. With three boundaries and three bins, the last bin takes both values up to 2 and values
// beyond it.
TEST(FeatureExtractorTest, HistogramBinsAndSaturation) {
  HistogramBoundaries boundaries;
  for (float b : {0.0f, 1.0f, 2.0f}) boundaries.add_boundaries(b);
  std::vector<float> storage(3);
  FeatureHistogrammer histogrammer;
  histogrammer.Initialize(boundaries, storage.data());
  EXPECT_EQ(histogrammer.BinOf(-5, 3), 0);
  EXPECT_EQ(histogrammer.BinOf(0, 3), 0);
  EXPECT_EQ(histogrammer.BinOf(0.5f, 3), 1);
  EXPECT_EQ(histogrammer.BinOf(2, 3), 2);
  EXPECT_EQ(histogrammer.BinOf(9, 3), 2);  // above every boundary
  EXPECT_EQ(histogrammer.BinOf(std::nanf(""), 3), 0);
  EXPECT_EQ(histogrammer.BinOf(1.5f, 2), 1);  // more boundaries than bins
  // A second Initialize on the same object must end the process. The death test runs it in a child
  // process, and the pattern has to match the logged message letter by letter.
  EXPECT_DEATH(histogrammer.Initialize(boundaries, storage.data()),
               "Can only initalize FeatureHistogrammer once.");

  // Raw counts without normalisation. (The 16-bit counters saturate, but
  // an ink within kMaxExtractionPoints never fills one.)
  FeatureExtractorProto proto = BareModel();
  AddHistograms(&proto, false, 1, 2);
  // With normalisation on, this row would read 1 and 0 and hide the counts.
  proto.mutable_settings()->set_normalize_histograms(false);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  Ink ink;
  Stroke* stroke = ink.add_strokes();
  // The x of -1 puts each point into the lower bin. The 7000 points stay below the extraction
  // limit of 10000, and ExtractFeatures is called directly, so preprocessing cannot change their
  // number.
  for (int i = 0; i < 7000; ++i) {
    stroke->add_x(-1);
    stroke->add_y(0);
  }
  std::vector<float> counts;
  ASSERT_TRUE(extractor->ExtractFeatures(&ink, &counts));
  EXPECT_THAT(counts, ElementsAre(7000, 0));
}

// Uses one ink throughout, because ExtractFeatures stores its record in the ink it is given and
// reads it on the next call. All coordinates have x = -1, so a result of 0 and 1 can come only
// from an altered record.
TEST(FeatureExtractorTest, StoredRecordIsReusedOnlyWhileItMatches) {
  FeatureExtractorProto proto = BareModel();
  AddHistograms(&proto, false, 1, 2);  // x below or above 0
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  Ink ink = InkOf({{{-1, 0}, {-1, 1}}, {{-1, 2}}});
  std::vector<float> first;
  ASSERT_TRUE(extractor->ExtractFeatures(&ink, &first));
  EXPECT_THAT(first, ElementsAre(1, 0));
  // A record that matches is read as stored.
  for (StrokeFeatures& stroke : *ink.mutable_features()->mutable_strokes()) {
    // Value 0 is the x that the single histogram counts. The ink's own coordinates stay as they
    // were, and the record still has the right number of strokes, points and values, so it is
    // taken as valid.
    for (PointFeatures& point : *stroke.mutable_points()) point.set_values(0, 5);
  }
  std::vector<float> reused;
  ASSERT_TRUE(extractor->ExtractFeatures(&ink, &reused));
  EXPECT_THAT(reused, ElementsAre(0, 1));
  // One stroke changes: everything is computed again.
  ink.mutable_strokes(1)->add_x(-1);
  ink.mutable_strokes(1)->add_y(3);
  std::vector<float> rebuilt;
  ASSERT_TRUE(extractor->ExtractFeatures(&ink, &rebuilt));
  EXPECT_THAT(rebuilt, ElementsAre(1, 0));
  // So does a record whose point entries hold another number of values.
  ink.mutable_features()->mutable_strokes(0)->mutable_points(0)->clear_values();
  for (StrokeFeatures& stroke : *ink.mutable_features()->mutable_strokes()) {
    for (PointFeatures& point : *stroke.mutable_points()) {
      // The entry emptied above has no value 0 to set. The other three are changed to 5, so that
      // any of them read again would show in the upper bin.
      if (point.values_size() > 0) point.set_values(0, 5);
    }
  }
  std::vector<float> short_entry;
  ASSERT_TRUE(extractor->ExtractFeatures(&ink, &short_entry));
  EXPECT_THAT(short_entry, ElementsAre(1, 0));
}

// The mode becomes two entries in a fixed order, first the map with the given pen-up weight, then
// the one with weight 0. The order matters, since a stored classifier gives each position its own
// weight.
TEST(FeatureExtractorTest, LegacyModeTwoGivesBothMaps) {
  FeatureExtractorProto proto = BareModel();
  InkFeatureSettings* s = proto.mutable_settings();
  s->set_eight_direction_features(true);
  s->set_legacy_render_size(16);
  s->set_legacy_output_grid(4);
  s->set_legacy_pen_up_weight(0.5f);
  s->set_legacy_eight_direction_mode(InkFeatureSettings::LEGACY_PEN_UP_WEIGHTED_AND_IGNORED);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  ASSERT_EQ(extractor->settings().eight_direction_settings_size(), 2);
  EXPECT_EQ(extractor->settings().eight_direction_settings(0).pen_up_weight(), 0.5f);
  EXPECT_EQ(extractor->settings().eight_direction_settings(1).pen_up_weight(), 0);
  // The legacy fields are cleared once converted, while the switch of the family stays on because
  // the entries still depend on it.
  EXPECT_FALSE(extractor->settings().has_legacy_render_size());
  EXPECT_TRUE(extractor->settings().eight_direction_features());

  // Two strokes are needed for the modes to differ: the pen-up move between them is what the
  // weight applies to.
  const Ink ink = InkOf({{{0, 0}, {0, 10}}, {{8, 0}, {8, 10}}});
  const std::vector<float> v = Extract(*extractor, ink);
  ASSERT_EQ(v.size(), 256u);
  std::vector<float> weighted, ignored;
  ASSERT_TRUE(EightDirectionFeatures(ink, extractor->settings().eight_direction_settings(0), &weighted));
  ASSERT_TRUE(EightDirectionFeatures(ink, extractor->settings().eight_direction_settings(1), &ignored));
  // Each map has 4 * 4 * 8 = 128 values. The comparison is exact, since the extractor should
  // append what EightDirectionFeatures returns without altering it.
  EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 128), weighted);
  EXPECT_EQ(std::vector<float>(v.begin() + 128, v.end()), ignored);
  EXPECT_NE(weighted, ignored);
}

// Each value becomes (v - avg) / range, so 1 gives (1 - 0.5) / 2 = 0.25 and 0 gives (0 + 1) / 4 =
// 0.25.
TEST(FeatureExtractorTest, FinalNormalisation) {
  FeatureExtractorProto proto = BareModel();
  proto.mutable_settings()->set_max_stroke_count(2);
  proto.mutable_settings()->set_normalize_features(true);
  // The switch is already on, but with no ranges the values pass through unchanged and the model
  // is still accepted.
  std::unique_ptr<FeatureExtractor> unnormalised = CreateOrFail(proto);
  const Ink ink = InkOf({{{0, 0}}});
  EXPECT_THAT(Extract(*unnormalised, ink), ElementsAre(1, 0));
  for (float r : {2.0f, 4.0f}) proto.add_features_range(r);
  // More offsets than ranges are allowed and the surplus is ignored, whereas fewer are refused.
  // The ranges themselves must match the vector length.
  for (float a : {0.5f, -1.0f, 7.0f}) proto.add_features_avg(a);  // one spare
  std::unique_ptr<FeatureExtractor> normalised = CreateOrFail(proto);
  EXPECT_THAT(Extract(*normalised, ink), ElementsAre(0.25f, 0.25f));
}

// Times are shifted to start at 0 but not scaled, so 10 and 12 become 0 and 2, while y is scaled
// from 0 to 4 down to 0 to 1. The times kept in a stored record must move by the same amount, or
// the record would contradict the ink it describes.
TEST(FeatureExtractorTest, PreprocessingMovesStoredTimes) {
  FeatureExtractorProto proto = BareModel();
  proto.mutable_settings()->mutable_char_level_preprocessing()->set_normalize_box(true);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  Ink ink = InkOf({{{0, 0}, {0, 4}}});
  for (float t : {10.0f, 12.0f}) ink.mutable_strokes(0)->add_t(t);
  // A stored record with the points' times as value 2.
  StrokeFeatures* stored = ink.mutable_features()->add_strokes();
  for (float t : {10.0f, 12.0f}) {
    auto* values = stored->add_points()->mutable_values();
    for (float v : {0.0f, 0.0f, t}) values->Add(v);
  }
  Ink out;
  ASSERT_TRUE(extractor->Preprocess(ink, &out));
  EXPECT_THAT(out.strokes(0).t(), ElementsAre(0, 2));
  EXPECT_THAT(out.strokes(0).y(), ElementsAre(0, 1));
  EXPECT_EQ(out.features().strokes(0).points(1).values(2), 2);
  EXPECT_THAT(ink.strokes(0).t(), ElementsAre(10, 12));  // the input is not changed
}

// ---------------------------------------------------------------------------
// Models the extractor refuses, and inks it refuses.

struct RefusedModel {
  const char* reason;
  std::function<void(FeatureExtractorProto*)> build;
};

TEST(FeatureExtractorTest, RefusesUnusableSettings) {
  using P = FeatureExtractorProto*;
  const RefusedModel cases[] = {
      {"bitmap dimensionality", [](P p) { p->set_bitmap_dimensionality(100); }},
      {"fewer normalisation offsets",
       [](P p) {
         p->add_features_range(1);
       }},
      {"do not match the vector length",
       [](P p) {
         // An offset accompanies the range so that the two lists agree, leaving their length
         // against the vector as the only thing wrong.
         p->mutable_settings()->set_normalize_features(true);
         p->add_features_range(1);
         p->add_features_avg(0);
       }},
      {"pointwise histogram count",
       [](P p) { p->set_num_pointwise_histograms(p->num_pointwise_histograms() + 1); }},
      {"context histogram count", [](P p) { p->set_num_context_histograms(-1); }},
      {"more pointwise histograms than pointwise values",
       [](P p) { AddHistograms(p, false, 17, 10); }},
      {"more context histograms than context values",
       [](P p) { p->mutable_settings()->clear_context_patch_radii(); }},
      {"removed pointwise index",
       [](P p) { p->mutable_settings()->add_removed_pointwise_features(16); }},
      {"removed pointwise index",  // valid alone, outside once the later one is gone
       [](P p) {
         // The default point entry has 16 values. The removals are applied from the end of the
         // list: taking out 0 leaves indices 0 to 14, and 15 no longer exists. Taken from the
         // front, both would have been valid.
         p->mutable_settings()->add_removed_pointwise_features(15);
         p->mutable_settings()->add_removed_pointwise_features(0);
       }},
      {"Pen size is non positive.", [](P p) { p->mutable_settings()->set_pen_height(0); }},
      {"Pen height must be smaller", [](P p) { p->mutable_settings()->set_pen_height(32); }},
      {"Bitmap height should be positive.",
       [](P p) { p->mutable_settings()->set_bitmap_height(-3); }},
      {"augmented deltas without directions",
       [](P p) {
         p->mutable_settings()->set_augmented_delta_features(true);
         p->mutable_settings()->mutable_augmented_delta_settings()->add_deltas(2);
       }},
      {"augmented delta not positive",
       [](P p) {
         auto* d = p->mutable_settings()->mutable_augmented_delta_settings();
         p->mutable_settings()->set_augmented_delta_features(true);
         d->add_deltas(0);
         // A direction is supplied so that the model gets past the check on missing directions and
         // the delta of 0 is what is refused.
         d->add_directions(AugmentedDeltaFeatureSettings::FORWARD);
       }},
      {"bitmap size", [](P p) {
         // The stored dimensionality is set to match the size, as in the long-vector cases below.
         // Otherwise the mismatch between the two could be reported instead.
         p->mutable_settings()->set_bitmap_size(0);
         p->set_bitmap_dimensionality(0);
       }},
      {"context patch radius", [](P p) { p->mutable_settings()->set_context_patch_radii(0, -1); }},
      {"context patch size", [](P p) { p->mutable_settings()->set_context_patch_size(0); }},
      {"pointwise window", [](P p) { p->mutable_settings()->set_pointwise_window(-1); }},
      {"pointwise histogram bins", [](P p) { p->mutable_settings()->set_pointwise_histogram_bins(0); }},
      {"stroke count indicators", [](P p) { p->mutable_settings()->set_max_stroke_count(-2); }},
      {"relative height levels",
       [](P p) {
         p->mutable_settings()->set_relative_height_features(true);
         p->mutable_settings()->set_relative_height_levels(40);
       }},
      {"stroke-direction image size",
       [](P p) {
         p->mutable_settings()->set_stroke_direction_features(true);
         p->mutable_settings()->set_stroke_direction_width(0);
       }},
      {"character-global settings",
       [](P p) {
         p->mutable_settings()->set_char_global_features(true);
         p->mutable_settings()->mutable_char_global_settings()->set_horizontal_cut_samples(0);
       }},
      {"eight-direction settings",
       [](P p) {
         p->mutable_settings()->set_eight_direction_features(true);
         p->mutable_settings()->add_eight_direction_settings()->set_grid_size(65);
       }},
      {"eight-direction settings",
       [](P p) {
         p->mutable_settings()->set_pointwise_eight_direction_features(true);
         p->mutable_settings()->add_eight_direction_settings()->set_kernel_radius(-1);
       }},
      {"Sobel or four-direction features without the bitmap",
       [](P p) {
         p->mutable_settings()->set_bitmap_features(false);
         p->mutable_settings()->set_four_direction_features(true);
       }},
      {"feature vector too long",
       [](P p) {
         // 2048 * 2048 is 4194304 values, above the limit of 1 << 20 = 1048576.
         p->mutable_settings()->set_bitmap_size(2048);
         p->set_bitmap_dimensionality(2048 * 2048);
       }},
      {"feature vector too long",
       [](P p) {
         // The 4096 pixels alone would fit. Their 4096 * 4097 / 2 = 8390656 products do not, so
         // the limit has to be applied after the expansion is counted.
         p->mutable_settings()->set_bitmap_size(64);
         p->set_bitmap_dimensionality(64 * 64);
         p->mutable_settings()->set_bitmap_quadratic(true);
       }},
      {"resample distance", [](P p) {
         p->mutable_settings()->mutable_char_level_preprocessing()->set_resample(true);
         p->mutable_settings()->mutable_char_level_preprocessing()->set_resample_distance(0);
       }},
      {"box margin",
       [](P p) {
         p->mutable_settings()->mutable_char_level_preprocessing()->set_box_margin(-0.5f);
       }},
  };
  for (const RefusedModel& c : cases) {
    FeatureExtractorProto proto = extractor_presets::DefaultModel();
    c.build(&proto);
    std::string error;
    EXPECT_EQ(FeatureExtractor::Create(proto, &error), nullptr) << c.reason;
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
  // The presets must pass unchanged. For the default model this also shows that each refusal above
  // comes from the change made to it.
  for (const FeatureExtractorProto& preset :
       {extractor_presets::LightModel(), extractor_presets::DefaultModel(),
        extractor_presets::AllFamiliesModel(), BareModel()}) {
    std::string error;
    EXPECT_NE(FeatureExtractor::Create(preset, &error), nullptr) << error;
  }
}

// Switches on as many families and preprocessing steps as possible and feeds them extreme inks.
// The rule is the same for each: either true with a vector of full length, or false with an empty
// one, and no crash.
TEST(FeatureExtractorTest, HostileInksGiveAVectorOrARefusal) {
  FeatureExtractorProto proto = extractor_presets::AllFamiliesModel();
  InkFeatureSettings* s = proto.mutable_settings();
  s->set_stroke_direction_features(true);
  s->set_max_stroke_count(3);
  s->set_relative_height_features(true);
  s->set_pen_up_point_features(true);
  s->mutable_char_global_settings()->set_dots_and_intersections(true);
  s->mutable_char_level_preprocessing()->set_normalize_box(true);
  s->mutable_char_level_preprocessing()->set_resample(true);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  const size_t dimension = extractor->FeatureVectorDimensionality();

  struct HostileInk {
    const char* name;
    Ink ink;
    // True means that preprocessing followed by extraction has to refuse the ink. False leaves
    // both outcomes open and asks only that the vector fits the result.
    bool refused;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Ink unequal = InkOf({{{0, 0}, {1, 1}}});
  unequal.mutable_strokes(0)->add_x(2);
  Ink empty_strokes;
  for (int i = 0; i < 4; ++i) empty_strokes.add_strokes();
  Ink with_empties = InkOf({{}, {{0, 0}, {1, 1}}, {}, {{2, 0}}, {}});
  Ink many;
  Stroke* long_stroke = many.add_strokes();
  // One point more than preprocessing accepts, with small finite coordinates, so that the number
  // of points is the only ground for refusal.
  for (int i = 0; i < kMaxPreprocessedPoints + 1; ++i) {
    long_stroke->add_x(i % 7);
    long_stroke->add_y(i % 5);
  }
  Ink hundreds;
  for (int i = 0; i < 300; ++i) *hundreds.add_strokes() = testing_inks::StrokeOf({{0, 1.0f * i}, {1e-3f, 1.0f * i}});
  // The huge coordinates are finite, but they span 6e38, more than the largest float of about
  // 3.4e38, so a width taken in float overflows to infinity. The inks a million wide or tall put
  // strain on resampling and on very flat boxes.
  const HostileInk cases[] = {
      {"NaN", InkOf({{{0, 0}, {nan, 1}}}), true},
      {"infinity", InkOf({{{0, std::numeric_limits<float>::infinity()}}}), true},
      {"x and y of different lengths", unequal, true},
      {"empty strokes only", empty_strokes, false},
      {"empty strokes between", with_empties, false},
      {"one point", InkOf({{{5, 5}}}), false},
      {"a million wide", InkOf({{{-1e6f, 0}, {1e6f, 1}}, {{0, -1}, {3, 2}}}), false},
      {"a million tall", InkOf({{{0, -1e6f}, {1, 1e6f}}}), false},
      {"huge coordinates", InkOf({{{-3e38f, -3e38f}, {3e38f, 3e38f}}}), false},
      {"too many points", many, true},
      {"hundreds of strokes", hundreds, false},
  };
  for (const HostileInk& c : cases) {
    std::vector<float> features;
    const bool extracted = extractor->PreprocessAndExtract(c.ink, &features);
    if (extracted) {
      EXPECT_EQ(features.size(), dimension) << c.name;
    } else {
      EXPECT_TRUE(features.empty()) << c.name;
    }
    if (c.refused) {
      EXPECT_FALSE(extracted) << c.name;
    }
    // Straight to extraction, without preprocessing.
    Ink ink = c.ink;
    // ExtractFeatures writes its record into the ink, which is why it works on a copy here.
    // Whether an ink is refused may differ from the first run, since it has been neither scaled
    // nor resampled, so only the pairing of result and length is checked.
    std::vector<float> direct;
    if (extractor->ExtractFeatures(&ink, &direct)) {
      EXPECT_EQ(direct.size(), dimension) << c.name;
    } else {
      EXPECT_TRUE(direct.empty()) << c.name;
    }
  }
}

// The extractor's working buffers stay with the thread between characters:
// a vector must not depend on what the thread extracted before, be it an
// ink with more strokes or points, a single dot, one refused, or one so
// long that the kept buffers are let go.
TEST(FeatureExtractorTest, VectorsDoNotDependOnEarlierCharacters) {
  FeatureExtractorProto proto = extractor_presets::AllFamiliesModel();
  proto.mutable_settings()->mutable_char_level_preprocessing()->set_resample(true);
  std::unique_ptr<FeatureExtractor> extractor = CreateOrFail(proto);
  // With 40000 points this ink is below the limit for preprocessing input but above the limit for
  // extraction, unless resampling brings the number down.
  Ink long_ink;
  Stroke* stroke = long_ink.add_strokes();
  for (int i = 0; i < 40000; ++i) {
    stroke->add_x(static_cast<float>(i % 97));
    stroke->add_y(static_cast<float>(i % 89));
  }
  Ink many_strokes;
  for (int i = 0; i < 40; ++i) {
    *many_strokes.add_strokes() = testing_inks::StrokeOf({{0, 1.0f * i}, {5, 2.0f * i}, {9, 0}});
  }
  const std::vector<Ink> between = {long_ink, many_strokes, InkOf({{{3, 3}}}),
                                    InkOf({{{0, 0}, {std::nanf(""), 1}}}), Ink()};
  const std::vector<Ink> characters = SampleCharacters();
  // The reference vectors are taken before any of the disturbing inks has run on this thread.
  std::vector<std::vector<float>> first;
  for (const Ink& ink : characters) first.push_back(Extract(*extractor, ink));
  for (const Ink& other : between) {
    for (size_t k = 0; k < characters.size(); ++k) {
      std::vector<float> ignored;
      // Runs right before each character, so all 15 pairs of disturbing ink and character are
      // tested in direct succession. Its result is not checked, as some of these inks are refused.
      // The vectors are then compared for exact equality, with no tolerance.
      extractor->PreprocessAndExtract(other, &ignored);
      EXPECT_EQ(Extract(*extractor, characters[k]), first[k]) << "character " << k;
    }
  }
}

}  // namespace
}  // namespace research_handwriting

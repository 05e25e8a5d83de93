/*
 * Checks point values and writing lines on small inks whose results can be worked out by hand.
 * Most tests build an ink, pick settings, run ComputePointwiseFeatures through PointwiseOf and
 * compare values at fixed indices, so they pin down the layout as well as the arithmetic. Removal
 * and baseline estimation are also called directly on a record. Extension values are expected from
 * index 16 on, where version 0 ends, so reordering the base values breaks these tests.
 */
#include "research/handwriting/features/pointwise.h"

#include <cmath>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using testing_inks::InkOf;
using testing_inks::StrokeOf;

// Returns a copy, so it can be called on a temporary record and the values outlive it.
std::vector<float> PointValues(const InkFeatures& record, int stroke, int point) {
  const auto& v = record.strokes(stroke).points(point).values();
  return {v.begin(), v.end()};
}

// A refused ink marks the test as failed but does not stop it; the record is still returned.
InkFeatures PointwiseOf(const Ink& ink, const InkFeatureSettings& settings) {
  InkFeatures record;
  EXPECT_TRUE(ComputePointwiseFeatures(ink, settings, &record));
  return record;
}

InkFeatureSettings VersionSettings(int version) {
  InkFeatureSettings settings;
  settings.set_pointwise_features_version(
      static_cast<InkFeatureSettings::PointwiseFeatureVersion>(version));
  return settings;
}

TEST(PointwiseTest, ValueCountsByVersion) {
  const Ink ink = InkOf({{{0, 0}, {1, 1}, {2, 0}}});
  for (int version = 0; version <= 5; ++version) {
    const InkFeatureSettings settings = VersionSettings(version);
    const int expected[] = {16, 18, 20, 21, 23, 23};
    EXPECT_EQ(PointwiseBaseValueCount(version), expected[version]);
    EXPECT_EQ(PointwiseValueCount(settings), expected[version]);
    EXPECT_EQ(PointwiseOf(ink, settings).strokes(0).points(1).values_size(), expected[version]);
  }
  InkFeatureSettings extended = VersionSettings(4);
  extended.set_augmented_delta_features(true);
  extended.mutable_augmented_delta_settings()->add_deltas(2);
  extended.mutable_augmented_delta_settings()->add_directions(
      AugmentedDeltaFeatureSettings::FORWARD);
  extended.set_relative_height_features(true);
  extended.set_relative_height_levels(2);
  extended.set_pointwise_quadratic(true);
  // 23 base values, 3 for the single delta and 2 height levels make 28, and the expansion adds 28
  // * 29 / 2 = 406 products for 434 in all.
  const int n = 23 + 3 + 2;
  EXPECT_EQ(PointwiseValueCount(extended), n + n * (n + 1) / 2);
  EXPECT_EQ(PointwiseOf(ink, extended).strokes(0).points(2).values_size(), n + n * (n + 1) / 2);
}

TEST(PointwiseTest, OnePointStroke) {
  Ink ink = InkOf({{{3, 4}}});
  // One time for one point makes the stroke timed, so index 16 is 0, as for any last point, and
  // not the -1 of an untimed stroke.
  ink.mutable_strokes(0)->add_t(7);
  const std::vector<float> v = PointValues(PointwiseOf(ink, VersionSettings(1)), 0, 0);
  ASSERT_EQ(v.size(), 18u);
  EXPECT_THAT(std::vector<float>(v.begin(), v.begin() + 3), ElementsAre(3, 4, 7));
  // The window has no extent, which sets index 13 to -2; the other shape values fall back to 0.
  for (int i = 3; i <= 15; ++i) EXPECT_EQ(v[i], i == 13 ? -2 : 0) << i;
  EXPECT_EQ(v[16], 0);
  EXPECT_EQ(v[17], 0);
}

TEST(PointwiseTest, PenUpValuesFromNeighbouringStrokes) {
  InkFeatureSettings settings;
  settings.set_pen_up_point_features(true);
  // The stroke ends and starts that matter are (1, 0), (5, 5) and (9, 9). The middle stroke first
  // gets (1 - 5, 0 - 5) and then (5 - 9, 5 - 9), whose length is the root of 32.
  const Ink ink = InkOf({{{0, 0}, {1, 0}}, {{5, 5}}, {{9, 9}, {10, 10}}});
  const InkFeatures record = PointwiseOf(ink, settings);
  const float diagonal = std::sqrt(32.0f);
  // The single point takes the step to the next stroke (assigned last).
  const std::vector<float> single = PointValues(record, 1, 0);
  EXPECT_THAT(std::vector<float>(single.begin() + 3, single.begin() + 8),
              ElementsAre(-4, -4, diagonal, -4 / diagonal, -4 / diagonal));
  const std::vector<float> last_of_first = PointValues(record, 0, 1);
  EXPECT_THAT(std::vector<float>(last_of_first.begin() + 3, last_of_first.begin() + 6),
              ElementsAre(-4, -5, std::sqrt(41.0f)));
  const std::vector<float> first_of_last = PointValues(record, 2, 0);
  EXPECT_THAT(std::vector<float>(first_of_last.begin() + 3, first_of_last.begin() + 5),
              ElementsAre(-4, -4));
  // An empty neighbour leaves the values as computed.
  Ink with_empty = InkOf({{{0, 0}, {1, 0}}, {}, {{9, 9}}});
  const InkFeatures kept = PointwiseOf(with_empty, settings);
  // Only the directly adjacent stroke is consulted: the search does not skip the empty one to
  // reach the next, so the end points keep 0.
  EXPECT_EQ(kept.strokes(0).points(1).values(3), 0);
  EXPECT_EQ(kept.strokes(2).points(0).values(3), 0);
}

TEST(PointwiseTest, TimesSpeedAndAcceleration) {
  // Without times: index 2 counts the points and every speed is -1.
  const InkFeatures untimed = PointwiseOf(InkOf({{{0, 0}, {3, 4}, {6, 8}}}), VersionSettings(1));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(untimed.strokes(0).points(i).values(2), i);
    EXPECT_EQ(untimed.strokes(0).points(i).values(16), -1);
  }
  // Equal times: -1 at the first of them; distance 5 per time unit after.
  Ink timed = InkOf({{{0, 0}, {3, 4}, {6, 8}, {6, 8}}});
  for (float t : {0.0f, 0.0f, 1.0f, 3.0f}) timed.mutable_strokes(0)->add_t(t);
  const InkFeatures record = PointwiseOf(timed, VersionSettings(1));
  std::vector<float> speed, acceleration;
  for (int i = 0; i < 4; ++i) {
    speed.push_back(record.strokes(0).points(i).values(16));
    acceleration.push_back(record.strokes(0).points(i).values(17));
  }
  // Point 1 covers 5 units in one time unit. Point 2 does not move during the next 2 units, and
  // the last point is 0 by rule.
  EXPECT_THAT(speed, ElementsAre(-1, 5, 0, 0));
  // Point 0 has no time step, hence -1. Point 1 drops from speed 5 to 0 within one time unit,
  // hence -5.
  EXPECT_THAT(acceleration, ElementsAre(-1, -5, 0, 0));
}

TEST(PointwiseTest, LocalShapeOfAStraightLine) {
  InkFeatureSettings settings = VersionSettings(4);
  // Five points spaced by 1, so the window around the middle point covers the whole stroke and
  // touches both ends.
  const InkFeatures record = PointwiseOf(InkOf({{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}}), settings);
  const std::vector<float> v = PointValues(record, 0, 2);
  EXPECT_EQ(v[3], -2);  // x[1] - x[3]
  EXPECT_EQ(v[5], 2);
  EXPECT_EQ(v[6], -1);
  EXPECT_EQ(v[8], 1);   // cosine of the turn: straight
  EXPECT_EQ(v[9], 0);   // sine of the turn
  EXPECT_EQ(v[10], 4);  // window of +-2 points
  EXPECT_EQ(v[11], 0);
  // (0 - 4) / (0 + 4): a window with width but no height is at the lower end of the range.
  EXPECT_EQ(v[12], -1);
  EXPECT_EQ(v[13], (2 + 2 + 2 + 0 + 0) / 4.0f - 2);  // point 0 and 4 have no neighbours
  EXPECT_EQ(v[14], 0);
  EXPECT_EQ(v[15], 1);
  EXPECT_EQ(v[20], 0.0f);  // the box has no height: divisor 1
  EXPECT_EQ(v[21], 0.75f);  // (1 + 0.5) / 2
  EXPECT_EQ(PointValues(record, 0, 1)[21], 0.5f);
}

TEST(PointwiseTest, VersionFiveEqualsVersionFour) {
  // The first stroke is timed and the second is not, so both ways of filling the speed are
  // compared.
  Ink ink = InkOf({{{0, 0}, {1, 3}, {4, 2}, {5, 7}}, {{2, 2}, {8, 1}}});
  for (float t : {0.0f, 1.0f, 2.5f, 3.0f}) ink.mutable_strokes(0)->add_t(t);
  const InkFeatures four = PointwiseOf(ink, VersionSettings(4));
  const InkFeatures five = PointwiseOf(ink, VersionSettings(5));
  // Comparing the serialized bytes covers the values of all points at once and leaves no
  // tolerance.
  EXPECT_EQ(four.SerializeAsString(), five.SerializeAsString());
}

TEST(PointwiseTest, AugmentedDeltas) {
  Ink ink;
  std::vector<std::pair<float, float>> points;
  // x = i * i makes the differences depend on where the window lies, so a shifted or wrongly
  // clipped window shows up in x, while y just counts the points.
  for (int i = 0; i < 10; ++i) points.push_back({static_cast<float>(i * i), static_cast<float>(i)});
  *ink.add_strokes() = StrokeOf(points);
  InkFeatureSettings settings;
  settings.set_augmented_delta_features(true);
  auto* deltas = settings.mutable_augmented_delta_settings();
  for (auto direction : {AugmentedDeltaFeatureSettings::CENTERED,
                         AugmentedDeltaFeatureSettings::FORWARD,
                         AugmentedDeltaFeatureSettings::BACKWARD}) {
    deltas->add_deltas(3);
    deltas->add_directions(direction);
  }
  std::vector<float> v = PointValues(PointwiseOf(ink, settings), 0, 1);
  // Centred at point 1: window 0 ... 4 is truncated. Forward: 1 ... 4,
  // (1 - 16, 1 - 4) / 3. Backward: 0 ... 1 is truncated.
  EXPECT_THAT(std::vector<float>(v.begin() + 16, v.end()),
              ElementsAre(0, 0, 0, -5, -1, std::sqrt(26.0f), 0, 0, 0));
  deltas->set_zero_truncated_windows(false);
  v = PointValues(PointwiseOf(ink, settings), 0, 1);
  // Centred: (0 - 16, 0 - 4) / 4; backward: length 1 is not divided.
  EXPECT_THAT(std::vector<float>(v.begin() + 16, v.begin() + 18), ElementsAre(-4, -1));
  // The backward delta is the third group of three, so it starts at 16 + 6 = 22: (0 - 1, 0 - 1).
  EXPECT_THAT(std::vector<float>(v.begin() + 22, v.begin() + 24), ElementsAre(-1, -1));
}

TEST(PointwiseTest, UnequalCoordinateListsAreRefused) {
  Ink ink = InkOf({{{0, 0}, {1, 1}}});
  // Now x has three entries and y two.
  ink.mutable_strokes(0)->add_x(2);
  InkFeatures record;
  EXPECT_FALSE(ComputePointwiseFeatures(ink, InkFeatureSettings(), &record));
}

TEST(PointwiseTest, RemovalGoesFromTheLastListedIndex) {
  InkFeatures record;
  auto* values = record.add_strokes()->add_points()->mutable_values();
  for (float v : {10, 11, 12, 13}) values->Add(v);
  // 12 goes first and then 11. Removing in listed order would take 11 and then 13, because the
  // values move up after the first removal.
  RemovePointwiseFeatures({1, 2}, &record);
  EXPECT_THAT(record.strokes(0).points(0).values(), ElementsAre(10, 13));
}

TEST(BaselinesTest, FewerThanTwoTopExtremesKeepTheBox) {
  InkFeatures record;
  // Only (0, 0) is a top, while both points at height 4 are bottoms, in bins 3 and 5. Two bottoms
  // alone are not enough to leave the box lines.
  EstimateBaselines(InkOf({{{0, 0}, {2, 4}, {4, 4}}}), &record);
  EXPECT_TRUE(record.baselines().is_computed());
  EXPECT_EQ(record.baselines().midline(), 0);
  EXPECT_EQ(record.baselines().ascender_line(), 0);
  EXPECT_EQ(record.baselines().baseline(), 4);
  EXPECT_EQ(record.baselines().descender_line(), 4);
}

TEST(BaselinesTest, FindsTheWritingLinesOfALineOfLetters) {
  // Six letters, one per sixth of the width, written against ascender 2,
  // midline 6, baseline 10 and descender 14, each a little off.
  const Ink ink = InkOf({
      {{1, 2}, {4, 6}, {8, 10}},                       // l
      {{11, 10}, {13, 6.1f}, {16, 5.9f}, {18, 10.2f}},  // n
      {{21, 6.2f}, {23, 14.1f}, {25, 10}, {28, 6.3f}},  // p
      {{31, 9.9f}, {33, 6}, {36, 6.2f}, {38, 10.1f}},   // n
      {{41, 2.1f}, {44, 6}, {48, 9.8f}},                // l
      {{51, 5.8f}, {54, 10}, {56, 13.9f}, {58, 6.1f}},  // y
  });
  InkFeatures record;
  // The tops found are 2, 2.1, 5.8, 5.9, 6 and 6.2, which split into means 2.05 and 5.975. The
  // bottoms 9.8, 10, 10.1, 10.2, 13.9 and 14.1 split into 10.025 and 14. Both gaps are close to 4
  // and pass the limits of a fifth and a half of the box height 12.1.
  EstimateBaselines(ink, &record);
  const float tolerance = 0.03f * 12;
  EXPECT_THAT(record.baselines().ascender_line(), FloatNear(2, tolerance));
  EXPECT_THAT(record.baselines().midline(), FloatNear(6, tolerance));
  EXPECT_THAT(record.baselines().baseline(), FloatNear(10, tolerance));
  EXPECT_THAT(record.baselines().descender_line(), FloatNear(14, tolerance));

  // The values against the lines use them.
  const InkFeatures values = PointwiseOf(ink, VersionSettings(2));
  // Point 2 of the first letter is at y = 10 and the estimated baseline at 10.025, so the value is
  // slightly negative.
  EXPECT_THAT(values.strokes(0).points(2).values(19), FloatNear(0, tolerance));  // on the baseline
  EXPECT_FALSE(values.has_baselines());  // estimated on a scratch record
}

}  // namespace
}  // namespace research_handwriting

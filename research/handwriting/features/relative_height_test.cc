#include "research/handwriting/features/relative_height.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::Pointwise;
using testing_inks::InkOf;
using testing_inks::Points;

InkFeatures RelativeHeightsOf(const Ink& ink, int levels) {
  InkFeatureSettings settings;
  settings.set_relative_height_levels(levels);
  InkFeatures record;
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  RelativeHeightFeatures(ink, settings, &record);
  return record;
}

// Stroke 0 goes through y = 0, 4, 2, 6 and stroke 1 through 1, 3: the
// extrema are every point, (s0: 0 4 2 6 | s1: 1 3).
const Ink& TwoStrokeInk() {
  static const Ink* ink = new Ink(InkOf({{{0, 0}, {1, 4}, {2, 2}, {3, 6}}, {{4, 1}, {5, 3}}}));
  return *ink;
}

TEST(FindInkExtremaTest, EndsAndTurningPoints) {
  const std::vector<InkExtremum> list = FindInkExtrema(
      InkOf({{}, {{0, 0}, {1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 6}}, {{0, 9}}, {{0, 3}, {1, 3}}}));
  struct Want {
    int stroke, point;
    bool max;
    double value;
  };
  // A plateau counts once, at its first point; the empty stroke has no
  // entry and no id.
  const Want want[] = {{0, 0, false, 0}, {0, 1, true, 4},  {0, 3, false, 2}, {0, 5, true, 6},
                       {1, 0, true, 9},  {2, 0, false, 3}, {2, 1, true, 3}};
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].stroke_id, want[i].stroke) << i;
    EXPECT_EQ(list[i].point_index, want[i].point) << i;
    EXPECT_EQ(list[i].is_maximum, want[i].max) << i;
    EXPECT_EQ(list[i].value, want[i].value) << i;
  }
}

TEST(RelativeHeightFeaturesTest, WindowsOfOneTwoAndFourSteps) {
  const InkFeatures record = RelativeHeightsOf(TwoStrokeInk(), 3);
  // Windows step back over a stroke boundary by two entries: the last
  // point of stroke 1 sees (2 6 | 1 3) with two steps.
  const std::vector<std::vector<std::vector<float>>> want = {
      {{0, 0, 0}, {4 / 6.f, 4 / 6.f, 4 / 6.f}, {0.2f, 2 / 6.f, 2 / 6.f}, {1, 1, 1}},
      {{0, 0, 1 / 6.f}, {1, 0.4f, 0.5f}},
  };
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(record.strokes(s).points_size(), static_cast<int>(want[s].size()));
    for (size_t j = 0; j < want[s].size(); ++j) {
      EXPECT_THAT(record.strokes(s).points(j).values(), Pointwise(FloatEq(), want[s][j]))
          << s << " " << j;
    }
  }
}

TEST(RelativeHeightFeaturesTest, EmptyStrokesAnywhereChangeNothing) {
  const InkFeatures plain = RelativeHeightsOf(TwoStrokeInk(), 3);
  Ink padded;
  padded.add_strokes();
  *padded.add_strokes() = TwoStrokeInk().strokes(0);
  padded.add_strokes();
  *padded.add_strokes() = TwoStrokeInk().strokes(1);
  padded.add_strokes();
  const InkFeatures record = RelativeHeightsOf(padded, 3);
  EXPECT_EQ(record.strokes(0).points_size(), 0);
  EXPECT_EQ(record.strokes(2).points_size(), 0);
  EXPECT_EQ(record.strokes(4).points_size(), 0);
  EXPECT_EQ(record.strokes(1).SerializeAsString(), plain.strokes(0).SerializeAsString());
  EXPECT_EQ(record.strokes(3).SerializeAsString(), plain.strokes(1).SerializeAsString());
}

TEST(RelativeHeightFeaturesTest, FlatOddAndEmptyInks) {
  // Equal extrema give 0; so does a lone point.
  InkFeatures flat = RelativeHeightsOf(InkOf({{{0, 2}, {1, 2}, {2, 2}}, {{5, 2}}}), 2);
  for (const auto& stroke : flat.strokes()) {
    for (const auto& point : stroke.points()) EXPECT_THAT(point.values(), ElementsAre(0, 0));
  }
  // Tiny ranges still divide; huge ones stay finite.
  InkFeatures tiny = RelativeHeightsOf(InkOf({{{0, 0}, {1, 1e-30f}}}), 1);
  EXPECT_THAT(tiny.strokes(0).points(1).values(), ElementsAre(1e-30f));
  InkFeatures huge = RelativeHeightsOf(InkOf({{{0, -1e30f}, {1, 1e30f}, {1, 0}}}), 2);
  EXPECT_THAT(huge.strokes(0).points(2).values(), ElementsAre(0, 0.5f));
  // No points: no values, no entries.
  InkFeatures empty = RelativeHeightsOf(InkOf({{}, {}}), 3);
  EXPECT_EQ(empty.strokes(0).points_size() + empty.strokes(1).points_size(), 0);
}

}  // namespace
}  // namespace research_handwriting

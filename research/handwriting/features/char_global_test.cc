/*
 * Checks the statistics on small inks whose values can be worked out by hand. GlobalStatisticsOf
 * computes them with names stored, and GlobalStatistic finds a value by its name and occurrence,
 * so most tests do not depend on positions in the list. The first test is the exception: it spells
 * out the complete sequence of names and so pins the layout. The others cover single statistics,
 * the filler values for inks without strokes or extent, crossings, reuse of a record and
 * preprocessing.
 */
#include "research/handwriting/features/char_global.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using testing_inks::InkOf;

// The statistics of an ink under default settings (plus dots and
// intersections when asked), with their names.
CharGlobalFeatures GlobalStatisticsOf(const Ink& ink, bool dots = false) {
  // Everything not set here keeps its default, which is why the tests can expect 380 values, or
  // 384 with dots.
  InkFeatureSettings settings;
  settings.mutable_char_global_settings()->set_store_feature_names(true);
  settings.mutable_char_global_settings()->set_dots_and_intersections(dots);
  InkFeatures record;
  ComputeCharGlobalFeatures(ink, settings, &record);
  return record.char_global();
}

// The value of the occurrence-th statistic of that name.
float GlobalStatistic(const CharGlobalFeatures& features, const std::string& name,
                      int occurrence = 0) {
  // The counter goes down only on a matching name, because && skips its right side otherwise. With
  // occurrence 1 the first match is passed over and the second is returned.
  for (int i = 0; i < features.names_size(); ++i) {
    if (features.names(i) == name && occurrence-- == 0) return features.values(i);
  }
  // NAN equals nothing, so a comparison with the returned value fails as well.
  ADD_FAILURE() << "no statistic " << name;
  return NAN;
}

TEST(CharGlobalTest, DimensionalityAndStoredNames) {
  CharGlobalFeaturesSettings settings;
  // 52 fixed values, 8 direction bins and 16 values for each of 10 horizontal and 10 vertical
  // slices: 52 + 8 + 320.
  EXPECT_EQ(CharGlobalFeaturesDimensionality(settings), 380);
  settings.set_dots_and_intersections(true);
  EXPECT_EQ(CharGlobalFeaturesDimensionality(settings), 384);
  settings.set_horizontal_slice_levels(1);
  settings.set_vertical_slice_levels(0);
  settings.set_direction_bins(3);
  // One level is a single slice of 16 values and zero levels add none. Dots are still switched on,
  // so the full 56 applies.
  EXPECT_EQ(CharGlobalFeaturesDimensionality(settings), 56 + 3 + 16);

  const CharGlobalFeatures features =
      GlobalStatisticsOf(InkOf({{{0, 0}, {1, 2}, {3, 1}}, {{2, 2}}}));
  ASSERT_EQ(features.values_size(), 380);
  ASSERT_EQ(features.names_size(), 380);
  std::vector<std::string> expected = {"box_width", "box_height", "box_ratio"};
  const std::vector<std::string> moments = {"avg_x", "avg_y",  "avg_xy",  "avg_xxy", "avg_xyy",
                                            "var_x", "var_y", "var_xy", "var_xxy", "var_xyy"};
  // Four levels have 1 + 2 + 3 + 4 = 10 slices, and the cuts of each slice are followed directly
  // by its moments.
  for (int slice = 0; slice < 10; ++slice) {
    for (const char* name : {"min_horizontal_cut", "avg_horizontal_cut", "max_horizontal_cut",
                             "min_width", "avg_width", "max_width"}) {
      expected.push_back(name);
    }
    expected.insert(expected.end(), moments.begin(), moments.end());
  }
  for (int slice = 0; slice < 10; ++slice) {
    for (const char* name : {"min_vertical_cut", "avg_vertical_cut", "max_vertical_cut",
                             "min_height", "avg_height", "max_height"}) {
      expected.push_back(name);
    }
    expected.insert(expected.end(), moments.begin(), moments.end());
  }
  expected.push_back("stroke_count");
  expected.push_back("sum_stroke_length");
  for (int bin = 0; bin < 8; ++bin) expected.push_back("sum_stroke_length_direction");
  // direction_change_count appears four times in a row, once per threshold.
  for (const char* name :
       {"min_stroke_length", "max_stroke_length", "avg_stroke_length", "sum_horizontal_length",
        "avg_horizontal_length", "sum_vertical_length", "avg_vertical_length",
        "sum_signed_horizontal_length", "sum_signed_vertical_length",
        "sum_positive_horizontal_length", "sum_positive_vertical_length", "avg_curvature",
        "min_curvature", "max_curvature", "start_x", "start_y", "end_x", "end_y",
        "start_y_minima_count", "start_y_maxima_count", "end_y_minima_count",
        "end_y_maxima_count", "start_x_minima_count", "start_x_maxima_count",
        "end_x_minima_count", "end_x_maxima_count", "x_minima_count", "x_maxima_count",
        "y_minima_count", "y_maxima_count", "sum_pen_up_length", "min_pen_up_length",
        "max_pen_up_length", "avg_pen_up_length", "sum_stroke_start_distance",
        "min_stroke_start_distance", "max_stroke_start_distance", "avg_stroke_start_distance",
        "sum_stroke_end_distance", "min_stroke_end_distance", "max_stroke_end_distance",
        "avg_stroke_end_distance", "direction_change_count", "direction_change_count",
        "direction_change_count", "direction_change_count", "avg_point_curvature"}) {
    expected.push_back(name);
  }
  EXPECT_THAT(features.names(), ::testing::ElementsAreArray(expected));

  const CharGlobalFeatures with_dots =
      GlobalStatisticsOf(InkOf({{{0, 0}, {1, 2}, {3, 1}}, {{2, 2}}}), true);
  ASSERT_EQ(with_dots.names_size(), 384);
  // The optional values come last, so switching them on does not shift the others.
  EXPECT_THAT(std::vector<std::string>(with_dots.names().end() - 4, with_dots.names().end()),
              ::testing::ElementsAre("num_dots", "num_intersections", "intersections_per_stroke",
                                     "dots_per_stroke"));
  // The second stroke is a single point: one dot among two strokes.
  EXPECT_EQ(GlobalStatistic(with_dots, "num_dots"), 1);
  EXPECT_EQ(GlobalStatistic(with_dots, "dots_per_stroke"), 0.5f);
}

TEST(CharGlobalTest, SingleStraightStroke) {
  // Rightwards and down at 3-4-5: length 10.
  const CharGlobalFeatures f = GlobalStatisticsOf(InkOf({{{0, 0}, {3, 4}, {6, 8}}}), true);
  EXPECT_EQ(GlobalStatistic(f, "box_width"), 6);
  EXPECT_EQ(GlobalStatistic(f, "box_height"), 8);
  // Width over height, 6 / 8.
  EXPECT_EQ(GlobalStatistic(f, "box_ratio"), 0.75f);
  EXPECT_EQ(GlobalStatistic(f, "stroke_count"), 1);
  EXPECT_EQ(GlobalStatistic(f, "sum_stroke_length"), 10);
  // atan2(4, 3) + pi over pi / 4 = 5.2...: bin 5 holds the whole length.
  for (int bin = 0; bin < 8; ++bin) {
    EXPECT_EQ(GlobalStatistic(f, "sum_stroke_length_direction", bin), bin == 5 ? 10 : 0) << bin;
  }
  for (const char* name : {"avg_curvature", "min_curvature", "max_curvature"}) {
    EXPECT_FLOAT_EQ(GlobalStatistic(f, name), 1) << name;
  }
  // At the middle point the neighbours are 10 apart and the path is 5 + 5.
  EXPECT_EQ(GlobalStatistic(f, "avg_point_curvature"), 1);
  EXPECT_EQ(GlobalStatistic(f, "num_intersections"), 0);
  // One stroke has no following stroke, so the minimum keeps its -1 while the average is an empty
  // sum over one stroke.
  EXPECT_EQ(GlobalStatistic(f, "min_pen_up_length"), -1);
  EXPECT_EQ(GlobalStatistic(f, "avg_pen_up_length"), 0);
  EXPECT_EQ(GlobalStatistic(f, "min_stroke_end_distance"), -1);
  // The box centre is (3, 4), so the start lies at 0 - 3 and the end at 8 - 4.
  EXPECT_EQ(GlobalStatistic(f, "start_x"), -3);
  EXPECT_EQ(GlobalStatistic(f, "end_y"), 4);
  EXPECT_EQ(GlobalStatistic(f, "start_y_minima_count"), 1);  // y grows from the start
  EXPECT_EQ(GlobalStatistic(f, "end_y_maxima_count"), 1);
  EXPECT_EQ(GlobalStatistic(f, "sum_signed_vertical_length"), 8);
  EXPECT_EQ(GlobalStatistic(f, "sum_positive_horizontal_length"), 6);
  // The whole box as one slice: every line of 20 crosses once; the widths
  // are 0, so there is no minimum width.
  EXPECT_EQ(GlobalStatistic(f, "min_horizontal_cut"), 1);
  // The sample positions are running sums, so whether one falls exactly on y = 4 depends on
  // rounding. If it does, both segments count, hence a bound instead of an exact value.
  EXPECT_LE(GlobalStatistic(f, "max_horizontal_cut"), 2);  // the line through the middle point
  EXPECT_EQ(GlobalStatistic(f, "min_width"), -1);
  // The moments of the first slice exclude the point on the box's far
  // corner: (-3, -4) and (0, 0) over N = 3.
  EXPECT_FLOAT_EQ(GlobalStatistic(f, "avg_x"), -1);
  EXPECT_FLOAT_EQ(GlobalStatistic(f, "avg_y"), -4.0f / 3);
  // Around the average of -1 the deviations are -2 and 1, with squares 4 and 1, again over 3.
  // Despite its name the value is a root.
  EXPECT_FLOAT_EQ(GlobalStatistic(f, "var_x"), std::sqrt((4.0f + 1) / 3));
}

TEST(CharGlobalTest, OnePointCharacter) {
  const CharGlobalFeatures f = GlobalStatisticsOf(InkOf({{{2, 3}}}), true);
  // The box has no height, so there is no ratio.
  EXPECT_EQ(GlobalStatistic(f, "box_ratio"), -1);
  EXPECT_EQ(GlobalStatistic(f, "min_stroke_length"), 0);
  EXPECT_EQ(GlobalStatistic(f, "max_stroke_length"), 0);
  // No stroke has a positive length, so the curvature limits keep their initial values 1 and 0.
  EXPECT_EQ(GlobalStatistic(f, "min_curvature"), 1);
  EXPECT_EQ(GlobalStatistic(f, "max_curvature"), 0);
  EXPECT_EQ(GlobalStatistic(f, "avg_point_curvature"), -1);
  EXPECT_EQ(GlobalStatistic(f, "num_dots"), 1);
  // A slice without height has no lines and no points: zero moments, no
  // width, still 16 values.
  EXPECT_EQ(GlobalStatistic(f, "max_horizontal_cut"), 0);
  EXPECT_EQ(GlobalStatistic(f, "min_width"), -1);
  EXPECT_EQ(GlobalStatistic(f, "avg_x"), 0);
  EXPECT_EQ(GlobalStatistic(f, "var_xyy"), 0);
}

TEST(CharGlobalTest, EmptySlicesAndNoStrokes) {
  // An "L": the upper right quarter of the box holds no point.
  const CharGlobalFeatures l = GlobalStatisticsOf(InkOf({{{0, 0}, {0, 4}, {4, 4}}}));
  // Horizontal slices of level 2: the upper half [0, 2) holds (0, 0) only.
  const int upper_half = 1;  // occurrence of the moment names: slice 0 is level 1
  // The centre is (2, 2), so the only point of the slice has u = -2, divided by one point plus
  // one.
  EXPECT_FLOAT_EQ(GlobalStatistic(l, "avg_x", upper_half), -2.0f / 2);
  // Lines above the middle meet only the vertical segment from (0, 0) to (0, 4).
  EXPECT_EQ(GlobalStatistic(l, "min_horizontal_cut", upper_half), 1);

  const CharGlobalFeatures none = GlobalStatisticsOf(Ink(), true);
  // An ink without strokes still fills every position, so the length never depends on the ink.
  EXPECT_EQ(none.values_size(), 384);
  EXPECT_EQ(GlobalStatistic(none, "avg_stroke_length"), 0);
  EXPECT_EQ(GlobalStatistic(none, "avg_pen_up_length"), 0);
  EXPECT_EQ(GlobalStatistic(none, "min_pen_up_length"), -1);
  // This ratio uses -1 for no strokes, where the averages above use 0.
  EXPECT_EQ(GlobalStatistic(none, "intersections_per_stroke"), -1);
}

TEST(CharGlobalTest, Intersections) {
  struct IntersectionCase {
    const char* name;
    Ink ink;
    int intersections;
  };
  // Only strict crossings count. In the figure eight the two diagonals cross, while its first and
  // last segments just share (0, 0). The two loops meet at (2, 2), which is an end point of every
  // segment there, so they give 0. In the hash each of two vertical strokes crosses both
  // horizontal ones, 2 * 2 = 4.
  const IntersectionCase cases[] = {
      {"X in two strokes", InkOf({{{0, 0}, {4, 4}}, {{4, 0}, {0, 4}}}), 1},
      {"figure eight in one stroke", InkOf({{{0, 0}, {4, 4}, {0, 4}, {4, 0}, {0, 0}}}), 1},
      {"loops meeting only at a point", InkOf({{{2, 2}, {4, 0}, {0, 0}, {2, 2}, {4, 4}, {0, 4}}}),
       0},
      {"touching at an end point", InkOf({{{0, 0}, {2, 2}}, {{2, 2}, {4, 0}}}), 0},
      {"vertical through horizontal", InkOf({{{2, 0}, {2, 4}}, {{0, 2}, {4, 2}}}), 1},
      {"parallel", InkOf({{{0, 0}, {4, 0}}, {{0, 1}, {4, 1}}}), 0},
      {"hash of four strokes",
       InkOf({{{1, 0}, {1, 4}}, {{3, 0}, {3, 4}}, {{0, 1}, {4, 1}}, {{0, 3}, {4, 3}}}), 4},
  };
  for (const IntersectionCase& c : cases) {
    EXPECT_EQ(GlobalStatistic(GlobalStatisticsOf(c.ink, true), "num_intersections"),
              c.intersections)
        << c.name;
  }
}

TEST(CharGlobalTest, RecomputingReplacesTheValues) {
  InkFeatureSettings settings;
  InkFeatures record;
  // A leftover value that the first computation has to remove.
  record.mutable_char_global()->add_values(7);
  const Ink ink = InkOf({{{0, 0}, {1, 1}}});
  ComputeCharGlobalFeatures(ink, settings, &record);
  ComputeCharGlobalFeatures(ink, settings, &record);
  std::vector<float> out;
  ExtractCharGlobalFeatures(record, settings.char_global_settings(), &out);
  // Appending instead of replacing would give 1 + 380 + 380 = 761 values, and the check inside
  // ExtractCharGlobalFeatures would already stop the test.
  EXPECT_EQ(out.size(), 380u);
  EXPECT_EQ(out[0], 1);  // box width
}

TEST(CharGlobalTest, PreprocessedInkIsBoxNormalisedAndResampled) {
  InkFeatureSettings settings;
  settings.mutable_char_global_settings()->set_preprocess_char_global(true);
  settings.mutable_char_global_settings()->set_store_feature_names(true);
  InkFeatures record;
  // A vertical line has a box without width, so this also runs the scaling on a box that is flat
  // in one direction.
  ComputeCharGlobalFeatures(InkOf({{{10, 10}, {10, 30}}}), settings, &record);
  // Height 20 becomes 1; resampled at 0.1: 11 points, 9 interior.
  EXPECT_FLOAT_EQ(GlobalStatistic(record.char_global(), "box_height"), 1);
  // The length is a sum over ten short segments, so it is compared with a tolerance for rounding.
  EXPECT_FLOAT_EQ(GlobalStatistic(record.char_global(), "sum_stroke_length"), 1);
  // The interior points must keep exactly the same x: the comparison is strict but has no
  // tolerance, so a tiny deviation could count as a minimum.
  EXPECT_EQ(GlobalStatistic(record.char_global(), "x_minima_count"), 0);
}

}  // namespace
}  // namespace research_handwriting

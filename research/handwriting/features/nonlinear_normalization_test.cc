/*
 * Checks the placement of an ink on the canvas, the moment-based mapping and the function that
 * chains them with resampling. Small inks with results worked out by hand pin the exact numbers,
 * while extreme and random coordinates test only that the mapping never falls by more than
 * rounding. In the mapping tests `statistics` supplies the moments and `target` the points that
 * move, so a target can probe places where the statistics have no point. The last tests run the
 * whole chain, including in place and on malformed inks.
 */
#include "research/handwriting/features/nonlinear_normalization.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "research/handwriting/features/ink_testing.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

using ink_testing::MakeInk;
using ink_testing::MakeStroke;

TEST(FitInkToCanvasTest, CentresTheBox) {
  EightDirectionFeatureSettings settings;  // render size 64, keep aspect ratio
  // Box 10 x 20: h = min(64 / 10, 64 / 20) = 3.2.
  Ink ink = MakeInk({MakeStroke({0, 10}, {0, 20})});
  // The box centre (5, 10) goes to (32, 32), so the offsets are 32 - 5 * 3.2 = 16 for x and 32 -
  // 10 * 3.2 = 0 for y.
  FitInkToCanvas(settings, &ink);
  EXPECT_THAT(ink.strokes(0).x(), Pointwise(FloatNear(1e-5), std::vector<float>{16, 48}));
  EXPECT_THAT(ink.strokes(0).y(), Pointwise(FloatNear(1e-5), std::vector<float>{0, 64}));

  // A wider canvas; the box's sides count as at least 1.
  Ink dot = MakeInk({MakeStroke({5}, {7})});
  // Both sides of the box are 0 and count as 1, so h = min(100, 64) = 64. Any finite h would do
  // here: the box centre is the point itself and goes to (50, 32).
  FitInkToCanvas(100, settings, &dot);
  EXPECT_THAT(dot.strokes(0).x(), ElementsAre(50));
  EXPECT_THAT(dot.strokes(0).y(), ElementsAre(32));

  // Without the aspect ratio the scale is the render size itself.
  settings.set_keep_aspect_ratio(false);
  settings.set_render_size(8);
  Ink line = MakeInk({MakeStroke({0, 1}, {0, 0.5f})});
  // h is 8 on both axes, so the line's height of 0.5 becomes 4, centred at 4: y runs from 2 to 6.
  FitInkToCanvas(settings, &line);
  EXPECT_THAT(line.strokes(0).x(), ElementsAre(0, 8));
  EXPECT_THAT(line.strokes(0).y(), ElementsAre(2, 6));
}

TEST(BimomentNormalizeTest, SymmetricSpreadsMapLinearly) {
  const EightDirectionFeatureSettings settings;
  // x: -2 and 2 (sigma 2 each side); y: all 0 (moments raised to 1). The
  // y spread 8 is the smaller: its range narrows by sqrt(sin(pi / 4)).
  const Ink statistics = MakeInk({MakeStroke({-2, 2}, {0, 0})});
  Ink target = MakeInk({MakeStroke({-2, 2, 8, 0}, {0, 0, 4, -4})});
  // The x range is mean ± 4 * sigma, so -8, 0 and 8 go to -16, 32 and 80, a line of slope 6: -2
  // gives 20 and 2 gives 44. For y, -4 and 4 are the ends of the fitted range.
  BimomentNormalize(statistics, &target, settings);
  // The ratio 8 / 16 = 0.5 is a float in the code under test, hence the cast. The full half range
  // is 1.5 * 32 = 48.
  const float half_y = 48 * std::sqrt(std::sin(static_cast<float>(0.5) * M_PI / 2));
  EXPECT_THAT(target.strokes(0).x(), Pointwise(FloatNear(1e-4), std::vector<float>{20, 44, 80, 32}));
  EXPECT_THAT(target.strokes(0).y(),
              Pointwise(FloatNear(1e-4), std::vector<float>{32, 32, 32 + half_y, 32 - half_y}));
}

TEST(BimomentNormalizeTest, LopsidedSpreadMovesTheMiddleAndStaysMonotone) {
  const EightDirectionFeatureSettings settings;
  // x: 0, 0, 0, 9: mean 2.25, sigma left 2.25, right 6.75. The plain fit
  // through (-6.75, 2.25, 29.25) would fall at the right end, so the middle
  // abscissa moves to 0.2929 right + 0.7071 left.
  const Ink statistics = MakeInk({MakeStroke({0, 0, 0, 9}, {0, 0, 0, 9})});
  const double left = -6.75, right = 29.25;
  // With u running from 0 to 1 across the range, the mean sits at u = 0.25 and the plain fit has
  // slope -1/3 at u = 1. Moving the middle to u = 0.2929 gives 2u - u * u, whose slope there is
  // exactly 0.
  const double middle = 0.2928932188134524 * right + 0.7071067811865476 * left;
  std::vector<float> xs = {static_cast<float>(left), static_cast<float>(middle),
                           static_cast<float>(right)};
  // A sweep in unit steps over the whole range, -6.75 to 29.25, placed after the three exact
  // abscissae.
  for (int i = 0; i <= 36; ++i) xs.push_back(static_cast<float>(left + i));
  Stroke probe;
  for (float x : xs) {
    probe.add_x(x);
    probe.add_y(0);
  }
  Ink target = MakeInk({probe});
  BimomentNormalize(statistics, &target, settings);
  const auto& mapped = target.strokes(0).x();
  // Equal spreads on both axes: both get the full range [-16, 80].
  EXPECT_NEAR(mapped[0], -16, 1e-3);
  // The moved middle, about 3.79, takes the centre of the canvas; the mean 2.25 lands near 26
  // instead.
  EXPECT_NEAR(mapped[1], 32, 1e-3);
  EXPECT_NEAR(mapped[2], 80, 1e-3);
  // Starts at 4 because the sweep begins at index 3, and its first point lies left of the one
  // before it.
  for (int i = 4; i < mapped.size(); ++i) EXPECT_GE(mapped[i], mapped[i - 1] - 1e-4) << i;
}

TEST(BimomentNormalizeTest, SkippedWhenOffOrWithoutPointsOrNumbers) {
  EightDirectionFeatureSettings settings;
  const Ink original = MakeInk({MakeStroke({1, 2}, {3, 4})});
  Ink target = original;
  // The same target goes through the three skipped cases, so a change made by one would also show
  // in the next.
  BimomentNormalize(Ink(), &target, settings);
  EXPECT_EQ(target.SerializeAsString(), original.SerializeAsString());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    platform::LogCapture log;
    // A single NaN makes the mean NaN, which is caught before any fitting, with one log entry.
    BimomentNormalize(MakeInk({MakeStroke({nan, 1}, {0, 1})}), &target, settings);
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(target.SerializeAsString(), original.SerializeAsString());
  }
  settings.set_bimoment_normalization(false);
  // These statistics would move the target if the setting were on.
  BimomentNormalize(MakeInk({MakeStroke({0, 9}, {0, 9})}), &target, settings);
  EXPECT_EQ(target.SerializeAsString(), original.SerializeAsString());
}

TEST(BimomentNormalizeTest, ExtremeFiniteCoordinatesStayMonotone) {
  const EightDirectionFeatureSettings settings;
  std::vector<std::vector<float>> coordinates = {
      {-1e38f, 1e38f, 0, 1e38f},
      {1e38f, 1e38f, 1e38f, -1e38f},
      {3e38f, -3e38f, 0},
      {1e38f, 1e38f, 1e38f, 1e38f, 1e38f, 1e38f, 1e38f, -1e38f},
      {-1e38f, 5, 1e38f, 1e38f, 2e38f, 7},
      {1e-38f, -1e38f, -1e38f, -1e38f},
  };
  // A fixed seed repeats the same inks on every run, so a failure can be reproduced.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> spread(-3e38, 3e38);
  for (int i = 0; i < 2000; ++i) {
    std::vector<float> values(1 + random() % 6);
    // Roughly a third of the values are whole numbers from 0 to 8, so tiny and huge coordinates
    // meet in one ink.
    for (float& v : values) v = random() % 3 == 0 ? static_cast<float>(random() % 9)
                                       : static_cast<float>(spread(random));
    coordinates.push_back(values);
  }
  for (const std::vector<float>& values : coordinates) {
    // Equal x and y give equal spreads. For the huge inks both exceed the float range, which
    // exercises the fallback that divides them as doubles.
    const Ink statistics = MakeInk({MakeStroke(values, values)});
    // The statistics' own points lie inside the fitted range, where the
    // mapping must not fall.
    std::vector<float> probe = values;
    // Sorted input lets each result be compared with its left neighbour.
    std::sort(probe.begin(), probe.end());
    Ink target = MakeInk({MakeStroke(probe, probe)});
    BimomentNormalize(statistics, &target, settings);
    const auto& mapped = target.strokes(0).x();
    for (int i = 1; i < mapped.size(); ++i) {
      EXPECT_GE(mapped[i], mapped[i - 1] - 1e-3f) << values[0] << " " << i;
    }
  }
}

TEST(NormalizeInkNonlinearlyTest, StrokesOnTheCanvasAtUnitSpacing) {
  Ink input = MakeInk({MakeStroke({0, 1, 1}, {0, 0, 3}), MakeStroke({2, 2.5f}, {0, 3})});
  // Fields besides the strokes are filled in so that the checks below can tell that they are
  // dropped.
  input.mutable_writing_guide()->set_height(50);
  input.mutable_writing_guide()->set_width(50);
  input.set_restriction_key("k");
  input.mutable_features()->set_stroke_count(2);
  Ink output;
  NormalizeInkNonlinearly(input, &output);
  ASSERT_EQ(output.strokes_size(), 2);
  EXPECT_FALSE(output.has_features());
  EXPECT_EQ(output.writing_guide().height(), 0.0f);
  EXPECT_EQ(output.restriction_key(), "");
  for (const Stroke& stroke : output.strokes()) {
    ASSERT_GE(stroke.x_size(), 2);
    for (int i = 0; i < stroke.x_size(); ++i) {
      // The full range is 32 ± 48, so -16 to 80, with a little slack for rounding.
      EXPECT_GE(stroke.x(i), -16.01f);
      EXPECT_LE(stroke.x(i), 80.01f);
      if (i > 0) {
        const float step = std::hypot(stroke.x(i) - stroke.x(i - 1), stroke.y(i) - stroke.y(i - 1));
        // Only an upper bound, so a step shorter than one unit is accepted.
        EXPECT_LE(step, 1.0001f) << i;
      }
    }
  }
  // In place gives the same.
  Ink in_place = input;
  // Works because the strokes are copied to a separate canvas first and the input is not read
  // again before the output is written.
  NormalizeInkNonlinearly(in_place, &in_place);
  EXPECT_EQ(in_place.SerializeAsString(), output.SerializeAsString());
}

TEST(NormalizeInkNonlinearlyTest, OddInputsGiveAnAnswer) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // No points, one point, coordinates near the float limit, infinity with NaN, and more x than y
  // values.
  for (const Ink& input : {Ink(), MakeInk({Stroke()}), MakeInk({MakeStroke({4}, {4})}),
                           MakeInk({MakeStroke({0, 3e38f, -3e38f}, {0, 3e38f, 1})}),
                           MakeInk({MakeStroke({0, inf}, {nan, 1})}),
                           MakeInk({MakeStroke({0, 1, 2}, {0})})}) {
    Ink output;
    NormalizeInkNonlinearly(input, &output);
    // A stroke may be dropped but none may be added.
    EXPECT_LE(output.strokes_size(), input.strokes_size());
  }
  // A single point lands in the middle of the canvas.
  Ink output;
  // The fit puts the point at 32 on both axes. It is then its own mean with both sigmas raised to
  // 1, so 28, 32 and 36 map to -16, 32 and 80 and the point stays put.
  NormalizeInkNonlinearly(MakeInk({MakeStroke({4}, {4})}), &output);
  EXPECT_THAT(output.strokes(0).x(), ElementsAre(32));
  EXPECT_THAT(output.strokes(0).y(), ElementsAre(32));
}

}  // namespace
}  // namespace research_handwriting

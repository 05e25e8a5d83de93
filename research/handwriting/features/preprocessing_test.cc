#include "research/handwriting/features/preprocessing.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "research/handwriting/features/ink_testing.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;

using ink_testing::MakeInk;
using ink_testing::MakeStroke;

// The text of each captured line after "file:line ".
std::vector<std::string> Logged(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& e : log.entries()) {
    const size_t start = e.text.find(' ') + 1;
    texts.push_back(e.text.substr(start, e.text.size() - 1 - start));
  }
  return texts;
}

std::vector<bool> PenDown(const Ink& ink) {
  std::vector<bool> flags;
  for (const Stroke& s : ink.strokes()) flags.push_back(s.pen_down());
  return flags;
}

TEST(ShiftTimeToZeroTest, SubtractsTheFirstTime) {
  Ink ink = MakeInk({MakeStroke({0, 1}, {0, 1}, {100, 110}), MakeStroke({2}, {2}, {130})});
  ShiftTimeToZero(&ink);
  EXPECT_THAT(ink.strokes(0).t(), ElementsAre(0, 10));
  EXPECT_THAT(ink.strokes(1).t(), ElementsAre(30));

  // Without times in the first stroke nothing changes.
  Ink untimed = MakeInk({MakeStroke({0}, {0}), MakeStroke({2}, {2}, {130})});
  ShiftTimeToZero(&untimed);
  EXPECT_THAT(untimed.strokes(1).t(), ElementsAre(130));
  Ink empty;
  ShiftTimeToZero(&empty);
}

TEST(TranslateAndScaleInkTest, MovesPointsComputedBaselinesAndTheGuide) {
  Ink ink = MakeInk({MakeStroke({1, 3}, {2, 6})});
  BaselinesFeatures* lines = ink.mutable_features()->mutable_baselines();
  lines->set_baseline(4);
  lines->set_midline(2);
  lines->set_descender_line(6);
  lines->set_ascender_line(0);
  lines->set_is_computed(true);
  TranslateAndScaleInk(1, 2, 0.5f, &ink);
  EXPECT_THAT(ink.strokes(0).x(), ElementsAre(0, 1));
  EXPECT_THAT(ink.strokes(0).y(), ElementsAre(0, 2));
  EXPECT_EQ(ink.features().baselines().baseline(), 1.0f);
  EXPECT_EQ(ink.features().baselines().midline(), 0.0f);
  EXPECT_EQ(ink.features().baselines().descender_line(), 2.0f);
  EXPECT_EQ(ink.features().baselines().ascender_line(), -1.0f);
  // Created when absent; a zero horizontal line stays where it is.
  ASSERT_TRUE(ink.has_writing_guide());
  EXPECT_EQ(ink.writing_guide().left(), -1.0f);
  EXPECT_EQ(ink.writing_guide().top(), -2.0f);
  EXPECT_EQ(ink.writing_guide().horizontal_line(), 0.0f);

  Ink guided = MakeInk({MakeStroke({0}, {0})});
  WritingGuide* guide = guided.mutable_writing_guide();
  guide->set_width(8);
  guide->set_height(4);
  guide->set_left(1);
  guide->set_top(1);
  guide->set_horizontal_line(3);
  guided.mutable_features()->mutable_baselines()->set_baseline(5);
  TranslateAndScaleInk(1, 1, 2, &guided);
  EXPECT_EQ(guided.writing_guide().width(), 16.0f);
  EXPECT_EQ(guided.writing_guide().height(), 8.0f);
  EXPECT_EQ(guided.writing_guide().left(), 0.0f);
  EXPECT_EQ(guided.writing_guide().top(), 0.0f);
  EXPECT_EQ(guided.writing_guide().horizontal_line(), 4.0f);
  // Baselines not marked computed stay.
  EXPECT_EQ(guided.features().baselines().baseline(), 5.0f);
}

TEST(NormalizeBoundingBoxTest, HeightOrAHundredthOfTheWidth) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    float margin;
    std::vector<float> want_x, want_y;
  };
  const std::vector<Case> cases = {
      // Height 4 maps to 1.
      {"Tall", {2, 4}, {1, 5}, 0, {0, 0.5f}, {0, 1}},
      // Margin 0.25: height 4 maps to 1 / 1.5 with 1 unit above.
      {"Margin", {2, 4}, {1, 5}, 0.25f, {0, 2 / 6.0f}, {1 / 6.0f, 5 / 6.0f}},
      // Height 0: d is a hundredth of the width.
      {"Horizontal", {0, 200}, {5, 5}, 0, {0, 100}, {0, 0}},
      // One point: d falls back to 1.
      {"OnePoint", {3}, {4}, 0.5f, {0}, {0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ink input = MakeInk({MakeStroke(c.x, c.y)});
    Ink output;
    NormalizeBoundingBox(input, c.margin, false, &output);
    EXPECT_THAT(output.strokes(0).x(), Pointwise(FloatNear(1e-6), c.want_x));
    EXPECT_THAT(output.strokes(0).y(), Pointwise(FloatNear(1e-6), c.want_y));
  }
}

TEST(NormalizeToGuideBoxTest, UsesAGuideOnlyWithWidthAndHeight) {
  Ink input = MakeInk({MakeStroke({2, 4}, {3, 5})});
  WritingGuide* guide = input.mutable_writing_guide();
  guide->set_top(1);
  guide->set_width(10);
  guide->set_height(8);
  Ink output;
  NormalizeToGuideBox(input, 0, false, &output);
  EXPECT_THAT(output.strokes(0).x(), ElementsAre(0, 0.25f));
  EXPECT_THAT(output.strokes(0).y(), ElementsAre(0.25f, 0.5f));

  for (auto zero : {&WritingGuide::set_width, &WritingGuide::set_height}) {
    Ink no_guide = input;
    (no_guide.mutable_writing_guide()->*zero)(0);
    NormalizeToGuideBox(no_guide, 0, false, &no_guide);
    // The ink's own box: height 2 maps to 1.
    EXPECT_THAT(no_guide.strokes(0).x(), ElementsAre(0, 1));
    EXPECT_THAT(no_guide.strokes(0).y(), ElementsAre(0, 1));
  }
}

TEST(ScaleToWritingGuideTest, GuideOrABoxAroundTheInk) {
  struct Case {
    const char* name;
    float guide_height;
    float limit;
    float want_x0, want_y0, want_x1, want_y1;
  };
  // The ink spans (3, 4) to (5, 6): d = 2. The guide's top is at 1.
  const std::vector<Case> cases = {
      // Guide 10 > 2 * 2: ignored; S = 4, origin 1 left of and above the ink.
      {"LargeGuide", 10, 2, 0.25f, 0.25f, 0.75f, 0.75f},
      // Guide 3 between d and limit * d: S = 3 from the guide's top.
      {"Guide", 3, 2, 0, 1, 2 / 3.0f, 5 / 3.0f},
      // Guide 1 below d: S = d from the ink's corner.
      {"SmallGuide", 1, 2, 0, 0, 1, 1},
      // No guide (height 0); a limit below 1 counts as 1: S = d.
      {"NoGuide", 0, 0.5f, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ink ink = MakeInk({MakeStroke({3, 5}, {4, 6})});
    ink.mutable_writing_guide()->set_width(20);
    ink.mutable_writing_guide()->set_height(c.guide_height);
    ink.mutable_writing_guide()->set_top(1);
    ScaleToWritingGuide(c.limit, false, &ink);
    EXPECT_THAT(ink.strokes(0).x(), Pointwise(FloatNear(1e-6), std::vector<float>{c.want_x0, c.want_x1}));
    EXPECT_THAT(ink.strokes(0).y(), Pointwise(FloatNear(1e-6), std::vector<float>{c.want_y0, c.want_y1}));
  }
}

TEST(ResampleInkTest, EqualArcLengthSteps) {
  // Length 1.0 along x at distance 0.1: 11 points 0, 0.1, ..., 1.
  const Ink input = MakeInk({MakeStroke({0, 0.5f, 1}, {2, 2, 2})});
  Ink output;
  ResampleInk(input, 0.1f, 0, &output);
  ASSERT_EQ(output.strokes_size(), 1);
  ASSERT_EQ(output.strokes(0).x_size(), 11);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_NEAR(output.strokes(0).x(i), i / 10.0, 1e-6) << i;
    EXPECT_EQ(output.strokes(0).y(i), 2.0f);
  }
  // At most max_factor * points - 1 steps: 2 * 3 - 1 = 5, so 6 points.
  ResampleInk(input, 0.1f, 2, &output);
  EXPECT_THAT(output.strokes(0).x(), Pointwise(FloatNear(1e-6), std::vector<float>{0, 0.2f, 0.4f, 0.6f, 0.8f, 1}));
}

TEST(ResampleInkTest, InterpolatesAroundCornersTimesAndPressures) {
  // An L: (0,0) -> (2,0) -> (2,2), times 0, 2, 4; pressure only at one
  // point, so none is carried.
  Stroke l = MakeStroke({0, 2, 2}, {0, 0, 2}, {0, 2, 4});
  l.add_p(1);
  l.set_pen_down(false);
  Ink input = MakeInk({l});
  input.set_restriction_key("k");
  Ink output;
  ResampleInk(input, 1.5f, 0, &output);
  ASSERT_EQ(output.strokes_size(), 1);
  const Stroke& s = output.strokes(0);
  // ceil(4 / 1.5) = 3 steps of 4/3.
  EXPECT_THAT(s.x(), Pointwise(FloatNear(1e-6), std::vector<float>{0, 4 / 3.0f, 2, 2}));
  EXPECT_THAT(s.y(), Pointwise(FloatNear(1e-6), std::vector<float>{0, 0, 2 / 3.0f, 2}));
  EXPECT_THAT(s.t(), Pointwise(FloatNear(1e-6), std::vector<float>{0, 4 / 3.0f, 8 / 3.0f, 4}));
  EXPECT_EQ(s.p_size(), 0);
  EXPECT_TRUE(s.has_pen_down());
  EXPECT_FALSE(s.pen_down());
  EXPECT_EQ(output.restriction_key(), "k");

  // A stroke of zero length keeps its first point; no pen flag when the
  // input has none.
  const Ink still = MakeInk({MakeStroke({1, 1, 1}, {1, 1, 1})});
  ResampleInk(still, 0.1f, 0, &output);
  EXPECT_THAT(output.strokes(0).x(), ElementsAre(1));
  EXPECT_FALSE(output.strokes(0).has_pen_down());
}

TEST(ResampleInkTest, WarningsForEmptyInkStrokesAndFeatures) {
  Ink output = MakeInk({MakeStroke({7}, {7})});
  {
    platform::LogCapture log;
    ResampleInk(Ink(), 0.1f, 0, &output);
    EXPECT_THAT(Logged(log), ElementsAre("Asked to resample empty ink. Skipping."));
    EXPECT_EQ(output.strokes(0).x(0), 7.0f);  // untouched
  }
  Ink input = MakeInk({MakeStroke({}, {}), MakeStroke({0, 1}, {0, 0})});
  input.mutable_features()->set_stroke_count(2);
  platform::LogCapture log;
  ResampleInk(input, 0.5f, 0, &output);
  EXPECT_THAT(
      Logged(log),
      ElementsAre("Resampling has found extracted point features in the ink. This usually "
                  "means that the point features have been extracted at word level and this "
                  "resampling is happening at char level. Please expect that resampling will "
                  "wipe out the point features and the point features will be extracted again "
                  "at char level.",
                  "Empty stroke in ink. It will be ignored."));
  ASSERT_EQ(output.strokes_size(), 1);
  EXPECT_THAT(output.strokes(0).x(), ElementsAre(0, 0.5f, 1));
  EXPECT_FALSE(output.has_features());
}

TEST(ResampleInkTest, BadDistancesAndCoordinatesNeverRunAway) {
  const Ink input = MakeInk({MakeStroke({0, 1}, {0, 0})});
  Ink output;
  // Distance 0 with a limit: the limit's 2 * 2 - 1 steps.
  ResampleInk(input, 0, 2, &output);
  EXPECT_EQ(output.strokes(0).x_size(), 4);
  // Negative or not a number: no step.
  for (float distance : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ResampleInk(input, distance, 0, &output);
    EXPECT_EQ(output.strokes(0).x_size(), 1);
  }
  // Without a limit, a tiny distance is capped.
  {
    platform::LogCapture log;
    ResampleInk(input, 1e-30f, 0, &output);
    EXPECT_EQ(output.strokes(0).x_size(), kMaxResampledPointsPerStroke + 1);
    EXPECT_THAT(Logged(log), ElementsAre(HasSubstr("limited")));
  }
  // Coordinates that are not finite, and a y list shorter than x.
  const float inf = std::numeric_limits<float>::infinity();
  const Ink wild = MakeInk({MakeStroke({0, inf, 1}, {0, 0, 0}), MakeStroke({0, 1, 2}, {0})});
  ResampleInk(wild, 0.5f, 4, &output);
  ASSERT_EQ(output.strokes_size(), 2);
  EXPECT_EQ(output.strokes(1).x_size(), 1);
}

TEST(ConnectStrokesTest, JoinsWithPenUpStrokes) {
  Stroke a = MakeStroke({0, 1}, {0, 0}, {0, 1});
  a.add_p(0.5f);
  a.add_p(0.5f);
  Stroke b = MakeStroke({5, 6}, {5, 5}, {9, 10});
  b.add_p(0.7f);
  b.add_p(0.7f);
  const Stroke c = MakeStroke({8}, {9});
  Ink output;
  ConnectStrokes(MakeInk({a, b, c}), &output);
  ASSERT_EQ(output.strokes_size(), 5);
  EXPECT_THAT(PenDown(output), ElementsAre(true, false, true, false, true));
  const Stroke& join_ab = output.strokes(1);
  EXPECT_THAT(join_ab.x(), ElementsAre(1, 5));
  EXPECT_THAT(join_ab.y(), ElementsAre(0, 5));
  EXPECT_THAT(join_ab.t(), ElementsAre(1, 9));
  EXPECT_THAT(join_ab.p(), ElementsAre(0, 0));
  const Stroke& join_bc = output.strokes(3);
  EXPECT_THAT(join_bc.x(), ElementsAre(6, 8));
  EXPECT_EQ(join_bc.t_size(), 0);  // c has no times
  EXPECT_EQ(join_bc.p_size(), 0);
  EXPECT_THAT(output.strokes(2).t(), ElementsAre(9, 10));
  EXPECT_THAT(output.strokes(2).p(), ElementsAre(0.7f, 0.7f));
}

TEST(ConnectStrokesTest, SpecialInputs) {
  Stroke pen_up = MakeStroke({2}, {2});
  pen_up.set_pen_down(false);
  const Stroke a = MakeStroke({0}, {0});
  const Stroke b = MakeStroke({4}, {4});
  Ink output;
  // A second stroke that is already pen-up: only the first stroke.
  ConnectStrokes(MakeInk({a, pen_up, b}), &output);
  EXPECT_THAT(PenDown(output), ElementsAre(true));

  // One stroke or none: copies, with a warning for none.
  Ink single = MakeInk({pen_up});
  single.set_restriction_key("k");
  ConnectStrokes(single, &output);
  EXPECT_EQ(output.SerializeAsString(), single.SerializeAsString());
  {
    platform::LogCapture log;
    Ink empty;
    empty.set_restriction_key("e");
    ConnectStrokes(empty, &output);
    EXPECT_THAT(Logged(log), ElementsAre("Input ink is empty."));
    EXPECT_EQ(output.restriction_key(), "e");
  }

  // Empty strokes are skipped; the joiner starts at the last point written.
  platform::LogCapture log;
  ConnectStrokes(MakeInk({a, Stroke(), b}), &output);
  EXPECT_THAT(Logged(log), ElementsAre("Empty stroke!"));
  ASSERT_EQ(output.strokes_size(), 3);
  EXPECT_THAT(output.strokes(1).x(), ElementsAre(0, 4));
  // An empty first stroke has no point to join from.
  ConnectStrokes(MakeInk({Stroke(), a, b}), &output);
  ASSERT_EQ(output.strokes_size(), 4);
  EXPECT_THAT(PenDown(output), ElementsAre(true, true, false, true));

  // In place.
  Ink ink = MakeInk({a, b});
  ConnectStrokes(ink, &ink);
  EXPECT_EQ(ink.strokes_size(), 3);
}

TEST(SmoothInkTest, MovingAverageRenormalisedAtTheEnds) {
  Ink ink = MakeInk({MakeStroke({0, 3, 6, 9}, {0, 0, 0, 12}, {5, 6, 7, 8})});
  SmoothInk(&ink, 1);
  EXPECT_THAT(ink.strokes(0).x(), ElementsAre(1.5f, 3, 6, 7.5f));
  EXPECT_THAT(ink.strokes(0).y(), ElementsAre(0, 0, 4, 6));
  EXPECT_THAT(ink.strokes(0).t(), ElementsAre(5, 6, 7, 8));

  Ink wide = MakeInk({MakeStroke({0, 3, 6, 9}, {0, 0, 0, 0})});
  SmoothInk(&wide, 1 << 30);
  EXPECT_THAT(wide.strokes(0).x(), ElementsAre(4.5f, 4.5f, 4.5f, 4.5f));
  SmoothInk(&wide, -3);
  EXPECT_THAT(wide.strokes(0).x(), ElementsAre(4.5f, 4.5f, 4.5f, 4.5f));
}

}  // namespace
}  // namespace research_handwriting

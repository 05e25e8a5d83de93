/*
 * Checks the ink chosen for a request by building small inks whose x values name their own stroke
 * and point, so that the expected output can be read off as lists of x. The helpers build the ink
 * and the request and pull the x values back out; the tests then cover runs of segments, clamped
 * cuts, times and pressure, point features and the whole-ink case.
 */
#include "research/handwriting/classifiers/util.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An ink of strokes whose point p of stroke s has x = 10 s + p, y = -x and,
// for the first `t_points` points of each stroke, t = x.
Ink RequestTestInk(const std::vector<int>& points, int t_points = 1000) {
  // With 4 points each, stroke 0 has x = 0, 1, 2, 3 and stroke 1 has x = 10, 11, 12, 13. Every
  // point also gets a pressure, so that a test can see it being dropped.
  Ink ink;
  for (size_t s = 0; s < points.size(); ++s) {
    Stroke* stroke = ink.add_strokes();
    for (int p = 0; p < points[s]; ++p) {
      const float x = 10.0f * s + p;
      stroke->add_x(x);
      stroke->add_y(-x);
      if (p < t_points) stroke->add_t(x);
      stroke->add_p(0.5f);
    }
  }
  return ink;
}

RecognitionRequest CharRequest(const Ink& ink, const std::vector<std::pair<int, int>>& cuts,
                               const std::vector<int>& indices) {
  RecognitionRequest request;
  *request.mutable_ink() = ink;
  // Makes the cuts message present even when `cuts` is empty; IsCharRequest asks for presence, not
  // for a count.
  request.mutable_cuts();
  for (const auto& cut : cuts) {
    Cut* c = request.mutable_cuts()->add_cuts();
    c->set_stroke_index(cut.first);
    c->set_point_index(cut.second);
  }
  for (int index : indices) request.add_segment_indices(index);
  return request;
}

std::vector<std::vector<float>> XsOf(const Ink& ink) {
  std::vector<std::vector<float>> xs;
  for (const Stroke& stroke : ink.strokes()) xs.emplace_back(stroke.x().begin(), stroke.x().end());
  return xs;
}

TEST(RequestToInkTest, SegmentsAsParts) {
  const Ink ink = RequestTestInk({4, 4});
  // Cuts at (0, 2) and (1, 1): segments [start, (0,2)), [(0,2), (1,1)), [(1,1), end).
  const std::vector<std::pair<int, int>> cuts = {{0, 2}, {1, 1}};
  struct Case {
    std::vector<int> indices;
    std::vector<std::vector<float>> xs;
  };
  const Case cases[] = {
      // Unsorted: segment 0, then segment 2, each its own strokes.
      {{2, 0}, {{0, 1}, {11, 12, 13}}},
      // One run crossing the stroke boundary: one output stroke per source stroke.
      {{0, 1}, {{0, 1, 2, 3}, {10}}},
      {{1}, {{2, 3}, {10}}},
      {{0, 1, 2}, {{0, 1, 2, 3}, {10, 11, 12, 13}}},
      // Out of range indices are skipped.
      {{-1, 3, 7, 2}, {{11, 12, 13}}},
      {{5}, {}},
  };
  for (const Case& c : cases) {
    Ink out;
    out.add_strokes();  // cleared first
    CharRequestToInk(CharRequest(ink, cuts, c.indices), &out);
    EXPECT_EQ(XsOf(out), c.xs) << ::testing::PrintToString(c.indices);
  }
}

TEST(RequestToInkTest, CutsOutsideTheInkAreClamped) {
  const Ink ink = RequestTestInk({3, 3});
  Ink out;
  // The four indices form one run from the ink's start to its end, so both strokes come out whole.
  CharRequestToInk(CharRequest(ink, {{0, 99}, {-4, -4}, {9, 0}}, {0, 1, 2, 3}), &out);
  EXPECT_EQ(XsOf(out), (std::vector<std::vector<float>>{{0, 1, 2}, {10, 11, 12}}));
  // The cut clamps to (0, 3), the end of stroke 0. Segment 1 therefore finds no point left there,
  // and no empty stroke may appear before stroke 1.
  CharRequestToInk(CharRequest(ink, {{0, 99}}, {1}), &out);
  EXPECT_EQ(XsOf(out), (std::vector<std::vector<float>>{{10, 11, 12}}));
}

TEST(RequestToInkTest, CopiesTimesWherePresentAndNoPressure) {
  Ink ink = RequestTestInk({4}, 2);
  ink.mutable_strokes(0)->set_pen_down(false);
  Ink out;
  // Segments 0 and 1 join into one run, so the cut does not split the stroke. Only the first two
  // points have a time.
  CharRequestToInk(CharRequest(ink, {{0, 1}}, {0, 1}), &out);
  ASSERT_EQ(out.strokes_size(), 1);
  EXPECT_THAT(out.strokes(0).t(), ElementsAre(0, 1));
  EXPECT_EQ(out.strokes(0).p_size(), 0);
  EXPECT_TRUE(out.strokes(0).has_pen_down());
  EXPECT_FALSE(out.strokes(0).pen_down());
  EXPECT_THAT(out.strokes(0).y(), ElementsAre(0, -1, -2, -3));
}

TEST(RequestToInkTest, FeaturesComeAlongOnlyWhenTheyMatchThePoints) {
  Ink ink = RequestTestInk({2, 2});
  for (int s = 0; s < 2; ++s) {
    StrokeFeatures* stroke = ink.mutable_features()->add_strokes();
    for (int p = 0; p < 2; ++p) stroke->add_points()->add_values(10.0f * s + p);
  }
  Ink out;
  // Segment 1 starts at (1, 0) and holds stroke 1 alone; the feature of its point 1 is 10 * 1 + 1
  // = 11.
  CharRequestToInk(CharRequest(ink, {{1, 0}}, {1}), &out);
  ASSERT_EQ(out.features().strokes_size(), 1);
  EXPECT_THAT(out.features().strokes(0).points(1).values(), ElementsAre(11));
  // A stroke entry short of one point: no features.
  ink.mutable_features()->mutable_strokes(1)->mutable_points()->RemoveLast();
  // One missing entry drops the features of the whole ink, while the stroke itself is still
  // copied.
  CharRequestToInk(CharRequest(ink, {{1, 0}}, {1}), &out);
  EXPECT_FALSE(out.has_features());
  EXPECT_EQ(out.strokes_size(), 1);
}

TEST(RequestToInkTest, WholeInkWithoutSegments) {
  RecognitionRequest request;
  *request.mutable_ink() = RequestTestInk({2});
  EXPECT_FALSE(IsCharRequest(request));
  Ink out;
  RequestToInk(request, &out);
  EXPECT_EQ(out.SerializeAsString(), request.ink().SerializeAsString());
  request.add_segment_indices(0);
  EXPECT_FALSE(IsCharRequest(request));  // no cuts
  request.mutable_cuts();
  EXPECT_TRUE(IsCharRequest(request));
  // With no cuts, index 0 is both the first and the last segment and covers all of the ink.
  RequestToInk(request, &out);
  EXPECT_EQ(XsOf(out), (std::vector<std::vector<float>>{{0, 1}}));
  // The pattern is matched against the text of the failed check, hence the escaped parentheses.
  EXPECT_DEATH(CharRequestToInk(RecognitionRequest(), &out), "IsCharRequest\\(request\\)");
}

}  // namespace
}  // namespace research_handwriting

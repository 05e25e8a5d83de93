/*
 * Checks the ink helpers on small inks made by Line, whose coordinates follow from its arguments,
 * so that a stroke can be recognized after it was moved or copied. PointCounts sums up the shape
 * of an ink in one list, and Warnings returns the captured log texts while checking their
 * priority. The copy tests fill both what should be copied and what should not, since a field left
 * unset would prove nothing.
 */
#include "research/handwriting/util/ink_util.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A stroke whose point i is (x0 + i, y0 + 2i), with n points.
Stroke Line(int n, float x0 = 0, float y0 = 0) {
  Stroke stroke;
  for (int i = 0; i < n; ++i) {
    stroke.add_x(x0 + i);
    stroke.add_y(y0 + 2 * i);
    // Times are filled in so that the copy tests can tell a whole stroke from one with coordinates
    // only.
    stroke.add_t(10 * i);
  }
  return stroke;
}

std::vector<int> PointCounts(const Ink& ink) {
  std::vector<int> counts;
  // Counting x is enough for strokes from Line, which adds as many y values.
  for (const Stroke& s : ink.strokes()) counts.push_back(s.x_size());
  return counts;
}

std::vector<std::string> Warnings(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& e : log.entries()) {
    EXPECT_EQ(e.priority, 5);  // warning
    texts.push_back(e.text);
  }
  return texts;
}

TEST(RemoveEmptyStrokesTest, KeepsTheOrderOfStrokesWithPoints) {
  Ink ink;
  // The count is also the first x, so the checks on x(0) below show which stroke ended up where.
  for (int n : {3, 0, 2, 0}) *ink.add_strokes() = Line(n, n);
  EXPECT_TRUE(RemoveEmptyStrokes(&ink));
  EXPECT_THAT(PointCounts(ink), ElementsAre(3, 2));
  EXPECT_EQ(ink.strokes(0).x(0), 3.0f);
  EXPECT_EQ(ink.strokes(1).x(0), 2.0f);
  // A second run finds nothing to remove and must say so.
  EXPECT_FALSE(RemoveEmptyStrokes(&ink));
  EXPECT_THAT(PointCounts(ink), ElementsAre(3, 2));

  Ink empties;
  // Starts with empty strokes: the one with 1 point moves from index 2 to 0, the one with 4 from
  // index 4 to 1, and the last three are deleted.
  for (int n : {0, 0, 1, 0, 4}) *empties.add_strokes() = Line(n, n);
  EXPECT_TRUE(RemoveEmptyStrokes(&empties));
  EXPECT_THAT(PointCounts(empties), ElementsAre(1, 4));
  Ink none;
  EXPECT_FALSE(RemoveEmptyStrokes(&none));
}

TEST(GetInkBoundingBoxTest, SpansEveryPoint) {
  Ink ink;
  Stroke* one = ink.add_strokes();
  one->add_x(5);
  one->add_y(7);
  BoundingBox box;
  // With a single point the smallest and largest values are the same, so that point has to set
  // both ends.
  GetInkBoundingBox(ink, &box);
  EXPECT_EQ(box.min_x(), 5.0f);
  EXPECT_EQ(box.min_y(), 7.0f);
  EXPECT_EQ(box.max_x(), 5.0f);
  EXPECT_EQ(box.max_y(), 7.0f);

  *ink.add_strokes() = Line(0);
  *ink.add_strokes() = Line(3, -1, 6);  // (-1, 6) (0, 8) (1, 10)
  // The box is used again and must be overwritten. The point (5, 7) still gives the largest x, the
  // new line gives the other three sides, and the empty stroke adds nothing.
  GetInkBoundingBox(ink, &box);
  EXPECT_EQ(box.min_x(), -1.0f);
  EXPECT_EQ(box.min_y(), 6.0f);
  EXPECT_EQ(box.max_x(), 5.0f);
  EXPECT_EQ(box.max_y(), 10.0f);
}

TEST(GetInkBoundingBoxTest, EmptyInkWarnsAndGivesZeros) {
  // No strokes at all, and two strokes without points, must be treated alike.
  for (int strokes : {0, 2}) {
    Ink ink;
    for (int i = 0; i < strokes; ++i) ink.add_strokes();
    BoundingBox box;
    // An old value, which the zero box has to replace.
    box.set_min_x(3);
    platform::LogCapture log;
    GetInkBoundingBox(ink, &box);
    EXPECT_TRUE(box.has_min_x() && box.has_min_y() && box.has_max_x() && box.has_max_y());
    EXPECT_EQ(box.min_x(), 0.0f);
    EXPECT_EQ(box.max_y(), 0.0f);
    const std::vector<std::string> texts = Warnings(log);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], HasSubstr("Ink is empty. Returning an empty bounding box."));
  }
}

TEST(GetInkBoundingBoxTest, XWithoutYIsNoPoint) {
  Ink ink;
  Stroke* stroke = ink.add_strokes();
  stroke->add_x(1);
  // This x has no y beside it, so 100 must not show up in the box.
  stroke->add_x(100);
  stroke->add_y(2);
  BoundingBox box;
  GetInkBoundingBox(ink, &box);
  EXPECT_EQ(box.max_x(), 1.0f);
  EXPECT_EQ(box.max_y(), 2.0f);
}

TEST(CopyInkTest, StrokesReplaceTheOutputsAndNothingElse) {
  Ink source;
  *source.add_strokes() = Line(2);
  source.set_restriction_key("src");
  Ink output;
  *output.add_strokes() = Line(5);
  *output.add_strokes() = Line(1);
  output.set_restriction_key("out");
  CopyInkStrokes(source, &output);
  EXPECT_THAT(PointCounts(output), ElementsAre(2));
  // The times came along: strokes are copied whole here.
  EXPECT_EQ(output.strokes(0).t_size(), 2);
  EXPECT_EQ(output.restriction_key(), "out");
  CopyInkStrokes(output, &output);
  EXPECT_THAT(PointCounts(output), ElementsAre(2));
}

TEST(CopyInkTest, CoordinatesAreAppendedWithoutTimesOrFlags) {
  Ink source;
  *source.add_strokes() = Line(2, 1);
  // Pen state and pressure list are set in the source so that copying them by mistake would be
  // seen below.
  source.mutable_strokes(0)->set_pen_down(false);
  source.mutable_strokes(0)->add_p(0.5f);
  Ink output;
  *output.add_strokes() = Line(4);
  CopyInkCoordinates(source, &output);
  ASSERT_THAT(PointCounts(output), ElementsAre(4, 2));
  const Stroke& copy = output.strokes(1);
  EXPECT_THAT(copy.x(), ElementsAre(1.0f, 2.0f));
  EXPECT_THAT(copy.y(), ElementsAre(0.0f, 2.0f));
  EXPECT_EQ(copy.t_size(), 0);
  EXPECT_EQ(copy.p_size(), 0);
  EXPECT_FALSE(copy.has_pen_down());

  // Onto itself: every stroke once more.
  CopyInkCoordinates(output, &output);
  // Two strokes become four: the ones appended during the call are not copied again.
  EXPECT_THAT(PointCounts(output), ElementsAre(4, 2, 4, 2));
}

TEST(CopyInkTest, PropertiesAreAllMarkedPresent) {
  Ink source;
  *source.add_strokes() = Line(2);
  // The features and field 12 are set here because the copy must leave them out.
  source.mutable_features()->set_stroke_count(1);
  source.set_bool_field_12(true);
  source.set_restriction_key("digits");
  source.set_int32_field_18(4);
  Ink target;
  *target.add_strokes() = Line(3);
  CopyInkProperties(source, &target);
  // The target keeps its own stroke of 3 points and does not get the source's.
  EXPECT_THAT(PointCounts(target), ElementsAre(3));
  EXPECT_FALSE(target.has_features());
  EXPECT_FALSE(target.has_bool_field_12());
  EXPECT_EQ(target.restriction_key(), "digits");
  EXPECT_EQ(target.int32_field_18(), 4);
  // Absent in the source, present with the default in the target.
  EXPECT_TRUE(target.has_string_field_3() && target.has_float_field_4() &&
              target.has_float_field_5() && target.has_string_field_7() &&
              target.has_string_field_8() && target.has_bool_field_10() &&
              target.has_string_field_11() && target.has_bool_field_13() &&
              target.has_bool_field_14() && target.has_string_field_15() &&
              target.has_string_field_16() && target.has_int32_field_17() &&
              target.has_bool_field_19());
  // A source without a guide gives a present, all-zero guide.
  ASSERT_TRUE(target.has_writing_guide());
  EXPECT_EQ(target.writing_guide().width(), 0.0f);
  // A size of zero shows that the guide is present but has no field set inside it.
  EXPECT_EQ(target.writing_guide().ByteSizeLong(), 0u);

  source.mutable_writing_guide()->set_height(9);
  CopyInkProperties(source, &target);
  // A second copy replaces the default guide left by the first.
  EXPECT_EQ(target.writing_guide().height(), 9.0f);
  CopyInkProperties(target, &target);
  EXPECT_EQ(target.writing_guide().height(), 9.0f);
}

TEST(InkUtilDeathTest, NullOutputsAreFatal) {
  const Ink ink;
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the parameter
  // names are part of what is tested.
  EXPECT_DEATH(CopyInkStrokes(ink, nullptr), "Check failed: output_ink != nullptr ");
  EXPECT_DEATH(CopyInkCoordinates(ink, nullptr), "Check failed: output_ink != nullptr ");
  EXPECT_DEATH(CopyInkProperties(ink, nullptr), "Check failed: target_ink != nullptr ");
}

}  // namespace
}  // namespace research_handwriting

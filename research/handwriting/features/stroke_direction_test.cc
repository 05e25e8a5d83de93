/*
 * Checks the direction image on inks small enough to work out by hand. DirectionPixels runs the
 * extraction with settings from DirectionSettings, confirms the stored size and returns the pixels
 * as numbers, which the first two tests compare with exact rows. The last test calls the function
 * directly because it looks at refusals.
 */
#include "research/handwriting/features/stroke_direction.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAreArray;
using testing_inks::InkOf;

InkFeatureSettings DirectionSettings(int width, int height) {
  InkFeatureSettings settings;
  settings.set_stroke_direction_features(true);
  settings.set_stroke_direction_width(width);
  settings.set_stroke_direction_height(height);
  return settings;
}

std::vector<int> DirectionPixels(const Ink& ink, int width, int height) {
  InkFeatures record;
  EXPECT_TRUE(StrokeDirectionImage(ink, DirectionSettings(width, height), &record));
  EXPECT_EQ(record.stroke_direction_image().width(), static_cast<uint32_t>(width));
  EXPECT_EQ(record.stroke_direction_image().height(), static_cast<uint32_t>(height));
  const std::string& p = record.stroke_direction_image().pixels();
  // Read as unsigned bytes: where char is signed, 255 would otherwise arrive as -1.
  return std::vector<int>(reinterpret_cast<const uint8_t*>(p.data()),
                          reinterpret_cast<const uint8_t*>(p.data()) + p.size());
}

TEST(StrokeDirectionImageTest, DirectionsLandInTheirColumns) {
  struct Case {
    const char* name;
    Ink ink;
    std::vector<int> row;
  };
  // Nine columns put angle 0 at 4.5, halfway between columns 4 and 5, hence 127 twice. Up is
  // -pi/2, which gives 4.5 - 2.25 = 2.25: column 2 takes 255 - 63.75, cut to 191, and column 3
  // takes 63.
  const Case cases[] = {
      {"down", InkOf({{{0, 0}, {0, 1}}}), {0, 0, 0, 0, 0, 0, 63, 191, 0}},
      {"right", InkOf({{{0, 0}, {1, 0}}}), {0, 0, 0, 0, 127, 127, 0, 0, 0}},
      {"left", InkOf({{{1, 0}, {0, 0}}}), {255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"up", InkOf({{{0, 1}, {0, 0}}}), {0, 0, 191, 63, 0, 0, 0, 0, 0}},
      // A repeated point has angle 0, like rightwards.
      {"repeated point", InkOf({{{3, 3}, {3, 3}}}), {0, 0, 0, 0, 127, 127, 0, 0, 0}},
      {"only dots", InkOf({{{0, 0}}, {}, {{5, 5}}}), std::vector<int>(9, 0)},
      {"no strokes", Ink(), std::vector<int>(9, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(DirectionPixels(c.ink, 9, 1), ElementsAreArray(c.row));
  }
}

TEST(StrokeDirectionImageTest, RowsFollowTheWritingOrderAndAreResized) {
  // Right, then down in a second stroke: two rows, stretched to four.
  const Ink ink = InkOf({{{0, 0}, {1, 0}}, {{5, 5}, {5, 6}}});
  // The move from (1, 0) to (5, 5) lies between two strokes and makes no row.
  const std::vector<int> right = {0, 0, 0, 0, 127, 127, 0, 0, 0};
  const std::vector<int> down = {0, 0, 0, 0, 0, 0, 63, 191, 0};
  std::vector<int> want;
  // Two rows to four is a whole factor, so each source row fills two output rows unblended.
  for (const auto* row : {&right, &right, &down, &down})
    want.insert(want.end(), row->begin(), row->end());
  EXPECT_THAT(DirectionPixels(ink, 9, 4), ElementsAreArray(want));
}

TEST(StrokeDirectionImageTest, RefusesBadSizesAndNonNumbers) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  // One record serves all the refused calls, so the single check after them shows that none left
  // an image behind.
  InkFeatures record;
  EXPECT_FALSE(StrokeDirectionImage(InkOf({{{0, 0}, {1, 1}}}), DirectionSettings(0, 20), &record));
  EXPECT_FALSE(StrokeDirectionImage(InkOf({{{0, 0}, {1, 1}}}), DirectionSettings(9, -1), &record));
  EXPECT_FALSE(
      StrokeDirectionImage(InkOf({{{0, kNan}, {1, 1}}}), DirectionSettings(9, 20), &record));
  EXPECT_FALSE(record.has_stroke_direction_image());
  // Huge but finite coordinates still give a direction.
  EXPECT_TRUE(StrokeDirectionImage(InkOf({{{-3e38f, 0}, {3e38f, 1e-30f}}}),
                                   DirectionSettings(9, 20), &record));
}

}  // namespace
}  // namespace research_handwriting

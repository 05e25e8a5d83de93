/*
 * Turns each pair of neighbouring points into a row of pixels and resizes the rows to the size the
 * settings ask for. A first pass over the strokes counts the segments, so that the buffer can be
 * refused or sized before a second pass fills it in the same order. The record is touched last,
 * after every refusal.
 */
#include "research/handwriting/features/stroke_direction.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/bitmap.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

constexpr int64_t kMaxStrokeDirectionRowBytes = int64_t{1} << 26;

}  // namespace

bool StrokeDirectionImage(const Ink& ink, const InkFeatureSettings& settings, InkFeatures* record) {
  CHECK(settings.stroke_direction_features());
  const int width = settings.stroke_direction_width();
  const int height = settings.stroke_direction_height();
  if (width < 1 || width > kMaxImageSide || height < 0 || height > kMaxImageSide) return false;

  if (!internal::HasFiniteCoordinates(ink)) return false;
  int64_t segments = 0;
  for (const Stroke& stroke : ink.strokes()) {
    const int n = PointCount(stroke);
    // A dot or an empty stroke adds no row; without the test an empty one would subtract one.
    if (n > 1) segments += n - 1;
  }

  // A character has hundreds of segments; an ink with millions is refused
  // rather than given a buffer of that many rows.
  if (segments * width > kMaxStrokeDirectionRowBytes) return false;
  std::vector<uint8_t> rows(static_cast<size_t>(segments) * width, 0);
  const double half = width / 2.0;
  int64_t row = 0;
  for (const Stroke& stroke : ink.strokes()) {
    for (int j = 0; j + 1 < PointCount(stroke); ++j) {
      const float dx = stroke.x(j + 1) - stroke.x(j);
      const float dy = stroke.y(j + 1) - stroke.y(j);
      const double theta = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
      // Maps -pi ... pi onto 0 ... width, and fmod folds the upper end back to 0. With width 9,
      // straight down is pi/2: v = 4.5 + 2.25 = 6.75, so column 6 gets 63 and column 7 gets 191.
      const double v = std::fmod(half + theta / M_PI * half, width);
      const double floor = std::floor(v);
      CHECK(floor >= 0);
      CHECK(floor <= width);
      const double r = v - floor;
      const int f = static_cast<int>(floor);
      uint8_t* out = &rows[static_cast<size_t>(row) * width];
      out[f % width] = static_cast<uint8_t>(255 - r * 255);
      // The modulo wraps the last column's neighbour to column 0, since angles are circular.
      out[(f + 1) % width] = static_cast<uint8_t>(r * 255);
      ++row;
    }
  }
  CHECK(row == segments) << "row == height";

  std::vector<uint8_t> image(static_cast<size_t>(width) * height);
  ResizeImageArea(rows.data(), width, static_cast<int>(segments), image.data(), width, height);
  Image* stored = record->mutable_stroke_direction_image();
  stored->set_width(width);
  stored->set_height(height);
  stored->set_pixels(std::string(image.begin(), image.end()));
  return true;
}

}  // namespace research_handwriting

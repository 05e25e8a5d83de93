/*
 * Clamps the requested bounds so that 0 <= first <= end <= the point count: of 5 points, (3, 9)
 * becomes [3, 5) and (4, 2) becomes the empty [2, 2).
 */
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"

#include <algorithm>

#include "base/logging.h"

namespace keyboard {
namespace decoder {

TouchPointRange::TouchPointRange(const TouchData* data, int first, int end)
    : data_(CHECK_NOTNULL(data)) {
  const int n = data_->touch_points_size();
  end_ = std::clamp(end, 0, n);
  first_ = std::clamp(first, 0, end_);
}

TouchPointRange::TouchPointRange(const TouchData* data)
    : TouchPointRange(data, 0, data == nullptr ? 0 : data->touch_points_size()) {}

}  // namespace decoder
}  // namespace keyboard

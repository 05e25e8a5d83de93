// A view of consecutive touch points of a TouchData message: the touch input
// that decoders and spatial models receive.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_POINT_RANGE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_POINT_RANGE_H_

#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {

class TouchPointRange {
 public:
  // The points [first, end) of `data`, which must outlive the range and must
  // not be null. Bounds are clamped to the points `data` holds.
  TouchPointRange(const TouchData* data, int first, int end);
  // All points of `data`.
  explicit TouchPointRange(const TouchData* data);

  const TouchData& data() const { return *data_; }
  int first() const { return first_; }
  int end() const { return end_; }
  int size() const { return end_ - first_; }
  bool empty() const { return end_ == first_; }

  // Point i of the range, point first() + i of the data; 0 <= i < size().
  const TouchPoint& point(int i) const {
    return data_->touch_points(first_ + i);
  }

 private:
  const TouchData* data_;
  int first_;
  int end_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_POINT_RANGE_H_

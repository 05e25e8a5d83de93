// The geometry of one keyboard layout: the usable keys with their codes,
// centres and sizes, the layout's reference dimensions, and the distance and
// direction between every pair of keys.
//
// A key is usable when its code is above 0 and it is not excluded; keys keep
// the layout's order, and a key index is a position among the usable keys.
// All coordinates are in the layout's units, the units of the touch points.
// Immutable once built: owners replace the whole object when the layout
// changes.
//
// The layout's fields 1-4 are the reference key width (the distance unit of
// the touch features), the reference key height, and the keyboard's width
// and height. Callers that need the keyboard's bounds take (key_width(),
// key_height()) as its top-left corner and (keyboard_width(),
// keyboard_height()) as its size: a point is outside when x or y is
// negative or beyond key_width() + keyboard_width() or key_height() +
// keyboard_height().

#ifndef INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_KEYBOARD_H_
#define INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_KEYBOARD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "proto/keyboard.pb.h"

namespace keyboard {
namespace decoder {

class Keyboard {
 public:
  // Null, after the error "Cannot create a keyboard with 0 valid keys", when
  // the layout has no usable key.
  static std::unique_ptr<Keyboard> Create(const KeyboardLayout& layout);

  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The code of the key whose centre is nearest to (x, y); the earlier key
  // on a tie, 0 without keys.
  int32_t NearestKeyCode(float x, float y) const;

  // The index of the first key with the code, or -1.
  int16_t GetKeyIndex(int32_t code) const;

  // The distance from (x, y) to key `key`. A key wider than twice the
  // reference width counts as its horizontal centre line shortened by the
  // reference width, so that a touch anywhere along a space bar is as close
  // to it as a touch at a normal key's centre. key must be a valid index.
  float DistanceToKey(float x, float y, int key) const;

  int32_t num_keys() const { return num_keys_; }
  float key_width() const { return key_width_; }
  float key_height() const { return key_height_; }
  float keyboard_width() const { return keyboard_width_; }
  float keyboard_height() const { return keyboard_height_; }

  // Per key, by key index.
  const std::vector<int32_t>& codes() const { return codes_; }
  const std::vector<float>& centre_x() const { return centre_x_; }
  const std::vector<float>& centre_y() const { return centre_y_; }
  const std::vector<float>& widths() const { return widths_; }
  const std::vector<float>& heights() const { return heights_; }

  // distances()[i][j]: between the centres of keys i and j.
  // directions()[i][j]: of the segment from key i's centre to key j's, in
  // radians (atan2), 0 when the centres coincide.
  const std::vector<std::vector<float>>& distances() const { return distances_; }
  const std::vector<std::vector<float>>& directions() const { return directions_; }

 private:
  explicit Keyboard(const KeyboardLayout& layout);

  void AddKey(const Key& key);
  void ComputeKeyPairGeometry();

  int32_t num_keys_ = 0;
  float key_width_;
  float key_height_;
  float keyboard_width_;
  float keyboard_height_;
  std::vector<int32_t> codes_;
  std::vector<float> centre_x_;
  std::vector<float> centre_y_;
  std::vector<float> widths_;
  std::vector<float> heights_;
  std::vector<std::vector<float>> distances_;
  std::vector<std::vector<float>> directions_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_KEYBOARD_H_

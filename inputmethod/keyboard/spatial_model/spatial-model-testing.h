// The small layout the spatial-model tests share: keys whose offsets and
// widths are easy to compute by hand.

#ifndef INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_SPATIAL_MODEL_TESTING_H_
#define INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_SPATIAL_MODEL_TESTING_H_

#include "proto/keyboard.pb.h"

namespace keyboard {
namespace spatial_model {

// One row of 10 x 10 keys a, b, c (centres x = 5, 15, 25; y = 5) and a
// space bar of width 30 below them (centre 15, 15); reference key width 10.
inline decoder::KeyboardLayout SpatialModelTestLayout() {
  decoder::KeyboardLayout layout;
  layout.set_distance_scale(10);
  layout.set_neighbour_distance_unit(10);
  layout.set_keyboard_width(30);
  layout.set_keyboard_height(20);
  const struct {
    int code;
    float x, y, w;
  } keys[] = {{'a', 5, 5, 10}, {'b', 15, 5, 10}, {'c', 25, 5, 10}, {32, 15, 15, 30}};
  for (const auto& k : keys) {
    decoder::Key* key = layout.add_key();
    key->set_code(k.code);
    key->set_x(k.x);
    key->set_y(k.y);
    key->set_width(k.w);
    key->set_height(10);
  }
  return layout;
}

}  // namespace spatial_model
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_SPATIAL_MODEL_TESTING_H_

// The keys of a keyboard layout as the typing simulator sees them: which key
// types a character, which key a point hits, which keys neighbour a key.
//
// The hit test is the simulator's own and deliberately independent of the
// decoder's keyboard geometry: a reported key code is the code of the first
// key (in layout order) whose rectangle holds the point, else of the key whose
// rectangle lies nearest to it (ties to the first). Only keys with a code
// above 0 that are not excluded take part, as in the decoder's geometry.

#ifndef TOOLS_TYPING_KEY_TABLE_H_
#define TOOLS_TYPING_KEY_TABLE_H_

#include <vector>

#include "proto/keyboard.pb.h"
#include "util/utf8.h"

namespace typing {

struct KeyRect {
  int code = 0;
  double x = 0;  // centre
  double y = 0;
  double width = 0;
  double height = 0;
};

class KeyTable {
 public:
  // Keys whose width or height is not positive are left out.
  explicit KeyTable(const keyboard::decoder::KeyboardLayout& layout);

  const std::vector<KeyRect>& keys() const { return keys_; }
  // The keyboard's size: the layout's keyboard_width and keyboard_height,
  // or the right and bottom edges of its keys where those are not set.
  double width() const { return width_; }
  double height() const { return height_; }

  // The key that types the code point, or -1. A character without a key of
  // its own falls back to its lower-case form, and U+2019 to the apostrophe.
  int IndexOfCharacter(char32 c) const;
  int HitTest(double x, double y) const;
  // Keys that type letters or the apostrophe whose centres lie within 1.5
  // key sizes of key i's centre (distances measured in key i's width and
  // height), in layout order; i itself is not among them.
  const std::vector<int>& Neighbours(int i) const { return neighbours_[i]; }

  double ClampX(double x) const;
  double ClampY(double y) const;

 private:
  std::vector<KeyRect> keys_;
  std::vector<std::vector<int>> neighbours_;
  double width_ = 0;
  double height_ = 0;
};

}  // namespace typing

#endif  // TOOLS_TYPING_KEY_TABLE_H_

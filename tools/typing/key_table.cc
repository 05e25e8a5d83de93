/*
 * Turns a keyboard layout into a filtered list of key rectangles and answers lookups on it by
 * character and by point. The constructor does the filtering and works out the neighbour lists
 * once; the lookups then only scan or index what it built. Key indices, both returned and stored
 * as neighbours, are positions in that filtered list, not in the layout.
 */
#include "tools/typing/key_table.h"

#include <algorithm>
#include <cmath>

#include "util/unicode_property.h"
#include "util/unilib.h"

namespace typing {

namespace {

bool TypesWordCharacter(int code) { return code == '\'' || IsWordCharacter(code); }

// Squared distance from (x, y) to the key's rectangle; 0 inside.
double DistanceSquared(const KeyRect& key, double x, double y) {
  const double dx = std::max(0.0, std::fabs(x - key.x) - key.width / 2);
  const double dy = std::max(0.0, std::fabs(y - key.y) - key.height / 2);
  return dx * dx + dy * dy;
}

}  // namespace

KeyTable::KeyTable(const keyboard::decoder::KeyboardLayout& layout) {
  double right = 0;
  double bottom = 0;
  for (const auto& key : layout.key()) {
    // The negated comparisons also drop a NaN size. Sizes must be positive because the neighbour
    // distances below divide by them.
    if (key.code() <= 0 || key.excluded() || !(key.width() > 0) || !(key.height() > 0)) continue;
    KeyRect rect;
    rect.code = key.code();
    rect.x = key.x();
    rect.y = key.y();
    rect.width = key.width();
    rect.height = key.height();
    keys_.push_back(rect);
    right = std::max(right, rect.x + rect.width / 2);
    bottom = std::max(bottom, rect.y + rect.height / 2);
  }
  width_ = layout.keyboard_width() > 0 ? layout.keyboard_width() : right;
  height_ = layout.keyboard_height() > 0 ? layout.keyboard_height() : bottom;

  neighbours_.resize(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    for (size_t j = 0; j < keys_.size(); ++j) {
      if (i == j || !TypesWordCharacter(keys_[j].code)) continue;
      const double dx = (keys_[j].x - keys_[i].x) / keys_[i].width;
      const double dy = (keys_[j].y - keys_[i].y) / keys_[i].height;
      // On an even grid a diagonal key scores 1 + 1 = 2, within 2.25, and one two columns away
      // scores 4. With unequal key sizes the relation can be one-sided, since the scale is key
      // i's.
      if (dx * dx + dy * dy <= 1.5 * 1.5) neighbours_[i].push_back(static_cast<int>(j));
    }
  }
}

int KeyTable::IndexOfCharacter(char32 c) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].code == c) return static_cast<int>(i);
  }
  if (c == 0x2019) return IndexOfCharacter('\'');
  char buffer[kMaxUTF8CharBytes];
  const int length = EncodeUTF8Codepoint(c, buffer);
  const std::string lower = UTF8ToLower(buffer, length);
  char32 lower_code = 0;
  // The lower-case form counts only if it is a single code point: the decode must consume the
  // whole string.
  if (DecodeUTF8CodepointN(&lower_code, lower.data(), static_cast<int>(lower.size())) ==
          static_cast<int>(lower.size()) &&
      lower_code != c) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i].code == lower_code) return static_cast<int>(i);
    }
  }
  return -1;
}

int KeyTable::HitTest(double x, double y) const {
  int best = -1;
  double best_distance = 0;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const double d = DistanceSquared(keys_[i], x, y);
    if (d == 0) return static_cast<int>(i);
    // The strict comparison keeps the first key on a tie; -1 remains only when there are no keys.
    if (best < 0 || d < best_distance) {
      best = static_cast<int>(i);
      best_distance = d;
    }
  }
  return best;
}

double KeyTable::ClampX(double x) const { return std::min(std::max(x, 0.0), width_); }
double KeyTable::ClampY(double y) const { return std::min(std::max(y, 0.0), height_); }

}  // namespace typing

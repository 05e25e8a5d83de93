/*
 * Builds the table of usable keys from a layout and answers distance and nearest-key questions
 * about it. Create runs the constructor, which filters the keys, and then fills the pair tables,
 * so a caller gets either a complete object or null. The per-key vectors share one index, which is
 * also the row and column of the pair tables.
 */
#include "inputmethod/keyboard/decoder/internal/keyboard.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

// The Euclidean distance of the offsets in double precision. hypot guards
// against overflow that keyboard coordinates never reach, at several times
// the cost; stored as float the two agree.
float Distance(double dx, double dy) {
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

}  // namespace

std::unique_ptr<Keyboard> Keyboard::Create(const KeyboardLayout& layout) {
  std::unique_ptr<Keyboard> keyboard(new Keyboard(layout));
  if (keyboard->num_keys_ == 0) {
    LOG(ERROR) << "Cannot create a keyboard with 0 valid keys";
    return nullptr;
  }
  keyboard->ComputeKeyPairGeometry();
  return keyboard;
}

Keyboard::Keyboard(const KeyboardLayout& layout)
    : key_width_(layout.distance_scale()),
      key_height_(layout.neighbour_distance_unit()),
      keyboard_width_(layout.keyboard_width()),
      keyboard_height_(layout.keyboard_height()) {
  for (const Key& key : layout.key()) {
    if (key.code() > 0 && !key.excluded()) AddKey(key);
  }
}

// Each vector must grow here together, since a key index addresses them all.
void Keyboard::AddKey(const Key& key) {
  codes_.push_back(key.code());
  centre_x_.push_back(key.x());
  centre_y_.push_back(key.y());
  widths_.push_back(key.width());
  heights_.push_back(key.height());
  ++num_keys_;
}

void Keyboard::ComputeKeyPairGeometry() {
  const size_t n = static_cast<size_t>(num_keys_);
  distances_.assign(n, std::vector<float>(n, 0.0f));
  directions_.assign(n, std::vector<float>(n, 0.0f));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // The diagonal keeps the 0 from assign. Both (i, j) and (j, i) are computed because their
      // directions are opposite.
      if (i == j) continue;
      const double dx = double{centre_x_[j]} - centre_x_[i];
      const double dy = double{centre_y_[j]} - centre_y_[i];
      distances_[i][j] = static_cast<float>(std::hypot(dx, dy));
      if (dx != 0 || dy != 0) {
        directions_[i][j] = static_cast<float>(std::atan2(dy, dx));
      }
    }
  }
}

int32_t Keyboard::NearestKeyCode(float x, float y) const {
  // Squared distances order the keys as the distances do, without a root.
  double best = std::numeric_limits<double>::infinity();
  int32_t code = 0;
  for (int32_t k = 0; k < num_keys_; ++k) {
    const double dx = double{x} - centre_x_[k];
    const double dy = double{y} - centre_y_[k];
    const double d = dx * dx + dy * dy;
    // The isinf test admits the first key even at an infinite distance, so a real code results
    // whenever there are keys. The strict comparison keeps the earlier key on a tie.
    if (std::isinf(best) || best > d) {
      best = d;
      code = codes_[k];
    }
  }
  return code;
}

int16_t Keyboard::GetKeyIndex(int32_t code) const {
  for (int32_t k = 0; k < num_keys_; ++k) {
    if (codes_[k] == code) return static_cast<int16_t>(k);
  }
  return -1;
}

float Keyboard::DistanceToKey(float x, float y, int key) const {
  DCHECK(key >= 0 && key < num_keys_);
  const double cx = centre_x_[key];
  const double cy = centre_y_[key];
  const double w = key_width_;
  const double width = widths_[key];
  if (width <= 2 * w) return Distance(x - cx, y - cy);
  // Half the length of the shortened line: width 10 and reference width 2 give 4, so a key centred
  // at 50 has the line from 46 to 54.
  const double h = (width - w) / 2;
  const double left = cx - h;
  double nearest_x = left;
  if (h > 0) {
    // t is the position along the line, 0 at the left end and 1 at the right. For x = 53 it is 7 *
    // 8 / 64 = 0.875, which leads back to 53; x = 55 gives 1.125 and is clamped to 54, and a
    // negative t keeps the left end.
    const double t = ((x - left) * 2 * h) / (4 * h * h);
    if (t > 1) {
      nearest_x = cx + h;
    } else if (t >= 0) {
      nearest_x = left + t * 2 * h;
    }
  }
  return Distance(x - nearest_x, y - cy);
}

}  // namespace decoder
}  // namespace keyboard

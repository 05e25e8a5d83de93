// Inks written out point by point, and the fixed pseudo-random images of
// tools/handwriting_image_reference.py, for the feature tests.

#ifndef RESEARCH_HANDWRITING_FEATURES_TEST_INKS_H_
#define RESEARCH_HANDWRITING_FEATURES_TEST_INKS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"

namespace research_handwriting {
namespace testing_inks {

using Points = std::vector<std::pair<float, float>>;

inline Stroke StrokeOf(const Points& points, bool pen_down = true) {
  Stroke stroke;
  for (const auto& p : points) {
    stroke.add_x(p.first);
    stroke.add_y(p.second);
  }
  if (!pen_down) stroke.set_pen_down(false);
  return stroke;
}

// One pen-down stroke per list.
inline Ink InkOf(const std::vector<Points>& strokes) {
  Ink ink;
  for (const Points& points : strokes) *ink.add_strokes() = StrokeOf(points);
  return ink;
}

// The reference script's 32-bit LCG: bits 16..23 of each state.
inline std::vector<uint8_t> PseudoRandomBytes(uint32_t seed, int count) {
  std::vector<uint8_t> out;
  uint32_t state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    out.push_back(static_cast<uint8_t>(state >> 16));
  }
  return out;
}

}  // namespace testing_inks
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_TEST_INKS_H_

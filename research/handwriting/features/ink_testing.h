// Inks written out point by point, for tests.

#ifndef RESEARCH_HANDWRITING_FEATURES_INK_TESTING_H_
#define RESEARCH_HANDWRITING_FEATURES_INK_TESTING_H_

#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"

namespace research_handwriting {
namespace ink_testing {

// A stroke of the points (x[i], y[i]) with the times t (none when empty).
inline Stroke MakeStroke(const std::vector<float>& x, const std::vector<float>& y,
                         const std::vector<float>& t = {}) {
  Stroke stroke;
  for (float v : x) stroke.add_x(v);
  for (float v : y) stroke.add_y(v);
  for (float v : t) stroke.add_t(v);
  return stroke;
}

inline Ink MakeInk(const std::vector<Stroke>& strokes) {
  Ink ink;
  for (const Stroke& s : strokes) *ink.add_strokes() = s;
  return ink;
}

}  // namespace ink_testing
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_INK_TESTING_H_

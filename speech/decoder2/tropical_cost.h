// Tropical arithmetic on one float cost, shared by the lattice weights.
// NaN and -infinity are not costs: either operand being one gives NaN.

#ifndef SPEECH_DECODER2_TROPICAL_COST_H_
#define SPEECH_DECODER2_TROPICAL_COST_H_

#include <cmath>
#include <limits>

namespace nlp_fst {
namespace tropical_cost {

inline bool IsCost(float c) { return c > -std::numeric_limits<float>::infinity(); }

// +infinity when either is +infinity, else the sum.
inline float Times(float a, float b) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (!IsCost(a) || !IsCost(b)) return std::numeric_limits<float>::quiet_NaN();
  if (a == kInf || b == kInf) return kInf;
  return a + b;
}

// NaN for a divisor of +infinity; +infinity for a dividend of +infinity;
// else the difference.
inline float Divide(float a, float b) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (!IsCost(a) || !IsCost(b) || b == kInf) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (a == kInf) return kInf;
  return a - b;
}

inline float Quantize(float cost, float delta) {
  return std::floor(cost / delta + 0.5f) * delta;
}

}  // namespace tropical_cost
}  // namespace nlp_fst

#endif  // SPEECH_DECODER2_TROPICAL_COST_H_

// ExactLogPlus: the log-semiring sum of two costs, the very float OpenFst's
// FastLogAccumulator gives, at a fraction of its libm calls.
//
// The accumulator adds a cost v to a sum w as
//   float(min - log(1 + exp(-d)))   with d = |w - v|, min = min(w, v),
// in double, rounded to float once. The word lookahead sums LM arcs this way
// one by one, and the two libm calls were most of its cost. Here
// log(1 + exp(-d)) comes from a table of Taylor's polynomials, one per cell of
// a grid of d (error below 2^-44); whenever that error,
// the libm calls' own and the double roundings could put the result on the
// other side of a float rounding boundary (the interval of 2^-36 around the
// estimate does not round to a single float), or d lies outside the table,
// the accumulator's own expression is evaluated. So every answer is the
// accumulator's, bit for bit.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_

#include <algorithm>
#include <cmath>
#include <limits>

namespace speech_decoder {
namespace keyboard {

class ExactLogPlus {
 public:
  // The table (60 KB) is made once per process.
  static const ExactLogPlus& Get();

  // w (+) v in the log semiring, as FastLogAccumulator's LogPlus of two
  // tropical weights (w = +inf, the semiring's zero, gives v). The zero is
  // left to the accumulator's expression, which the infinite difference
  // sends it to anyway: this runs once per summed arc, a sum starts from
  // zero once.
  __attribute__((always_inline)) float operator()(float w, float v) const {
    const double f1 = w;
    const double f2 = v;
    // min and fabs are the accumulator's branches without the branches
    // (the difference of two floats is exact in double, either way round).
    const double low = std::min(f1, f2);
    const double d = std::fabs(f1 - f2);
    // Also false for a NaN or infinite d, and for sums too large for the
    // margin to cover the rounding of `low - log1pexp`.
    if (d < kTableEnd && std::fabs(low) < kLowLimit) {
      const double sum = low - Log1pExp(d);
      const float below = static_cast<float>(sum - kMargin);
      const float above = static_cast<float>(sum + kMargin);
      if (below == above) return below;
    }
    return Slow(w, v);
  }

  // An estimate of log(1 + exp(-d)) within 2^-44, for d in [0, 24).
  double Log1pExp(double d) const {
    // d * kStepsPerUnit is exact (a power of two); u in [0, 1).
    const double y = d * kStepsPerUnit;
    const int k = static_cast<int>(y);
    const double u = y - k;
    const double* c = cells_[k].c;
    return c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4])));
  }

 private:
  // The polynomial of a cell of the grid, in u = d * kStepsPerUnit - k:
  // Taylor's polynomial of log(1 + exp(-d)) at the cell's middle (degree
  // 4, |d - middle| <= 2^-7: error below 2^-44.8, the fifth derivative
  // staying below 0.13), rewritten in u so that the cell's index and the
  // variable come from one truncation, and the step is in the
  // coefficients.
  struct Cell {
    double c[5];
  };

  static constexpr int kStepsPerUnit = 64;
  static constexpr double kTableEnd = 24.0;
  static constexpr int kNumCells = 24 * kStepsPerUnit;
  // Bounds |estimate - the accumulator's double| with room to spare: the
  // polynomial and table (< 2^-44, checked by the tests), libm's exp and
  // log (< 2^-50 here) and both roundings of the difference (< 2^-42 while
  // |low| < kLowLimit).
  static constexpr double kMargin = 1.0 / (1ull << 36);
  static constexpr double kLowLimit = 1024.0;

  ExactLogPlus();

  // The accumulator's LogPlus itself.
  static float Slow(float w, float v);

  Cell cells_[kNumCells];
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_

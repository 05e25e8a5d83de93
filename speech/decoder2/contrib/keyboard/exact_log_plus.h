// ExactLogPlus: the log-semiring sum of two costs, the very float OpenFst's
// FastLogAccumulator gives, at a fraction of its libm calls.
//
// The accumulator adds a cost v to a sum w as
//   float(min - log(1 + exp(-d)))   with d = |w - v|, min = min(w, v),
// in double, rounded to float once. The word lookahead sums LM arcs this way
// one by one, and the two libm calls were most of its cost. Here
// log(1 + exp(-d)) comes from a table of its value and slope on a grid of d,
// continued by Taylor's polynomial (error below 2^-44); whenever that error,
// the libm calls' own and the double roundings could put the result on the
// other side of a float rounding boundary (the interval of 2^-36 around the
// estimate does not round to a single float), or d lies outside the table,
// the accumulator's own expression is evaluated. So every answer is the
// accumulator's, bit for bit.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_

#include <cmath>
#include <limits>

namespace speech_decoder {
namespace keyboard {

class ExactLogPlus {
 public:
  // The table (37 KB) is made once per process.
  static const ExactLogPlus& Get();

  // w (+) v in the log semiring, as FastLogAccumulator's LogPlus of two
  // tropical weights (w = +inf, the semiring's zero, gives v).
  __attribute__((always_inline)) float operator()(float w, float v) const {
    if (w == std::numeric_limits<float>::infinity()) return v;
    const double f1 = w;
    const double f2 = v;
    double low;
    double d;
    if (f1 > f2) {
      low = f2;
      d = f1 - f2;
    } else {
      low = f1;
      d = f2 - f1;
    }
    // Also false for a NaN or infinite d, and for sums too large for the
    // margin to cover the rounding of `low - log1pexp`.
    if (d < kTableEnd && std::fabs(low) < kLowLimit) {
      const double sum = low - Log1pExp(d);
      const float below = static_cast<float>(sum - kMargin);
      const float above = static_cast<float>(sum + kMargin);
      if (below == above) return below;
    }
    return Slow(low, d);
  }

  // An estimate of log(1 + exp(-d)) within 2^-44, for d in [0, 24).
  double Log1pExp(double d) const {
    // d * kStepsPerUnit is exact (a power of two); t in [-h/2, h/2].
    const int k = static_cast<int>(d * kStepsPerUnit + 0.5);
    const double t = d - k * (1.0 / kStepsPerUnit);
    const double* c = points_[k].c;
    return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
  }

 private:
  // Taylor's coefficients (derivative / n!) of log(1 + exp(-d)) at a grid
  // point; with p = 1 / (1 + exp(d)), q = p (1 - p), a = 1 - 2p the
  // derivatives are -p, q, -a q, q (a^2 - 2q), a q (8q - a^2).
  struct Point {
    double c[6];
  };

  static constexpr int kStepsPerUnit = 32;
  static constexpr double kTableEnd = 24.0;
  static constexpr int kNumPoints = 24 * kStepsPerUnit + 1;
  // Bounds |estimate - the accumulator's double| with room to spare: the
  // polynomial and table (< 2^-44, checked by the tests), libm's exp and
  // log (< 2^-50 here) and both roundings of the difference (< 2^-42 while
  // |low| < kLowLimit).
  static constexpr double kMargin = 1.0 / (1ull << 36);
  static constexpr double kLowLimit = 1024.0;

  ExactLogPlus();

  // The accumulator's expression.
  static float Slow(double low, double d);

  Point points_[kNumPoints];
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_

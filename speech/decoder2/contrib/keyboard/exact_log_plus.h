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
  // The table (12 KB) is made once per process.
  static const ExactLogPlus& Get();

  // w (+) v in the log semiring, as FastLogAccumulator's LogPlus of two
  // tropical weights (w = +inf, the semiring's zero, gives v).
  float operator()(float w, float v) const {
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
    const Point& at = points_[k];
    const double p = at.slope;
    const double q = p - p * p;
    const double a = 1.0 - 2.0 * p;
    const double c3 = -a * q * (1.0 / 6);
    const double c4 = q * (a * a - 2.0 * q) * (1.0 / 24);
    const double c5 = a * q * (8.0 * q - a * a) * (1.0 / 120);
    return at.value +
           t * (-p + t * (0.5 * q + t * (c3 + t * (c4 + t * c5))));
  }

 private:
  // log(1 + exp(-d)) = value + sum over n of g_n(p) t^n / n!, t = d - grid
  // point; p = 1 / (1 + exp(grid point)) is minus the first derivative.
  struct Point {
    double value;
    double slope;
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
  static float Slow(double low, double d) {
    const double log1pexp =
        d == std::numeric_limits<double>::infinity() ? 0.0
                                                     : log(1.0F + exp(-d));
    return static_cast<float>(low - log1pexp);
  }

  Point points_[kNumPoints];
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_EXACT_LOG_PLUS_H_

#include "speech/decoder2/contrib/keyboard/exact_log_plus.h"

namespace speech_decoder {
namespace keyboard {

const ExactLogPlus& ExactLogPlus::Get() {
  static const ExactLogPlus table;
  return table;
}

ExactLogPlus::ExactLogPlus() {
  constexpr long double h = 1.0L / kStepsPerUnit;
  for (int k = 0; k < kNumCells; ++k) {
    // Taylor's coefficients (derivative / n!) at the cell's middle; with
    // p = 1 / (1 + exp(d)), q = p (1 - p), a = 1 - 2p the derivatives are
    // -p, q, -a q, q (a^2 - 2q).
    const long double d = (k + 0.5L) * h;
    const long double p = 1.0L / (1.0L + std::exp(d));
    const long double q = p - p * p;
    const long double a = 1.0L - 2.0L * p;
    const long double taylor[5] = {std::log1p(std::exp(-d)), -p, q / 2,
                                   -a * q / 6, q * (a * a - 2.0L * q) / 24};
    // In s = (d - middle) * kStepsPerUnit = u - 1/2, then in u.
    long double in_s[5];
    long double scale = 1.0L;
    for (int n = 0; n < 5; ++n, scale *= h) in_s[n] = taylor[n] * scale;
    long double in_u[5] = {0, 0, 0, 0, 0};
    for (int n = 0; n < 5; ++n) {
      // (u - 1/2)^n = sum over j of C(n, j) u^j (-1/2)^(n - j)
      long double binomial = 1.0L;  // C(n, j)
      for (int j = 0; j <= n; ++j) {
        in_u[j] += in_s[n] * binomial * std::pow(-0.5L, n - j);
        binomial = binomial * (n - j) / (j + 1);
      }
    }
    for (int n = 0; n < 5; ++n) cells_[k].c[n] = static_cast<double>(in_u[n]);
  }
}

__attribute__((noinline)) float ExactLogPlus::Slow(float w, float v) {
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
  const double log1pexp =
      d == std::numeric_limits<double>::infinity() ? 0.0 : log(1.0F + exp(-d));
  return static_cast<float>(low - log1pexp);
}

}  // namespace keyboard
}  // namespace speech_decoder

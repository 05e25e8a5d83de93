#include "speech/decoder2/contrib/keyboard/exact_log_plus.h"

namespace speech_decoder {
namespace keyboard {

const ExactLogPlus& ExactLogPlus::Get() {
  static const ExactLogPlus table;
  return table;
}

ExactLogPlus::ExactLogPlus() {
  for (int k = 0; k < kNumPoints; ++k) {
    const double d = static_cast<double>(k) / kStepsPerUnit;
    const double p = 1.0 / (1.0 + std::exp(d));
    const double q = p - p * p;
    const double a = 1.0 - 2.0 * p;
    double* c = points_[k].c;
    c[0] = std::log1p(std::exp(-d));
    c[1] = -p;
    c[2] = q / 2;
    c[3] = -a * q / 6;
    c[4] = q * (a * a - 2.0 * q) / 24;
    c[5] = a * q * (8.0 * q - a * a) / 120;
  }
}

__attribute__((noinline)) float ExactLogPlus::Slow(double low, double d) {
  const double log1pexp =
      d == std::numeric_limits<double>::infinity() ? 0.0 : log(1.0F + exp(-d));
  return static_cast<float>(low - log1pexp);
}

}  // namespace keyboard
}  // namespace speech_decoder

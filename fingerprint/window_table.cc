#include "fingerprint/window_table.h"

#include <cmath>
#include <cstdint>

namespace fingerprint {
namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

WindowTable::WindowTable(int window_type, int length) {
  if (window_type == 1) return;
  values_.resize(length);
  const double c = (length - 1) / 2.0;
  // The format's integer product; widened because every type computes it and
  // only type 6 is limited to lengths whose square fits an int.
  const int64_t square = static_cast<int64_t>(length) * length;
  for (int i = 0; i < length; ++i) {
    const double x = kPi * i / (length - 1);
    double w = 1.0;
    switch (window_type) {
      case 2:
        w = 0.08 + 0.46 * (1 - std::cos(2 * x));
        break;
      case 3:
        w = 0.42 - 0.5 * std::cos(2 * x) + 0.08 * std::cos(4 * x);
        break;
      case 4:
        w = 0.35875 - 0.48829 * std::cos(2 * x) + 0.14128 * std::cos(4 * x) -
            0.01168 * std::cos(6 * x);
        break;
      case 5: {
        const double u = (i - c) / (0.4 * c);
        w = std::exp(-0.5 * u * u);
        break;
      }
      case 6: {
        const double d = i - length / 2;
        w = std::exp((-115.125 / static_cast<double>(square)) * d * d);
        break;
      }
    }
    values_[i] = w;
  }
}

}  // namespace fingerprint

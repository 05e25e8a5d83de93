#include "fingerprint/haar_transform.h"

#include <cmath>
#include <cstring>

namespace fingerprint {

void HaarDecompose(double* values, int n, double* scratch) {
  if (n <= 1) return;
  double scale = 1.0 / (std::sqrt(static_cast<double>(n)) * 1.4142135623730951);
  for (int h = n; h >= 2; h /= 2) {
    const int half = h / 2;
    for (int i = 0; i < half; ++i) {
      scratch[i] = (values[2 * i] + values[2 * i + 1]) * scale;
      scratch[half + i] = (values[2 * i] - values[2 * i + 1]) * scale;
    }
    std::memcpy(values, scratch, sizeof(double) * 2 * half);
    scale = 0.7071067811865475;
  }
}

}  // namespace fingerprint

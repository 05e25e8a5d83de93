/*
 * Computes the Haar decomposition of one array, or of every column of a matrix at once. Both
 * routines build a step's sums and differences in scratch, copy them back and continue with the
 * sums alone.
 */
#include "fingerprint/haar_transform.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace fingerprint {

namespace {

// The first step's scale for a length of n.
double FirstScale(int n) {
  return 1.0 / (std::sqrt(static_cast<double>(n)) * 1.4142135623730951);
}

}  // namespace

void HaarDecompose(double* values, int n, double* scratch) {
  if (n <= 1) return;
  double scale = FirstScale(n);
  for (int h = n; h >= 2; h /= 2) {
    const int half = h / 2;
    for (int i = 0; i < half; ++i) {
      scratch[i] = (values[2 * i] + values[2 * i + 1]) * scale;
      scratch[half + i] = (values[2 * i] - values[2 * i + 1]) * scale;
    }
    // An odd h copies only 2 * half values, so the last one stays unscaled.
    std::memcpy(values, scratch, sizeof(double) * 2 * half);
    scale = 0.7071067811865475;
  }
}

void HaarDecomposeColumns(double* values, int rows, int columns, double* scratch) {
  if (rows <= 1) return;
  const size_t w = static_cast<size_t>(columns);
  double scale = FirstScale(rows);
  for (int h = rows; h >= 2; h /= 2) {
    const int half = h / 2;
    for (int i = 0; i < half; ++i) {
      // The __restrict pointers require that scratch does not overlap values.
      const double* __restrict even = values + 2 * i * w;
      const double* __restrict odd = even + w;
      double* __restrict sum = scratch + i * w;
      double* __restrict difference = scratch + (half + i) * w;
      for (size_t c = 0; c < w; ++c) {
        sum[c] = (even[c] + odd[c]) * scale;
        difference[c] = (even[c] - odd[c]) * scale;
      }
    }
    std::memcpy(values, scratch, sizeof(double) * 2 * half * w);
    // The sums already carry 1 / sqrt(rows), so later steps scale by 1 / sqrt(2) alone.
    scale = 0.7071067811865475;
  }
}

}  // namespace fingerprint

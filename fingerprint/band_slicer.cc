/*
 * Converts a frequency range to bin numbers, rounding both ends up: 300 Hz with N = 512 at 8000 Hz
 * is 19.2, so bin 20.
 */
#include "fingerprint/band_slicer.h"

#include <cmath>

namespace fingerprint {

bool BandSlicer::Bounds(double start, double end, int frame_length,
                        int sample_rate, int* first, int* last) {
  if (!(start > 0) || !(end > 0) || !std::isfinite(end) || sample_rate <= 0) {
    return false;
  }
  const double bins_per_hz = static_cast<double>(frame_length) / sample_rate;
  const double f = std::ceil(start * bins_per_hz);
  const double l = std::ceil(end * bins_per_hz);
  // An infinite start is refused here, as l < f.
  if (!(f >= 1) || !(l <= frame_length / 2 - 1) || l < f) return false;
  *first = static_cast<int>(f);
  *last = static_cast<int>(l);
  return true;
}

}  // namespace fingerprint

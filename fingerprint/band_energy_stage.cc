/*
 * Turns frame spectra into one sum per logarithmic band. LogBandEdges first fixes the integer bin
 * edges, SpannedBins derives from them the bin range the spectra must cover, and ProcessFrames
 * then adds up each band's bins. Edges must come from a successful Compute, since a failed one
 * leaves them empty.
 */
#include "fingerprint/band_energy_stage.h"

#include <algorithm>
#include <cmath>

namespace fingerprint {

bool LogBandEdges::Compute(double start, double end, float band_count,
                           int frame_length, int sample_rate) {
  bins_.clear();
  // The negated comparisons refuse NaN as well as values out of range.
  if (!(start > 0) || !(end > 0) || !std::isfinite(start) ||
      !std::isfinite(end) || !(band_count >= 1) || !std::isfinite(band_count) ||
      sample_rate <= 0) {
    return false;
  }
  // The exponent uses the value, the loops its integer part.
  const double r = std::pow(end / start, 1.0 / band_count);
  const double bins_per_hz = static_cast<double>(frame_length) / sample_rate;
  const double count = std::floor(band_count);
  // Checked while still a double, so the cast below cannot overflow.
  if (count > frame_length) return false;  // more bands than a frame has bins
  const int bands = static_cast<int>(count);
  bins_.resize(bands + 1);
  for (int k = 0; k <= bands; ++k) {
    const double bin = start * std::pow(r, k) * bins_per_hz;
    // An edge equal to N/2 passes because a band's upper edge is exclusive.
    if (!(bin >= 0) || !(bin <= frame_length / 2)) {
      bins_.clear();
      return false;
    }
    // Truncates: 318 Hz with N = 2048 at 8000 Hz is 81.408, so bin 81.
    bins_[k] = static_cast<int>(bin);
  }
  return true;
}

void BandEnergyStage::SpannedBins(const LogBandEdges& edges, int half_length,
                                  int* begin, int* end) {
  // Edges fall when the end frequency lies below the start; every band is
  // then empty.
  const std::vector<int>& bins = edges.bins();
  int low = *std::min_element(bins.begin(), bins.end());
  int high = *std::max_element(bins.begin(), bins.end());
  // All edges coincide, so widen to one bin, downwards at the top: edges all at 1024 with
  // half_length 1024 give [1023, 1024).
  if (high == low) {
    if (high < half_length) {
      ++high;
    } else {
      --low;
    }
  }
  *begin = low;
  *end = high;
}

void BandEnergyStage::ProcessFrames(const double* spectra, size_t values,
                                    std::vector<double>* out) const {
  const size_t frames = values / bins_per_frame_;
  const int bands = this->bands();
  const size_t start = out->size();
  out->resize(start + frames * bands);
  double* sums = out->data() + start;
  for (size_t f = 0; f < frames; ++f) {
    const double* s = spectra + f * bins_per_frame_;
    for (int i = 0; i < bands; ++i) {
      double sum = 0;
      // s starts at first_bin_: with first_bin_ 81, bin 83 is s[2].
      for (int b = edge_bins_[i]; b < edge_bins_[i + 1]; ++b) sum += s[b - first_bin_];
      *sums++ = sum;
    }
  }
}

}  // namespace fingerprint

/*
 * Computes a fixed weight per bin once, then adds it to whole spectra; pre-emphasis works
 * separately on time frames.
 */
#include "fingerprint/frame_filter.h"

#include <cmath>

namespace fingerprint {

void PitchWeightTable::Init(int frame_length) {
  // Integer division: N = 512 gives 15, not 15.625. N must not exceed 8000, or q is 0.
  const int q = 8000 / frame_length;
  values_.resize(frame_length / 2);
  for (int k = 0; k < frame_length / 2; ++k) {
    // The frequency product is single precision in the format.
    const float p = static_cast<float>(k + 1) * static_cast<float>(q);
    values_[k] = 8.656170245333781 * std::log(static_cast<double>(p) / 1000);
  }
}

FrameFilter::FrameFilter(int frame_length) : frame_length_(frame_length) {
  weights_.Init(frame_length);
}

// The buffers must not overlap, since each output needs the unfiltered previous sample.
void FrameFilter::PreEmphasize(const double* __restrict in, double* __restrict out) const {
  out[0] = in[0];
  for (int j = 1; j < frame_length_; ++j) out[j] = in[j] - kPreEmphasis * in[j - 1];
}

void FrameFilter::AddWeights(double* spectra, int frames_count) const {
  const int bins = frame_length_ / 2;
  const std::vector<double>& w = weights_.values();
  for (int f = 0; f < frames_count; ++f) {
    double* s = spectra + static_cast<size_t>(f) * bins;
    for (int k = 0; k < bins; ++k) s[k] += w[k];
  }
}

}  // namespace fingerprint

#ifndef FINGERPRINT_FRAME_FILTER_H_
#define FINGERPRINT_FRAME_FILTER_H_

#include <vector>

namespace fingerprint {

// Pitch weighting of decibel spectra: 6 log2 of each bin's frequency in kHz
// (for a 16 kHz rate), added so that peaks compare across octaves.
class PitchWeightTable {
 public:
  // `frame_length` N: fills N/2 weights.
  void Init(int frame_length);
  const std::vector<double>& values() const { return values_; }

 private:
  std::vector<double> values_;
};

// The per-frame filters of the spectral-peak pipelines: pre-emphasis of the
// time frames and pitch weighting of the decibel spectra.
class FrameFilter {
 public:
  static constexpr double kPreEmphasis = 0.97;

  explicit FrameFilter(int frame_length);

  // One frame of N samples from `in` into `out`: out[0] = in[0],
  // out[j] = in[j] - 0.97 in[j - 1] (the format's in-place filter from
  // j = N - 1 down to 1, which reads only values it has not changed yet).
  void PreEmphasize(const double* in, double* out) const;

  // Adds the pitch weights to each of `frames_count` spectra of N/2 bins.
  void AddWeights(double* spectra, int frames_count) const;

 private:
  int frame_length_;
  PitchWeightTable weights_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FRAME_FILTER_H_

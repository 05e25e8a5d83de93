#ifndef FINGERPRINT_FFT_AVERAGER_H_
#define FINGERPRINT_FFT_AVERAGER_H_

#include <cstddef>
#include <deque>
#include <vector>

namespace fingerprint {

// Pipeline 3's moving average of spectra over the last T frames. The running
// mean is updated incrementally (add each new frame / T, subtract the
// oldest / T), so its rounding is part of the fingerprint. F frames yield
// F - T + 1 averaged frames (none when F < T); the queue carries over to the
// next call.
class FftAverager {
 public:
  // `target_frames` T >= 1, `bins` per frame.
  FftAverager(int target_frames, int bins);

  // Appends the averaged frames of `values` / bins new frames to `out`.
  void Average(const double* spectra, size_t values, std::vector<double>* out);

 private:
  int target_frames_;
  int bins_;
  std::deque<std::vector<double>> queue_;
  std::vector<double> mean_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FFT_AVERAGER_H_

/*
 * Keeps the last T frames in a queue beside their running mean, so each new frame costs one pass
 * over the bins whatever T is.
 */
#include "fingerprint/fft_averager.h"

namespace fingerprint {

FftAverager::FftAverager(int target_frames, int bins)
    : target_frames_(target_frames), bins_(bins), mean_(bins, 0.0) {}

void FftAverager::Average(const double* spectra, size_t values,
                          std::vector<double>* out) {
  const size_t frames = values / bins_;
  const double t = target_frames_;
  for (size_t f = 0; f < frames; ++f) {
    const double* frame = spectra + f * bins_;
    // Until T frames are queued mean_ is only a partial sum: with T = 4, three frames give three
    // quarters of the weight, so nothing is output.
    if (queue_.size() < static_cast<size_t>(target_frames_)) {
      for (int k = 0; k < bins_; ++k) mean_[k] += frame[k] / t;
      queue_.emplace_back(frame, frame + bins_);
      if (queue_.size() == static_cast<size_t>(target_frames_)) {
        out->insert(out->end(), mean_.begin(), mean_.end());
      }
      continue;
    }
    std::vector<double> oldest = std::move(queue_.front());
    queue_.pop_front();
    for (int k = 0; k < bins_; ++k) mean_[k] += (frame[k] - oldest[k]) / t;
    out->insert(out->end(), mean_.begin(), mean_.end());
    // Reuses the oldest frame's storage, once its values have been subtracted.
    oldest.assign(frame, frame + bins_);
    queue_.push_back(std::move(oldest));
  }
}

}  // namespace fingerprint

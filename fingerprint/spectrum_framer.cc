/*
 * Cuts pushed samples into overlapping frames and turns them into magnitude spectra. SplitFrames
 * stores the samples and sets the frame count; Transform then reads the frames from that store, so
 * it must run before the next push drops them. Transform is const but writes shared work buffers,
 * so one object serves one call at a time.
 */
#include "fingerprint/spectrum_framer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fingerprint {

SpectrumFramer::SpectrumFramer(int frame_length, int hop, int window_type)
    : frame_length_(frame_length), hop_(hop),
      window_(window_type, frame_length), fft_(frame_length),
      bin_begin_(0), bin_end_(frame_length / 2), re_(frame_length),
      im_(frame_length) {}

long long SpectrumFramer::FramesFor(long long samples, int frame_length,
                                    int hop) {
  // Division truncates toward zero, so without this test 1000 samples with N = 1024 and H = 256
  // would give -24 / 256 + 1 = 1 frame.
  if (samples < frame_length) return 0;
  return (samples - frame_length) / hop + 1;
}

int SpectrumFramer::SplitFrames(const double* samples, size_t count) {
  // The last push's frames started at 0, H, ..., (F - 1) H: the next frame
  // starts at F H, which may lie beyond the samples held.
  const size_t consumed = static_cast<size_t>(frame_count_) * hop_;
  if (consumed >= samples_.size()) {
    skip_ += consumed - samples_.size();
    samples_.clear();
  } else {
    samples_.erase(samples_.begin(), samples_.begin() + consumed);
  }
  const size_t skipped = std::min(skip_, count);
  skip_ -= skipped;
  samples += skipped;
  count -= skipped;
  samples_.insert(samples_.end(), samples, samples + count);

  const size_t total = samples_.size();
  frame_count_ = static_cast<int>(FramesFor(static_cast<long long>(total),
                                            frame_length_, hop_));
  return frame_count_;
}

const double* SpectrumFramer::Frame(int index, std::vector<double>* scratch) const {
  const double* frame = samples_.data() + static_cast<size_t>(index) * hop_;
  if (pre_emphasis_ == nullptr) return frame;
  scratch->resize(frame_length_);
  pre_emphasis_->PreEmphasize(frame, scratch->data());
  return scratch->data();
}

void SpectrumFramer::Transform(int first, int count, double* spectra) const {
  const int bins = this->bins();
  // A window table without values means no window, which the FFT takes as null.
  const double* window = window_.values().empty() ? nullptr : window_.values().data();
  for (int f = first; f < first + count; f += 2) {
    const bool pair = f + 1 < first + count;
    // Each frame of a pair has its own scratch; with pre-emphasis, a shared one would leave both
    // pointers on the second frame.
    const double* a = Frame(f, &emphasised_[0]);
    const double* b = pair ? Frame(f + 1, &emphasised_[1]) : nullptr;
    fft_.TransformFrames(a, b, window, re_.data(), im_.data());
    double* first_spectrum = spectra + static_cast<size_t>(f - first) * bins;
    double* second_spectrum = pair ? first_spectrum + bins : nullptr;
    fft_.SplitMagnitudes(re_.data(), im_.data(), first_spectrum, second_spectrum, bin_begin_,
                         bin_end_);
    if (decibels_) {
      const int values = pair ? 2 * bins : bins;
      for (int i = 0; i < values; ++i) {
        // The factor is 1 / ln 10, so this is 20 log10 of the magnitude: 10 gives 20 dB, and 0
        // gives minus infinity.
        first_spectrum[i] = 10 * std::log(first_spectrum[i] * first_spectrum[i]) *
                            0.43429448190325176;
      }
    }
  }
}

}  // namespace fingerprint

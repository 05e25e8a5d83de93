#ifndef FINGERPRINT_SPECTRUM_FRAMER_H_
#define FINGERPRINT_SPECTRUM_FRAMER_H_

#include <cstddef>
#include <vector>

#include "fingerprint/frame_filter.h"
#include "fingerprint/radix_two_fft.h"
#include "fingerprint/window_table.h"

namespace fingerprint {

// The front end shared by every pipeline: cuts samples into overlapping
// frames of N samples at hop H, optionally pre-emphasises them, applies the
// window and turns them into magnitude spectra of N/2 bins (optionally in
// decibels), two frames per complex transform.
//
// Streaming: samples left over by one push (the overlap and the remainder)
// are put in front of the next. Frames are not kept as a whole: the caller
// transforms them in runs, so memory grows with the spectra it asks for, not
// with N times the frame count.
class SpectrumFramer {
 public:
  // `frame_length` a power of two >= 2, `hop` >= 1, `window_type` valid.
  SpectrumFramer(int frame_length, int hop, int window_type);

  void set_decibels(bool decibels) { decibels_ = decibels; }
  // Pre-emphasis before the window; null (the default) for none.
  void set_pre_emphasis(const FrameFilter* filter) { pre_emphasis_ = filter; }
  // Spectra hold bins [begin, end) of each frame, 0 <= begin < end <= N/2
  // (default: all N/2). Each bin's value does not depend on the range: a
  // caller that reads only some bins pays for their magnitudes (and
  // logarithms) only.
  void set_bin_range(int begin, int end) {
    bin_begin_ = begin;
    bin_end_ = end;
  }

  int frame_length() const { return frame_length_; }
  // Values per spectrum: the bins of the range.
  int bins() const { return bin_end_ - bin_begin_; }

  // Frames that `samples` samples cut into, as a single push: 0 below N.
  static long long FramesFor(long long samples, int frame_length, int hop);

  // Takes one push of samples; returns the number of frames F it cuts.
  int SplitFrames(const double* samples, size_t count);

  // Writes the spectra of frames [first, first + count) of the last push,
  // bins() values each, into `spectra`. Frames are paired (0, 1), (2, 3), ...
  // as in one transform of the whole push, so `first` must be even; the last
  // frame of an odd count is paired with zeros.
  void Transform(int first, int count, double* spectra) const;

  int frame_count() const { return frame_count_; }

 private:
  // Frame `index` of the push, pre-emphasised into `scratch` when asked.
  const double* Frame(int index, std::vector<double>* scratch) const;

  int frame_length_;
  int hop_;
  WindowTable window_;
  RadixTwoFft fft_;
  bool decibels_ = false;
  const FrameFilter* pre_emphasis_ = nullptr;
  int bin_begin_;
  int bin_end_;

  std::vector<double> samples_;  // carry of the last push, then this push
  size_t skip_ = 0;              // samples of the next push before its first frame
  int frame_count_ = 0;
  mutable std::vector<double> re_;
  mutable std::vector<double> im_;
  mutable std::vector<double> emphasised_[2];
};

}  // namespace fingerprint

#endif  // FINGERPRINT_SPECTRUM_FRAMER_H_

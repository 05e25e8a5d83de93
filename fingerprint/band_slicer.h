#ifndef FINGERPRINT_BAND_SLICER_H_
#define FINGERPRINT_BAND_SLICER_H_

namespace fingerprint {

// Pipeline 1's slice of bins: first = ceil(start N / rate),
// last = ceil(end N / rate); each frame contributes bins first - 1 .. last,
// width = last - first + 2 values. The framer computes only those bins
// (SpectrumFramer::set_bin_range(first - 1, last + 1)), so its spectra are
// the slices.
class BandSlicer {
 public:
  // The slice of [start, end] Hz for frames of `frame_length` at
  // `sample_rate`; false when it does not lie inside bins 0 .. N/2 - 1
  // (including a first bin of 0, whose slice would start before bin 0) or
  // is empty.
  static bool Bounds(double start, double end, int frame_length,
                     int sample_rate, int* first, int* last);

  BandSlicer(int first, int last) : first_(first), last_(last) {}

  int first() const { return first_; }
  int last() const { return last_; }
  int width() const { return last_ - first_ + 2; }

 private:
  int first_;
  int last_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_BAND_SLICER_H_

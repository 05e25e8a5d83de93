#ifndef FINGERPRINT_BAND_SLICER_H_
#define FINGERPRINT_BAND_SLICER_H_

#include <vector>

namespace fingerprint {

// Pipeline 1's slice of bins: first = ceil(start N / rate),
// last = ceil(end N / rate); each frame contributes bins first - 1 .. last,
// width = last - first + 2 values.
class BandSlicer {
 public:
  // The slice of [start, end] Hz for frames of `frame_length` at
  // `sample_rate`; false when it does not lie inside bins 0 .. N/2 - 1
  // (including a first bin of 0, whose slice would start before bin 0) or
  // is empty.
  static bool Bounds(double start, double end, int frame_length,
                     int sample_rate, int* first, int* last);

  BandSlicer(int first, int last, int bins_per_frame)
      : first_(first), last_(last), bins_per_frame_(bins_per_frame) {}

  int first() const { return first_; }
  int width() const { return last_ - first_ + 2; }

  // Appends the slice of each of `frames` spectra to `out`.
  void Copy(const double* spectra, int frames, std::vector<double>* out) const;

 private:
  int first_;
  int last_;
  int bins_per_frame_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_BAND_SLICER_H_

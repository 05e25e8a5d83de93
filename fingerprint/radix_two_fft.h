#ifndef FINGERPRINT_RADIX_TWO_FFT_H_
#define FINGERPRINT_RADIX_TWO_FFT_H_

#include <vector>

namespace fingerprint {

// In-place radix-2 FFT of a complex sequence whose real part is one real
// frame and whose imaginary part is another, so one transform yields the
// spectra of two frames. The twiddle tables are 32-bit floats (widened when
// used): fingerprints depend on that rounding.
class RadixTwoFft {
 public:
  // `size` is a power of two, at least 2.
  explicit RadixTwoFft(int size);

  int size() const { return size_; }

  // i with its log2(size) low bits reversed.
  int BitReversed(int i) const { return reversed_[i]; }

  // Transforms (re, im) in place; afterwards Z[m] is at BitReversed(m).
  void Transform(double* re, double* im) const;

  // Splits a transform of two real frames into their magnitude spectra,
  // size/2 bins each: `first` of the frame that was the real part, `second`
  // of the one that was the imaginary part. Either may be null.
  void SplitMagnitudes(const double* re, const double* im, double* first,
                       double* second) const;

 private:
  int size_;
  int log2_size_;
  std::vector<int> reversed_;
  std::vector<float> cos_;
  std::vector<float> sin_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_RADIX_TWO_FFT_H_

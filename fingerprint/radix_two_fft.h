#ifndef FINGERPRINT_RADIX_TWO_FFT_H_
#define FINGERPRINT_RADIX_TWO_FFT_H_

#include <vector>

namespace fingerprint {

// In-place radix-2 FFT of a complex sequence whose real part is one real
// frame and whose imaginary part is another, so one transform yields the
// spectra of two frames. The twiddle tables are 32-bit floats (widened when
// used): fingerprints depend on that rounding.
//
// The result is bit for bit that of the format's butterfly loop: stage
// s = 1..log2 N, blocks of 2h = N / 2^(s-1) values, each butterfly
// t = z[j + h] W, z[j + h] = z[j] - t, z[j] = z[j] + t with the block's
// twiddle W. The work is arranged differently (two stages per pass over the
// data, the unit twiddle of block 0 without its products, two butterflies
// at once where the processor has double-precision vectors), never the
// operations of a butterfly; the window's products are taken where the
// first pass reads the frames.
class RadixTwoFft {
 public:
  // `size` is a power of two, at least 2.
  explicit RadixTwoFft(int size);

  int size() const { return size_; }

  // i with its log2(size) low bits reversed.
  int BitReversed(int i) const { return reversed_[i]; }

  // Transforms (re, im) in place; afterwards Z[m] is at BitReversed(m).
  void Transform(double* re, double* im) const;

  // The same for re = first x window and im = second x window, sample by
  // sample (`window` null: the frames as they are; `second` null: zeros),
  // without storing the products first. `re` and `im` receive the result
  // and must not overlap the frames.
  void TransformFrames(const double* first, const double* second,
                       const double* window, double* re, double* im) const;

  // Splits a transform of two real frames into their magnitude spectra:
  // `first` of the frame that was the real part, `second` of the one that
  // was the imaginary part. Either may be null. Writes bins [begin, end)
  // (0 <= begin <= end <= size/2) to positions 0 .. end - begin - 1.
  void SplitMagnitudes(const double* re, const double* im, double* first,
                       double* second, int begin, int end) const;
  // All size/2 bins.
  void SplitMagnitudes(const double* re, const double* im, double* first,
                       double* second) const {
    SplitMagnitudes(re, im, first, second, 0, size_ / 2);
  }

 private:
  template <typename Source>
  void Stages(const Source& in, double* re, double* im) const;

  int size_;
  int log2_size_;
  std::vector<int> reversed_;
  // The twiddle of block b of every stage, W[b] = cos k - i sin k with
  // k = rev(2b), the table's floats widened: b = 0..size/2 - 1.
  std::vector<double> twiddle_re_;
  std::vector<double> twiddle_im_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_RADIX_TWO_FFT_H_

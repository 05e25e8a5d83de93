#include "fingerprint/radix_two_fft.h"

#include <cmath>

namespace fingerprint {
namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

RadixTwoFft::RadixTwoFft(int size)
    : size_(size), log2_size_(0), reversed_(size), cos_(size / 2),
      sin_(size / 2) {
  while ((1 << (log2_size_ + 1)) <= size) ++log2_size_;
  for (int i = 0; i < size; ++i) {
    int r = 0;
    for (int b = 0; b < log2_size_; ++b) r |= ((i >> b) & 1) << (log2_size_ - 1 - b);
    reversed_[i] = r;
  }
  for (int k = 0; k < size / 2; ++k) {
    cos_[k] = static_cast<float>(std::cos(2 * kPi * k / size));
    sin_[k] = static_cast<float>(std::sin(2 * kPi * k / size));
  }
}

void RadixTwoFft::Transform(double* re, double* im) const {
  for (int s = 1; s <= log2_size_; ++s) {
    const int half = size_ >> s;
    const int shift = log2_size_ - s;
    for (int d = 0; d < size_; d += 2 * half) {
      // The twiddle depends on the block only.
      const int k = reversed_[d >> shift];
      const double wr = cos_[k];
      const double wi = -static_cast<double>(sin_[k]);
      for (int j = d; j < d + half; ++j) {
        const int o = j + half;
        const double tr = re[o] * wr - im[o] * wi;
        const double ti = re[o] * wi + im[o] * wr;
        re[o] = re[j] - tr;
        im[o] = im[j] - ti;
        re[j] += tr;
        im[j] += ti;
      }
    }
  }
}

void RadixTwoFft::SplitMagnitudes(const double* re, const double* im,
                                  double* first, double* second) const {
  if (first != nullptr) first[0] = std::fabs(re[0]);
  if (second != nullptr) second[0] = std::fabs(im[0]);
  for (int m = 1; m < size_ / 2; ++m) {
    const int p = reversed_[m];
    const int q = reversed_[size_ - m];
    if (first != nullptr) {
      const double x = re[p] + re[q];
      const double y = im[p] - im[q];
      first[m] = 0.5 * std::sqrt(x * x + y * y);
    }
    if (second != nullptr) {
      const double x = re[p] - re[q];
      const double y = im[p] + im[q];
      second[m] = 0.5 * std::sqrt(x * x + y * y);
    }
  }
}

}  // namespace fingerprint

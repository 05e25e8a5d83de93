#include "fingerprint/radix_two_fft.h"

#include <cmath>

namespace fingerprint {
namespace {

constexpr double kPi = 3.141592653589793;

// One butterfly of the format with twiddle W = (wr, wi): t = b W,
// b = a - t, a = a + t.
inline void Butterfly(double& ar, double& ai, double& br, double& bi, double wr,
                      double wi) {
  const double tr = br * wr - bi * wi;
  const double ti = br * wi + bi * wr;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// The same with W = 1 - 0i, the twiddle of every stage's block 0. Then t is
// b itself: the products by 1 are exact and the products by -0 add only a
// zero, which can change nothing but the sign of a zero result; magnitudes
// do not see that sign, so the fingerprint is the same.
inline void UnitButterfly(double& ar, double& ai, double& br, double& bi) {
  const double tr = br;
  const double ti = bi;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

}  // namespace

RadixTwoFft::RadixTwoFft(int size)
    : size_(size), log2_size_(0), reversed_(size), twiddle_re_(size / 2),
      twiddle_im_(size / 2) {
  while ((1 << (log2_size_ + 1)) <= size) ++log2_size_;
  for (int i = 0; i < size; ++i) {
    int r = 0;
    for (int b = 0; b < log2_size_; ++b) r |= ((i >> b) & 1) << (log2_size_ - 1 - b);
    reversed_[i] = r;
  }
  // The format's tables: cos and sin of 2 pi k / N rounded to floats. Block
  // b of stage s starts at d = 2 b h = b N / 2^(s-1), and the format takes
  // its twiddle at k = rev(d >> (log2 N - s)) = rev(2 b), whatever s.
  for (int b = 0; b < size / 2; ++b) {
    const int k = reversed_[2 * b];
    const float c = static_cast<float>(std::cos(2 * kPi * k / size));
    const float s = static_cast<float>(std::sin(2 * kPi * k / size));
    twiddle_re_[b] = c;
    twiddle_im_[b] = -static_cast<double>(s);
  }
}

void RadixTwoFft::Transform(double* re, double* im) const {
  int stage = 1;
  if (log2_size_ % 2 == 1) {
    // An odd number of stages: the first, all of whose butterflies have the
    // unit twiddle, runs alone.
    const int h = size_ / 2;
    for (int j = 0; j < h; ++j) UnitButterfly(re[j], im[j], re[j + h], im[j + h]);
    stage = 2;
  }
  for (; stage < log2_size_; stage += 2) TwoStages(re, im, stage);
}

// Stages s and s + 1 in one pass. A block of stage s (2h values at d) with
// the two blocks of stage s + 1 inside it (h values at d and d + h) falls
// into groups of four values j, j + q, j + h, j + h + q (q = h / 2,
// j = d .. d + q - 1) that no other butterfly of the two stages touches:
// stage s pairs (j, j + h) and (j + q, j + h + q) with W[b]; stage s + 1
// pairs (j, j + q) with W[2b] and (j + h, j + h + q) with W[2b + 1].
void RadixTwoFft::TwoStages(double* re, double* im, int stage) const {
  double* __restrict r = re;
  double* __restrict i = im;
  const int h = size_ >> stage;
  const int q = h / 2;
  const int blocks = 1 << (stage - 1);
  const double* __restrict twr = twiddle_re_.data();
  const double* __restrict twi = twiddle_im_.data();
  {
    // Block 0: W[0] = W[2 * 0] = 1.
    const double wr = twr[1];
    const double wi = twi[1];
    for (int j = 0; j < q; ++j) {
      double r0 = r[j], i0 = i[j];
      double r1 = r[j + q], i1 = i[j + q];
      double r2 = r[j + h], i2 = i[j + h];
      double r3 = r[j + h + q], i3 = i[j + h + q];
      UnitButterfly(r0, i0, r2, i2);
      UnitButterfly(r1, i1, r3, i3);
      UnitButterfly(r0, i0, r1, i1);
      Butterfly(r2, i2, r3, i3, wr, wi);
      r[j] = r0, i[j] = i0;
      r[j + q] = r1, i[j + q] = i1;
      r[j + h] = r2, i[j + h] = i2;
      r[j + h + q] = r3, i[j + h + q] = i3;
    }
  }
  for (int b = 1; b < blocks; ++b) {
    const double wr = twr[b], wi = twi[b];
    const double ar = twr[2 * b], ai = twi[2 * b];
    const double br = twr[2 * b + 1], bi = twi[2 * b + 1];
    const int d = 2 * b * h;
    for (int j = d; j < d + q; ++j) {
      double r0 = r[j], i0 = i[j];
      double r1 = r[j + q], i1 = i[j + q];
      double r2 = r[j + h], i2 = i[j + h];
      double r3 = r[j + h + q], i3 = i[j + h + q];
      Butterfly(r0, i0, r2, i2, wr, wi);
      Butterfly(r1, i1, r3, i3, wr, wi);
      Butterfly(r0, i0, r1, i1, ar, ai);
      Butterfly(r2, i2, r3, i3, br, bi);
      r[j] = r0, i[j] = i0;
      r[j + q] = r1, i[j + q] = i1;
      r[j + h] = r2, i[j + h] = i2;
      r[j + h + q] = r3, i[j + h + q] = i3;
    }
  }
}

void RadixTwoFft::SplitMagnitudes(const double* re, const double* im,
                                  double* first, double* second, int begin,
                                  int end) const {
  int m = begin;
  if (m == 0 && m < end) {
    if (first != nullptr) first[0] = std::fabs(re[0]);
    if (second != nullptr) second[0] = std::fabs(im[0]);
    ++m;
  }
  for (; m < end; ++m) {
    const int p = reversed_[m];
    const int q = reversed_[size_ - m];
    if (first != nullptr) {
      const double x = re[p] + re[q];
      const double y = im[p] - im[q];
      first[m - begin] = 0.5 * std::sqrt(x * x + y * y);
    }
    if (second != nullptr) {
      const double x = re[p] - re[q];
      const double y = im[p] + im[q];
      second[m - begin] = 0.5 * std::sqrt(x * x + y * y);
    }
  }
}

}  // namespace fingerprint

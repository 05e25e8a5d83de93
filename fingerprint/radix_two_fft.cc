#include "fingerprint/radix_two_fft.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fingerprint {
namespace {

constexpr double kPi = 3.141592653589793;

// The butterflies are written once for a scalar double and, where the
// processor has double-precision vectors, for two neighbouring butterflies
// at once (lanes j and j + 1, which share their twiddle): each lane does
// the scalar operations, in IEEE double, so the results are the same.
// 32-bit ARM has no double-precision vectors and takes the scalar path.
#if defined(__SSE2__)
#define FINGERPRINT_FFT_PAIRS 1
typedef double Pair __attribute__((vector_size(16)));
#else
#define FINGERPRINT_FFT_PAIRS 0
#endif

template <typename T>
inline T Load(const double* p) {
  return *p;
}
template <typename T>
inline void Store(double* p, T v) {
  *p = v;
}
template <typename T>
inline T Splat(double v) {
  return v;
}
#if FINGERPRINT_FFT_PAIRS
template <>
inline Pair Load<Pair>(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <>
inline void Store<Pair>(double* p, Pair v) {
  std::memcpy(p, &v, sizeof v);
}
template <>
inline Pair Splat<Pair>(double v) {
  return Pair{v, v};
}
#endif

template <typename T>
constexpr int kLanes = sizeof(T) / sizeof(double);

// One butterfly of the format with twiddle W = (wr, wi): t = b W,
// b = a - t, a = a + t.
template <typename T>
inline void Butterfly(T& ar, T& ai, T& br, T& bi, T wr, T wi) {
  const T tr = br * wr - bi * wi;
  const T ti = br * wi + bi * wr;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// The same with W = 1 - 0i, the twiddle of every stage's block 0. Then t is
// b itself: the products by 1 are exact and the products by -0 add only a
// zero, which can change nothing but the sign of a zero result; magnitudes
// do not see that sign, so the fingerprint is the same.
template <typename T>
inline void UnitButterfly(T& ar, T& ai, T& br, T& bi) {
  const T tr = br;
  const T ti = bi;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// Where the first pass over the data reads its values: the transform's own
// arrays, or two frames multiplied sample by sample by a window (the
// products the window stage would have stored), or two frames as they are.
struct InPlace {
  const double* re;
  const double* im;
  template <typename T>
  T Re(int j) const { return Load<T>(re + j); }
  template <typename T>
  T Im(int j) const { return Load<T>(im + j); }
};
struct WindowedFrames {
  const double* first;
  const double* second;
  const double* window;
  template <typename T>
  T Re(int j) const { return Load<T>(first + j) * Load<T>(window + j); }
  template <typename T>
  T Im(int j) const { return Load<T>(second + j) * Load<T>(window + j); }
};
struct Frames {
  const double* first;
  const double* second;
  template <typename T>
  T Re(int j) const { return Load<T>(first + j); }
  template <typename T>
  T Im(int j) const { return Load<T>(second + j); }
};

// Stage 1 alone: one block, the unit twiddle.
template <typename T, typename Source>
void FirstStage(const Source& in, double* r, double* i, int n) {
  const int h = n / 2;
  for (int j = 0; j < h; j += kLanes<T>) {
    T r0 = in.template Re<T>(j), i0 = in.template Im<T>(j);
    T r1 = in.template Re<T>(j + h), i1 = in.template Im<T>(j + h);
    UnitButterfly(r0, i0, r1, i1);
    Store(r + j, r0), Store(i + j, i0);
    Store(r + j + h, r1), Store(i + j + h, i1);
  }
}

// Stages s and s + 1 in one pass. A block of stage s (2h values at d) with
// the two blocks of stage s + 1 inside it (h values at d and d + h) falls
// into groups of four values j, j + q, j + h, j + h + q (q = h / 2,
// j = d .. d + q - 1) that no other butterfly of the two stages touches:
// stage s pairs (j, j + h) and (j + q, j + h + q) with W[b]; stage s + 1
// pairs (j, j + q) with W[2b] and (j + h, j + h + q) with W[2b + 1].
// T's lanes take neighbouring j, so q must be a multiple of them.
//
// Block 0, where W[0] = W[2 * 0] = 1:
template <typename T, typename Source>
void BlockZeroOfTwoStages(const Source& in, double* r, double* i, int h,
                          double w1r, double w1i) {
  const int q = h / 2;
  const T wr = Splat<T>(w1r);
  const T wi = Splat<T>(w1i);
  for (int j = 0; j < q; j += kLanes<T>) {
    T r0 = in.template Re<T>(j), i0 = in.template Im<T>(j);
    T r1 = in.template Re<T>(j + q), i1 = in.template Im<T>(j + q);
    T r2 = in.template Re<T>(j + h), i2 = in.template Im<T>(j + h);
    T r3 = in.template Re<T>(j + h + q), i3 = in.template Im<T>(j + h + q);
    UnitButterfly(r0, i0, r2, i2);
    UnitButterfly(r1, i1, r3, i3);
    UnitButterfly(r0, i0, r1, i1);
    Butterfly(r2, i2, r3, i3, wr, wi);
    Store(r + j, r0), Store(i + j, i0);
    Store(r + j + q, r1), Store(i + j + q, i1);
    Store(r + j + h, r2), Store(i + j + h, i2);
    Store(r + j + h + q, r3), Store(i + j + h + q, i3);
  }
}

// Blocks 1 .. blocks - 1.
template <typename T>
void TwoStagesOf(double* __restrict r, double* __restrict i, int n, int stage,
                 const double* __restrict twr, const double* __restrict twi,
                 int blocks) {
  const int h = n >> stage;
  const int q = h / 2;
  for (int b = 1; b < blocks; ++b) {
    const T wr = Splat<T>(twr[b]), wi = Splat<T>(twi[b]);
    const T ar = Splat<T>(twr[2 * b]), ai = Splat<T>(twi[2 * b]);
    const T br = Splat<T>(twr[2 * b + 1]), bi = Splat<T>(twi[2 * b + 1]);
    const int d = 2 * b * h;
    for (int j = d; j < d + q; j += kLanes<T>) {
      T r0 = Load<T>(r + j), i0 = Load<T>(i + j);
      T r1 = Load<T>(r + j + q), i1 = Load<T>(i + j + q);
      T r2 = Load<T>(r + j + h), i2 = Load<T>(i + j + h);
      T r3 = Load<T>(r + j + h + q), i3 = Load<T>(i + j + h + q);
      Butterfly(r0, i0, r2, i2, wr, wi);
      Butterfly(r1, i1, r3, i3, wr, wi);
      Butterfly(r0, i0, r1, i1, ar, ai);
      Butterfly(r2, i2, r3, i3, br, bi);
      Store(r + j, r0), Store(i + j, i0);
      Store(r + j + q, r1), Store(i + j + q, i1);
      Store(r + j + h, r2), Store(i + j + h, i2);
      Store(r + j + h + q, r3), Store(i + j + h + q, i3);
    }
  }
}

#if FINGERPRINT_FFT_PAIRS
// The last two stages (h = 2, q = 1): every block of four values has its own
// twiddles, so the lanes take the same butterfly of two neighbouring blocks
// b and b + 1 (b even, from 2; blocks 0 and 1 go through the scalar path).
void LastTwoStagesInPairs(double* __restrict r, double* __restrict i, int n,
                          const double* __restrict twr, const double* __restrict twi) {
  const int blocks = n / 4;
  for (int b = 2; b < blocks; b += 2) {
    const int d = 4 * b;
    // Values 0 and 1 of both blocks, then values 2 and 3.
    const __m128d ra = _mm_loadu_pd(r + d), rb = _mm_loadu_pd(r + d + 4);
    const __m128d ia = _mm_loadu_pd(i + d), ib = _mm_loadu_pd(i + d + 4);
    const __m128d rc = _mm_loadu_pd(r + d + 2), rd = _mm_loadu_pd(r + d + 6);
    const __m128d ic = _mm_loadu_pd(i + d + 2), id = _mm_loadu_pd(i + d + 6);
    Pair r0 = Pair(_mm_unpacklo_pd(ra, rb)), i0 = Pair(_mm_unpacklo_pd(ia, ib));
    Pair r1 = Pair(_mm_unpackhi_pd(ra, rb)), i1 = Pair(_mm_unpackhi_pd(ia, ib));
    Pair r2 = Pair(_mm_unpacklo_pd(rc, rd)), i2 = Pair(_mm_unpacklo_pd(ic, id));
    Pair r3 = Pair(_mm_unpackhi_pd(rc, rd)), i3 = Pair(_mm_unpackhi_pd(ic, id));
    // W[b], W[b + 1]; W[2b], W[2b + 2]; W[2b + 1], W[2b + 3].
    const Pair wr = Load<Pair>(twr + b), wi = Load<Pair>(twi + b);
    const __m128d er = _mm_loadu_pd(twr + 2 * b), fr = _mm_loadu_pd(twr + 2 * b + 2);
    const __m128d ei = _mm_loadu_pd(twi + 2 * b), fi = _mm_loadu_pd(twi + 2 * b + 2);
    const Pair ar = Pair(_mm_unpacklo_pd(er, fr)), ai = Pair(_mm_unpacklo_pd(ei, fi));
    const Pair br = Pair(_mm_unpackhi_pd(er, fr)), bi = Pair(_mm_unpackhi_pd(ei, fi));
    Butterfly(r0, i0, r2, i2, wr, wi);
    Butterfly(r1, i1, r3, i3, wr, wi);
    Butterfly(r0, i0, r1, i1, ar, ai);
    Butterfly(r2, i2, r3, i3, br, bi);
    _mm_storeu_pd(r + d, _mm_unpacklo_pd(__m128d(r0), __m128d(r1)));
    _mm_storeu_pd(r + d + 4, _mm_unpackhi_pd(__m128d(r0), __m128d(r1)));
    _mm_storeu_pd(i + d, _mm_unpacklo_pd(__m128d(i0), __m128d(i1)));
    _mm_storeu_pd(i + d + 4, _mm_unpackhi_pd(__m128d(i0), __m128d(i1)));
    _mm_storeu_pd(r + d + 2, _mm_unpacklo_pd(__m128d(r2), __m128d(r3)));
    _mm_storeu_pd(r + d + 6, _mm_unpackhi_pd(__m128d(r2), __m128d(r3)));
    _mm_storeu_pd(i + d + 2, _mm_unpacklo_pd(__m128d(i2), __m128d(i3)));
    _mm_storeu_pd(i + d + 6, _mm_unpackhi_pd(__m128d(i2), __m128d(i3)));
  }
}
#endif

// Bins [m, end) of the split, into first[m - begin] and second[m - begin].
template <bool kFirst, bool kSecond>
void SplitBins(const double* re, const double* im, const int* reversed, int n,
               int begin, int m, int end, double* first, double* second) {
  for (; m < end; ++m) {
    const int p = reversed[m];
    const int q = reversed[n - m];
    const double pr = re[p], pi = im[p], qr = re[q], qi = im[q];
    if (kFirst) {
      const double x = pr + qr;
      const double y = pi - qi;
      first[m - begin] = 0.5 * std::sqrt(x * x + y * y);
    }
    if (kSecond) {
      const double x = pr - qr;
      const double y = pi + qi;
      second[m - begin] = 0.5 * std::sqrt(x * x + y * y);
    }
  }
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
  Stages(InPlace{re, im}, re, im);
}

void RadixTwoFft::TransformFrames(const double* first, const double* second,
                                  const double* window, double* re, double* im) const {
  if (second == nullptr) {
    // Paired with zeros: the one frame windowed, then the plain transform.
    for (int j = 0; j < size_; ++j) {
      re[j] = window != nullptr ? first[j] * window[j] : first[j];
      im[j] = 0.0;
    }
    Transform(re, im);
  } else if (window != nullptr) {
    Stages(WindowedFrames{first, second, window}, re, im);
  } else {
    Stages(Frames{first, second}, re, im);
  }
}

template <typename Source>
void RadixTwoFft::Stages(const Source& in, double* re, double* im) const {
  const double* twr = twiddle_re_.data();
  const double* twi = twiddle_im_.data();
  // The first pass reads from `in`: stage 1 alone when the number of stages
  // is odd (all its butterflies have the unit twiddle), else stages 1 and 2,
  // whose only block is block 0.
  int stage;
  if (log2_size_ % 2 == 1) {
#if FINGERPRINT_FFT_PAIRS
    if (size_ >= 4) {
      FirstStage<Pair>(in, re, im, size_);
    } else {
      FirstStage<double>(in, re, im, size_);
    }
#else
    FirstStage<double>(in, re, im, size_);
#endif
    stage = 2;
  } else {
    const int h = size_ / 2;
#if FINGERPRINT_FFT_PAIRS
    if (h >= 4) {
      BlockZeroOfTwoStages<Pair>(in, re, im, h, twr[1], twi[1]);
    } else {
      BlockZeroOfTwoStages<double>(in, re, im, h, twr[1], twi[1]);
    }
#else
    BlockZeroOfTwoStages<double>(in, re, im, h, twr[1], twi[1]);
#endif
    stage = 3;
  }
  for (; stage < log2_size_; stage += 2) {
    const int h = size_ >> stage;
    const int blocks = 1 << (stage - 1);
#if FINGERPRINT_FFT_PAIRS
    if (h >= 4) {
      BlockZeroOfTwoStages<Pair>(InPlace{re, im}, re, im, h, twr[1], twi[1]);
      TwoStagesOf<Pair>(re, im, size_, stage, twr, twi, blocks);
      continue;
    }
    if (blocks >= 4) {
      BlockZeroOfTwoStages<double>(InPlace{re, im}, re, im, h, twr[1], twi[1]);
      TwoStagesOf<double>(re, im, size_, stage, twr, twi, 2);
      LastTwoStagesInPairs(re, im, size_, twr, twi);
      continue;
    }
#endif
    BlockZeroOfTwoStages<double>(InPlace{re, im}, re, im, h, twr[1], twi[1]);
    TwoStagesOf<double>(re, im, size_, stage, twr, twi, blocks);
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
#if FINGERPRINT_FFT_PAIRS
  if (first != nullptr && second != nullptr) {
    // Both frames' bin m at once: lane 0 the first frame's
    // (Re P + Re Q, Im P - Im Q), lane 1 the second's (Re P - Re Q,
    // Im P + Im Q), written as additions of a negated value, which are the
    // same IEEE operations.
    const Pair flip = {1.0, -1.0};
    for (; m < end; ++m) {
      const int p = reversed_[m];
      const int q = reversed_[size_ - m];
      const Pair x = Splat<Pair>(re[p]) + Splat<Pair>(re[q]) * flip;
      const Pair y = Splat<Pair>(im[p]) - Splat<Pair>(im[q]) * flip;
      const Pair magnitude = 0.5 * Pair(_mm_sqrt_pd(__m128d(x * x + y * y)));
      first[m - begin] = magnitude[0];
      second[m - begin] = magnitude[1];
    }
    return;
  }
#endif
  const int* reversed = reversed_.data();
  if (first != nullptr && second != nullptr) {
    SplitBins<true, true>(re, im, reversed, size_, begin, m, end, first, second);
  } else if (first != nullptr) {
    SplitBins<true, false>(re, im, reversed, size_, begin, m, end, first, nullptr);
  } else if (second != nullptr) {
    SplitBins<false, true>(re, im, reversed, size_, begin, m, end, nullptr, second);
  }
}

}  // namespace fingerprint

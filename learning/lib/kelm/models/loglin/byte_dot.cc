/*
 * Computes the dot product of 16-bit values and unsigned bytes, with SSE2 or a plain loop, and
 * picks between that and the NEON form at run time.
 */
#include "learning/lib/kelm/models/loglin/byte_dot.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelm {
namespace plain {

int32_t ByteDot(const int16_t* u, const uint8_t* w, int n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  // Whole blocks of 16 with no tail loop: any other n would read past both arrays.
  for (int m = 0; m < n; m += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + m));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i u_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + m));
    const __m128i u_high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + m + 8));
    // Bytes are widened with zeros, so they stay positive as signed 16-bit factors.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(low, u_low));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(high, u_high));
  }
  // Folds four partial sums into the lowest lane.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
#else
  int32_t sum = 0;
  for (int m = 0; m < n; ++m) sum += int32_t{u[m]} * int16_t{w[m]};
  return sum;
#endif
}

}  // namespace plain

ByteDotFunction ByteDotForThisProcessor() {
#if NEVO_NEON_KERNELS
  if (nevo::HasNeonSupport()) return neon::ByteDot;
#endif
  return plain::ByteDot;
}

}  // namespace kelm

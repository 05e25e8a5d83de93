// The NEON form of the hidden layers' row dot: sixteen bytes widened to 16
// bits and multiplied into four 32-bit lanes per step. The lanes cannot
// overflow where the plain sum does not (each holds a quarter of the
// products), so the total is the same integer.
//
// A NEON unit: compiled with NEON on ARM, empty elsewhere; it keeps to the
// kernel (see nl_neon_sources).

#include "learning/lib/kelm/models/loglin/byte_dot.h"

#if defined(__arm__) && !defined(__ARM_NEON)
#error "byte_dot_neon.cc must be listed in nl_neon_sources()"
#endif

#if defined(__ARM_NEON)

#include <arm_neon.h>

namespace kelm {
namespace neon {

int32_t ByteDot(const int16_t* u, const uint8_t* w, int n) {
  int32x4_t sum_a = vdupq_n_s32(0);
  int32x4_t sum_b = vdupq_n_s32(0);
  for (int m = 0; m < n; m += 16) {
    const uint8x16_t bytes = vld1q_u8(w + m);
    const int16x8_t low = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
    const int16x8_t high = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(bytes)));
    const int16x8_t u_low = vld1q_s16(u + m);
    const int16x8_t u_high = vld1q_s16(u + m + 8);
    sum_a = vmlal_s16(sum_a, vget_low_s16(low), vget_low_s16(u_low));
    sum_b = vmlal_s16(sum_b, vget_high_s16(low), vget_high_s16(u_low));
    sum_a = vmlal_s16(sum_a, vget_low_s16(high), vget_low_s16(u_high));
    sum_b = vmlal_s16(sum_b, vget_high_s16(high), vget_high_s16(u_high));
  }
  const int32x4_t sum = vaddq_s32(sum_a, sum_b);
  const int32x2_t pair = vadd_s32(vget_low_s32(sum), vget_high_s32(sum));
  return vget_lane_s32(vpadd_s32(pair, pair), 0);
}

}  // namespace neon
}  // namespace kelm

#endif  // defined(__ARM_NEON)

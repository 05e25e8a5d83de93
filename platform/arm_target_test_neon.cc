/*
 * Adds four pairs of int32 values, with NEON or a plain loop as __ARM_NEON decides at compile
 * time, and reports which applies.
 */
#include "platform/arm_target_test_neon.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace platform {

bool NeonUnitHasNeon() {
#if defined(__ARM_NEON)
  return true;
#else
  return false;
#endif
}

void NeonAddFour(const int32_t* a, const int32_t* b, int32_t* out) {
#if defined(__ARM_NEON)
  vst1q_s32(out, vaddq_s32(vld1q_s32(a), vld1q_s32(b)));
#else
  for (int i = 0; i < 4; ++i) out[i] = a[i] + b[i];
#endif
}

}  // namespace platform

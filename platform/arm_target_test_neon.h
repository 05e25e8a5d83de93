// A NEON unit for arm_target_test: proves that nl_neon_sources() compiles its
// units for NEON while the rest of the build stays at the VFPv3-D16 baseline.

#ifndef PLATFORM_ARM_TARGET_TEST_NEON_H_
#define PLATFORM_ARM_TARGET_TEST_NEON_H_

#include <stdint.h>

namespace platform {

// Whether this unit was compiled with NEON available (__ARM_NEON).
bool NeonUnitHasNeon();

// out[i] = a[i] + b[i] for i < 4, with NEON instructions. Faults with an
// illegal instruction on a processor without NEON.
void NeonAddFour(const int32_t* a, const int32_t* b, int32_t* out);

}  // namespace platform

#endif  // PLATFORM_ARM_TARGET_TEST_NEON_H_

/*
 * Asks the cpu-features library for the processor family and feature bits, and keeps the first
 * answer for the whole process.
 */
#include "speech/nevo/neon_support.h"

#include <cpu-features.h>

namespace nevo {

bool DetectNeonSupport() {
  if (android_getCpuFamily() != ANDROID_CPU_FAMILY_ARM) return false;
  const uint64_t wanted =
      ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON;
  return (android_getCpuFeatures() & wanted) == wanted;
}

bool HasNeonSupport() {
  static const bool has_neon = DetectNeonSupport();
  return has_neon;
}

}  // namespace nevo

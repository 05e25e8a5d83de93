// CPU family and feature detection, as the inference engine asks for it.
//
// Answers come from the running processor (the auxiliary vector on ARM, the
// cpuid instruction on x86). Tests can replace the answer with
// platform::SetCpuOverrideForTesting (platform/host_cpu.h).

#ifndef PLATFORM_INCLUDE_CPU_FEATURES_H_
#define PLATFORM_INCLUDE_CPU_FEATURES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ANDROID_CPU_FAMILY_UNKNOWN = 0,
  ANDROID_CPU_FAMILY_ARM,
  ANDROID_CPU_FAMILY_X86,
  ANDROID_CPU_FAMILY_MIPS,
  ANDROID_CPU_FAMILY_ARM64,
  ANDROID_CPU_FAMILY_X86_64,
  ANDROID_CPU_FAMILY_MIPS64,
  ANDROID_CPU_FAMILY_MAX
} AndroidCpuFamily;

// Feature bits for ANDROID_CPU_FAMILY_ARM.
enum {
  ANDROID_CPU_ARM_FEATURE_ARMv7 = (1 << 0),
  ANDROID_CPU_ARM_FEATURE_VFPv3 = (1 << 1),
  ANDROID_CPU_ARM_FEATURE_NEON = (1 << 2),
  ANDROID_CPU_ARM_FEATURE_VFP_D32 = (1 << 5),
  ANDROID_CPU_ARM_FEATURE_VFP_FMA = (1 << 7),
  ANDROID_CPU_ARM_FEATURE_NEON_FMA = (1 << 8),
  ANDROID_CPU_ARM_FEATURE_IDIV_ARM = (1 << 9),
  ANDROID_CPU_ARM_FEATURE_IDIV_THUMB2 = (1 << 10),
};

// Feature bits for ANDROID_CPU_FAMILY_X86 and ANDROID_CPU_FAMILY_X86_64.
enum {
  ANDROID_CPU_X86_FEATURE_SSSE3 = (1 << 0),
  ANDROID_CPU_X86_FEATURE_POPCNT = (1 << 1),
  ANDROID_CPU_X86_FEATURE_SSE4_1 = (1 << 3),
  ANDROID_CPU_X86_FEATURE_SSE4_2 = (1 << 4),
  ANDROID_CPU_X86_FEATURE_AVX = (1 << 6),
  ANDROID_CPU_X86_FEATURE_AVX2 = (1 << 8),
};

AndroidCpuFamily android_getCpuFamily(void);
uint64_t android_getCpuFeatures(void);
int android_getCpuCount(void);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_INCLUDE_CPU_FEATURES_H_

/*
 * Checks the CPU answers twice: as detected, against what the build and the kernel say, and with
 * an override in place. The override is process-wide, so the test that sets it must also clear it.
 */
#include <cpu-features.h>

#include "gtest/gtest.h"
#include "platform/host_cpu.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

TEST(CpuFeaturesTest, FamilyMatchesTheCompiledProcessor) {
#if defined(__arm__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  // Read straight from the kernel, to compare with the feature bit derived from it.
  bool neon = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
  EXPECT_EQ((android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0, neon);
#elif defined(__x86_64__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_X86_64);
  // Every x86-64 processor this runs on has had SSSE3 for over a decade.
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_X86_FEATURE_SSSE3, 0u);
#endif
  // Holds even if the system cannot tell, as detection then falls back to 1.
  EXPECT_GE(android_getCpuCount(), 1);
}

TEST(CpuFeaturesTest, OverrideReplacesTheAnswerUntilCleared) {
  AndroidCpuFamily family = android_getCpuFamily();
  uint64_t features = android_getCpuFeatures();
  platform::SetCpuOverrideForTesting(ANDROID_CPU_FAMILY_ARM,
                                     ANDROID_CPU_ARM_FEATURE_ARMv7, 1);
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  // NEON must be absent here even when the real processor has it.
  EXPECT_EQ(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON, 0u);
  EXPECT_EQ(android_getCpuCount(), 1);
  // Set without clearing first, to show that a second override replaces the first.
  platform::SetCpuOverrideForTesting(
      ANDROID_CPU_FAMILY_ARM,
      ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON, 4);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON, 0u);
  EXPECT_EQ(android_getCpuCount(), 4);
  platform::ClearCpuOverrideForTesting();
  EXPECT_EQ(android_getCpuFamily(), family);
  EXPECT_EQ(android_getCpuFeatures(), features);
}

}  // namespace

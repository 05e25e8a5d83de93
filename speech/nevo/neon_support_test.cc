/*
 * Checks the NEON decision against simulated processors, and checks that the stored answer does
 * not follow later changes in what the platform reports.
 */
#include "speech/nevo/neon_support.h"

#include <cpu-features.h>

#include "gtest/gtest.h"
#include "platform/host_cpu.h"

namespace nevo {
namespace {

TEST(NeonSupportTest, NeedsAnArmProcessorWithArmv7AndNeon) {
  const uint64_t v7 = ANDROID_CPU_ARM_FEATURE_ARMv7;
  const uint64_t neon = ANDROID_CPU_ARM_FEATURE_NEON;
  const struct {
    AndroidCpuFamily family;
    uint64_t features;
    bool expected;
  } cases[] = {
      {ANDROID_CPU_FAMILY_ARM, v7 | neon, true},
      {ANDROID_CPU_FAMILY_ARM, v7 | neon | ANDROID_CPU_ARM_FEATURE_VFPv3, true},
      {ANDROID_CPU_FAMILY_ARM, neon, false},
      {ANDROID_CPU_FAMILY_ARM, v7, false},
      {ANDROID_CPU_FAMILY_ARM, 0, false},
      {ANDROID_CPU_FAMILY_ARM64, v7 | neon, false},
      {ANDROID_CPU_FAMILY_X86, v7 | neon, false},
      {ANDROID_CPU_FAMILY_X86_64, ~uint64_t{0}, false},
  };
  for (const auto& c : cases) {
    platform::SetCpuOverrideForTesting(c.family, c.features, 1);
    // The table has to go through the uncached query, since HasNeonSupport would repeat its first
    // answer for all eight cases.
    EXPECT_EQ(DetectNeonSupport(), c.expected)
        << "family " << c.family << " features " << c.features;
  }
  platform::ClearCpuOverrideForTesting();
}

TEST(NeonSupportTest, AnswerIsTakenOnceFromTheRunningProcessor) {
  const bool first = HasNeonSupport();
  EXPECT_EQ(first, DetectNeonSupport());
#if !defined(__arm__)
  EXPECT_FALSE(first);
#endif
  // The override claims the opposite of the first answer, so asking the platform again would flip
  // the result: after false it reports ARM with both bits, and HasNeonSupport must still say
  // false.
  platform::SetCpuOverrideForTesting(
      first ? ANDROID_CPU_FAMILY_X86 : ANDROID_CPU_FAMILY_ARM,
      first ? 0 : ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON, 1);
  EXPECT_EQ(HasNeonSupport(), first);
  platform::ClearCpuOverrideForTesting();
}

}  // namespace
}  // namespace nevo

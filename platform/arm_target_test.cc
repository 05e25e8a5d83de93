// Proves that the ARM build's tests run the target's code: 32-bit ARMv7 in
// Thumb-2 state at the VFPv3-D16 baseline, on a processor whose features
// the CPU-feature layer reads from the running kernel.

#include <cpu-features.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <type_traits>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/arm_target_test_neon.h"

#if !defined(__arm__) || !defined(__thumb2__) || __ARM_ARCH != 7
#error "built for ARMv7 in Thumb-2 state only"
#endif
#if defined(__ARM_NEON)
#error "the baseline must not use NEON: only nl_neon_sources() units may"
#endif
#if !defined(__ARM_PCS_VFP)
#error "the hard-float calling convention is expected"
#endif

namespace {

bool ReportsNeon() {
  return (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
}

TEST(ArmTargetTest, DataModelIsIlp32WithUnsignedCharAndLargeFiles) {
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(size_t), 4u);
  EXPECT_EQ(sizeof(long), 4u);
  EXPECT_EQ(sizeof(off_t), 8u);
  EXPECT_TRUE(std::is_unsigned<char>::value);
  EXPECT_EQ(alignof(int64_t), 8u);
}

__attribute__((noinline)) int AddOne(int x) { return x + 1; }

TEST(ArmTargetTest, CodeRunsInThumbState) {
  // Interworking branches take the state from bit 0 of the target address:
  // set for Thumb code.
  int (*fn)(int) = AddOne;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fn) & 1u, 1u);
  EXPECT_EQ(fn(41), 42);
  // A 32-bit Thumb-2 encoding: decoded right only in Thumb-2 state.
  uint32_t value;
  __asm__ volatile("movw %0, #0xbeef\n\tmovt %0, #0xdead" : "=r"(value));
  EXPECT_EQ(value, 0xdeadbeefu);
}

TEST(ArmTargetTest, AuxiliaryVectorDescribesAnArmv7Processor) {
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  ASSERT_NE(platform, nullptr);
  // "v7l" for ARMv7 cores; ARMv8 cores running 32-bit code report "v8l".
  EXPECT_TRUE(strncmp(platform, "v7", 2) == 0 || strncmp(platform, "v8", 2) == 0)
      << platform;
  unsigned long hwcap = getauxval(AT_HWCAP);
  EXPECT_NE(hwcap & HWCAP_ARM_THUMB, 0u);
  EXPECT_NE(hwcap & HWCAP_ARM_VFPv3, 0u);

  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_ARMv7, 0u);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_VFPv3, 0u);
  EXPECT_EQ(ReportsNeon(), (hwcap & HWCAP_ARM_NEON) != 0);
}

TEST(ArmTargetTest, EmulatedProcessorReportsItsNeon) {
  // Set by cmake/qemu-arm-run; absent on real hardware, where the auxiliary
  // vector checked above is the whole truth.
  const char* cpu = getenv("NL_ARM_CPU");
  if (cpu == nullptr) GTEST_SKIP() << "not under the emulator";
  static const struct {
    const char* name;
    bool neon;
  } kCpus[] = {
      {"cortex-a15", true}, {"cortex-a9", true}, {"cortex-a8", true},
      {"cortex-a7", true},  {"max", true},       {"cortex-r5f", false},
  };
  for (const auto& known : kCpus) {
    if (strcmp(cpu, known.name) == 0) {
      EXPECT_EQ(ReportsNeon(), known.neon) << cpu;
      return;
    }
  }
  ADD_FAILURE() << "no expectation for the emulated processor " << cpu;
}

TEST(ArmTargetTest, NeonUnitsAloneAreCompiledForNeon) {
  EXPECT_TRUE(platform::NeonUnitHasNeon());
}

void AddWithoutCoreDump(const int32_t* a, const int32_t* b, int32_t* out) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  platform::NeonAddFour(a, b, out);
}

TEST(ArmTargetTest, NeonKernelRunsOnlyWhereNeonIsReported) {
  const int32_t a[4] = {1, 2, 3, -4};
  const int32_t b[4] = {10, 20, 30, 40};
  int32_t out[4] = {0, 0, 0, 0};
  if (ReportsNeon()) {
    platform::NeonAddFour(a, b, out);
    EXPECT_THAT(out, testing::ElementsAre(11, 22, 33, 36));
  } else {
    // The processor must refuse NEON instructions, or a run without NEON
    // would prove nothing about the code paths that avoid them. The child
    // only forks (no re-exec), which works under qemu-user too.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(AddWithoutCoreDump(a, b, out), testing::KilledBySignal(SIGILL), "");
  }
}

}  // namespace

// CPU family and features of the running processor.

#include <cpu-features.h>

#include <unistd.h>

#include <atomic>
#include <mutex>

#if defined(__arm__)
#include <string.h>
#include <sys/auxv.h>
#endif

#include "platform/host_cpu.h"

namespace {

struct CpuInfo {
  AndroidCpuFamily family;
  uint64_t features;
  int count;
};

// Starts from an unknown family, no features and one processor; whatever the branches below do not
// set keeps that value.
CpuInfo Detect() {
  CpuInfo info{ANDROID_CPU_FAMILY_UNKNOWN, 0, 1};
  // Counts configured processors, including any that are offline. sysconf gives -1 on failure, and
  // the count then stays 1.
  long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count > 0) info.count = static_cast<int>(count);
#if defined(__arm__)
  info.family = ANDROID_CPU_FAMILY_ARM;
  unsigned long hwcap = getauxval(AT_HWCAP);
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  // "v8" counts too, because such a processor running 32-bit code also executes ARMv7
  // instructions.
  if (platform != nullptr &&
      (strncmp(platform, "v7", 2) == 0 || strncmp(platform, "v8", 2) == 0)) {
    info.features |= ANDROID_CPU_ARM_FEATURE_ARMv7;
  }
  if (hwcap & HWCAP_ARM_VFPv3) info.features |= ANDROID_CPU_ARM_FEATURE_VFPv3;
  if (hwcap & HWCAP_ARM_NEON) info.features |= ANDROID_CPU_ARM_FEATURE_NEON;
  if (hwcap & HWCAP_ARM_VFPD32) info.features |= ANDROID_CPU_ARM_FEATURE_VFP_D32;
  if (hwcap & HWCAP_ARM_VFPv4) {
    info.features |= ANDROID_CPU_ARM_FEATURE_VFP_FMA;
    // Needs both bits: VFPv4 without NEON sets only VFP_FMA.
    if (hwcap & HWCAP_ARM_NEON) info.features |= ANDROID_CPU_ARM_FEATURE_NEON_FMA;
  }
  if (hwcap & HWCAP_ARM_IDIVA) info.features |= ANDROID_CPU_ARM_FEATURE_IDIV_ARM;
  if (hwcap & HWCAP_ARM_IDIVT) info.features |= ANDROID_CPU_ARM_FEATURE_IDIV_THUMB2;
#elif defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
  info.family = ANDROID_CPU_FAMILY_X86_64;
#else
  info.family = ANDROID_CPU_FAMILY_X86;
#endif
  // Makes the queries below valid even when the first call comes from a static initializer.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) info.features |= ANDROID_CPU_X86_FEATURE_SSSE3;
  if (__builtin_cpu_supports("popcnt")) info.features |= ANDROID_CPU_X86_FEATURE_POPCNT;
  if (__builtin_cpu_supports("sse4.1")) info.features |= ANDROID_CPU_X86_FEATURE_SSE4_1;
  if (__builtin_cpu_supports("sse4.2")) info.features |= ANDROID_CPU_X86_FEATURE_SSE4_2;
  if (__builtin_cpu_supports("avx")) info.features |= ANDROID_CPU_X86_FEATURE_AVX;
  if (__builtin_cpu_supports("avx2")) info.features |= ANDROID_CPU_X86_FEATURE_AVX2;
#elif defined(__aarch64__)
  // Only the family is set here; the feature bits stay 0.
  info.family = ANDROID_CPU_FAMILY_ARM64;
#endif
  return info;
}

const CpuInfo& Detected() {
  // Detection runs once, on first use, and the language makes that initialization thread-safe.
  static const CpuInfo info = Detect();
  return info;
}

// Guards the two variables below. g_override has meaning only while g_override_set is true.
std::mutex g_override_mu;
bool g_override_set = false;
CpuInfo g_override;

// Returns a copy, so the caller can read it after the lock is released while another thread
// changes the override.
CpuInfo Current() {
  {
    std::lock_guard<std::mutex> lock(g_override_mu);
    if (g_override_set) return g_override;
  }
  return Detected();
}

}  // namespace

namespace platform {

void SetCpuOverrideForTesting(AndroidCpuFamily family, uint64_t features,
                              int count) {
  std::lock_guard<std::mutex> lock(g_override_mu);
  // Replaces an earlier override as a whole; nothing is merged with it or with the detected
  // values.
  g_override = CpuInfo{family, features, count};
  g_override_set = true;
}

void ClearCpuOverrideForTesting() {
  std::lock_guard<std::mutex> lock(g_override_mu);
  g_override_set = false;
}

}  // namespace platform

// Each of these calls takes its own snapshot, so answers from two calls can differ if the override
// changes in between.
extern "C" AndroidCpuFamily android_getCpuFamily(void) { return Current().family; }
extern "C" uint64_t android_getCpuFeatures(void) { return Current().features; }
extern "C" int android_getCpuCount(void) { return Current().count; }

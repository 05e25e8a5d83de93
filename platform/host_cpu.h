// Test hook of the CPU-feature substitute: lets tests exercise the code paths
// for processors other than the one they run on.

#ifndef PLATFORM_HOST_CPU_H_
#define PLATFORM_HOST_CPU_H_

#include <cpu-features.h>
#include <stdint.h>

namespace platform {

// Until cleared, android_getCpuFamily, android_getCpuFeatures and
// android_getCpuCount answer these values instead of the detected ones.
void SetCpuOverrideForTesting(AndroidCpuFamily family, uint64_t features,
                              int count);
void ClearCpuOverrideForTesting();

}  // namespace platform

#endif  // PLATFORM_HOST_CPU_H_

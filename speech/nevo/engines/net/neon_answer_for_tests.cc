// Lets a host run the engine's tests with the NEON layer set: with
// NEVO_TEST_NEON=1 in the environment, the processor check answers as an
// ARMv7 processor with NEON would. The override is set while the test
// program starts, before anything asks the check, whose answer is then kept
// for the whole process. The NEON set's eight-bit units are plain code on a
// host, and float kernels have no NEON form there, so nothing the host
// cannot run is reached. On ARM the processor answers for itself.

#include <cpu-features.h>

#include <cstdlib>
#include <cstring>

#include "platform/host_cpu.h"

namespace {

[[maybe_unused]] const bool kForced = [] {
#if !defined(__arm__)
  const char* value = getenv("NEVO_TEST_NEON");
  if (value != nullptr && strcmp(value, "1") == 0) {
    platform::SetCpuOverrideForTesting(
        ANDROID_CPU_FAMILY_ARM, ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON, 1);
    return true;
  }
#endif
  return false;
}();

}  // namespace

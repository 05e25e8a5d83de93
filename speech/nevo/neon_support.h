// Whether the inference engine may run its NEON code on this processor.

#ifndef SPEECH_NEVO_NEON_SUPPORT_H_
#define SPEECH_NEVO_NEON_SUPPORT_H_

namespace nevo {

// True when the platform reports an ARM processor with both the ARMv7 and
// the NEON feature bits. Asked of the platform once per process (thread-safe);
// later calls return the stored answer, so every kernel choice of a process
// agrees with every other.
bool HasNeonSupport();

// The same decision from the platform's current answer, not stored: lets
// tests drive it through platform::SetCpuOverrideForTesting.
bool DetectNeonSupport();

}  // namespace nevo

// The NEON units hold NEON code only when built for 32-bit ARM; elsewhere
// their kernels do not exist and every caller takes the plain form.
#if defined(__arm__)
#define NEVO_NEON_KERNELS 1
#else
#define NEVO_NEON_KERNELS 0
#endif

#endif  // SPEECH_NEVO_NEON_SUPPORT_H_

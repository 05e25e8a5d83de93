// Which sanitizers a test program was built with, for the few tests whose
// subject a sanitizer takes over (signals, alternate stacks, what may load
// into an uninstrumented program): they skip themselves there, saying why.

#ifndef PLATFORM_TESTING_SANITIZERS_H_
#define PLATFORM_TESTING_SANITIZERS_H_

namespace platform {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace platform

#endif  // PLATFORM_TESTING_SANITIZERS_H_

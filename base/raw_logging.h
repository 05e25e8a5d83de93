// Allocation-free, lock-free logging for the lock, semaphore, clock and
// low-level allocator code, which must not allocate or block while reporting.
// A line "[file : line] RAW: message\n" goes to file descriptor 2 with one
// write; FATAL aborts after it. Nothing goes to the Android log.
//
//   RAW_LOG(ERROR, "futex wait failed with errno %d", errno);
//   RAW_CHECK(rc == 0, "Failed to read real-time clock.");

#ifndef BASE_RAW_LOGGING_H_
#define BASE_RAW_LOGGING_H_

#include <stdarg.h>

#include "base/log_severity.h"

namespace base {

// Size of the stack buffer of one raw line, terminating NUL included.
constexpr int kRawLogBufferSize = 3000;

void RawLog(LogSeverity severity, const char* file, int line,
            const char* format, ...) __attribute__((format(printf, 4, 5)));
void RawLogVA(LogSeverity severity, const char* file, int line,
              const char* format, va_list ap)
    __attribute__((format(printf, 4, 0)));

}  // namespace base

#define RAW_LOG(severity, ...) \
  ::base::RawLog(::base::severity, __FILE__, __LINE__, __VA_ARGS__)

#define RAW_CHECK(condition, message)                                    \
  do {                                                                   \
    if (__builtin_expect(!(condition), 0)) {                             \
      ::base::RawLog(::base::FATAL, __FILE__, __LINE__,                  \
                     "Check %s failed: %s", #condition, message);        \
    }                                                                    \
  } while (0)

#endif  // BASE_RAW_LOGGING_H_

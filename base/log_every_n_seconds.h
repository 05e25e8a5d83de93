// Rate-limited log statements.
//
//   LOG_EVERY_N_SEC(WARNING, 600) << "invalid UTF-8 replaced";
//
// writes at most once per 600 seconds per statement (the first time always).

#ifndef BASE_LOG_EVERY_N_SECONDS_H_
#define BASE_LOG_EVERY_N_SECONDS_H_

#include <atomic>
#include <cstdint>

#include "base/logging.h"

namespace base {

// One static object per rate-limited statement. Lock-free: two threads that
// pass at the same moment may both log.
class LogEveryNSeconds {
 public:
  constexpr LogEveryNSeconds() = default;
  LogEveryNSeconds(const LogEveryNSeconds&) = delete;
  LogEveryNSeconds& operator=(const LogEveryNSeconds&) = delete;

  // Whether the statement may write now; when it may, the next write is
  // allowed `seconds` later.
  bool ShouldLog(double seconds);

  // Calls of ShouldLog so far.
  int32_t calls() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> counter_{0};
  // Microseconds since the Unix epoch before which nothing is written.
  std::atomic<int64_t> next_log_time_micros_{0};
};

}  // namespace base

#define LOG_EVERY_N_SEC(severity, seconds)                                  \
  if (static ::base::LogEveryNSeconds nl_log_every_n_sec;                   \
      !nl_log_every_n_sec.ShouldLog(seconds)) {                             \
  } else                                                                    \
    LOG(severity)

#endif  // BASE_LOG_EVERY_N_SECONDS_H_

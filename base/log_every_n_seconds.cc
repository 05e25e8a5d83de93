/*
 * Decides whether a rate-limited statement may write, by comparing the current time with a stored
 * one.
 */
#include "base/log_every_n_seconds.h"

#include "base/clock.h"
#include "base/duration.h"

namespace base {

bool LogEveryNSeconds::ShouldLog(double seconds) {
  counter_.fetch_add(1, std::memory_order_relaxed);
  const Time now = TimeNow();
  const int64_t next = next_log_time_micros_.load(std::memory_order_relaxed);
  // The stored time starts at 0, so the first call passes; an equal time is still refused.
  if (next >= ToUnixMicros(now)) return false;
  next_log_time_micros_.exchange(ToUnixMicros(now + FromDoubleSeconds(seconds)),
                                 std::memory_order_relaxed);
  return true;
}

}  // namespace base

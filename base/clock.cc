/*
 * Reads the POSIX clocks and folds seconds and fraction into one nanosecond count, which TimeNow
 * wraps as a Time since the epoch.
 */
#include "base/clock.h"

#include <sys/time.h>
#include <time.h>

#include "base/raw_logging.h"

namespace base {

int64_t GetRealtimeClockNanos() {
  timespec ts;
  RAW_CHECK(clock_gettime(CLOCK_REALTIME, &ts) == 0,
            "Failed to read real-time clock.");
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t GetCurrentTimeNanos() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The cast comes before the multiplication, because a 32-bit time_t would overflow in the
  // product.
  return (static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec) * 1000;
}

Time TimeNow() {
  return Time::SinceEpoch(Nanoseconds(GetRealtimeClockNanos()));
}

int64_t CycleClockNow() {
  timespec ts;
  RAW_CHECK(clock_gettime(CLOCK_MONOTONIC, &ts) == 0,
            "Failed to read monotonic clock.");
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double CycleClockFrequency() { return 1e9; }

}  // namespace base

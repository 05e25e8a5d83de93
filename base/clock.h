// Clock readings.
//
// The wall-clock functions follow the real-time clock, steps included. The
// cycle clock is monotonic: it measures latencies, which a wall-clock step
// would make absurd. It counts nanoseconds, so its frequency is 1e9.

#ifndef BASE_CLOCK_H_
#define BASE_CLOCK_H_

#include <cstdint>

#include "base/duration.h"

namespace base {

// clock_gettime of the real-time clock in nanoseconds; a failure is fatal.
int64_t GetRealtimeClockNanos();

// gettimeofday in nanoseconds (microsecond resolution).
int64_t GetCurrentTimeNanos();

// The real-time clock as a Time.
Time TimeNow();

// The cycle clock: monotonic nanoseconds since an arbitrary origin.
int64_t CycleClockNow();
// Cycle-clock counts per second: 1e9.
double CycleClockFrequency();

}  // namespace base

#endif  // BASE_CLOCK_H_

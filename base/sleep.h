// Sleeping for a Duration.

#ifndef BASE_SLEEP_H_
#define BASE_SLEEP_H_

#include <time.h>

#include "base/duration.h"

namespace base {

// Sleeps for `d` (nothing when it is not positive) in chunks of at most
// INT32_MAX seconds; a sleep interrupted by a signal resumes with the time
// that remained.
void SleepFor(Duration d);

namespace sleep_internal {

// SleepFor over a given nanosleep, for tests.
using NanosleepFunction = int (*)(const timespec* request, timespec* remain);
void SleepFor(Duration d, NanosleepFunction nanosleep_function);

}  // namespace sleep_internal
}  // namespace base

#endif  // BASE_SLEEP_H_

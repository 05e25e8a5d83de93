/*
 * Feeds a duration to nanosleep in chunks whose seconds fit 32 bits.
 */
#include "base/sleep.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace base {
namespace sleep_internal {

void SleepFor(Duration d, NanosleepFunction nanosleep_function) {
  const Duration max_chunk = Seconds(std::numeric_limits<int32_t>::max());
  while (d > ZeroDuration()) {
    const Duration chunk = std::min(d, max_chunk);
    timespec request = ToTimespec(chunk);
    // The remainder overwrites request, so a retry after EINTR sleeps only what was left; any
    // other error ends the chunk.
    while (nanosleep_function(&request, &request) != 0 && errno == EINTR) {
    }
    d -= chunk;
  }
}

}  // namespace sleep_internal

void SleepFor(Duration d) { sleep_internal::SleepFor(d, &nanosleep); }

}  // namespace base

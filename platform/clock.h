// Time of day and sleeping, as the daemons use them.
//
// On Android these are gettimeofday(2) and usleep(3). In every other build,
// when the environment variable NATIVE_CLOCK_SOCKET names a Unix socket, both
// are answered by the simulated clock listening there (device_wire.h), so a
// test can run a daemon's timed loop without waiting in real time. While that
// clock cannot be reached, the real clock answers.

#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <stdint.h>

#if defined(__ANDROID__)
#include <sys/time.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(__ANDROID__)

inline int64_t NowMicros() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}
inline void SleepMicros(int64_t micros) {
  if (micros > 0) usleep(static_cast<useconds_t>(micros));
}

#else

// Microseconds since the epoch.
int64_t NowMicros();
// Sleeps `micros` microseconds; nothing for zero or less.
void SleepMicros(int64_t micros);

#endif

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_

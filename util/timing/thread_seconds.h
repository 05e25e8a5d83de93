// The calling thread's processor time in seconds, for benchmarks that report
// it beside wall time: the machines that run them share their processors, so
// wall time says little.

#ifndef UTIL_TIMING_THREAD_SECONDS_H_
#define UTIL_TIMING_THREAD_SECONDS_H_

#include <time.h>

inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

#endif  // UTIL_TIMING_THREAD_SECONDS_H_

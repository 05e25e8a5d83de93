// What a loaded model costs in memory, for benchmarks that load one: the heap
// it holds, and the file pages the process has resident. Mapped parts count
// as file pages only once touched, so take the second figure after reading
// every state and arc; the delta between two calls is the load's share.

#ifndef BENCH_MEMORY_COUNTERS_H_
#define BENCH_MEMORY_COUNTERS_H_

#include <malloc.h>
#include <unistd.h>

#include <fstream>

// Bytes in use on the heap, in KiB (large mapped blocks included).
inline long HeapKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Resident pages backed by files, in KiB.
inline long FilePagesKb() {
  long pages = 0, resident = 0, shared = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident >> shared;
  return shared * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif  // BENCH_MEMORY_COUNTERS_H_

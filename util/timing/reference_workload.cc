#include "util/timing/reference_workload.h"

#include <algorithm>
#include <cstdio>

#include "util/timing/thread_seconds.h"

namespace timing {

// The fastest of 900 runs on the development machine (8 cores, host build,
// -O2, clang); the machine was never idle, so this is the quietest reading
// available and scaled figures are, if anything, slightly high.
const double kQuietReferenceSeconds = 2.14e-3;

namespace {

// The workload mixes what a decoder does per tap: dependent loads over a
// table that fits in the second-level cache, branches that depend on the
// data, and integer multiplies. The table is built once per thread and reused,
// so only the loop is timed.
constexpr uint32_t kTableSize = 1 << 15;  // 32 Ki entries of 4 bytes: 128 KiB
constexpr int kSteps = 400000;

const std::vector<uint32_t>& Table() {
  thread_local const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> made(kTableSize);
    uint32_t state = 2463534242u;
    for (uint32_t& entry : made) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      entry = state;
    }
    return made;
  }();
  return table;
}

}  // namespace

double RunReferenceWorkload(uint64_t* checksum) {
  const std::vector<uint32_t>& table = Table();
  const double start = ThreadSeconds();
  uint32_t index = 0;
  uint64_t sum = 0;
  for (int step = 0; step < kSteps; ++step) {
    const uint32_t entry = table[index];
    if (entry & 1) {
      sum += entry * 2654435761u;
    } else {
      sum ^= sum >> 7;
    }
    index = (entry + static_cast<uint32_t>(sum)) & (kTableSize - 1);
  }
  const double seconds = ThreadSeconds() - start;
  // Keeps the loop: its result leaves through a volatile store.
  volatile uint64_t sink = sum;
  if (checksum != nullptr) *checksum = sink;
  return seconds;
}

void ReferenceWorkload::Measure(int times) {
  for (int i = 0; i < times; ++i) seconds_.push_back(RunReferenceWorkload());
}

double ReferenceWorkload::MedianSeconds() const {
  if (seconds_.empty()) return 0;
  std::vector<double> sorted = seconds_;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return sorted[sorted.size() / 2];
}

double ReferenceWorkload::Scale() const {
  const double median = MedianSeconds();
  return median > 0 ? kQuietReferenceSeconds / median : 1.0;
}

std::string ReferenceWorkload::Describe() const {
  char line[160];
  std::snprintf(line, sizeof(line),
                "reference workload %.3f ms (median of %zu; quiet %.3f ms): scale %.3f",
                MedianSeconds() * 1e3, seconds_.size(), kQuietReferenceSeconds * 1e3, Scale());
  return line;
}

}  // namespace timing

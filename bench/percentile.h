// Percentiles of per-call times for benchmarks that report a distribution
// rather than Google Benchmark's mean.

#ifndef BENCH_PERCENTILE_H_
#define BENCH_PERCENTILE_H_

#include <algorithm>
#include <cstddef>
#include <vector>

// The value at `share` (0 to 1) of `values` in ascending order, the nearest
// rank at or below share * (n - 1); 0 when there are none.
inline double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = share * static_cast<double>(values.size() - 1);
  return values[std::min(values.size() - 1, static_cast<size_t>(rank))];
}

#endif  // BENCH_PERCENTILE_H_

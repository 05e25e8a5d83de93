// The reference workload (util/timing/reference_workload.h) as a benchmark
// of its own, so that a benchmark program that includes this prints its time
// beside the other rows of the same run: a row's processor time times
// `scale` stands for a quiet development machine.

#ifndef BENCH_REFERENCE_WORKLOAD_BENCHMARK_H_
#define BENCH_REFERENCE_WORKLOAD_BENCHMARK_H_

#include "benchmark/benchmark.h"
#include "util/timing/reference_workload.h"

inline void BM_ReferenceWorkload(benchmark::State& state) {
  timing::ReferenceWorkload reference;
  for (auto _ : state) reference.Measure(1);
  state.counters["reference_ms"] = reference.MedianSeconds() * 1e3;
  state.counters["quiet_ms"] = timing::kQuietReferenceSeconds * 1e3;
  state.counters["scale"] = reference.Scale();
}
BENCHMARK(BM_ReferenceWorkload);

#endif  // BENCH_REFERENCE_WORKLOAD_BENCHMARK_H_

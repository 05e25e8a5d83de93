// A fixed processor-bound workload timed beside a measurement, so that
// processor times taken on a loaded machine can be compared across runs.
//
// A thread's processor time still grows under load: other processes evict
// its caches, share its core's pipelines (SMT) and change the clock. The
// reference workload suffers the same, so its time in the same run says how
// much slower than quiet the run was:
//
//   scaled figure = figure * quiet reference seconds / measured reference seconds
//
// `kQuietReferenceSeconds` is the workload's time on an idle core of the
// development machine (the fastest of many runs); on another machine the
// scaled figure is that machine's figure as if it ran at the development
// machine's quiet speed relative to its own.

#ifndef UTIL_TIMING_REFERENCE_WORKLOAD_H_
#define UTIL_TIMING_REFERENCE_WORKLOAD_H_

#include <cstdint>
#include <string>
#include <vector>

namespace timing {

// Processor seconds of one run of the workload on an idle core of the
// development machine.
extern const double kQuietReferenceSeconds;

// Runs the workload once on the calling thread; returns its processor time
// in seconds. `checksum` (optional) receives the workload's result, the same
// on every run and every processor.
double RunReferenceWorkload(uint64_t* checksum = nullptr);

// Samples of the workload taken through a run; not thread-safe.
class ReferenceWorkload {
 public:
  // Runs the workload `times` more times and keeps their times.
  void Measure(int times);

  bool empty() const { return seconds_.empty(); }
  // The median of the samples, in seconds; 0 without samples.
  double MedianSeconds() const;
  // What a processor time of this run is multiplied by to stand for a quiet
  // machine: kQuietReferenceSeconds / MedianSeconds() (1 without samples).
  double Scale() const;
  // One line: "reference workload 2.31 ms (median of 12; quiet 1.80 ms):
  // scale 0.78".
  std::string Describe() const;

 private:
  std::vector<double> seconds_;
};

}  // namespace timing

#endif  // UTIL_TIMING_REFERENCE_WORKLOAD_H_

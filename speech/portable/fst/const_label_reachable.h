// ConstLabelReachableData: read-only, memory-mappable label-reachability
// data, one variable-size record of intervals per state.
//
// File layout (little-endian):
//   bool reach_input, int32 final_label, int32 region size in bytes,
//   int32 number of states, bool aligned, [align to 16 when aligned],
//   the region: per state, int32 n, int32 count, then n intervals of two
//   int32 (begin, end), each covering the labels begin to end - 1.

#ifndef SPEECH_PORTABLE_FST_CONST_LABEL_REACHABLE_H_
#define SPEECH_PORTABLE_FST_CONST_LABEL_REACHABLE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include <fst/fst.h>
#include <fst/interval-set.h>
#include <fst/mapped-file.h>

#include "speech/portable/fst/read_only_label_reachable.h"

namespace speech {

class ConstLabelReachableData
    : public RegionLabelReachableData {
 public:
  // Empty data, which only OpenFst's label reachability creates, to compute
  // intervals into: these data cannot hold them, so this is the fatal FST
  // error "MutableIntervalSets not implemented" (raised here because
  // OpenFst's computation would otherwise first write into the read-only
  // interval views).
  explicit ConstLabelReachableData(bool reach_input,
                                   bool keep_relabel_data = true);

  // The interval set of `state`, a view into the region. A state the data
  // does not cover (only a mismatched file gives one) is a fatal FST error.
  LabelIntervalSet GetIntervalSet(int state) const;

  // Whether `label` is reachable from `state`.
  bool Member(int state, Label label) const {
    return GetIntervalSet(state).Member(label);
  }

  // Number of states the data covers.
  int NumIntervalSets() const { return static_cast<int>(records_.size()); }

  // Null (logged) when the stream does not hold well-formed data.
  static ConstLabelReachableData* Read(std::istream& strm,
                                       const fst::FstReadOptions& opts);
  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

 private:
  ConstLabelReachableData() = default;

  const int32_t* data_ = nullptr;
  // Start of each state's record.
  std::vector<const int32_t*> records_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_CONST_LABEL_REACHABLE_H_

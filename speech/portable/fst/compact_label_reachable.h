// CompactLabelReachableData: read-only, memory-mappable label-reachability
// data with one 8-byte cell (a, b) of two int32 per state.
//
//   b >= 0: the state's set is the single interval (a, b), count b - a
//           ((a, a) is the empty set).
//   b <  0: the set has n = a & 0xFF intervals, stored as the n cells that
//           start b cells before the state's own (b is a negative offset);
//           its count is a >> 8 (unsigned).
//
// File layout (little-endian): bool reach_input, int32 final_label, int32
// region size in bytes, int32 number of states, bool aligned, [align to 16
// when aligned], the cells.

#ifndef SPEECH_PORTABLE_FST_COMPACT_LABEL_REACHABLE_H_
#define SPEECH_PORTABLE_FST_COMPACT_LABEL_REACHABLE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include <fst/fst.h>
#include <fst/interval-set.h>
#include <fst/mapped-file.h>

#include "speech/portable/fst/read_only_label_reachable.h"

namespace speech {

class CompactLabelReachableData
    : public RegionLabelReachableData {
 public:
  // Empty data, which only OpenFst's label reachability creates, to compute
  // intervals into: these data cannot hold them, so this is the fatal FST
  // error "MutableIntervalSets not implemented" (raised here because
  // OpenFst's computation would otherwise first write into the read-only
  // interval views).
  explicit CompactLabelReachableData(bool reach_input,
                                     bool keep_relabel_data = true);

  // The interval set of `state`, a view into the cells. A state the data
  // does not cover (only a mismatched file gives one) is a fatal FST error.
  LabelIntervalSet GetIntervalSet(int state) const;

  // Whether `label` is reachable from `state`.
  bool Member(int state, Label label) const {
    return GetIntervalSet(state).Member(label);
  }

  int NumIntervalSets() const { return num_states_; }

  // Null (logged) when the stream does not hold well-formed data: every
  // state's cells must lie inside the region.
  static CompactLabelReachableData* Read(std::istream& strm,
                                         const fst::FstReadOptions& opts);
  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

 private:
  CompactLabelReachableData() = default;

  int32_t num_states_ = 0;
  const Interval* cells_ = nullptr;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_LABEL_REACHABLE_H_

/*
 * Answers which labels a state reaches by viewing 8-byte cells in place, without copying
 * intervals. Read has the base class load the header and region, points cells_ into it and walks
 * the states once, so that GetIntervalSet need only check the state number. Both decode a cell
 * through the same rule, in CellRange. The views point into the region and must not outlive it.
 */
#include "speech/portable/fst/compact_label_reachable.h"

#include <fst/util.h>

#include "base/logging.h"

namespace speech {
namespace {

using Interval = CompactLabelReachableData::Interval;

// First cell and number of cells of a state's intervals.
void CellRange(const Interval& cell, int64_t state, int64_t* first,
               int32_t* n) {
  // The sign of end picks the form. At state 10, the cell (1283, -3) stands for 1283 & 0xFF = 3
  // intervals in cells 7, 8 and 9.
  if (cell.end >= 0) {
    *first = state;
    *n = 1;
  } else {
    *first = state + cell.end;
    *n = static_cast<int32_t>(static_cast<uint32_t>(cell.begin) & 0xFF);
  }
}

}  // namespace

CompactLabelReachableData::CompactLabelReachableData(bool reach_input, bool)
    : RegionLabelReachableData(reach_input, fst::kNoLabel) {
  FSTERROR() << "MutableIntervalSets not implemented";
}

CompactLabelReachableData::LabelIntervalSet
CompactLabelReachableData::GetIntervalSet(int state) const {
  if (state < 0 || state >= num_states_) {
    FSTERROR() << "CompactLabelReachableData: state " << state
               << " past the data";
    return LabelIntervalSet();
  }
  const Interval& cell = cells_[state];
  if (cell.end >= 0) {
    // (a, a) is the empty set.
    if (cell.begin == cell.end) return LabelIntervalSet();
    // The interval is the state's own cell: (4, 7) holds labels 4, 5 and 6, count 3.
    return LabelIntervalSet(&cell, 1, cell.end - cell.begin);
  }
  int64_t first;
  int32_t n;
  CellRange(cell, state, &first, &n);
  // The shift is unsigned because a count of 2^23 or more sets the sign bit of begin, and a signed
  // shift would turn it negative. For begin 1283 the count is 1283 >> 8 = 5.
  return LabelIntervalSet(
      cells_ + first, n,
      static_cast<int32_t>(static_cast<uint32_t>(cell.begin) >> 8));
}

CompactLabelReachableData* CompactLabelReachableData::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::unique_ptr<CompactLabelReachableData> data(
      new CompactLabelReachableData);
  if (!data->ReadHeaderAndRegion(strm, opts, "CompactLabelReachableData",
                                 &data->num_states_)) {
    return nullptr;
  }
  auto read_failed = [&]() -> CompactLabelReachableData* {
    LOG(ERROR) << "CompactLabelReachableData::Read: Read failed: "
               << opts.source;
    return nullptr;
  };
  if (data->region_size_ % 8 != 0) return read_failed();
  data->cells_ = static_cast<const Interval*>(data->region_->data());
  const int64_t num_cells = data->region_size_ / 8;
  // Every cell a set is read from must be an interval: a lookup takes its
  // size as end - begin, which a wild begin would overflow.
  auto interval = [](const Interval& cell) {
    return 0 <= cell.begin && cell.begin <= cell.end;
  };
  for (int64_t s = 0; s < data->num_states_; ++s) {
    int64_t first;
    int32_t n;
    CellRange(data->cells_[s], s, &first, &n);
    if (first < 0 || first + n > num_cells) return read_failed();
    if (data->cells_[s].end >= 0 && !interval(data->cells_[s])) return read_failed();
    // A cell with a negative end is not an interval itself, so the cells it refers to are tested
    // instead.
    for (int64_t c = first; data->cells_[s].end < 0 && c < first + n; ++c) {
      if (!interval(data->cells_[c])) return read_failed();
    }
  }
  return data.release();
}

bool CompactLabelReachableData::Write(std::ostream& strm,
                                      const fst::FstWriteOptions& opts) const {
  return WriteHeaderAndRegion(
      strm, opts, num_states_,
      "CompactLabelReachableData::Write write failed: ");
}

}  // namespace speech

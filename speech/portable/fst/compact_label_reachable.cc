#include "speech/portable/fst/compact_label_reachable.h"

#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/region_reader.h"

namespace speech {
namespace {

using Interval = CompactLabelReachableData::Interval;

// First cell and number of cells of a state's intervals.
void CellRange(const Interval& cell, int64_t state, int64_t* first,
               int32_t* n) {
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
    : ReadOnlyLabelReachableData(reach_input, fst::kNoLabel) {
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
    return LabelIntervalSet(&cell, 1, cell.end - cell.begin);
  }
  int64_t first;
  int32_t n;
  CellRange(cell, state, &first, &n);
  return LabelIntervalSet(
      cells_ + first, n,
      static_cast<int32_t>(static_cast<uint32_t>(cell.begin) >> 8));
}

CompactLabelReachableData* CompactLabelReachableData::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::unique_ptr<CompactLabelReachableData> data(
      new CompactLabelReachableData);
  auto read_failed = [&]() -> CompactLabelReachableData* {
    LOG(ERROR) << "CompactLabelReachableData::Read: Read failed: "
               << opts.source;
    return nullptr;
  };
  bool aligned = false;
  if (!nlp_fst::ReadFlag(strm, &data->reach_input_) ||
      !fst::ReadType(strm, &data->final_label_) ||
      !fst::ReadType(strm, &data->region_size_) ||
      !fst::ReadType(strm, &data->num_states_) ||
      !nlp_fst::ReadFlag(strm, &aligned)) {
    return read_failed();
  }
  if (aligned && !fst::AlignInput(strm)) {
    LOG(ERROR) << "CompactLabelReachableData::Read: Alignment failed: "
               << opts.source;
    return nullptr;
  }
  if (data->region_size_ < 0 || data->region_size_ % 8 != 0 ||
      data->num_states_ < 0 || data->num_states_ > data->region_size_ / 8) {
    return read_failed();
  }
  std::unique_ptr<fst::MappedFile> region = nlp_fst::ReadRegion(
      strm, opts.mode == fst::FstReadOptions::MAP, opts.source,
      static_cast<uint64_t>(data->region_size_));
  if (!region) return read_failed();
  data->cells_ = static_cast<const Interval*>(region->data());
  data->region_ = std::move(region);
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
    for (int64_t c = first; data->cells_[s].end < 0 && c < first + n; ++c) {
      if (!interval(data->cells_[c])) return read_failed();
    }
  }
  return data.release();
}

bool CompactLabelReachableData::Write(std::ostream& strm,
                                      const fst::FstWriteOptions& opts) const {
  fst::WriteType(strm, reach_input_);
  fst::WriteType(strm, final_label_);
  fst::WriteType(strm, region_size_);
  fst::WriteType(strm, num_states_);
  fst::WriteType(strm, opts.align);
  if (opts.align && !fst::AlignOutput(strm)) {
    LOG(ERROR) << "Could not align file before writing Intervals";
    return false;
  }
  if (region_size_ > 0) {
    strm.write(static_cast<const char*>(region_->data()), region_size_);
  }
  if (!strm) {
    LOG(ERROR) << "CompactLabelReachableData::Write write failed: "
               << opts.source;
    return false;
  }
  return true;
}

}  // namespace speech

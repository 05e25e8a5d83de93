#include "speech/portable/fst/const_label_reachable.h"

#include <string>

#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/region_reader.h"

namespace speech {

ConstLabelReachableData::ConstLabelReachableData(bool reach_input, bool)
    : ReadOnlyLabelReachableData(reach_input, fst::kNoLabel) {
  FSTERROR() << "MutableIntervalSets not implemented";
}

ConstLabelReachableData::LabelIntervalSet
ConstLabelReachableData::GetIntervalSet(int state) const {
  if (state < 0 || static_cast<size_t>(state) >= records_.size()) {
    FSTERROR() << "ConstLabelReachableData: state " << state
               << " past the data";
    return LabelIntervalSet();
  }
  const int32_t* record = records_[state];
  return LabelIntervalSet(reinterpret_cast<const Interval*>(record + 2),
                          record[0], record[1]);
}

ConstLabelReachableData* ConstLabelReachableData::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::unique_ptr<ConstLabelReachableData> data(new ConstLabelReachableData);
  auto read_failed = [&]() -> ConstLabelReachableData* {
    LOG(ERROR) << "ConstLabelReachableData::Read: Read failed: "
               << opts.source;
    return nullptr;
  };
  int32_t num_states = 0;
  bool aligned = false;
  if (!nlp_fst::ReadFlag(strm, &data->reach_input_) ||
      !fst::ReadType(strm, &data->final_label_) ||
      !fst::ReadType(strm, &data->region_size_) ||
      !fst::ReadType(strm, &num_states) || !nlp_fst::ReadFlag(strm, &aligned)) {
    return read_failed();
  }
  if (aligned && !fst::AlignInput(strm)) {
    LOG(ERROR) << "ConstLabelReachableData::Read: Alignment failed: "
               << opts.source;
    return nullptr;
  }
  if (data->region_size_ < 0 || num_states < 0 ||
      num_states > data->region_size_ / 8) {
    return read_failed();
  }
  std::unique_ptr<fst::MappedFile> region = nlp_fst::ReadRegion(
      strm, opts.mode == fst::FstReadOptions::MAP, opts.source,
      static_cast<uint64_t>(data->region_size_));
  if (!region) return read_failed();
  data->data_ = static_cast<const int32_t*>(region->data());
  data->region_ = std::move(region);
  // Every record, with its intervals, must lie inside the region.
  const int64_t words = data->region_size_ / 4;
  int64_t pos = 0;
  data->records_.reserve(num_states);
  for (int32_t s = 0; s < num_states; ++s) {
    if (words - pos < 2) return read_failed();
    const int32_t n = data->data_[pos];
    if (n < 0 || (words - pos - 2) / 2 < n) return read_failed();
    data->records_.push_back(data->data_ + pos);
    pos += 2 + 2 * int64_t{n};
  }
  return data.release();
}

bool ConstLabelReachableData::Write(std::ostream& strm,
                                    const fst::FstWriteOptions& opts) const {
  fst::WriteType(strm, reach_input_);
  fst::WriteType(strm, final_label_);
  fst::WriteType(strm, region_size_);
  fst::WriteType(strm, static_cast<int32_t>(records_.size()));
  fst::WriteType(strm, opts.align);
  if (opts.align && !fst::AlignOutput(strm)) {
    LOG(ERROR) << "Could not align file before writing Intervals";
    return false;
  }
  if (region_size_ > 0) {
    strm.write(static_cast<const char*>(region_->data()), region_size_);
  }
  if (!strm) {
    LOG(ERROR) << "ConstFst Write write failed: " << opts.source;
    return false;
  }
  return true;
}

}  // namespace speech

/*
 * Serves each state's label intervals as a view into a region of variable-size records. A record's
 * length is known only from its own first word, so Read walks them in order once and keeps each
 * start in records_, which lets GetIntervalSet go directly to any state. The records and the views
 * point into the loaded region and depend on it staying in place.
 */
#include "speech/portable/fst/const_label_reachable.h"

#include <string>

#include <fst/util.h>

#include "base/logging.h"

namespace speech {

ConstLabelReachableData::ConstLabelReachableData(bool reach_input, bool)
    : RegionLabelReachableData(reach_input, fst::kNoLabel) {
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
  // The intervals follow the two leading words, n and the label count; the count is passed on as
  // stored, not summed here.
  return LabelIntervalSet(reinterpret_cast<const Interval*>(record + 2),
                          record[0], record[1]);
}

ConstLabelReachableData* ConstLabelReachableData::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::unique_ptr<ConstLabelReachableData> data(new ConstLabelReachableData);
  int32_t num_states = 0;
  if (!data->ReadHeaderAndRegion(strm, opts, "ConstLabelReachableData",
                                 &num_states)) {
    return nullptr;
  }
  auto read_failed = [&]() -> ConstLabelReachableData* {
    LOG(ERROR) << "ConstLabelReachableData::Read: Read failed: "
               << opts.source;
    return nullptr;
  };
  data->data_ = static_cast<const int32_t*>(data->region_->data());
  // Every record, with its intervals, must lie inside the region.
  const int64_t words = data->region_size_ / 4;
  int64_t pos = 0;
  data->records_.reserve(num_states);
  for (int32_t s = 0; s < num_states; ++s) {
    if (words - pos < 2) return read_failed();
    const int32_t n = data->data_[pos];
    // Dividing the space left avoids doubling an n that may be huge. With 10 words and pos 0, n =
    // 4 just fits, since (10 - 0 - 2) / 2 = 4; pos then becomes 10, and another state would fail
    // the test for two header words.
    if (n < 0 || (words - pos - 2) / 2 < n) return read_failed();
    data->records_.push_back(data->data_ + pos);
    pos += 2 + 2 * int64_t{n};
  }
  return data.release();
}

bool ConstLabelReachableData::Write(std::ostream& strm,
                                    const fst::FstWriteOptions& opts) const {
  return WriteHeaderAndRegion(strm, opts, static_cast<int32_t>(records_.size()),
                              "ConstFst Write write failed: ");
}

}  // namespace speech

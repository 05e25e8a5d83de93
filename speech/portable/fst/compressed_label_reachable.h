// CompressedLabelReachableData: read-only label-reachability data in two
// ShrunkArray-coded arrays, decoded into a scratch interval set on each
// lookup.
//
// The states array holds x = value 2s and y = value 2s + 1 per state s:
//   y != 0: the set is the single interval (x, x + y);
//   y == 0: value x of the intervals array is n, and the set's intervals are
//           the pairs (value x + 2j + 1, value x + 2j + 2), j < n.
//
// File layout (little-endian): bool reach_input, int32 final_label, two
// int32 kept as they are, bool intervals absent, the states
// (ShrunkDataAndReader), the intervals (ShrunkDataAndReader) unless absent.
//
// Lookups share one scratch set: they must not run concurrently on one
// object, and a returned set is valid until the next lookup.

#ifndef SPEECH_PORTABLE_FST_COMPRESSED_LABEL_REACHABLE_H_
#define SPEECH_PORTABLE_FST_COMPRESSED_LABEL_REACHABLE_H_

#include <algorithm>
#include <cstdint>
#include <istream>
#include <iterator>
#include <map>
#include <ostream>

#include <fst/fst.h>
#include <fst/interval-set.h>

#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "speech/portable/fst/compact/region_reader.h"
#include "speech/portable/fst/read_only_label_reachable.h"

namespace speech {

template <class Data = nlp_fst::ShrunkDataAndReader>
class CompressedLabelReachableData
    : public ReadOnlyLabelReachableData<fst::IntervalSet<int32_t>> {
 public:
  // Most intervals one set may decode to; more is a corrupt file.
  static constexpr uint64_t kMaxIntervals = uint64_t{1} << 24;

  // Empty data, as OpenFst's label reachability creates it before it would
  // compute intervals (which these data cannot hold).
  explicit CompressedLabelReachableData(bool reach_input,
                                        bool /*keep_relabel_data*/ = true)
      : ReadOnlyLabelReachableData(reach_input, fst::kNoLabel) {}

  // The normalised interval set of `state` (sorted, overlapping and adjacent
  // intervals merged), in the scratch set. A state or interval position the
  // data does not cover (only a corrupt or mismatched file gives one) is a
  // fatal FST error.
  const LabelIntervalSet& GetIntervalSet(int state) const;

  // Number of leading states the arrays can answer for (at least the number
  // written; the states array may cover more, and those that decode to a
  // set the data do not hold end the count).
  int NumIntervalSets() const { return num_sets_; }

  bool HasIntervals() const { return has_intervals_; }

  // Null (logged) when the stream does not hold well-formed data.
  static CompressedLabelReachableData* Read(std::istream& strm,
                                            const fst::FstReadOptions& opts);
  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

 private:
  CompressedLabelReachableData() = default;
  const LabelIntervalSet& Bad(int state) const;
  // Largest label a set may hold: OpenFst's interval sets count labels in
  // the label type, so an interval must be a non-negative label range.
  static constexpr uint64_t kMaxLabel = INT32_MAX;
  static bool Ordered(uint64_t begin, uint64_t end) {
    return begin <= end && end <= kMaxLabel;
  }
  // Whether the set of `state` (below states_.Capacity() / 2) lies in the
  // data; its interval count goes to *count.
  bool Decodable(uint64_t state, uint64_t* count) const;
  // Pair numbers (position >> 1) of the intervals array already found to
  // hold label ranges, as disjoint [first, last) runs, one map per parity of
  // the position: sets may share or overlap their interval lists, and each
  // pair is read once per load however many sets hold it.
  using CheckedRuns = std::map<uint64_t, uint64_t>;
  // Whether every interval of a decodable set runs forwards within the
  // labels: a reversed or wrapping one would make the normalised set's
  // count overflow. Checked at load, not per lookup.
  bool IntervalsOrdered(uint64_t state, CheckedRuns checked[2]) const;
  int32_t CountDecodableSets() const;

  int32_t extra_[2] = {0, 0};
  Data states_;
  Data intervals_;
  bool has_intervals_ = false;
  int32_t num_sets_ = 0;
  mutable LabelIntervalSet scratch_;
};

// ---------------------------------------------------------------------------

template <class D>
const typename CompressedLabelReachableData<D>::LabelIntervalSet&
CompressedLabelReachableData<D>::Bad(int state) const {
  FSTERROR() << "CompressedLabelReachableData: state " << state
             << " past the data";
  scratch_.Clear();
  return scratch_;
}

template <class D>
const typename CompressedLabelReachableData<D>::LabelIntervalSet&
CompressedLabelReachableData<D>::GetIntervalSet(int state) const {
  if (state < 0 || state >= num_sets_) return Bad(state);
  const uint64_t x = states_.Get(2 * static_cast<uint64_t>(state));
  const uint64_t y = states_.Get(2 * static_cast<uint64_t>(state) + 1);
  std::vector<Interval>& intervals = *scratch_.MutableIntervals();
  if (y != 0) {
    intervals.assign(1, Interval(static_cast<Label>(x),
                                 static_cast<Label>(x + y)));
  } else {
    uint64_t n = 0;
    if (!Decodable(static_cast<uint64_t>(state), &n)) return Bad(state);
    // Where every position reads the same value the list is one interval
    // repeated (up to kMaxIntervals times), which normalises to that one.
    if (intervals_.Capacity() == ::ShrunkArray::kAnyCount) {
      n = std::min<uint64_t>(n, 1);
    }
    intervals.resize(static_cast<size_t>(n));
    for (uint64_t j = 0; j < n; ++j) {
      intervals[j] = Interval(static_cast<Label>(intervals_.Get(x + 2 * j + 1)),
                              static_cast<Label>(intervals_.Get(x + 2 * j + 2)));
    }
  }
  scratch_.Normalize();
  return scratch_;
}

template <class D>
bool CompressedLabelReachableData<D>::Decodable(uint64_t state,
                                                uint64_t* count) const {
  *count = 1;
  const uint64_t x = states_.Get(2 * state);
  const uint64_t y = states_.Get(2 * state + 1);
  // A sum that wraps comes out below x: not ordered.
  if (y != 0) return Ordered(x, x + y);
  const uint64_t capacity = intervals_.Capacity();
  if (!has_intervals_ || x >= capacity) return false;
  *count = intervals_.Get(x);
  return *count <= kMaxIntervals && (capacity - x - 1) / 2 >= *count;
}

template <class D>
bool CompressedLabelReachableData<D>::IntervalsOrdered(
    uint64_t state, CheckedRuns checked[2]) const {
  const uint64_t x = states_.Get(2 * state);
  if (states_.Get(2 * state + 1) != 0) return true;  // checked by Decodable
  const uint64_t n = intervals_.Get(x);
  if (n == 0) return true;
  if (intervals_.Capacity() == ::ShrunkArray::kAnyCount) {
    // Every position reads the same value, so every interval is the same.
    return Ordered(intervals_.Get(x + 1), intervals_.Get(x + 2));
  }
  // Decodable bounded x + 2n + 1 by the capacity: nothing below wraps.
  CheckedRuns& runs = checked[(x + 1) & 1];
  const uint64_t begin = (x + 1) >> 1;
  const uint64_t end = begin + n;
  uint64_t first = begin;
  auto next = runs.upper_bound(begin);
  if (next != runs.begin() && std::prev(next)->second >= begin) {
    --next;
    first = next->first;
  }
  uint64_t pair = begin;
  bool ordered = true;
  while (ordered) {
    // Runs already checked that start within what is checked now join it.
    while (next != runs.end() && next->first <= pair) {
      pair = std::max(pair, next->second);
      next = runs.erase(next);
    }
    if (pair >= end) break;
    const uint64_t stop = next == runs.end() ? end : std::min(end, next->first);
    for (; pair < stop; ++pair) {
      const uint64_t position = 2 * pair + ((x + 1) & 1);
      if (!Ordered(intervals_.Get(position), intervals_.Get(position + 1))) {
        ordered = false;
        break;
      }
    }
  }
  if (pair > first) runs[first] = pair;
  return ordered;
}

// The states array stores no count and may cover more states than were
// written; a lookup must never meet a set the data cannot decode (or whose
// intervals are not label ranges), so the covered states end at the first
// such set, and a lookahead FST with more states than that is refused. An array whose every index
// reads the same value answers alike for every state.
template <class D>
int32_t CompressedLabelReachableData<D>::CountDecodableSets() const {
  if (states_.empty()) return 0;
  uint64_t count = 0;
  CheckedRuns checked[2];
  const uint64_t covered = states_.Capacity() / 2;
  if (states_.Capacity() == ::ShrunkArray::kAnyCount) {
    return Decodable(0, &count) && IntervalsOrdered(0, checked) ? INT32_MAX : 0;
  }
  const uint64_t limit = std::min<uint64_t>(covered, INT32_MAX);
  uint64_t s = 0;
  while (s < limit && Decodable(s, &count) && IntervalsOrdered(s, checked)) ++s;
  return static_cast<int32_t>(s);
}

template <class D>
CompressedLabelReachableData<D>* CompressedLabelReachableData<D>::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::unique_ptr<CompressedLabelReachableData> data(
      new CompressedLabelReachableData);
  bool absent = true;
  if (!nlp_fst::ReadFlag(strm, &data->reach_input_) ||
      !fst::ReadType(strm, &data->final_label_) ||
      !fst::ReadType(strm, &data->extra_[0]) ||
      !fst::ReadType(strm, &data->extra_[1]) ||
      !nlp_fst::ReadFlag(strm, &absent)) {
    LOG(ERROR) << "CompressedLabelReachableData::Read: Read failed: "
               << opts.source;
    return nullptr;
  }
  const bool map = opts.mode == fst::FstReadOptions::MAP;
  // The arrays align by themselves, whatever the enclosing FST does.
  if (!data->states_.Read(strm, map, opts, false)) {
    LOG(ERROR) << "CompressedLabelReachableData::Read: Failed to read states: "
               << opts.source;
    return nullptr;
  }
  data->has_intervals_ = !absent;
  if (!absent && !data->intervals_.Read(strm, map, opts, false)) {
    LOG(ERROR)
        << "CompressedLabelReachableData::Read: Failed to read intervals: "
        << opts.source;
    return nullptr;
  }
  data->num_sets_ = data->CountDecodableSets();
  return data.release();
}

template <class D>
bool CompressedLabelReachableData<D>::Write(
    std::ostream& strm, const fst::FstWriteOptions&) const {
  fst::WriteType(strm, reach_input_);
  fst::WriteType(strm, final_label_);
  fst::WriteType(strm, extra_[0]);
  fst::WriteType(strm, extra_[1]);
  fst::WriteType(strm, !has_intervals_);
  if (!states_.Write(strm) || (has_intervals_ && !intervals_.Write(strm))) {
    return false;
  }
  if (!strm) {
    LOG(ERROR) << "CompressedLabelReachableData::Write: Write failed.";
    return false;
  }
  return true;
}

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPRESSED_LABEL_REACHABLE_H_

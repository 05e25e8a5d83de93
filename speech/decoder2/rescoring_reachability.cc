/*
 * Builds a history's label set on first request and hands out the cached record, whose mark, once
 * set, carries it through one sweep.
 */
#include "speech/decoder2/rescoring_reachability.h"

#include <algorithm>

#include "base/logging.h"

namespace speech_decoder {

RescoringReachability::RescoringReachability(
    std::vector<Interval> intervals, std::vector<int32_t> labels,
    const RescoringIntervalSourceInterface* source)
    : intervals_(std::move(intervals)),
      labels_(std::move(labels)),
      source_(CHECK_NOTNULL(source)) {
  // Reads the members because the parameters have been moved from. Empty intervals pass, and
  // Lookup relies on these bounds when it copies.
  for (const Interval& interval : intervals_) {
    CHECK_GE(interval.begin, 0);
    CHECK_LE(interval.begin, interval.end);
    CHECK_LE(static_cast<size_t>(interval.end), labels_.size());
  }
}

ReachableLabels* RescoringReachability::Lookup(int32_t history) {
  if (!enabled_) return nullptr;
  std::unique_ptr<ReachableLabels>& record = cache_[history];
  if (record == nullptr) {
    record.reset(new ReachableLabels);
    // The source appends, so indices left from another history would add its labels.
    indices_.clear();
    source_->IntervalsOf(history, &indices_);
    std::vector<int32_t>& labels = record->labels;
    for (int32_t index : indices_) {
      if (index < 0 || static_cast<size_t>(index) >= intervals_.size()) continue;
      const Interval& interval = intervals_[index];
      labels.insert(labels.end(), labels_.begin() + interval.begin,
                    labels_.begin() + interval.end);
    }
    // Intervals may overlap: 5, 3 and 5, 1 become 1, 3, 5.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  }
  // An empty record stays cached, but callers cannot mark it, so the next sweep drops it.
  return record->labels.empty() ? nullptr : record.get();
}

void RescoringReachability::SweepCache() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second->marked) {
      it->second->marked = false;
      ++it;
    } else {
      it = cache_.erase(it);
    }
  }
}

}  // namespace speech_decoder

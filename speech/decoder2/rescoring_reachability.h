// What the prospective backtrace needs to prune words ahead of time: which
// labels a rescoring history can still reach, and how a search label maps
// to the rescoring model's label.
//
// A RescoringReachability holds a table of label intervals over one label
// array; a source names, for a history, the intervals it reaches. The
// sorted label sets are made once per history and cached between frames;
// the cache is collected like traces (mark, then sweep).

#ifndef SPEECH_DECODER2_RESCORING_REACHABILITY_H_
#define SPEECH_DECODER2_RESCORING_REACHABILITY_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace speech_decoder {

// Labels sorted and without duplicates; `marked` keeps the record through
// the next sweep of its cache.
struct ReachableLabels {
  std::vector<int32_t> labels;
  bool marked = false;
};

// Turns search labels into the rescoring model's.
class FstTupleStateMapper {
 public:
  virtual ~FstTupleStateMapper() = default;

  // Whether reachability should be consulted at all.
  virtual bool IsActive() const = 0;
  // The rescoring label of search label `label`; 0 for none.
  virtual int32_t MapLabel(int32_t label) const = 0;
};

// Names the intervals a rescoring history reaches.
class RescoringIntervalSourceInterface {
 public:
  virtual ~RescoringIntervalSourceInterface() = default;

  // Appends the indices of `history`'s intervals to `indices`.
  virtual void IntervalsOf(int32_t history,
                           std::vector<int32_t>* indices) const = 0;
};

class RescoringReachability {
 public:
  struct Interval {
    int32_t begin;
    int32_t end;  // excluded
  };

  // Every interval must lie inside `labels` (a fatal check). `source` is
  // borrowed. Enabled from the start.
  RescoringReachability(std::vector<Interval> intervals,
                        std::vector<int32_t> labels,
                        const RescoringIntervalSourceInterface* source);

  RescoringReachability(const RescoringReachability&) = delete;
  RescoringReachability& operator=(const RescoringReachability&) = delete;

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // The labels `history` reaches (indices the source names beyond the table
  // are skipped), made on first use and cached; null when disabled or when
  // it reaches none. Valid until a sweep finds it unmarked, or ClearCache.
  ReachableLabels* Lookup(int32_t history);
  // Deletes every unmarked record and clears the marks of the others.
  void SweepCache();
  void ClearCache() { cache_.clear(); }
  size_t CacheSize() const { return cache_.size(); }

 private:
  const std::vector<Interval> intervals_;
  const std::vector<int32_t> labels_;
  const RescoringIntervalSourceInterface* const source_;
  std::unordered_map<int32_t, std::unique_ptr<ReachableLabels>> cache_;
  std::vector<int32_t> indices_;  // scratch of Lookup
  bool enabled_ = true;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_RESCORING_REACHABILITY_H_

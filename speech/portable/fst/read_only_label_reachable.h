// What the read-only label-reachability data classes share: the two header
// fields and the operations through which OpenFst's label reachability would
// compute or relabel data, which these classes cannot store; and for the
// two forms that keep their intervals in one region, its reading.

#ifndef SPEECH_PORTABLE_FST_READ_ONLY_LABEL_REACHABLE_H_
#define SPEECH_PORTABLE_FST_READ_ONLY_LABEL_REACHABLE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <vector>

#include <fst/fst.h>
#include <fst/interval-set.h>
#include <fst/mapped-file.h>
#include <fst/util.h>

#include "base/logging.h"

namespace speech {

// An OpenFst interval store over intervals that live in a region: a view,
// never written through.
class IntervalView {
 public:
  using Interval = fst::IntInterval<int32_t>;
  using Iterator = const Interval*;

  IntervalView() = default;
  IntervalView(const Interval* intervals, int32_t size, int32_t count)
      : intervals_(intervals), size_(size), count_(count) {}

  const Interval* Intervals() const { return intervals_; }
  int32_t Size() const { return size_; }
  int32_t Count() const { return count_; }
  Iterator begin() const { return intervals_; }
  Iterator end() const { return intervals_ + size_; }
  void Clear() { *this = IntervalView(); }

  // Only computing reachability writes intervals; it cannot happen here.
  std::vector<Interval>* MutableIntervals() {
    FSTERROR() << "MutableIntervals not provided.";
    static std::vector<Interval>* const unused = new std::vector<Interval>;
    return unused;
  }
  void SetCount(int32_t) { FSTERROR() << "SetCount not provided."; }

 private:
  const Interval* intervals_ = nullptr;
  int32_t size_ = 0;
  int32_t count_ = 0;
};

static_assert(sizeof(IntervalView::Interval) == 8,
              "intervals are read in place as two int32");

template <class IntervalSetType>
class ReadOnlyLabelReachableData {
 public:
  using Label = int32_t;
  using LabelIntervalSet = IntervalSetType;
  using Interval = typename LabelIntervalSet::Interval;

  bool ReachInput() const { return reach_input_; }
  Label FinalLabel() const { return final_label_; }

  // OpenFst's label reachability calls these only to compute data; each is a
  // fatal FST error.
  std::vector<LabelIntervalSet>* MutableIntervalSets() {
    FSTERROR() << "MutableIntervalSets not implemented";
    static std::vector<LabelIntervalSet>* const unused =
        new std::vector<LabelIntervalSet>;
    return unused;
  }
  std::unordered_map<Label, Label>* MutableLabel2Index() {
    return NoRelabeling();
  }
  const std::unordered_map<Label, Label>* Label2Index() const {
    return NoRelabeling();
  }
  void SetFinalLabel(Label) { FSTERROR() << "SetFinalLabel not implemented"; }

 protected:
  ReadOnlyLabelReachableData() = default;
  ReadOnlyLabelReachableData(bool reach_input, Label final_label)
      : reach_input_(reach_input), final_label_(final_label) {}

  static std::unordered_map<Label, Label>* NoRelabeling() {
    FSTERROR() << "ConstLabelReachableData: no relabeling data";
    static std::unordered_map<Label, Label>* const unused =
        new std::unordered_map<Label, Label>;
    return unused;
  }

  bool reach_input_ = false;
  Label final_label_ = fst::kNoLabel;
};

// The forms whose intervals lie in one region of the file (the const
// records, the compact cells): the header they share, then the region.
//   bool reach_input, int32 final_label, int32 region size in bytes,
//   int32 number of states, bool aligned, [align to 16 when aligned],
//   the region.
class RegionLabelReachableData
    : public ReadOnlyLabelReachableData<
          fst::IntervalSet<int32_t, IntervalView>> {
 protected:
  using ReadOnlyLabelReachableData::ReadOnlyLabelReachableData;

  // Reads the header and maps or reads the region. False, with `name` +
  // "::Read: Read failed: " (or "Alignment failed: ") + the source logged,
  // when they cannot be read or the region cannot hold `*num_states`
  // states of at least 8 bytes each.
  bool ReadHeaderAndRegion(std::istream& strm, const fst::FstReadOptions& opts,
                           const char* name, int32_t* num_states);
  // False, with `write_failed` + the source logged, when the stream fails.
  bool WriteHeaderAndRegion(std::ostream& strm,
                            const fst::FstWriteOptions& opts,
                            int32_t num_states,
                            const char* write_failed) const;

  int32_t region_size_ = 0;
  std::shared_ptr<fst::MappedFile> region_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_READ_ONLY_LABEL_REACHABLE_H_

// Reachable words: the words a partial word can still become, with their LM
// costs.
//
// A lexicon lookahead FST carries label-reachable data: for each lexicon
// state, the word labels reachable from it, as intervals (the words are
// relabelled so that the intervals are few). ReachableWords joins that data
// with a language model: given a lexicon state and an LM state, it offers
// every LM arc whose word is reachable from the lexicon state, with the
// arc's weight added to both costs of a base entry, to a keyed n-best list.
//
// It finds those arcs in one of two ways: it looks the reachable labels up
// while they are fewer than 4 n / floor(log2 n) for the n arcs of the LM
// state, and scans the n arcs otherwise. A lookup of an LM known to be
// sorted by input label searches for each interval's first label (about
// log2 n steps) and walks on in arc order to the interval's end; of any
// other LM it asks the LM's matcher for every label of every interval.
//
// ReachableWords borrows the lexicon (its reachable data must outlive the
// object) and keeps its own copy of the LM (a shared copy for FSTs whose
// copies share their implementation). It counts the LM's states once, at
// construction: states a growing last component of a composite LM adds
// later are out of range. One thread at a time (the matcher has a
// position).

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_REACHABLE_WORDS_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_REACHABLE_WORDS_H_

#include <fst/fst.h>
#include <fst/matcher.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"

namespace speech_decoder {
namespace keyboard {

// An entry of the n-best list: two costs, a value carried from the base
// entry (a hypothesis index) and an LM state.
using ReachableEntry = ::keyboard::decoder::CandidateValue;
// Word labels with their entries, at most one per word.
using ReachableNBest = ::keyboard::decoder::WordCandidateNBest;

// Whether FindReachable looks the `count` reachable labels up with a
// matcher rather than scanning the `num_arcs` arcs of the LM state: never
// for fewer than two arcs or without a matcher, otherwise while count <
// (4 n) / floor(log2 n).
bool UsesLabelLookup(int64_t count, int64_t num_arcs, bool has_matcher);

// The label-reachable data of a lexicon, seen by ReachableWords.
class ReachableDataInterface {
 public:
  ReachableDataInterface() = default;
  virtual ~ReachableDataInterface() = default;

  ReachableDataInterface(const ReachableDataInterface&) = delete;
  ReachableDataInterface& operator=(const ReachableDataInterface&) = delete;

  // Offers to `out` every arc of `lm` state `lm_state` whose input label is
  // reachable from `lexicon_state` and whose labels are not 0: key = the
  // arc's output label, both costs = the base's plus the arc weight, index =
  // the base's, state = the arc's next state when found by lookup or when
  // `want_next_state`, else the base's. `matcher` (may be null) matches
  // `lm`'s input labels. True when `out` accepted any offer.
  virtual bool FindReachable(const ::fst::Fst<::fst::StdArc>& lm,
                             int lexicon_state, int lm_state,
                             const ReachableEntry& base,
                             ::fst::MatcherBase<::fst::StdArc>* matcher,
                             ReachableNBest* out,
                             bool want_next_state) const = 0;
  // The number of labels reachable from `lexicon_state`, as the data stores
  // it; 0 for -1 or a state the data does not cover.
  virtual int Count(int lexicon_state) const = 0;
};

// ReachableDataInterface over label-reachable data of class T (OpenFst's
// LabelReachableData<int> or one of the read-only classes of
// speech/portable/fst): anything with NumIntervalSets() and
// GetIntervalSet(state) giving Count(), Size(), Intervals() and Member().
template <class T>
class ReachableData : public ReachableDataInterface {
 public:
  using Arc = ::fst::StdArc;

  // `data` is borrowed; `keep_alive` (may be null) owns it when shared.
  explicit ReachableData(const T* data,
                         std::shared_ptr<const void> keep_alive = nullptr)
      : data_(data), keep_alive_(std::move(keep_alive)) {}

  bool FindReachable(const ::fst::Fst<Arc>& lm, int lexicon_state,
                     int lm_state, const ReachableEntry& base,
                     ::fst::MatcherBase<Arc>* matcher, ReachableNBest* out,
                     bool want_next_state) const override {
    if (!Covers(lexicon_state)) return false;
    const size_t num_arcs = lm.NumArcs(lm_state);
    if (num_arcs == 0) return false;
    if (UsesLabelLookup(Count(lexicon_state), num_arcs, matcher != nullptr)) {
      return Lookup(lm, lexicon_state, lm_state, base, matcher, out);
    }
    return Scan(lm, lexicon_state, lm_state, base, out, want_next_state);
  }

  int Count(int lexicon_state) const override {
    if (!Covers(lexicon_state)) return 0;
    return static_cast<int>(data_->GetIntervalSet(lexicon_state).Count());
  }

  // The two ways FindReachable chooses between (tests and benchmarks call
  // them directly). Lookup uses the first arc of each label: in arc order
  // when `lm` is known to be sorted by input label, else the one `matcher`
  // (which matches `lm`'s input labels) finds; it does nothing without a
  // matcher.
  bool Lookup(const ::fst::Fst<Arc>& lm, int lexicon_state, int lm_state,
              const ReachableEntry& base, ::fst::MatcherBase<Arc>* matcher,
              ReachableNBest* out) const;
  bool Scan(const ::fst::Fst<Arc>& lm, int lexicon_state, int lm_state,
            const ReachableEntry& base, ReachableNBest* out,
            bool want_next_state) const;

 private:
  bool Covers(int lexicon_state) const {
    return data_ != nullptr && lexicon_state >= 0 &&
           lexicon_state < data_->NumIntervalSets();
  }
  // What `walk(arc_at, num_arcs)` returns, arc_at(i) being arc i of
  // `lm_state` of `lm` by position. At a composite LM's state kept as
  // arrays (the unigram state, the one most completions look into, and the
  // main model's) the linking arcs before its own arcs are left out when
  // they have label 0, as they do, and the own arcs are read in place: the
  // composite's iterator at the unigram state costs three virtual calls an
  // arc. Otherwise the arcs come from `lm`'s iterator, told `flags` (the
  // arc fields read). Both walks pass over label 0, so they see the same
  // arcs either way. The position is the walk's own local: as an
  // iterator's it went through memory at every arc, since an offer to a
  // list may write anywhere.
  template <class Walk>
  static bool WalkArcs(const ::fst::Fst<Arc>& lm, int lm_state,
                       uint8_t flags, const Walk& walk) {
    const auto* composite = dynamic_cast<const CompositeLmFst*>(&lm);
    ArcArrays arrays;
    if (composite != nullptr &&
        composite->impl().GetArcArrays(lm_state, &arrays) &&
        std::all_of(arrays.entry, arrays.entry + arrays.num_entry,
                    [](const Arc& arc) { return arc.ilabel == 0; })) {
      const Arc* const own = arrays.own;
      return walk([own](size_t i) -> const Arc& { return own[i]; },
                  arrays.num_own);
    }
    ::fst::ArcIterator<::fst::Fst<Arc>> arcs(lm, lm_state);
    arcs.SetFlags(flags, ::fst::kArcValueFlags);
    return walk(
        [&arcs](size_t i) -> const Arc& {
          arcs.Seek(i);
          return arcs.Value();
        },
        lm.NumArcs(lm_state));
  }

  const T* data_;
  std::shared_ptr<const void> keep_alive_;
};

class ReachableWords {
 public:
  using Arc = ::fst::StdArc;

  // Chooses the holder of `lexicon`'s output-side reachable data by its FST
  // type name (the table of lexicon types). Never fails: problems are logged
  // and leave an object that IsValid refuses.
  ReachableWords(const ::fst::Fst<Arc>& lexicon, const ::fst::Fst<Arc>& lm);
  // The same with the holder given; `lexicon_start` is the lexicon's start
  // state.
  ReachableWords(std::unique_ptr<ReachableDataInterface> data,
                 int lexicon_start, const ::fst::Fst<Arc>& lm);

  ReachableWords(const ReachableWords&) = delete;
  ReachableWords& operator=(const ReachableWords&) = delete;

  // False, after an error line saying why, without data ("No interval
  // sets"), without labels reachable from the lexicon's start ("No
  // reachable labels") or without LM states ("Empty LM").
  bool IsValid() const;
  // Whether `lexicon_state` reaches at least as many labels as the
  // lexicon's start state.
  bool HasManyReachable(int lexicon_state) const;
  // ReachableDataInterface::FindReachable with this object's LM and
  // matcher; false for an LM state outside [0, lm_num_states()) or without
  // data.
  bool FindReachable(int lexicon_state, int lm_state,
                     const ReachableEntry& base, ReachableNBest* out,
                     bool want_next_state);

  int32_t start_reachable_count() const { return start_reachable_count_; }
  int32_t lm_num_states() const { return lm_num_states_; }
  const ReachableDataInterface* data() const { return data_.get(); }
  bool has_matcher() const { return matcher_ != nullptr; }

 private:
  void InitLm(const ::fst::Fst<Arc>& lm);

  // Destroyed in the order data, matcher, LM.
  std::unique_ptr<const ::fst::Fst<Arc>> lm_;
  std::unique_ptr<::fst::MatcherBase<Arc>> matcher_;
  std::unique_ptr<ReachableDataInterface> data_;
  int32_t start_reachable_count_ = 0;
  int32_t lm_num_states_ = 0;
};

// The non-zero output labels on the paths from `state` of `fst` (may be
// null), depth first, through non-final states only (a final state's own
// arcs are not followed), each state expanded once; a label on several
// paths is listed once per arc. Empty for the start state, a final state or
// a state outside the FST.
std::vector<int32_t> CollectReachableOutputLabels(
    const ::fst::Fst<::fst::StdArc>* fst, int state);

// ---------------------------------------------------------------------------

template <class T>
bool ReachableData<T>::Lookup(const ::fst::Fst<Arc>& lm, int lexicon_state,
                              int lm_state, const ReachableEntry& base,
                              ::fst::MatcherBase<Arc>* matcher,
                              ReachableNBest* out) const {
  if (!Covers(lexicon_state) || matcher == nullptr) return false;
  const auto& set = data_->GetIntervalSet(lexicon_state);
  const auto* intervals = set.Intervals();
  const int64_t num_intervals = set.Size();
  bool accepted = false;
  const auto offer = [&base, out, &accepted](const Arc& arc) {
    const float weight = arc.weight.Value();
    if (out->Insert(arc.olabel,
                    ReachableEntry{base.cost + weight,
                                   base.second_cost + weight, base.index,
                                   arc.nextstate})) {
      accepted = true;
    }
  };
  if (lm.Properties(::fst::kILabelSorted, false) != ::fst::kILabelSorted) {
    matcher->SetState(lm_state);
    for (int64_t k = 0; k < num_intervals; ++k) {
      // Label 0 would match epsilons (and the matcher's implicit loop).
      for (int label = intervals[k].begin > 0 ? intervals[k].begin : 1;
           label < intervals[k].end; ++label) {
        if (!matcher->Find(label)) continue;
        const Arc& arc = matcher->Value();
        if (arc.olabel != 0) offer(arc);
      }
    }
    return accepted;
  }
  // The arcs in label order: one binary search per interval instead of one
  // per label, which costs the same offers in the same order (the matcher
  // also finds a label's first arc) with far fewer steps, as most labels of
  // an interval have no arc in any state but the unigram state.
  const auto walk = [&](const auto& arc_at, size_t num_arcs) {
    size_t walked_to = 0;  // the first arc past the last interval's labels
    int walked_end = 1;    // the last interval's end
    for (int64_t k = 0; k < num_intervals; ++k) {
      const int begin = intervals[k].begin > 0 ? intervals[k].begin : 1;
      const int end = intervals[k].end;
      if (begin >= end) continue;
      // The first arc whose label is at least `begin`; intervals are stored
      // in order, so the search starts where the last walk stopped unless
      // this one starts below the last one's end.
      size_t low = begin >= walked_end ? walked_to : 0;
      size_t high = num_arcs;
      while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (arc_at(mid).ilabel < begin) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      int previous = 0;
      size_t position = low;
      for (; position < num_arcs; ++position) {
        const Arc& arc = arc_at(position);
        if (arc.ilabel >= end) break;
        if (arc.ilabel == previous) continue;
        previous = arc.ilabel;
        if (arc.olabel != 0) offer(arc);
      }
      walked_to = position;
      walked_end = end;
    }
    return accepted;
  };
  return WalkArcs(lm, lm_state, ::fst::kArcValueFlags, walk);
}

template <class T>
bool ReachableData<T>::Scan(const ::fst::Fst<Arc>& lm, int lexicon_state,
                            int lm_state, const ReachableEntry& base,
                            ReachableNBest* out, bool want_next_state) const {
  if (!Covers(lexicon_state)) return false;
  const auto& set = data_->GetIntervalSet(lexicon_state);
  const uint8_t flags = ::fst::kArcILabelValue | ::fst::kArcOLabelValue |
                        ::fst::kArcWeightValue |
                        (want_next_state ? ::fst::kArcNextStateValue : 0);
  const auto walk = [&](const auto& arc_at, size_t num_arcs) {
    bool accepted = false;
    for (size_t position = 0; position < num_arcs; ++position) {
      const Arc& arc = arc_at(position);
      if (arc.ilabel == 0 || arc.olabel == 0 || !set.Member(arc.ilabel)) {
        continue;
      }
      const float weight = arc.weight.Value();
      if (out->Insert(arc.olabel,
                      ReachableEntry{base.cost + weight,
                                     base.second_cost + weight, base.index,
                                     want_next_state ? arc.nextstate
                                                     : base.state})) {
        accepted = true;
      }
    }
    return accepted;
  };
  return WalkArcs(lm, lm_state, flags, walk);
}

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_REACHABLE_WORDS_H_

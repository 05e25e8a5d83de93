// LmLabelReachable: the lexicon matcher's label reachability, reading the
// composite language model's unigram state from its arrays.
//
// At every composed state the lookahead binary-searches the arcs of the LM
// state for each reachable interval of words, and sums the weights of the
// arcs found. The unigram state of a composite LM has an arc per word and
// carries the entry arcs of the further models before them, so its arcs
// come through a virtual iterator: one call per probe, at the state probed
// most. This class answers exactly as OpenFst's LabelReachable (it runs the
// same code) but, at that state, over an iterator that indexes the entry
// arcs and the main model's own array in place. Any other LM, state or main
// model without an array goes through the iterator it is given.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_

#include <fst/fst.h>
#include <fst/label-reachable.h>

#include <cstddef>
#include <memory>

#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"

namespace speech_decoder {
namespace keyboard {

// The arcs of the composite LM's unigram state as two arrays: the linking
// arcs, then the main model's own (whose next states need no shift: the
// main model's states come first). Positions are the composite's.
class UnigramArcIterator {
 public:
  using Arc = ::fst::StdArc;

  explicit UnigramArcIterator(const UnigramArcs& arcs) : arcs_(arcs) {}

  bool Done() const { return position_ >= arcs_.num_entry + arcs_.num_own; }
  const Arc& Value() const {
    return position_ < arcs_.num_entry
               ? arcs_.entry[position_]
               : arcs_.own[position_ - arcs_.num_entry];
  }
  void Next() { ++position_; }
  void Seek(size_t position) { position_ = position; }
  size_t Position() const { return position_; }
  // Every field of an arc is always at hand.
  uint8_t Flags() const { return ::fst::kArcValueFlags; }
  void SetFlags(uint8_t, uint8_t) {}

 private:
  const UnigramArcs arcs_;
  size_t position_ = 0;
};

template <class Data = ::fst::LabelReachableData<int>>
class LmLabelReachable
    : public ::fst::LabelReachable<::fst::StdArc, LmLookaheadAccumulator,
                                   Data> {
 public:
  using Base =
      ::fst::LabelReachable<::fst::StdArc, LmLookaheadAccumulator, Data>;
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;

  explicit LmLabelReachable(std::shared_ptr<Data> data,
                            LmLookaheadAccumulator* accumulator = nullptr)
      : Base(std::move(data), accumulator) {}
  LmLabelReachable(const ::fst::Fst<Arc>& fst, bool reach_input,
                   LmLookaheadAccumulator* accumulator = nullptr,
                   bool keep_relabel_data = true)
      : Base(fst, reach_input, accumulator, keep_relabel_data) {}
  LmLabelReachable(const LmLabelReachable& other, bool safe = false)
      : Base(other, safe),
        unigram_state_(other.unigram_state_),
        unigram_arcs_(other.unigram_arcs_) {}

  using Base::Reach;

  // As the base; also learns where the unigram state's arrays are (the
  // FST may be a copy: its arrays are looked up again).
  template <class FST>
  void ReachInit(const FST& fst, bool reach_input, bool copy = false) {
    Base::ReachInit(fst, reach_input, copy);
    unigram_state_ = ::fst::kNoStateId;
    const auto* composite = dynamic_cast<const CompositeLmFst*>(&fst);
    if (composite != nullptr &&
        composite->impl().GetUnigramArcs(&unigram_arcs_)) {
      unigram_state_ = composite->impl().unigram_state();
    }
  }

  void SetState(StateId s, StateId aiter_s = ::fst::kNoStateId) {
    Base::SetState(s, aiter_s);
    if (aiter_s != ::fst::kNoStateId) {
      at_unigram_ = aiter_s == unigram_state_;
    }
  }

  // As the base; `aiter` must list the arcs of the state last given to
  // SetState as `aiter_s`, and is left where the base would leave it but
  // for the unigram state, where it is not moved.
  template <class Iterator>
  bool Reach(Iterator* aiter, ssize_t aiter_begin, ssize_t aiter_end,
             bool compute_weight) {
    if (at_unigram_) {
      UnigramArcIterator arrays(unigram_arcs_);
      return Base::Reach(&arrays, aiter_begin, aiter_end, compute_weight);
    }
    return Base::Reach(aiter, aiter_begin, aiter_end, compute_weight);
  }

 private:
  StateId unigram_state_ = ::fst::kNoStateId;
  UnigramArcs unigram_arcs_;
  bool at_unigram_ = false;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_

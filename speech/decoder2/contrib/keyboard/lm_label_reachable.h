// LmLabelReachable: the lexicon matcher's label reachability, reading the
// composite language model's states from the main model's arrays.
//
// At every composed state the lookahead binary-searches the arcs of the LM
// state for each reachable interval of words, and sums the weights of the
// arcs found. The arc iterator it is given is the generic one, which asks
// on every move whether its FST handed out an array or an iterator of its
// own; at the unigram state of a composite LM (an arc per word, the entry
// arcs of the further models before them, the state probed most) it is the
// composite's virtual iterator: two virtual calls per probe. This class
// answers exactly as OpenFst's LabelReachable (it runs the same code) but,
// at states of the main model, over an iterator that indexes the entry arcs
// and the main model's own array in place. Any other LM, state or main model
// without arrays goes through the iterator it is given.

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

// The arcs of a composite LM state as two arrays: the linking arcs, then
// the main model's own (whose next states need no shift: the main model's
// states come first). Positions are the composite's.
class ArcArrayIterator {
 public:
  using Arc = ::fst::StdArc;

  explicit ArcArrayIterator(const ArcArrays& arcs) : arcs_(arcs) {}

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
  const ArcArrays arcs_;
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
  // The arrays are looked up again at every SetState: nothing to copy.
  LmLabelReachable(const LmLabelReachable& other, bool safe = false)
      : Base(other, safe), lm_(other.lm_) {}

  using Base::Reach;

  // As the base; also learns whether `fst` is a composite LM (the FST may
  // be a copy of the last one: the composite is looked up again).
  template <class FST>
  void ReachInit(const FST& fst, bool reach_input, bool copy = false) {
    Base::ReachInit(fst, reach_input, copy);
    const auto* composite = dynamic_cast<const CompositeLmFst*>(&fst);
    lm_ = composite != nullptr ? &composite->impl() : nullptr;
    has_arrays_ = false;
  }

  void SetState(StateId s, StateId aiter_s = ::fst::kNoStateId) {
    Base::SetState(s, aiter_s);
    if (aiter_s != ::fst::kNoStateId) {
      has_arrays_ = lm_ != nullptr && lm_->GetArcArrays(aiter_s, &arrays_);
    }
  }

  // As the base; `aiter` must list the arcs of the state last given to
  // SetState as `aiter_s`, and is left where the base would leave it but
  // at states read from arrays, where it is not moved.
  template <class Iterator>
  bool Reach(Iterator* aiter, ssize_t aiter_begin, ssize_t aiter_end,
             bool compute_weight) {
    if (has_arrays_) {
      ArcArrayIterator arrays(arrays_);
      return Base::Reach(&arrays, aiter_begin, aiter_end, compute_weight);
    }
    return Base::Reach(aiter, aiter_begin, aiter_end, compute_weight);
  }

 private:
  const CompositeLmFstImpl* lm_ = nullptr;  // null: not a composite
  ArcArrays arrays_;
  bool has_arrays_ = false;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_

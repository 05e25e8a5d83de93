// CompositeLmFst ("composite_lm"): a main n-gram language model and any
// number of further language-model FSTs (the user's own models) presented
// as one expanded FST over the standard arc, so that the lexicon composes
// with all of them at once.
//
// Each component keeps its own state numbering; the composite numbers the
// states of component i after those of components 0..i-1. The components
// are linked through the main model's unigram state: from there an epsilon
// arc of weight One enters each further component at its local state 0, and
// local state 1 of each further component has an epsilon arc of weight One
// back to the unigram state. The linking arcs come before a state's own
// arcs and are matched only by Find(kNoLabel).
//
// The main model is copied; the further models are borrowed and must
// outlive the composite. Only the last component may grow after
// construction (its state count is read live). Writing is not supported.
// Copies share the implementation, which is read-only; matchers and arc
// iterators belong to one thread each.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_COMPOSITE_LM_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_COMPOSITE_LM_H_

#include <fst/const-fst.h>
#include <fst/expanded-fst.h>
#include <fst/fst.h>
#include <fst/matcher.h>

#include <memory>
#include <vector>

namespace speech_decoder {
namespace keyboard {

// The arcs of a composite state as two arrays: its linking arcs, then the
// main model's own arcs there (composite next states both).
struct ArcArrays {
  const ::fst::StdArc* entry = nullptr;
  size_t num_entry = 0;
  const ::fst::StdArc* own = nullptr;
  size_t num_own = 0;
  // Known: the own arcs' input labels are positive and strictly increasing
  // (the linking arcs' are 0). Checked once, for the unigram state only.
  bool own_labels_increasing = false;
};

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
  const ArcArrays& arrays() const { return arcs_; }
  size_t Position() const { return position_; }
  // Every field of an arc is always at hand.
  uint8_t Flags() const { return ::fst::kArcValueFlags; }
  void SetFlags(uint8_t, uint8_t) {}

 private:
  const ArcArrays arcs_;
  size_t position_ = 0;
};

class CompositeLmFstImpl : public ::fst::internal::FstImpl<::fst::StdArc> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  CompositeLmFstImpl(const ::fst::Fst<Arc>& main_lm,
                     const std::vector<const ::fst::Fst<Arc>*>& further_lms);
  // Copies the main model again; the further models stay borrowed.
  CompositeLmFstImpl(const CompositeLmFstImpl& impl);

  StateId Start() const { return main_lm_->Start(); }
  // The lookahead asks these of every LM state it reaches: a main model read
  // as a ConstFst is asked directly, without two more virtual calls.
  // The linked (unigram) state's are kept: the composition's filter asks
  // for them at every expansion of a composed state there.
  __attribute__((always_inline)) Weight Final(StateId s) const {
    if (main_const_ != nullptr && InMainOnly(s)) {
      return main_const_->MainConstFst::Final(s);
    }
    if (s == linked_state_) return linked_final_;
    return ComponentFinal(s);
  }
  StateId NumStates() const;
  size_t NumArcs(StateId s) const {
    if (main_const_ != nullptr && InMainOnly(s)) {
      return main_const_->MainConstFst::NumArcs(s);
    }
    if (s == linked_state_) return linked_num_arcs_;
    return ComponentNumArcs(s);
  }
  size_t NumInputEpsilons(StateId s) const {
    if (s == linked_state_) return linked_num_input_epsilons_;
    return ComponentNumInputEpsilons(s);
  }
  size_t NumOutputEpsilons(StateId s) const;
  void InitArcIterator(StateId s, ::fst::ArcIteratorData<Arc>* data) const {
    if (main_const_ != nullptr && InMainOnly(s)) {
      main_const_->MainConstFst::InitArcIterator(s, data);
      return;
    }
    ComponentArcIterator(s, data);
  }

  // The index of the component that holds composite state `s`.
  int ComponentIndex(StateId s) const;
  // The component of `*state`; turns `*state` into its local state there.
  const ::fst::Fst<Arc>* FindComponent(StateId* state) const;
  // The number of composite states before component `i`.
  StateId Offset(int i) const { return i == 0 ? 0 : offsets_[i - 1]; }
  // The linking arcs listed before the own arcs of composite state `s`
  // (composite next states); sets `*count`.
  const Arc* ExtraArcs(StateId s, size_t* count) const;
  // Whether `s` is a state of the main model without linking arcs, whose
  // arcs, counts and final weight are the main model's own: all states but
  // the unigram one when further models are linked there, all of them
  // otherwise; asked for in the search's every expansion.
  bool InMainOnly(StateId s) const {
    return s < offsets_[0] && s != linked_state_;
  }

  const std::vector<const ::fst::Fst<Arc>*>& components() const {
    return components_;
  }
  // Entry i: the number of composite states up to and including component i.
  const std::vector<StateId>& offsets() const { return offsets_; }
  // The main model's unigram state, or kNoStateId.
  StateId unigram_state() const { return unigram_state_; }
  // The arrays of state `s` of the main model (the unigram state with its
  // linking arcs), valid while this implementation lives; false for states
  // of further models and when the main model does not hand its arcs out as
  // an array it keeps.
  bool GetArcArrays(StateId s, ArcArrays* arcs) const;

 private:
  using MainConstFst = ::fst::ConstFst<Arc>;

  // As Final, NumArcs and InitArcIterator, through the components' own
  // (virtual) interface.
  Weight ComponentFinal(StateId s) const;
  size_t ComponentNumArcs(StateId s) const;
  size_t ComponentNumInputEpsilons(StateId s) const;
  void ComponentArcIterator(StateId s, ::fst::ArcIteratorData<Arc>* data) const;
  // Properties that hold whatever the components are, and those that hold
  // when every component has them.
  void SetCompositeProperties();
  // Finds the main model's array of the unigram state's arcs, and the
  // linked state's counts and final weight.
  void FindUnigramArcs();

  std::unique_ptr<const ::fst::Fst<Arc>> main_lm_;
  // main_lm_ when it is a MainConstFst, else null.
  const MainConstFst* main_const_ = nullptr;
  std::vector<const ::fst::Fst<Arc>*> components_;  // [0] is main_lm_
  std::vector<StateId> offsets_;
  std::vector<Arc> entry_arcs_;  // one per further component
  StateId unigram_state_ = ::fst::kNoStateId;
  // The state holding the linking arcs: the unigram state when there are
  // further models, else none.
  StateId linked_state_ = ::fst::kNoStateId;
  Arc return_arc_;
  // Those of linked_state_ (when there is one), as the components give
  // them.
  Weight linked_final_ = Weight::Zero();
  size_t linked_num_arcs_ = 0;
  size_t linked_num_input_epsilons_ = 0;
  bool has_unigram_arrays_ = false;
  const Arc* unigram_own_arcs_ = nullptr;
  size_t num_unigram_own_arcs_ = 0;
  bool unigram_labels_increasing_ = false;
};

class CompositeLmFst : public ::fst::ImplToExpandedFst<CompositeLmFstImpl> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Impl = CompositeLmFstImpl;

  CompositeLmFst(const ::fst::Fst<Arc>& main_lm,
                 const std::vector<const ::fst::Fst<Arc>*>& further_lms);
  // Shares the implementation, or copies it when `safe`.
  CompositeLmFst(const CompositeLmFst& fst, bool safe = false)
      : ::fst::ImplToExpandedFst<Impl>(fst, safe) {}

  CompositeLmFst* Copy(bool safe = false) const override {
    return new CompositeLmFst(*this, safe);
  }
  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = NumStates();
  }
  void InitArcIterator(StateId s,
                       ::fst::ArcIteratorData<Arc>* data) const override {
    GetImpl()->InitArcIterator(s, data);
  }
  ::fst::MatcherBase<Arc>* InitMatcher(
      ::fst::MatchType match_type) const override;

  const Impl& impl() const { return *GetImpl(); }
};

// Matches component by component: the current state's component matcher,
// with next states shifted into the composite numbering, after the state's
// linking arcs (which only Find(kNoLabel) lists). Words (labels above 0) at
// states of the main model whose arcs are an array are found in that array
// directly, from where the last word at the state was found: the walk of a
// lexicon state asks the LM state for its words in ascending order, often
// the same word several times in a row. The arcs found are the ones the
// component matcher finds, in the same order.
class CompositeLmFstMatcher : public ::fst::MatcherBase<::fst::StdArc> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;

  CompositeLmFstMatcher(const CompositeLmFst& fst,
                        ::fst::MatchType match_type);
  CompositeLmFstMatcher(const CompositeLmFstMatcher& matcher, bool safe);
  ~CompositeLmFstMatcher() override;

  CompositeLmFstMatcher* Copy(bool safe = false) const override {
    return new CompositeLmFstMatcher(*this, safe);
  }
  ::fst::MatchType Type(bool test) const override {
    return current_->Type(test);
  }
  void SetState(StateId s) override;
  bool Find(Label label) override;
  bool Done() const override;
  const Arc& Value() const override;
  void Next() override;
  const ::fst::Fst<Arc>& GetFst() const override { return *fst_; }
  uint64_t Properties(uint64_t inprops) const override {
    return current_->Properties(inprops);
  }

  // Rebuilds the matchers of the further components (whose models may have
  // changed) and forgets the current state.
  void ResetComponentMatchers();

 private:
  static std::unique_ptr<::fst::MatcherBase<Arc>> NewComponentMatcher(
      const ::fst::Fst<Arc>& component, ::fst::MatchType match_type);
  // The first of the state's own arcs whose input label is not below
  // `label` (own_arcs_ known).
  size_t OwnLowerBound(Label label) const;

  std::unique_ptr<CompositeLmFst> fst_;
  StateId state_ = ::fst::kNoStateId;
  std::vector<std::unique_ptr<::fst::MatcherBase<Arc>>> matchers_;
  ::fst::MatcherBase<Arc>* current_;
  const Arc* extra_arcs_ = nullptr;
  size_t num_extra_arcs_ = 0;
  StateId offset_ = 0;
  size_t extra_position_ = 0;
  const ::fst::MatchType match_type_;
  mutable Arc arc_;
  // The current state's own arcs as an array, looked up at its first word
  // (own_arcs_known_); null when the state has none to offer.
  bool own_arcs_known_ = false;
  const Arc* own_arcs_ = nullptr;
  size_t num_own_arcs_ = 0;
  // The last word found in the array at the current state and its lower
  // bound there (kNoLabel: none yet).
  Label own_label_ = ::fst::kNoLabel;
  size_t own_bound_ = 0;
  // Whether the last Find searched the array; then own_position_ is the
  // arc the matcher is at.
  bool in_own_ = false;
  size_t own_position_ = 0;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_COMPOSITE_LM_H_

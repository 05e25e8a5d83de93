/*
 * Presents a main language model and any number of further models as one FST. The components'
 * states are numbered one after another, and epsilon arcs of weight One link the main model's
 * unigram state to state 0 of each further model and that model's state 1 back to the unigram
 * state. Queries on a composite state find the component, ask it about the local state and add the
 * linking arcs. The matcher does the same for label lookups, with a faster path over the main
 * model's arc array. SetState must come before Find, and Find before Done, Value and Next.
 */
#include "speech/decoder2/contrib/keyboard/composite_lm.h"

#include <fst/const-fst.h>
#include <fst/properties.h>

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace speech_decoder {
namespace keyboard {

using ::fst::StdArc;
using Arc = StdArc;
using StateId = Arc::StateId;

namespace {

// The linking arcs of a state, then a component's arcs of the local state
// with their next states shifted by the component's offset. A component
// that hands out its arcs as an array (ConstFst, VectorFst) is read from the
// array: the lookahead's binary searches at the unigram state, which has an
// arc per word, seek and read here many times per composed arc.
class CompositeLmArcIterator : public ::fst::ArcIteratorBase<Arc> {
 public:
  // `position_` counts through both parts: with 2 linking arcs, position 5 is the component's arc
  // 3.
  CompositeLmArcIterator(const Arc* extra_arcs, size_t num_extra_arcs,
                         const ::fst::Fst<Arc>& component, StateId local_state,
                         StateId offset)
      : extra_arcs_(extra_arcs),
        num_extra_arcs_(num_extra_arcs),
        offset_(offset) {
    component.InitArcIterator(local_state, &data_);
  }
  ~CompositeLmArcIterator() override {
    // As OpenFst's own ArcIterator releases what InitArcIterator gave.
    if (data_.base != nullptr) {
      delete data_.base;
    } else if (data_.ref_count != nullptr) {
      --*data_.ref_count;
    }
  }

  bool Done() const override {
    // Without a base iterator the component gave an array and narcs is its length; with one, only
    // the iterator knows where the arcs end.
    if (data_.base == nullptr) {
      return position_ >= num_extra_arcs_ + data_.narcs;
    }
    return position_ >= num_extra_arcs_ && data_.base->Done();
  }
  const Arc& Value() const override {
    if (position_ < num_extra_arcs_) return extra_arcs_[position_];
    if (data_.base == nullptr) {
      const Arc& arc = data_.arcs[position_ - num_extra_arcs_];
      // With no offset the component's own arc can be returned as it is. Otherwise the arc is
      // copied to `arc_` and shifted, so the returned reference holds only until the next call of
      // Value.
      if (offset_ == 0) return arc;
      arc_ = arc;
    } else {
      arc_ = data_.base->Value();
    }
    arc_.nextstate += offset_;
    return arc_;
  }
  void Next() override {
    // The component's iterator stands at its first arc until the linking arcs are used up, so it
    // advances only after them.
    if (position_ >= num_extra_arcs_ && data_.base != nullptr) {
      data_.base->Next();
    }
    ++position_;
  }
  size_t Position() const override { return position_; }
  void Reset() override {
    position_ = 0;
    if (data_.base != nullptr) data_.base->Reset();
  }
  void Seek(size_t a) override {
    position_ = a;
    if (data_.base != nullptr) {
      // A position among the linking arcs puts the component's iterator at its start, ready for
      // when they run out.
      data_.base->Seek(a > num_extra_arcs_ ? a - num_extra_arcs_ : 0);
    }
  }
  uint8_t Flags() const override {
    return data_.base != nullptr ? data_.base->Flags() : ::fst::kArcValueFlags;
  }
  void SetFlags(uint8_t flags, uint8_t mask) override {
    if (data_.base != nullptr) data_.base->SetFlags(flags, mask);
  }

 private:
  const Arc* const extra_arcs_;
  const size_t num_extra_arcs_;
  ::fst::ArcIteratorData<Arc> data_;
  const StateId offset_;
  size_t position_ = 0;
  mutable Arc arc_;
};

}  // namespace

// The main model is copied and owned, while the further models are kept as plain pointers and must
// outlive this object. The order matters: the entry arcs need the offsets, the return arc needs
// the unigram state, and FindUnigramArcs needs all of them.
CompositeLmFstImpl::CompositeLmFstImpl(
    const ::fst::Fst<Arc>& main_lm,
    const std::vector<const ::fst::Fst<Arc>*>& further_lms)
    : main_lm_(main_lm.Copy()) {
  main_const_ = dynamic_cast<const MainConstFst*>(main_lm_.get());
  components_.push_back(main_lm_.get());
  components_.insert(components_.end(), further_lms.begin(),
                     further_lms.end());
  StateId total = 0;
  for (const ::fst::Fst<Arc>* fst : components_) {
    CHECK(fst != nullptr);
    total += ::fst::CountStates(*fst);
    // Each entry is the end of its component's range and so the start of the next one. Models of
    // 100, 10 and 20 states give 100, 110 and 130, and the entry arcs lead to states 100 and 110.
    offsets_.push_back(total);
  }
  for (size_t i = 1; i < components_.size(); ++i) {
    entry_arcs_.emplace_back(0, 0, Arc::Weight::One(), offsets_[i - 1]);
  }
  speech::NgramFstState ngram_state(*main_lm_, /*output_side=*/1);
  if (ngram_state.IsValid()) {
    unigram_state_ = ngram_state.GetState({}, /*from_unigram=*/true);
  }
  return_arc_ = Arc(0, 0, Arc::Weight::One(), unigram_state_);
  // Without further models the unigram state gains no arcs and needs no special treatment.
  linked_state_ = entry_arcs_.empty() ? ::fst::kNoStateId : unigram_state_;
  SetType("composite_lm");
  SetCompositeProperties();
  FindUnigramArcs();
}

CompositeLmFstImpl::CompositeLmFstImpl(const CompositeLmFstImpl& impl)
    : ::fst::internal::FstImpl<Arc>(impl),
      main_lm_(impl.main_lm_->Copy(/*safe=*/true)),
      components_(impl.components_),
      offsets_(impl.offsets_),
      entry_arcs_(impl.entry_arcs_),
      unigram_state_(impl.unigram_state_),
      linked_state_(impl.linked_state_),
      return_arc_(impl.return_arc_) {
  // The copied pointers still refer to the other object's main model, so they are redirected to
  // this object's own copy. The cached unigram arrays and counts are then computed afresh from it.
  main_const_ = dynamic_cast<const MainConstFst*>(main_lm_.get());
  components_[0] = main_lm_.get();
  FindUnigramArcs();
}

// Caches what is asked of the unigram state most often. Must run again whenever `main_lm_` is
// replaced, since the array pointer belongs to that model.
void CompositeLmFstImpl::FindUnigramArcs() {
  has_unigram_arrays_ = false;
  unigram_own_arcs_ = nullptr;
  num_unigram_own_arcs_ = 0;
  unigram_labels_increasing_ = false;
  if (linked_state_ != ::fst::kNoStateId) {
    linked_final_ = ComponentFinal(linked_state_);
    linked_num_arcs_ = ComponentNumArcs(linked_state_);
    linked_num_input_epsilons_ = ComponentNumInputEpsilons(linked_state_);
  }
  if (unigram_state_ == ::fst::kNoStateId) return;
  ::fst::ArcIteratorData<Arc> data;
  main_lm_->InitArcIterator(unigram_state_, &data);
  if (data.base == nullptr && data.ref_count == nullptr) {
    // An array the model itself holds (ConstFst, VectorFst): it stays put
    // while the model lives, and the model is never changed.
    has_unigram_arrays_ = true;
    unigram_own_arcs_ = data.arcs;
    num_unigram_own_arcs_ = data.narcs;
    unigram_labels_increasing_ = true;
    for (size_t i = 0; i < data.narcs; ++i) {
      // Strictly increasing labels starting above 0 are required: 1, 2, 5 passes, while 0, 1 or 3,
      // 3 fails.
      if (data.arcs[i].ilabel <= (i == 0 ? 0 : data.arcs[i - 1].ilabel)) {
        unigram_labels_increasing_ = false;
        break;
      }
    }
    return;
  }
  // The arcs are held only on loan here, so the iterator or reference is released and no array is
  // recorded.
  if (data.base != nullptr) {
    delete data.base;
  } else {
    --*data.ref_count;
  }
}

// Gives direct access to a state's arcs, or returns false when no lasting array exists and the
// caller must use an iterator or matcher.
bool CompositeLmFstImpl::GetArcArrays(StateId s, ArcArrays* arcs) const {
  if (s == unigram_state_) {
    if (!has_unigram_arrays_) return false;
    arcs->entry = entry_arcs_.data();
    arcs->num_entry = entry_arcs_.size();
    arcs->own = unigram_own_arcs_;
    arcs->num_own = num_unigram_own_arcs_;
    arcs->own_labels_increasing = unigram_labels_increasing_;
    return true;
  }
  if (!InMainOnly(s)) return false;
  ::fst::ArcIteratorData<Arc> data;
  main_lm_->InitArcIterator(s, &data);
  if (data.base != nullptr) {
    delete data.base;
    return false;
  }
  // A reference count means the array may go away once the count is given back, so its pointer
  // must not be handed out.
  if (data.ref_count != nullptr) {
    --*data.ref_count;
    return false;
  }
  arcs->entry = nullptr;
  arcs->num_entry = 0;
  arcs->own = data.arcs;
  arcs->num_own = data.narcs;
  // The order was not checked for this state, so nothing is promised about it.
  arcs->own_labels_increasing = false;
  return true;
}

void CompositeLmFstImpl::SetCompositeProperties() {
  uint64_t props = ::fst::kExpanded | ::fst::kEpsilons | ::fst::kIEpsilons |
                   ::fst::kOEpsilons | ::fst::kCyclic | ::fst::kNotTopSorted;
  // These hold for the composite only if each component is already known to have them; passing
  // false reads the stored bits without computing anything. Sorting survives the linking arcs
  // because their label 0 comes first.
  for (uint64_t shared :
       {::fst::kAcceptor, ::fst::kILabelSorted, ::fst::kOLabelSorted,
        ::fst::kWeighted, ::fst::kAccessible, ::fst::kCoAccessible}) {
    bool all = true;
    for (const ::fst::Fst<Arc>* fst : components_) {
      all = all && fst->Properties(shared, false) == shared;
    }
    if (all) props |= shared;
  }
  SetProperties(props);
}

int CompositeLmFstImpl::ComponentIndex(StateId s) const {
  // The first of the first n - 1 components whose range ends after s.
  const auto last = offsets_.end() - 1;
  // With offsets 100, 110 and 130 only 100 and 110 are searched: state 99 gives 0, state 100 gives
  // 1 and state 115 gives 2. Leaving out the last end assigns any higher state to the last
  // component.
  return static_cast<int>(std::upper_bound(offsets_.begin(), last, s) -
                          offsets_.begin());
}

// Rewrites `*state` to the component's local number, so whatever needs the composite number must
// be done before this call.
const ::fst::Fst<Arc>* CompositeLmFstImpl::FindComponent(
    StateId* state) const {
  const int i = ComponentIndex(*state);
  *state -= Offset(i);
  return components_[i];
}

// The returned pointer refers to this object's own storage and is null when the count is 0.
const Arc* CompositeLmFstImpl::ExtraArcs(StateId s, size_t* count) const {
  if (s == unigram_state_ && !entry_arcs_.empty()) {
    *count = entry_arcs_.size();
    return entry_arcs_.data();
  }
  // Only the further models' states return to the unigram state.
  if (s < offsets_[0]) {
    *count = 0;
    return nullptr;
  }
  const int i = ComponentIndex(s);
  // Local state 1 of a further model is the one that returns: states 101 and 111 in a composite of
  // 100, 10 and 20 states.
  if (i != 0 && s - Offset(i) == 1) {
    *count = 1;
    return &return_arc_;
  }
  *count = 0;
  return nullptr;
}

CompositeLmFstImpl::Weight CompositeLmFstImpl::ComponentFinal(
    StateId s) const {
  if (InMainOnly(s)) return main_lm_->Final(s);
  const ::fst::Fst<Arc>* component = FindComponent(&s);
  return component->Final(s);
}

StateId CompositeLmFstImpl::NumStates() const {
  // The last component's states are counted anew on each call rather than taken from the stored
  // total. A single main model uses its stored count.
  if (components_.size() == 1) return offsets_[0];
  return offsets_[offsets_.size() - 2] +
         ::fst::CountStates(*components_.back());
}

size_t CompositeLmFstImpl::ComponentNumArcs(StateId s) const {
  if (InMainOnly(s)) return main_lm_->NumArcs(s);
  size_t extra;
  // Must precede FindComponent, which overwrites `s` with the local number.
  ExtraArcs(s, &extra);
  const ::fst::Fst<Arc>* component = FindComponent(&s);
  return component->NumArcs(s) + extra;
}

size_t CompositeLmFstImpl::ComponentNumInputEpsilons(StateId s) const {
  if (InMainOnly(s)) return main_lm_->NumInputEpsilons(s);
  size_t extra;
  ExtraArcs(s, &extra);
  const ::fst::Fst<Arc>* component = FindComponent(&s);
  // Each linking arc has label 0 on both sides, so all of them count as epsilons.
  return component->NumInputEpsilons(s) + extra;
}

size_t CompositeLmFstImpl::NumOutputEpsilons(StateId s) const {
  if (InMainOnly(s)) return main_lm_->NumOutputEpsilons(s);
  size_t extra;
  ExtraArcs(s, &extra);
  const ::fst::Fst<Arc>* component = FindComponent(&s);
  return component->NumOutputEpsilons(s) + extra;
}

void CompositeLmFstImpl::ComponentArcIterator(
    StateId s, ::fst::ArcIteratorData<Arc>* data) const {
  if (InMainOnly(s)) {
    main_lm_->InitArcIterator(s, data);
    return;
  }
  size_t num_extra;
  const Arc* extra = ExtraArcs(s, &num_extra);
  StateId local = s;
  const ::fst::Fst<Arc>* component = FindComponent(&local);
  // The caller takes ownership of the iterator through `data->base`. For state 115 in the example
  // above, `local` is 5 and the offset passed is 110.
  data->base =
      new CompositeLmArcIterator(extra, num_extra, *component, local, s - local);
}

CompositeLmFst::CompositeLmFst(
    const ::fst::Fst<Arc>& main_lm,
    const std::vector<const ::fst::Fst<Arc>*>& further_lms)
    : ::fst::ImplToExpandedFst<Impl>(
          std::make_shared<Impl>(main_lm, further_lms)) {}

::fst::MatcherBase<Arc>* CompositeLmFst::InitMatcher(
    ::fst::MatchType match_type) const {
  return new CompositeLmFstMatcher(*this, match_type);
}

std::unique_ptr<::fst::MatcherBase<Arc>>
CompositeLmFstMatcher::NewComponentMatcher(const ::fst::Fst<Arc>& component,
                                           ::fst::MatchType match_type) {
  // A null result means that the FST has no matcher of its own, so a sorted one is made here.
  std::unique_ptr<::fst::MatcherBase<Arc>> matcher(
      component.InitMatcher(match_type));
  if (matcher != nullptr) return matcher;
  // The main model is a ConstFst as read from a file: its matcher reads the
  // arc array directly, where the generic one asks on every probe and step
  // whether the FST handed out an array or an iterator of its own.
  if (const auto* const_fst =
          dynamic_cast<const ::fst::ConstFst<Arc>*>(&component)) {
    matcher.reset(
        new ::fst::SortedMatcher<::fst::ConstFst<Arc>>(*const_fst, match_type));
  } else {
    matcher.reset(
        new ::fst::SortedMatcher<::fst::Fst<Arc>>(component, match_type));
  }
  return matcher;
}

// The matchers are built from the components of the matcher's own copy, not from the argument, and
// stand in component order so that ComponentIndex can select one.
CompositeLmFstMatcher::CompositeLmFstMatcher(const CompositeLmFst& fst,
                                             ::fst::MatchType match_type)
    : fst_(fst.Copy()), match_type_(match_type) {
  for (const ::fst::Fst<Arc>* component : fst_->impl().components()) {
    matchers_.push_back(NewComponentMatcher(*component, match_type));
  }
  current_ = matchers_[0].get();
}

// The current state is not carried over, so the copy needs a SetState before its first Find.
CompositeLmFstMatcher::CompositeLmFstMatcher(
    const CompositeLmFstMatcher& matcher, bool safe)
    : fst_(matcher.fst_->Copy(safe)), match_type_(matcher.match_type_) {
  for (const auto& component_matcher : matcher.matchers_) {
    matchers_.emplace_back(component_matcher->Copy(safe));
  }
  current_ = matchers_[0].get();
}

CompositeLmFstMatcher::~CompositeLmFstMatcher() = default;

void CompositeLmFstMatcher::SetState(StateId s) {
  // Keeping the state also keeps the arc array and the last search bound, which the next Find can
  // reuse.
  if (s == state_) return;
  const CompositeLmFstImpl& impl = fst_->impl();
  // Nearly every state asked for is the main model's: the search over the
  // components' offsets (one more step per further model) is not needed.
  const int i = s < impl.offsets()[0] ? 0 : impl.ComponentIndex(s);
  offset_ = impl.Offset(i);
  current_ = matchers_[i].get();
  current_->SetState(s - offset_);
  extra_arcs_ = impl.ExtraArcs(s, &num_extra_arcs_);
  // Marks the linking arcs as used up; only Find rewinds them.
  extra_position_ = num_extra_arcs_;
  state_ = s;
  own_arcs_known_ = false;
  own_arcs_ = nullptr;
  num_own_arcs_ = 0;
  own_label_ = ::fst::kNoLabel;
  in_own_ = false;
}

// Returns the index of the first arc whose label is not below `label`, or the arc count if there
// is none. The arcs must be sorted by input label. The previous answer narrows the search, which
// pays off when labels are asked for in rising order.
size_t CompositeLmFstMatcher::OwnLowerBound(Label label) const {
  size_t low = 0;
  size_t high = num_own_arcs_;
  if (own_label_ != ::fst::kNoLabel) {
    // Every arc before own_bound_ is below own_label_, none from it on.
    if (label == own_label_) return own_bound_;
    if (label < own_label_) {
      high = own_bound_;
    } else {
      // Galloping from there: every arc before `low` stays below `label`,
      // and an arc at `probe` not below it bounds the search.
      low = own_bound_;
      size_t probe = low;
      // From a bound of 10 the probes are 10, 12, 15 and 20. If arc 15 is below the label and arc
      // 20 is not, the binary search covers 16 to 19, with 20 as the answer if all of those are
      // below.
      for (size_t step = 1; probe < high && own_arcs_[probe].ilabel < label;
           step *= 2) {
        low = probe + 1;
        probe = low + step;
      }
      high = std::min(probe, high);
    }
  }
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (own_arcs_[mid].ilabel < label) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool CompositeLmFstMatcher::Find(Label label) {
  in_own_ = false;
  extra_position_ = num_extra_arcs_;
  // Real labels on the input side of the main model can skip the linking arcs, which carry only
  // epsilons. Label 0 and kNoLabel take the general path below.
  if (label > 0 && match_type_ == ::fst::MATCH_INPUT &&
      current_ == matchers_[0].get()) {
    if (!own_arcs_known_) {
      ArcArrays arrays;
      if (fst_->impl().GetArcArrays(state_, &arrays)) {
        own_arcs_ = arrays.own;
        num_own_arcs_ = arrays.num_own;
      }
      // Set even when no array was found, so that the question is asked once per state.
      own_arcs_known_ = true;
    }
    if (own_arcs_ != nullptr) {
      in_own_ = true;
      own_position_ = OwnLowerBound(label);
      own_label_ = label;
      own_bound_ = own_position_;
      return own_position_ < num_own_arcs_ &&
             own_arcs_[own_position_].ilabel == label;
    }
  }
  bool found_extra = false;
  // In OpenFst kNoLabel asks for the real epsilon arcs, which the linking arcs are; label 0 also
  // brings the implicit self-loop and is left to the component's matcher.
  if (label == ::fst::kNoLabel && num_extra_arcs_ > 0) {
    extra_position_ = 0;
    found_extra = true;
  }
  // The component's Find comes first in the expression so that it always runs: Next reaches its
  // matches after the linking arcs.
  return current_->Find(label) || found_extra;
}

bool CompositeLmFstMatcher::Done() const {
  if (in_own_) {
    return own_position_ >= num_own_arcs_ ||
           own_arcs_[own_position_].ilabel != own_label_;
  }
  return extra_position_ >= num_extra_arcs_ && current_->Done();
}

const Arc& CompositeLmFstMatcher::Value() const {
  // The main model's states keep their numbers in the composite.
  if (in_own_) return own_arcs_[own_position_];
  if (extra_position_ < num_extra_arcs_) return extra_arcs_[extra_position_];
  // The shifted arc lives in `arc_`, so the reference changes with the next call.
  arc_ = current_->Value();
  arc_.nextstate += offset_;
  return arc_;
}

void CompositeLmFstMatcher::Next() {
  if (in_own_) {
    ++own_position_;
    return;
  }
  if (extra_position_ < num_extra_arcs_) {
    ++extra_position_;
  } else {
    current_->Next();
  }
}

// Rebuilds the matchers of the further models and keeps the main model's. Clearing `state_` stops
// SetState from returning early for the same state, and `current_` is moved because it may point
// to a matcher just destroyed. SetState is needed before the next Find.
void CompositeLmFstMatcher::ResetComponentMatchers() {
  const auto& components = fst_->impl().components();
  for (size_t i = 1; i < matchers_.size(); ++i) {
    matchers_[i] = NewComponentMatcher(*components[i], match_type_);
  }
  state_ = ::fst::kNoStateId;
  current_ = matchers_[0].get();
}

}  // namespace keyboard
}  // namespace speech_decoder

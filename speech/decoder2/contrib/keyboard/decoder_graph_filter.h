// The composition filter of the decoder graph: OpenFst's label-lookahead
// chain (alternate-sequence, lookahead, weight pushing, label pushing, the
// lookahead on the first FST's output side) as one class.
//
// The chain's layers each keep a copy of the state, forward every call
// through the generic lookahead matcher (which checks its capability on
// each call) and keep the pushed label in a multi-epsilon matcher's label
// set, a std::set refilled at every expansion. Expanding a composed state
// runs the filter on every candidate pair, so those costs were a large
// share of an expansion. This filter keeps the same states and makes the
// same matcher calls, with the pushed label held as one value.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_DECODER_GRAPH_FILTER_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_DECODER_GRAPH_FILTER_H_

#include <fst/compose-filter.h>
#include <fst/filter-state.h>
#include <fst/fst.h>
#include <fst/lookahead-filter.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher.h>

#include <memory>

namespace speech_decoder {
namespace keyboard {

// The lookahead matcher type of both sides of the composition.
using DecoderGraphMatcher = ::fst::LookAheadMatcher<::fst::Fst<::fst::StdArc>>;

// OpenFst's chain that DecoderGraphFilter computes, innermost first.
using DecoderGraphFilterChain = ::fst::PushLabelsComposeFilter<
    ::fst::PushWeightsComposeFilter<
        ::fst::LookAheadComposeFilter<
            ::fst::AltSequenceComposeFilter<DecoderGraphMatcher>,
            DecoderGraphMatcher>,
        DecoderGraphMatcher>,
    DecoderGraphMatcher>;

// A matcher over `M` (not owned) for which a pushed label, when there is
// one, does not consume: with `list` false the label matches an implicit
// loop (the side that waits for it); with `list` true, finding kNoLabel
// lists the label's arcs before the epsilon arcs. This is what the chain's
// multi-epsilon matchers do with their label set, which never holds more
// than the one pushed label.
template <class M>
class PushedLabelMatcher {
 public:
  using FST = typename M::FST;
  using Arc = typename FST::Arc;
  using Label = typename Arc::Label;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;

  PushedLabelMatcher(M* matcher, ::fst::MatchType match_type, bool list)
      : matcher_(matcher), list_(list) {
    if (match_type == ::fst::MATCH_INPUT) {
      loop_.ilabel = ::fst::kNoLabel;
      loop_.olabel = 0;
    } else {
      loop_.ilabel = 0;
      loop_.olabel = ::fst::kNoLabel;
    }
    loop_.weight = Weight::One();
    loop_.nextstate = ::fst::kNoStateId;
  }

  // kNoLabel: none.
  void SetPushedLabel(Label label) { pushed_ = label; }
  Label pushed_label() const { return pushed_; }

  ::fst::MatchType Type(bool test) const { return matcher_->Type(test); }
  void SetState(StateId s) {
    matcher_->SetState(s);
    loop_.nextstate = s;
  }

  bool Find(Label label) {
    listing_ = false;
    current_loop_ = false;
    bool found;
    if (label == 0) {
      found = matcher_->Find(0);
    } else if (label == ::fst::kNoLabel) {
      if (list_ && pushed_ != ::fst::kNoLabel && matcher_->Find(pushed_)) {
        listing_ = true;
        found = true;
      } else {
        found = matcher_->Find(::fst::kNoLabel);
      }
    } else if (!list_ && label == pushed_) {
      current_loop_ = true;
      found = true;
    } else {
      found = matcher_->Find(label);
    }
    done_ = !found;
    return found;
  }
  bool Done() const { return done_; }
  const Arc& Value() const { return current_loop_ ? loop_ : matcher_->Value(); }
  void Next() {
    if (current_loop_) {
      done_ = true;
      return;
    }
    matcher_->Next();
    done_ = matcher_->Done();
    if (done_ && listing_) {
      listing_ = false;
      done_ = !matcher_->Find(::fst::kNoLabel);
    }
  }

  const FST& GetFst() const { return matcher_->GetFst(); }
  uint64_t Properties(uint64_t props) const {
    return matcher_->Properties(props);
  }
  Weight Final(StateId s) const { return matcher_->Final(s); }
  uint32_t Flags() const { return matcher_->Flags(); }
  ssize_t Priority(StateId s) { return matcher_->Priority(s); }

 private:
  M* matcher_;
  bool list_;
  Label pushed_ = ::fst::kNoLabel;
  bool listing_ = false;       // the pushed label's arcs come first
  bool current_loop_ = false;  // the current arc is the implicit loop
  bool done_ = true;
  Arc loop_;
};

class DecoderGraphFilter {
 public:
  using Arc = ::fst::StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using FST1 = ::fst::Fst<Arc>;
  using FST2 = ::fst::Fst<Arc>;
  using Matcher1 = PushedLabelMatcher<DecoderGraphMatcher>;
  using Matcher2 = PushedLabelMatcher<DecoderGraphMatcher>;
  using FilterState = DecoderGraphFilterChain::FilterState;

  // Takes both matchers: the lexicon's, which must look ahead on its output
  // side, and the LM's.
  DecoderGraphFilter(
      std::unique_ptr<::fst::LookAheadMatcherBase<Arc>> lexicon_matcher,
      std::unique_ptr<::fst::MatcherBase<Arc>> lm_matcher);
  // With copies of `other`'s matchers (thread-safe copies when `safe`).
  DecoderGraphFilter(const DecoderGraphFilter& other, bool safe);
  DecoderGraphFilter(const DecoderGraphFilter&) = delete;

  DecoderGraphFilter& operator=(const DecoderGraphFilter&) = delete;

  FilterState Start() const {
    return FilterState(::fst::PairFilterState<::fst::CharFilterState,
                                              ::fst::WeightFilterState<Weight>>(
                           ::fst::CharFilterState(0),
                           ::fst::WeightFilterState<Weight>(Weight::One())),
                       ::fst::IntegerFilterState<Label>(::fst::kNoLabel));
  }

  void SetState(StateId s1, StateId s2, const FilterState& fs) {
    alternation_ = fs.GetState1().GetState1().GetState();
    pushed_weight_ = fs.GetState1().GetState2().GetWeight();
    pushed_label_ = fs.GetState2().GetState();
    if (s1 != s1_) {
      s1_ = s1;
      narcs1_ = -1;
    }
    if (s2 != s2_) {
      s2_ = s2;
      lm_counts_known_ = false;
    }
    if (!(flags_ & ::fst::kLookAheadPrefix)) return;
    matcher1_.SetPushedLabel(pushed_label_);
    matcher2_.SetPushedLabel(pushed_label_);
  }

  // Inline, as FilterWeights in it: the composition filters every pair it
  // matches, and the two calls' frames and argument moves were about a
  // quarter of the filtering.
  __attribute__((always_inline)) FilterState FilterArc(Arc* arc1,
                                                       Arc* arc2) const {
    Weight weight;
    if (!(flags_ & ::fst::kLookAheadPrefix)) {
      if (!FilterWeights(arc1, arc2, &weight)) return FilterState::NoState();
      return Make(alternation_after_, weight, ::fst::kNoLabel);
    }
    if (pushed_label_ != ::fst::kNoLabel) {
      return PushedLabelFilterArc(arc1, arc2);
    }
    if (!FilterWeights(arc1, arc2, &weight)) return FilterState::NoState();
    if (!lookahead_arc_ || arc2->olabel != 0 ||
        (arc1->olabel != 0 && (flags_ & ::fst::kLookAheadNonEpsilonPrefix))) {
      return Make(alternation_after_, weight, ::fst::kNoLabel);
    }
    // Pushes the label forward when the lookahead found a single prefix.
    Arc prefix(::fst::kNoLabel, ::fst::kNoLabel, Weight::Zero(),
               ::fst::kNoStateId);
    if (!lookahead_->LookAheadPrefix(&prefix)) {
      return Make(alternation_after_, weight, ::fst::kNoLabel);
    }
    arc1->olabel = prefix.ilabel;
    arc2->ilabel = prefix.ilabel;
    arc2->olabel = prefix.olabel;
    arc2->weight = ::fst::Times(arc2->weight, prefix.weight);
    arc2->nextstate = prefix.nextstate;
    return Make(alternation_after_, weight, prefix.ilabel);
  }

  void FilterFinal(Weight* weight1, Weight* /*weight2*/) const {
    if ((flags_ & ::fst::kLookAheadWeight) && *weight1 != Weight::Zero()) {
      *weight1 = ::fst::Divide(*weight1, pushed_weight_);
    }
    if ((flags_ & ::fst::kLookAheadPrefix) && *weight1 != Weight::Zero() &&
        pushed_label_ != ::fst::kNoLabel) {
      *weight1 = Weight::Zero();
    }
  }

  // Whether the lexicon's matcher can look ahead on its output side (the
  // only direction this filter computes); the composition refuses else.
  bool LooksAheadOnOutput() const {
    return lookahead_type_ == ::fst::MATCH_OUTPUT;
  }

  Matcher1* GetMatcher1() { return &matcher1_; }
  Matcher2* GetMatcher2() { return &matcher2_; }

  uint64_t Properties(uint64_t props) const {
    if (lookahead_type_ != ::fst::MATCH_OUTPUT) props |= ::fst::kError;
    return props & ::fst::kWeightInvariantProperties &
           ::fst::kOLabelInvariantProperties;
  }

 private:
  // Takes both matchers; `copy`: they are copies of another filter's.
  DecoderGraphFilter(::fst::LookAheadMatcherBase<Arc>* lexicon_matcher,
                     ::fst::MatcherBase<Arc>* lm_matcher, bool copy);

  static FilterState Make(signed char alternation, const Weight& weight,
                          Label label) {
    return FilterState(::fst::PairFilterState<::fst::CharFilterState,
                                              ::fst::WeightFilterState<Weight>>(
                           ::fst::CharFilterState(alternation),
                           ::fst::WeightFilterState<Weight>(weight)),
                       ::fst::IntegerFilterState<Label>(label));
  }

  // The LM state's counts the alternate-sequence decisions use, read on
  // the first arc that needs them.
  void CountLmArcs() const {
    const size_t narcs = ::fst::internal::NumArcs(*fst2_, s2_);
    const size_t neps = ::fst::internal::NumInputEpsilons(*fst2_, s2_);
    const bool final = ::fst::internal::Final(*fst2_, s2_) != Weight::Zero();
    all_eps2_ = narcs == neps && !final;
    no_eps2_ = neps == 0;
    lm_counts_known_ = true;
  }

  // The alternate-sequence, lookahead and weight-pushing steps: false when
  // they block the pair; else the pushed weight of the pair's next state in
  // `*weight`, its alternation in alternation_after_, arc2's weight pushed.
  __attribute__((always_inline)) bool FilterWeights(Arc* arc1, Arc* arc2,
                                                    Weight* weight) const {
    lookahead_arc_ = false;
    if (arc2->ilabel == ::fst::kNoLabel) {
      if (!lm_counts_known_) CountLmArcs();
      if (all_eps2_) return false;
      alternation_after_ = no_eps2_ ? 0 : 1;
    } else if (arc1->olabel == ::fst::kNoLabel) {
      if (alternation_ == 1) return false;
      alternation_after_ = 0;
    } else {
      if (arc1->olabel == 0) return false;
      alternation_after_ = 0;
    }
    const bool look = arc1->olabel != 0
                          ? (flags_ & ::fst::kLookAheadNonEpsilons) != 0
                          : (flags_ & ::fst::kLookAheadEpsilons) != 0;
    if (look) {
      lookahead_arc_ = true;
      lookahead_->SetState(arc1->nextstate);
      if (!lookahead_->LookAheadFst(*lookahead_fst_, arc2->nextstate)) {
        return false;
      }
    }
    if (!(flags_ & ::fst::kLookAheadWeight)) {
      *weight = Weight::One();
      return true;
    }
    const Weight lookahead_weight =
        lookahead_arc_ ? lookahead_->LookAheadWeight() : Weight::One();
    if (lookahead_weight == Weight::Zero()) return false;
    arc2->weight = ::fst::Divide(::fst::Times(arc2->weight, lookahead_weight),
                                 pushed_weight_);
    *weight = lookahead_weight.Quantize();
    return true;
  }

  // Consumes the pushed label.
  FilterState PushedLabelFilterArc(Arc* arc1, Arc* arc2) const {
    if (arc2->ilabel != ::fst::kNoLabel) return FilterState::NoState();
    if (arc1->olabel == pushed_label_) {
      arc1->olabel = 0;
      return Start();
    }
    if (arc1->olabel != 0) return FilterState::NoState();
    if (narcs1_ < 0) narcs1_ = ::fst::internal::NumArcs(*fst1_, s1_);
    if (narcs1_ != 1) {
      lookahead_->SetState(arc1->nextstate);
      if (!lookahead_->LookAheadLabel(pushed_label_)) {
        return FilterState::NoState();
      }
    }
    return Make(alternation_, pushed_weight_, pushed_label_);
  }

  // The matchers the composition walks (owned here) and their wrappers.
  ::fst::LookAheadMatcherBase<Arc>* lexicon_base_;  // owned by lexicon_
  ::fst::MatcherBase<Arc>* lm_base_;                // owned by lm_
  std::unique_ptr<DecoderGraphMatcher> lexicon_;
  std::unique_ptr<DecoderGraphMatcher> lm_;
  const FST1* fst1_;
  const FST2* fst2_;
  Matcher1 matcher1_;
  Matcher2 matcher2_;
  // The lookahead's own copies: the lexicon's matcher, and the LM's whose
  // FST it looks into.
  std::unique_ptr<::fst::LookAheadMatcherBase<Arc>> lookahead_;
  std::unique_ptr<::fst::MatcherBase<Arc>> lookahead_lm_;
  const FST2* lookahead_fst_;
  ::fst::MatchType lookahead_type_;
  uint32_t flags_;

  // The state set last.
  StateId s1_ = ::fst::kNoStateId;
  StateId s2_ = ::fst::kNoStateId;
  signed char alternation_ = 0;
  Weight pushed_weight_ = Weight::One();
  Label pushed_label_ = ::fst::kNoLabel;
  mutable ssize_t narcs1_ = -1;  // arcs of s1_; -1: not counted yet
  mutable bool lm_counts_known_ = false;
  mutable bool all_eps2_ = false;  // only epsilons (and not final) at s2_
  mutable bool no_eps2_ = false;   // no epsilons at s2_
  // Of the last FilterWeights: whether it looked ahead, and the alternation
  // it let through.
  mutable bool lookahead_arc_ = false;
  mutable signed char alternation_after_ = 0;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_DECODER_GRAPH_FILTER_H_

#include "speech/portable/fst/ngram_fst_state.h"

#include <limits>

#include "base/logging.h"
#include "speech/decoder2/tropical_cost.h"

namespace speech {

namespace {

// A backoff chain is as long as the model's order. A longer one can only be
// a cycle in a damaged model; following it would never end.
constexpr int kMaxBackoffChain = 1024;

}  // namespace

NgramFstState::NgramFstState(const ::fst::Fst<Arc>& lm_fst,
                             int32_t output_side)
    : lm_(CHECK_NOTNULL(lm_fst.Copy())) {
  matcher_ = CreateMatcher(
      *lm_, output_side == 1 ? ::fst::MATCH_OUTPUT : ::fst::MATCH_INPUT);
  unigram_state_ = FindUnigramState();
}

NgramFstState::~NgramFstState() = default;

std::unique_ptr<::fst::MatcherBase<NgramFstState::Arc>>
NgramFstState::CreateMatcher(const ::fst::Fst<Arc>& lm,
                             ::fst::MatchType match_type) {
  std::unique_ptr<::fst::MatcherBase<Arc>> matcher(lm.InitMatcher(match_type));
  if (matcher == nullptr) {
    matcher.reset(new ::fst::SortedMatcher<::fst::Fst<Arc>>(lm, match_type));
  }
  if (matcher->Type(true) != match_type) {
    LOG(ERROR) << "Cannot create matcher";
    matcher.reset();
  }
  return matcher;
}

bool NgramFstState::FindBackoff(Arc* backoff) {
  // Find(kNoLabel) lists the epsilon arcs; a matcher may add its implicit
  // self-loop, which is told apart by its differing labels.
  if (!matcher_->Find(::fst::kNoLabel)) return false;
  for (; !matcher_->Done(); matcher_->Next()) {
    const Arc& arc = matcher_->Value();
    if (arc.ilabel == arc.olabel) {
      *backoff = arc;
      return true;
    }
  }
  return false;
}

NgramFstState::StateId NgramFstState::FindUnigramState() {
  if (matcher_ == nullptr) return ::fst::kNoStateId;
  StateId state = lm_->Start();
  if (state == ::fst::kNoStateId) {
    LOG(ERROR) << "Unigram state not found";
    return ::fst::kNoStateId;
  }
  for (int steps = 0; steps <= kMaxBackoffChain; ++steps) {
    matcher_->SetState(state);
    Arc backoff;
    if (!FindBackoff(&backoff)) return state;
    state = backoff.nextstate;
  }
  LOG(ERROR) << "Unigram state not found";
  return ::fst::kNoStateId;
}

NgramFstState::StateId NgramFstState::GetState(
    const std::vector<int32_t>& labels, bool from_unigram, float* weight) {
  if (weight != nullptr) *weight = 0.0f;
  if (unigram_state_ == ::fst::kNoStateId) return ::fst::kNoStateId;
  StateId state = from_unigram ? unigram_state_ : lm_->Start();
  for (int32_t label : labels) {
    if (label == 0) continue;
    // kNoLabel would ask the matcher for epsilons; no arc carries this one.
    if (label == ::fst::kNoLabel) label = std::numeric_limits<int32_t>::min();
    state = Advance(label, state, weight);
  }
  return state;
}

NgramFstState::StateId NgramFstState::Advance(Label label, StateId state,
                                              float* weight) {
  for (int steps = 0; steps <= kMaxBackoffChain; ++steps) {
    matcher_->SetState(state);
    if (matcher_->Find(label)) return matcher_->Value().nextstate;
    Arc backoff;
    if (!FindBackoff(&backoff)) break;
    state = backoff.nextstate;
    if (weight != nullptr) {
      *weight = nlp_fst::tropical_cost::Times(*weight, backoff.weight.Value());
    }
  }
  return unigram_state_;
}

}  // namespace speech

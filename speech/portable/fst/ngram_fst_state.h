// NgramFstState: walks an n-gram language-model FST.
//
// An n-gram FST has one state per history; a history's state backs off to
// a shorter history through an epsilon arc whose weight is the backoff
// cost, down to the unigram state, which has no backoff arc. This class
// finds the unigram state once and then follows label sequences through the
// model, backing off where a label has no arc of its own.
//
// The object keeps a matcher whose position changes on every lookup, so one
// object serves one thread at a time.

#ifndef SPEECH_PORTABLE_FST_NGRAM_FST_STATE_H_
#define SPEECH_PORTABLE_FST_NGRAM_FST_STATE_H_

#include <fst/fst.h>
#include <fst/matcher.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace speech {

class NgramFstState {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;

  // Copies `lm`. Labels are matched on the output side when `output_side`
  // is 1, on the input side otherwise.
  NgramFstState(const ::fst::Fst<Arc>& lm, int32_t output_side);
  virtual ~NgramFstState();

  NgramFstState(const NgramFstState&) = delete;
  NgramFstState& operator=(const NgramFstState&) = delete;

  // True when the unigram state was found.
  virtual bool IsValid() const { return unigram_state_ != ::fst::kNoStateId; }

  // The state reached from the unigram state (`from_unigram`) or from the
  // start state by `labels` in order, -1 when the model has no unigram
  // state. Label 0 is skipped. A label without an arc backs off, and when
  // not even the unigram state has one the walk goes on from the unigram
  // state. `weight`, when given, receives the product of the backoff
  // weights passed; the weights of the matched arcs are not included.
  virtual StateId GetState(const std::vector<int32_t>& labels,
                           bool from_unigram, float* weight = nullptr);

  StateId unigram_state() const { return unigram_state_; }
  const ::fst::Fst<Arc>& lm() const { return *lm_; }

 protected:
  // The LM's own matcher of `match_type`, else a sorted matcher; null (after
  // logging "Cannot create matcher") when neither matches that side.
  static std::unique_ptr<::fst::MatcherBase<Arc>> CreateMatcher(
      const ::fst::Fst<Arc>& lm, ::fst::MatchType match_type);

  // Follows `label` from `state`, backing off until a state has it.
  StateId Advance(Label label, StateId state, float* weight);

  // The backoff arc of the matcher's current state; false when it has none.
  bool FindBackoff(Arc* backoff);

 private:
  StateId FindUnigramState();

  std::unique_ptr<const ::fst::Fst<Arc>> lm_;
  std::unique_ptr<::fst::MatcherBase<Arc>> matcher_;
  StateId unigram_state_ = ::fst::kNoStateId;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_NGRAM_FST_STATE_H_

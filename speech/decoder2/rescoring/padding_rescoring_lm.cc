/*
 * Translates padded ids to (label hash, wrapped history) pairs and back through one two-way table,
 * so the wrapped LM sees only its own histories. Init and ResetHistories both reseed that table,
 * and Score adds a pair whenever a step reaches a new one.
 */
#include "speech/decoder2/rescoring/padding_rescoring_lm.h"

#include "base/logging.h"

namespace speech_decoder {

PaddingRescoringLm::PaddingRescoringLm(
    std::unique_ptr<RescoringLm> rescoring_lm)
    : RescoringLmDecorator(std::move(rescoring_lm)) {}

void PaddingRescoringLm::ResetHistories() {
  // The wrapped LM goes first, because the table is reseeded from its InitialHistory.
  rescoring_lm_->ResetHistories();
  ResetHistoryMap();
}

void PaddingRescoringLm::ResetHistoryMap() {
  history_state_mapping_.Clear();
  CHECK_EQ(kPaddingInitialState,
           history_state_mapping_.FindId(
               std::make_pair(0, rescoring_lm_->InitialHistory()), true));
}

PaddingRescoringLm::HistoryPair PaddingRescoringLm::PairOf(
    int32_t history) const {
  if (history < 0 || history >= history_state_mapping_.Size()) {
    return {0, rescoring_lm_->EmptyHistory()};
  }
  return history_state_mapping_.FindEntry(history);
}

// The hash depends on label order: 2 then 3 gives 3 ^ (2 << 1) = 7, while 3 then 2 gives 2 ^ (3 <<
// 1) = 4.
bool PaddingRescoringLm::Score(int32_t history, int32_t label, float cost,
                               RescoringWeights* weights,
                               int32_t* next_history) {
  const HistoryPair pair = PairOf(history);
  int32_t wrapped_next;
  if (!rescoring_lm_->Score(pair.second, label, cost, weights, &wrapped_next)) {
    wrapped_next = rescoring_lm_->EmptyHistory();
  }
  // Unsigned, so that the shift wraps instead of overflowing.
  const uint32_t label_hash =
      static_cast<uint32_t>(label) ^ (static_cast<uint32_t>(pair.first) << 1);
  *next_history = history_state_mapping_.FindId(
      std::make_pair(static_cast<int32_t>(label_hash), wrapped_next), true);
  return true;
}

int32_t PaddingRescoringLm::BaseHistory(int32_t history) const {
  return PairOf(history).second;
}

speech::Status PaddingRescoringLm::InitImpl(const RescoringLmParams& params) {
  CHECK(rescoring_lm_ != nullptr);
  const speech::Status status = rescoring_lm_->Init(params);
  // On failure the table is left alone, as seeding it needs an initialised wrapped LM.
  if (status.code() < 0) return status;
  ResetHistoryMap();
  return speech::Status();
}

}  // namespace speech_decoder

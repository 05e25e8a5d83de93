// A decorator that gives every distinct label history its own history id.
//
// A wrapped LM may map different label sequences to one history (a filter
// trie node, a hashed n-gram context). The search merges hypotheses whose
// histories are equal, which would merge paths the decoder must keep
// apart; the padded id pairs a hash of the labels seen with the wrapped
// history, so two label sequences reaching one wrapped history get two ids.
//
// Ids are dense and handed out in order of first use; id 0
// (kPaddingInitialState) is the wrapped LM's initial history before any
// label. The map only grows until ResetHistories or InitImpl.

#ifndef SPEECH_DECODER2_RESCORING_PADDING_RESCORING_LM_H_
#define SPEECH_DECODER2_RESCORING_PADDING_RESCORING_LM_H_

#include <fst/bi-table.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "speech/decoder2/rescoring/rescoring_lm_decorator.h"

namespace speech_decoder {

inline constexpr int32_t kPaddingInitialState = 0;

class PaddingRescoringLm : public RescoringLmDecorator {
 public:
  explicit PaddingRescoringLm(std::unique_ptr<RescoringLm> rescoring_lm);

  bool HasExactHistories() const override { return false; }
  // Forwards, then forgets every padded id but the initial one.
  void ResetHistories() override;
  int32_t InitialHistory() const override { return kPaddingInitialState; }
  // Scores with the wrapped LM from the id's wrapped history (its empty
  // history after a label it cannot score); always succeeds.
  bool Score(int32_t history, int32_t label, float cost,
             RescoringWeights* weights, int32_t* next_history) override;
  // The wrapped history of `history`; the wrapped LM's empty history for an
  // id never handed out.
  int32_t BaseHistory(int32_t history) const override;

  // The number of ids handed out since the last reset.
  int32_t NumHistories() const { return history_state_mapping_.Size(); }

 protected:
  speech::Status InitImpl(const RescoringLmParams& params) override;

 private:
  // (label hash, wrapped history).
  using HistoryPair = std::pair<int32_t, int32_t>;
  struct HistoryPairHash {
    size_t operator()(const HistoryPair& pair) const {
      return std::hash<int64_t>()(
          (static_cast<int64_t>(static_cast<uint32_t>(pair.first)) << 32) |
          static_cast<uint32_t>(pair.second));
    }
  };

  void ResetHistoryMap();
  HistoryPair PairOf(int32_t history) const;

  ::fst::CompactHashBiTable<int32_t, HistoryPair, HistoryPairHash>
      history_state_mapping_;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_RESCORING_PADDING_RESCORING_LM_H_

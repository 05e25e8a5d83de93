// The rescoring LM that asks every user (dynamic) language model at once for
// the weight of a word after the words before it: one weight per model,
// -log probability, or kNoOpinion when the model does not know the word.
//
// A history is a small integer carried by each search hypothesis. By default
// it is a 30-bit hash of the labels scored since the empty history, mapped
// to the last few labels that still matter; two label sequences with one
// hash share a history (rare, and cheap to accept). With exact histories
// every distinct label context gets its own id.
//
// Words no model knows are remembered in a bit per label (the first 300,000
// labels), so that the search does not ask the models again for them until
// ClearUnscoredLabel says a model learned the word.
//
// Not thread-safe: one search uses one instance, under the decoder's lock.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_DYNAMIC_RESCORING_LM_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_DYNAMIC_RESCORING_LM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

class MultiDynamicRescoringHistories;

class MultiDynamicRescoringLm : public speech_decoder::keyboard::KeyboardRescoringLm {
 public:
  // Labels at or beyond this are never remembered as unscored.
  static constexpr int32_t kMaxCachedLabels = 300000;

  // The models and the symbols must outlive the LM. `prediction_threshold`:
  // at a sentence start only models with more words than this predict.
  // `bise`: the word symbols' own key bits mark the words only the user's
  // models know (LabelClass).
  MultiDynamicRescoringLm(std::vector<lm::DynamicLm*> dynamic_lms,
                          const AugmentedSymbolTable* word_symbols, int32_t prediction_threshold,
                          bool bise, bool exact_histories);
  ~MultiDynamicRescoringLm() override;

  bool HasExactHistories() const override;
  // Forgets every history; the initial one is rebuilt from the context.
  void ResetHistories() override;
  int32_t InitialHistory() const override { return initial_history_; }
  int32_t EmptyHistory() const override { return empty_history_; }
  int32_t NumScores() const override { return static_cast<int32_t>(dynamic_lms_.size()); }
  bool Score(int32_t history, int32_t label, float cost, speech_decoder::RescoringWeights* weights,
             int32_t* next_history) override;
  // 2 for a word only the user's models know, else 1.
  int32_t LabelClass(int32_t label) const override;

  void SetContextLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  bool OffersNextWordPredictions() const override { return true; }
  // Next words of the models (label -1 for a word the symbols lack) with
  // their costs.
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>& labels,
                                                         bool sentence_start) override;
  void ClearUnscoredLabel(int32_t label) override;

  // Whether the label is remembered as known to no model.
  bool IsUnscoredLabel(int32_t label) const { return InCache(label) && unscored_labels_[label]; }
  int32_t max_order() const { return max_order_; }

 protected:
  speech::Status InitImpl(const speech_decoder::RescoringLmParams&) override {
    return speech::Status();
  }

 private:
  bool InCache(int32_t label) const {
    return label >= 0 && static_cast<size_t>(label) < unscored_labels_.size();
  }
  // The last max-order labels, after "<S>" when `sentence_start` asks for
  // it and there is room.
  std::vector<int32_t> Trim(const std::vector<int32_t>& labels, bool sentence_start) const;
  std::string WordOf(int32_t label) const;
  // The label of "<S>", -1 while the symbols lack it.
  int32_t SentenceStartLabel() const;

  const std::vector<lm::DynamicLm*> dynamic_lms_;
  const AugmentedSymbolTable* const word_symbols_;
  std::vector<int32_t> context_labels_;
  int32_t initial_history_ = 0;
  int32_t empty_history_ = 0;
  std::vector<bool> unscored_labels_;
  int32_t max_order_ = 0;
  const int32_t prediction_threshold_;
  const bool bise_;
  std::vector<std::string> history_words_;
  std::unique_ptr<MultiDynamicRescoringHistories> histories_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_DYNAMIC_RESCORING_LM_H_

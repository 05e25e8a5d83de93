// The part every n-gram next-word predictor shares: the main LM walked from
// the context's state, an optional rescoring model, and the two ways of
// giving the context (words, or a word context's labels).
//
// A predictor is keyed either by word labels (word LMs: one arc is one word)
// or by label sequences (subword LMs: a word is a path of unit arcs ending in
// a word-ending unit). Predictors cache LM costs before rescoring and rescore
// once per answer, because the rescoring history depends on the whole
// context while a cache is keyed by LM state: a cached answer then equals a
// fresh walk whenever the rescoring weights do not depend on the history.
//
// Not thread-safe: prediction calls change the caches.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BASE_NEXT_WORD_PREDICTOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BASE_NEXT_WORD_PREDICTOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "proto/precomputed-predictions.pb.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace keyboard {
namespace decoder {

// A backoff chain longer than this is a damaged LM (an n-gram model backs
// off once per order), not a context: the walks stop there.
inline constexpr int kMaxBackoffSteps = 256;

template <typename Key, typename Hash = std::hash<Key>>
class BaseNextWordPredictor : public NextWordPredictorInterface {
 public:
  using Lm = ::fst::Fst<::fst::StdArc>;
  using NBest = KeyedNBest<Key, CandidateValue, HigherCost, Hash>;
  using RescoringModel = ::speech_decoder::keyboard::RescoringModel;

  // Empty-context answers computed at construction and stored by
  // GetPrecomputedPredictionsData hold this many words.
  static constexpr int kPrecomputedPredictions = 20;

  BaseNextWordPredictor(const BaseNextWordPredictor&) = delete;
  BaseNextWordPredictor& operator=(const BaseNextWordPredictor&) = delete;

  // The words are taken to start at a sentence start.
  PredictionList PredictNextWords(const std::vector<std::string>& context_words,
                                  int max_predictions) override {
    return PredictFromLabels(WordsToLabels(context_words), true,
                             max_predictions);
  }

  // A null context gets the empty answer.
  PredictionList PredictNextWords(WordContextInterface* context,
                                  int max_predictions) override {
    if (context == nullptr) return {};
    const std::vector<int32_t> labels = context->GetLmLabels();
    return PredictFromLabels(labels, context->AtSentenceStart(),
                             max_predictions);
  }

  // The unigram state's answer (empty context), then the start state's
  // (sentence start), kPrecomputedPredictions each, best first.
  fst::PrecomputedPredictionsData GetPrecomputedPredictionsData() override {
    fst::PrecomputedPredictionsData data;
    for (const bool sentence_start : {false, true}) {
      const int32_t state = ngram_state_->GetState({}, !sentence_start);
      if (state < 0) continue;
      NBest nbest(kPrecomputedPredictions);
      AddLmPredictions({}, sentence_start, nullptr, &nbest);
      fst::PredictionsForState* for_state = data.add_predictions_for_state();
      for_state->set_state(state);
      const std::vector<typename NBest::Entry> entries = WorstFirst(std::move(nbest));
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        fst::Prediction* prediction = for_state->add_prediction();
        AddKeyLabels(it->key, prediction);
        prediction->set_cost(it->value.cost);
      }
    }
    return data;
  }

  virtual PredictionList PredictFromLabels(const std::vector<int32_t>& labels,
                                           bool sentence_start,
                                           int max_predictions) = 0;
  // The LM walk from the context's state into `nbest`, rescored after
  // `*history` when it is given (null: LM costs only).
  virtual void AddLmPredictions(const std::vector<int32_t>& labels,
                                bool sentence_start, const int32_t* history,
                                NBest* nbest) = 0;
  virtual std::vector<int32_t> WordsToLabels(
      const std::vector<std::string>& words) = 0;

 protected:
  // `lm` and `word_symbols` must outlive the predictor; `rescoring_model`
  // may be null. `state` walks `lm` (matching input labels); it is built
  // here unless a kind brings its own walk.
  BaseNextWordPredictor(const Lm* lm, const ::fst::SymbolTable* word_symbols,
                        RescoringModel* rescoring_model,
                        std::unique_ptr<::speech::NgramFstState> state = nullptr)
      : lm_(lm), word_symbols_(word_symbols), rescoring_model_(rescoring_model) {
    CHECK(lm_ != nullptr) << "'main_lm' Must be non NULL";
    CHECK(word_symbols_ != nullptr) << "'word_symbols' Must be non NULL";
    ngram_state_ = state != nullptr
                       ? std::move(state)
                       : std::make_unique<::speech::NgramFstState>(*lm_, 0);
  }

  // The rescoring components when a model with both parts is present.
  const ::speech_decoder::RescoringComponents* Components() const {
    if (rescoring_model_ == nullptr) return nullptr;
    const ::speech_decoder::RescoringComponents* components =
        rescoring_model_->GetRescoringComponents();
    if (components == nullptr || components->rescoring_lm == nullptr ||
        components->weight_combiner == nullptr) {
      return nullptr;
    }
    return components;
  }

  // `cost` with the rescoring LM's opinion of `label` after `history` folded
  // in; `cost` unchanged when the label has none or there is no model.
  float RescoreLabel(int32_t history, int32_t label, float cost) const {
    const ::speech_decoder::RescoringComponents* components = Components();
    if (components == nullptr) return cost;
    int32_t next_history = history;
    ::speech_decoder::RescoringComponents::Rescore(*components, history, label,
                                                   &cost, &next_history);
    return cost;
  }

  // The LM's predictions for the context (at most `max_predictions`),
  // rescored when a rescoring model is present; `*history` gets the
  // rescoring history the caller's own candidates follow (0 without one).
  NBest WalkContext(const std::vector<int32_t>& labels, bool sentence_start,
                    int max_predictions, int32_t* history) {
    *history = 0;
    const int32_t* history_pointer = nullptr;
    if (rescoring_model_ != nullptr) {
      *history = rescoring_model_->HistoryForLabels(labels, sentence_start);
      history_pointer = history;
    }
    NBest nbest(max_predictions);
    AddLmPredictions(labels, sentence_start, history_pointer, &nbest);
    return nbest;
  }

  // A word LM's key is one word label, a subword LM's the word's units.
  static void AddKeyLabels(int32_t key, fst::Prediction* prediction) {
    prediction->add_label(key);
  }
  static void AddKeyLabels(const std::vector<int32_t>& key, fst::Prediction* prediction) {
    for (const int32_t label : key) prediction->add_label(label);
  }

  static bool IsFull(const NBest& nbest) {
    return nbest.Size() >= nbest.Capacity();
  }

  // The entries of a copy of `nbest`, worst first.
  static std::vector<typename NBest::Entry> WorstFirst(NBest nbest) {
    std::vector<typename NBest::Entry> entries;
    entries.reserve(nbest.Size());
    while (!nbest.Empty()) {
      entries.push_back(nbest.Top());
      nbest.PopWorst();
    }
    return entries;
  }

  const Lm* lm_;
  const ::fst::SymbolTable* word_symbols_;
  RescoringModel* rescoring_model_;
  std::unique_ptr<::speech::NgramFstState> ngram_state_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BASE_NEXT_WORD_PREDICTOR_H_

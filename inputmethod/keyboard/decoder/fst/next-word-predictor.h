// Next-word prediction over a word LM: every arc out of the context's state
// is a candidate word, then every arc of its backoff state, and so on down
// the backoff chain. A word keeps the cost of the longest history it was
// found at, even when a shorter history would make it cheaper, and the walk
// stops backing off once the backoff costs alone exceed the worst word kept.
//
// Answers are cached per LM state (LM costs before rescoring): up to
// kComputedCacheStates states computed by walks, ranked by the arcs their
// walk visited (the least worked is dropped first), beside the states whose
// predictions the model brought precomputed, which are never dropped. A
// cached list answers a request for at most as many words as it holds.
//
// "<UNK>" is never predicted: the builder's LMs give it the leftover mass
// of the vocabulary, which makes no suggestion.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fst/matcher.h>

#include "inputmethod/keyboard/decoder/fst/base-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/token-binding-types.h"
#include "proto/precomputed-predictions.pb.h"

namespace keyboard {
namespace decoder {

class NextWordPredictor : public BaseNextWordPredictor<int32_t> {
 public:
  static constexpr int kComputedCacheStates = 100;

  // `added_words` (the table of words added to the word symbols at run
  // time) and `rescoring_model` may be null; the other pointers must not
  // be (fatal). Precomputed predictions of other than one label are logged
  // and skipped.
  NextWordPredictor(const Lm* lm, const ::fst::SymbolTable* word_symbols,
                    const ::fst::SymbolTable* added_words,
                    RescoringModel* rescoring_model, float dynamic_base_cost,
                    float backoff_penalty,
                    const fst::PrecomputedPredictionsData& precomputed);
  ~NextWordPredictor() override;

  PredictionList PredictFromLabels(const std::vector<int32_t>& labels,
                                   bool sentence_start,
                                   int max_predictions) override;
  void AddLmPredictions(const std::vector<int32_t>& labels, bool sentence_start,
                        const int32_t* history, NBest* nbest) override;
  // Unknown words become -1, which backs the walk off to the unigram state;
  // empty words are skipped.
  std::vector<int32_t> WordsToLabels(
      const std::vector<std::string>& words) override;

  virtual bool IsAllowedPrediction(int32_t label) const;
  // The word's key in the word symbols, -1 when absent.
  virtual int32_t WordToLabel(const std::string& word) const;

  // Cache figures, for benchmarks: walks answered from the cache at the
  // context's own state, and walks in all.
  uint64_t cache_hits() const { return cache_hits_; }
  uint64_t walks() const { return walks_; }

 protected:
  // Without loading the precomputed predictions: derived kinds load them
  // last in their own constructor, once their IsAllowedPrediction works.
  NextWordPredictor(const Lm* lm, const ::fst::SymbolTable* word_symbols,
                    const ::fst::SymbolTable* added_words,
                    RescoringModel* rescoring_model, float dynamic_base_cost,
                    float backoff_penalty);

  // Caches the model's predictions, then computes the two empty-context
  // answers unless they are cached.
  void LoadPrecomputedPredictions(
      const fst::PrecomputedPredictionsData& precomputed);

 private:
  using CachedList = std::vector<std::pair<int32_t, float>>;

  void AddDynamicCandidates(const std::vector<int32_t>& labels,
                            bool sentence_start, int32_t history, NBest* nbest);
  void AddAddedWordCandidates(int32_t history, NBest* nbest);
  // The rescoring LM's cost of `label` starting from the dynamic base cost;
  // false when it cannot score the label.
  bool DynamicCost(int32_t history, int32_t label, float* cost) const;
  void StoreInCache(int32_t state, uint32_t work, const NBest& walked);
  // Whether `label` at `cost` would enter `walked` as a new key.
  static bool Improves(const NBest& walked, int32_t label, float cost);
  // Whether one of the states walked before has an arc for `label`: the
  // word then keeps the cost of that longer history, even when it has left
  // the list meanwhile.
  bool FoundEarlier(int32_t label, const std::vector<int32_t>& chain);
  // The cost of `label` after the states `state` backs off to (the history
  // one word shorter, then shorter still); infinity when none has it.
  float BackedOffCost(int32_t state, int32_t label);

  const ::fst::SymbolTable* added_words_;
  float dynamic_base_cost_;
  float backoff_penalty_;
  int32_t unknown_label_;
  std::unordered_map<int32_t, CachedList> cache_;
  // Computed states only; precomputed ones are in `precomputed_states_`.
  StateCacheOrder cache_order_;
  std::unordered_set<int32_t> precomputed_states_;
  uint64_t cache_hits_ = 0;
  uint64_t walks_ = 0;
  std::unique_ptr<::fst::Matcher<Lm>> matcher_;
};

// A word LM whose vocabulary holds compound parts ("Haus+", "+tür"): parts
// are never predicted, and a context word is looked up as a free-standing
// word.
class CompoundNextWordPredictor : public NextWordPredictor {
 public:
  // `rewriter` must not be null.
  CompoundNextWordPredictor(const Lm* lm, const ::fst::SymbolTable* word_symbols,
                            const ::fst::SymbolTable* added_words,
                            RescoringModel* rescoring_model,
                            float dynamic_base_cost, float backoff_penalty,
                            const fst::PrecomputedPredictionsData& precomputed,
                            std::unique_ptr<SubwordRewriter> rewriter);

  bool IsAllowedPrediction(int32_t label) const override;
  // -1 also when the word's free-standing form still binds to a neighbour.
  int32_t WordToLabel(const std::string& word) const override;

 private:
  std::unique_ptr<SubwordRewriter> rewriter_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_H_

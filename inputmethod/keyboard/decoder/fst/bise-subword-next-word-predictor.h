// Next-word prediction over BISE subword LMs. The context before the cursor
// is a lattice of its possible unit segmentations; composed with the LM it
// gives the LM states the context can end in, with their costs. From each
// such state a best-first search finds the cheapest unit paths that form one
// complete next word: a unit that begins a word, units inside it, and a unit
// that ends it (a single unit does both), at most `bise_max_units_per_word`
// units.
//
// The answers of the searches are cached per LM state, and so are the arcs a
// state offers the search (its 50 cheapest when it has more): each cache
// keeps the 1,000 states whose computation examined the most arcs, and the
// empty contexts' and the model's precomputed answers for good. The search
// is shared with the BISE completion predictor, which starts it from partly
// typed words.
//
// "<UNK>" is never predicted. Not thread-safe: calls change the caches.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_NEXT_WORD_PREDICTOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_NEXT_WORD_PREDICTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "proto/fst-model-params.pb.h"
#include "proto/precomputed-predictions.pb.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

class BiseSubwordNextWordPredictor : public NextWordPredictorInterface {
 public:
  using Lm = ::fst::Fst<::fst::StdArc>;
  using NBest = LabelSequenceCandidateNBest;
  using RescoringModel = ::speech_decoder::keyboard::RescoringModel;

  static constexpr int kCacheStates = 1000;
  static constexpr int kMaxArcCandidates = 50;
  static constexpr int kPrecomputedPredictions = 20;
  // Items one search may take from its queue: far more than any word
  // needs, a bound for LMs whose backoff arcs loop.
  static constexpr int kMaxSearchItems = 200000;

  // A partly spelled word a search starts from: its last unit, the cost so
  // far and the LM state after it.
  struct StartItem {
    int32_t label;
    float cost;
    int32_t state;
  };
  struct StartRecord {
    std::vector<StartItem> items;
    // Set: the next unit begins a word. Clear: the search continues words.
    bool at_word_start = true;
    // Units every inserted key begins with (a completion's typed units), so
    // that one continuation of two typed beginnings stays two words. The
    // search's rules do not see them.
    std::vector<int32_t> prefix;
  };
  // The cost pair a search adds its costs to, and the two values every entry
  // it inserts carries (a token index and -1 for completions).
  struct CostRecord {
    float cost = 0;
    float second_cost = 0;
    int32_t index = -1;
    int32_t state = -1;
  };

  // Null when the LM has no unigram state. Fatal when `lm`, `lm_symbols` or
  // `bise_symbols` is null. Pointers must outlive the predictor;
  // `rescoring_model` may be null.
  static std::unique_ptr<BiseSubwordNextWordPredictor> Create(
      float dynamic_base_cost, float backoff_penalty, const Lm* lm,
      const ::fst::SymbolTable* lm_symbols, const BiseSymbols* bise_symbols,
      RescoringModel* rescoring_model, const fst::FstModelParams& params,
      const fst::PrecomputedPredictionsData& precomputed);
  ~BiseSubwordNextWordPredictor() override;

  // The words start at a sentence start.
  PredictionList PredictNextWords(const std::vector<std::string>& context_words,
                                  int max_predictions) override;
  // A BISE context (its lattice is read); null gives the empty answer.
  PredictionList PredictNextWords(WordContextInterface* context,
                                  int max_predictions) override;
  // The start state's answer, then the unigram state's, best first.
  fst::PrecomputedPredictionsData GetPrecomputedPredictionsData() override;

  // Inserts into `nbest` the complete words found from `state`; returns the
  // arcs examined. `history` (null: none) is the rescoring history, used
  // when `rescore` is set.
  virtual uint32_t NbestSearch(int32_t state, const CostRecord& costs,
                               bool rescore, const int32_t* history,
                               const StartRecord& start, NBest* nbest);

  const BiseSymbols& bise_symbols() const { return *bise_symbols_; }

  // Result-cache figures: lookups and the lookups it answered.
  uint64_t cache_lookups() const { return cache_lookups_; }
  uint64_t cache_hits() const { return cache_hits_; }

 private:
  struct ArcCandidate {
    int32_t label;
    float cost;
    int32_t position;
    int32_t target;
  };
  using CachedList = std::vector<std::pair<std::vector<int32_t>, float>>;

  BiseSubwordNextWordPredictor(float dynamic_base_cost, float backoff_penalty,
                               const Lm* lm, const ::fst::SymbolTable* lm_symbols,
                               const BiseSymbols* bise_symbols,
                               RescoringModel* rescoring_model,
                               const fst::FstModelParams& params,
                               int32_t unigram_state);

  void LoadPrecomputedPredictions(
      const fst::PrecomputedPredictionsData& precomputed);
  PredictionList Predict(const ::fst::StdVectorFst& lattice,
                         const std::vector<int32_t>& word_labels,
                         bool sentence_start, int max_predictions);
  void PredictFromLattice(const ::fst::StdVectorFst& lattice,
                          bool sentence_start, const int32_t* history,
                          NBest* nbest);
  // Inserts the state's cached words at `cost`; false when the state holds
  // fewer than the list's capacity.
  bool ReadResultCache(int32_t state, float cost, const int32_t* history,
                       NBest* nbest);
  void StoreResult(int32_t state, uint32_t priority, const NBest& nbest);
  const std::vector<ArcCandidate>& ArcCandidates(int32_t state);
  const ::speech_decoder::RescoringComponents* Components() const;
  std::string Text(const std::vector<int32_t>& labels) const;
  bool IsFlagged(const std::vector<bool>& flags, int32_t label) const;

  float dynamic_base_cost_;
  float backoff_penalty_;
  const Lm* lm_;
  const ::fst::SymbolTable* lm_symbols_;
  const BiseSymbols* bise_symbols_;
  RescoringModel* rescoring_model_;
  int32_t max_units_per_word_;
  std::unique_ptr<BiseSubwordContext> bise_context_;
  std::unique_ptr<LmWordContext> lm_word_context_;
  int32_t start_state_;
  int32_t unigram_state_;
  int32_t unknown_label_;
  std::unordered_map<int32_t, CachedList> result_cache_;
  StateCacheOrder result_order_;
  std::unordered_map<int32_t, std::vector<ArcCandidate>> arc_cache_;
  StateCacheOrder arc_order_;
  // Arc candidates of a state not kept in the arc cache.
  std::vector<ArcCandidate> uncached_arcs_;
  uint64_t cache_lookups_ = 0;
  uint64_t cache_hits_ = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_NEXT_WORD_PREDICTOR_H_

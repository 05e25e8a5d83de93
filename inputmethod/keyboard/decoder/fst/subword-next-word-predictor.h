// Next-word prediction over character-unit LMs, where a word is a path of
// unit arcs closed by the word-boundary unit.
//
// LabelSequenceNextWordPredictor finds the cheapest complete unit sequences
// after the context by a depth-first expansion from every state of the
// backoff chain, and caches the answers per LM state in a least-recently-used
// PredictionCache (LM costs, the weight discounts included, before
// rescoring). SubwordNextWordPredictor fixes the mapping between words and
// unit sequences and costs the rescoring model's own words by walking them
// through the LM with SubwordLmFstState.
//
// Character LMs are cyclic: one expansion is bounded by kMaxUnitsPerWord
// units per word and kMaxExpansionArcs arcs, so that a list that cannot
// fill (or a discount that makes paths cheaper as they grow) still ends.
//
// Not thread-safe: prediction calls change the cache.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_NEXT_WORD_PREDICTOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_NEXT_WORD_PREDICTOR_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fst/matcher.h>

#include "inputmethod/keyboard/decoder/fst/base-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "proto/precomputed-predictions.pb.h"

namespace keyboard {
namespace decoder {

// An NgramFstState for character LMs: a label without an arc makes the walk
// return to the last state of the path that has a backoff arc (the
// checkpoint) and back off from there until the label after the checkpoint
// matches, so that a word is never split across histories.
class SubwordLmFstState : public ::speech::NgramFstState {
 public:
  struct WalkResult {
    StateId state;
    float backoff_cost;
    float total_cost;  // infinity when the walk fell off the unigram state
  };

  explicit SubwordLmFstState(const ::fst::Fst<Arc>& lm);

  // The state after `labels` from the unigram or the start state; `weight`
  // receives the backoff costs of the walk.
  StateId GetState(const std::vector<int32_t>& labels, bool from_unigram,
                   float* weight = nullptr) override;
  // The walk from `state` over `labels` (label 0 skipped). A state or LM
  // without a unigram state gives (-1, 0, infinity); a label not even the
  // unigram state has gives (unigram state, backoff cost, infinity).
  WalkResult Walk(StateId state, const std::vector<int32_t>& labels);

 private:
  bool FindBackoffArc(StateId state, Arc* arc) const;

  std::unique_ptr<::fst::MatcherBase<Arc>> arc_matcher_;
};

// The most recently used lists of label sequences per LM state.
class PredictionCache {
 public:
  using List = std::vector<std::pair<std::vector<int32_t>, float>>;

  explicit PredictionCache(int capacity) : capacity_(capacity) {
    index_.max_load_factor(1.0f);
  }
  virtual ~PredictionCache() = default;

  // The state's list, now the most recently used; null when absent.
  virtual const List* Lookup(int32_t state);
  // A copy of `list` as the state's, most recently used; the least recently
  // used state goes when the cache holds more than its capacity.
  virtual void Insert(int32_t state, const List& list);
  virtual int Size() const { return static_cast<int>(index_.size()); }

 private:
  using Node = std::pair<int32_t, List>;

  int capacity_;
  std::list<Node> nodes_;  // most recently used first
  std::unordered_map<int32_t, std::list<Node>::iterator> index_;
};

class LabelSequenceNextWordPredictor
    : public BaseNextWordPredictor<std::vector<int32_t>, VectorHash<int32_t>> {
 public:
  static constexpr int kCacheStates = 1000;
  // Far longer than any word of a character LM.
  static constexpr int kMaxUnitsPerWord = 64;
  static constexpr int kMaxExpansionArcs = 200000;

  class WordLabelSequenceMapping {
   public:
    enum Class { kWord = 0, kUnfinished = 1, kInvalid = 2 };
    virtual ~WordLabelSequenceMapping() = default;
    virtual Class Classify(const std::vector<int32_t>& labels) const = 0;
    virtual std::string LabelsToWord(const std::vector<int32_t>& labels) const = 0;
    // Appends the word's labels; false when the word cannot be mapped.
    virtual bool WordToLabels(const std::string& word,
                              std::vector<int32_t>* labels) const = 0;
  };

  PredictionList PredictFromLabels(const std::vector<int32_t>& labels,
                                   bool sentence_start,
                                   int max_predictions) override;
  void AddLmPredictions(const std::vector<int32_t>& labels, bool sentence_start,
                        const int32_t* history, NBest* nbest) override;
  // The words' label sequences, one after the other; a word that cannot be
  // mapped adds nothing.
  std::vector<int32_t> WordsToLabels(
      const std::vector<std::string>& words) override;

  // Inserts into `nbest` every complete word reachable from `state` after
  // `prefix` (costs `cost`, `second_cost`, the discount cursor after the
  // prefix); entries carry `index` and -1.
  virtual void ExpandFromState(int32_t state, std::vector<int32_t>* prefix,
                               float cost, float second_cost,
                               DiscountCursor cursor, NBest* nbest,
                               int32_t index = -1);
  // ExpandFromState with the cursor at the discounter's root.
  virtual void ExpandWords(int32_t state, std::vector<int32_t>* prefix,
                           float cost, float second_cost, NBest* nbest);
  virtual void AddRescoringCandidates(const std::vector<int32_t>& labels,
                                      bool sentence_start, int32_t history,
                                      NBest* nbest);

  const WordLabelSequenceMapping& mapping() const { return *mapping_; }
  const WeightDiscounter* weight_discounter() const { return discounter_; }

 protected:
  // `discounter` and `rescoring_model` may be null.
  LabelSequenceNextWordPredictor(
      const Lm* lm, const ::fst::SymbolTable* word_symbols,
      RescoringModel* rescoring_model, const WeightDiscounter* discounter,
      std::unique_ptr<WordLabelSequenceMapping> mapping, float backoff_penalty,
      std::unique_ptr<::speech::NgramFstState> state);

  // Caches the model's lists, then the two empty-context answers.
  void LoadPrecomputedPredictions(
      const fst::PrecomputedPredictionsData& precomputed);

  // The discount of the labels' low bytes.
  float Discount(const std::vector<int32_t>& labels) const;
  // The labels rescored one after another after `history`, the last from
  // `base_cost`, plus their discount; `base_cost` plus the discount when a
  // label has no score.
  float RescoreLabels(const std::vector<int32_t>& labels, int32_t history,
                      float base_cost) const;
  void ResetRescoringHistories();

  float rescoring_base_cost_;

 private:
  void Expand(int32_t state, std::vector<int32_t>* prefix, float cost,
              float second_cost, DiscountCursor cursor, NBest* nbest,
              int32_t index);

  const WeightDiscounter* discounter_;
  std::unique_ptr<WordLabelSequenceMapping> mapping_;
  PredictionCache cache_;
  float backoff_penalty_;
  int expansion_arcs_left_ = 0;
};

// Words of a character LM: each character a unit, closed by the boundary.
class SubwordWordLabelSequenceMapping
    : public LabelSequenceNextWordPredictor::WordLabelSequenceMapping {
 public:
  // `word_symbols` must outlive the mapping.
  SubwordWordLabelSequenceMapping(const ::fst::SymbolTable* word_symbols,
                                  int32_t boundary_label);

  Class Classify(const std::vector<int32_t>& labels) const override;
  std::string LabelsToWord(const std::vector<int32_t>& labels) const override;
  // Nothing is appended when a character is not a symbol; true always.
  bool WordToLabels(const std::string& word,
                    std::vector<int32_t>* labels) const override;

 private:
  const ::fst::SymbolTable* word_symbols_;
  int32_t boundary_label_;
};

class SubwordNextWordPredictor : public LabelSequenceNextWordPredictor {
 public:
  // `boundary_label` is the word-boundary unit's key in `word_symbols`.
  SubwordNextWordPredictor(const Lm* lm, const ::fst::SymbolTable* word_symbols,
                           int32_t boundary_label, RescoringModel* rescoring_model,
                           const WeightDiscounter* discounter,
                           float backoff_penalty,
                           const fst::PrecomputedPredictionsData& precomputed);

  PredictionList PredictFromLabels(const std::vector<int32_t>& labels,
                                   bool sentence_start,
                                   int max_predictions) override;
  void AddRescoringCandidates(const std::vector<int32_t>& labels,
                              bool sentence_start, int32_t history,
                              NBest* nbest) override;

 private:
  std::unique_ptr<SubwordLmFstState> rescoring_state_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_NEXT_WORD_PREDICTOR_H_

// A rescoring LM for tests and benchmarks of rescoring inside the search:
// words scored by a backoff bigram FST made from a text, its histories the
// FST's states, backoff followed with failure semantics (only when the word
// has no arc of its own). Beside it, the exact answer by OpenFst: the
// WORD_LATTICE lattice of the same taps rescored after the fact.

#ifndef SPEECH_DECODER2_TESTING_NGRAM_RESCORING_LM_H_
#define SPEECH_DECODER2_TESTING_NGRAM_RESCORING_LM_H_

#include <fst/fst.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "speech/decoder2/testing/lattice_checks.h"

namespace speech_decoder {
namespace testing {

// States of the rescoring FST.
constexpr int kRescoringUnigramState = 0;
constexpr int kRescoringStartState = 1;  // the sentence start

// A backoff bigram FST over word labels: every word of `vocabulary` (and of
// `sentences`) has a unigram arc with add-one counts; each word seen before
// another has a history state with its bigrams and a backoff arc (epsilon,
// first) to the unigram state. Every state is final at 0; arcs are sorted
// by label.
std::unique_ptr<::fst::StdVectorFst> MakeRescoringFst(
    const std::vector<std::vector<int>>& sentences,
    const std::vector<int>& vocabulary);

// `count` sentences of 1 to `max_length` words drawn from `words`, with a
// seeded skew so that some words follow others much more often.
std::vector<std::vector<int>> RandomSentences(const std::vector<int>& words,
                                              int count, int max_length,
                                              uint32_t seed);

class NgramRescoringLm : public keyboard::KeyboardRescoringLm {
 public:
  // `fst` (as MakeRescoringFst makes it) is borrowed.
  explicit NgramRescoringLm(const ::fst::StdVectorFst* fst);

  int32_t InitialHistory() const override { return context_state_; }
  // One weight: the cost of `label` from state `history`, backing off as
  // needed; false when not even the unigram state knows it.
  bool Score(int32_t history, int32_t label, float cost,
             RescoringWeights* weights, int32_t* next_history) override;
  void SetContextLabels(const std::vector<int32_t>& labels,
                        bool sentence_start) override;
  int32_t HistoryForLabels(const std::vector<int32_t>& labels,
                           bool sentence_start) override;
  bool OffersNextWordPredictions() const override { return false; }
  std::unordered_map<int32_t, float> NextWordPredictions(
      const std::vector<int32_t>&, bool) override {
    return {};
  }
  void ClearUnscoredLabel(int32_t) override {}

  // Calls of Score since construction.
  int64_t num_scores() const { return num_scores_; }

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    return speech::Status();
  }

 private:
  const ::fst::StdVectorFst* fst_;
  int32_t context_state_ = kRescoringStartState;
  int64_t num_scores_ = 0;
};

// A RescoringModel over NgramRescoringLm and a SimpleWeightCombiner.
class NgramRescoringModel : public keyboard::RescoringModel {
 public:
  NgramRescoringModel(const ::fst::StdVectorFst* fst,
                      const WeightCombinationParams& params);

  bool Init(const RescoringLmParams&) override { return true; }
  RescoringComponents* GetRescoringComponents() override {
    return &components_;
  }
  void SetContextLabels(const std::vector<int32_t>& labels,
                        bool sentence_start) override {
    lm_.SetContextLabels(labels, sentence_start);
  }
  int32_t HistoryForLabels(const std::vector<int32_t>& labels,
                           bool sentence_start) override {
    return lm_.HistoryForLabels(labels, sentence_start);
  }
  bool OffersNextWordPredictions() const override { return false; }
  std::unordered_map<int32_t, float> NextWordPredictions(
      const std::vector<int32_t>&, bool) override {
    return {};
  }

  NgramRescoringLm* lm() { return &lm_; }

 private:
  NgramRescoringLm lm_;
  keyboard::SimpleWeightCombiner combiner_;
  RescoringComponents components_;
};

// The best path of `word_lattice` (a WORD_LATTICE lattice) rescored by
// OpenFst: input costs kept, each word's graph cost replaced by composing
// the words with `rescoring_fst` from state `start` (backoff arcs as
// failure transitions), the graph cost after the last word kept; then
// ShortestPath.
LatticePath RescoredLatticeBestPath(
    const ::fst::Fst<nlp_fst::StdLatticeArc>& word_lattice,
    const ::fst::StdVectorFst& rescoring_fst, int start);

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_NGRAM_RESCORING_LM_H_

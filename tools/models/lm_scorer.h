// Exact scores of a back-off LM FST in the layout of arpa_to_fst.h, with
// failure semantics: a word backs off only when the state has no arc for
// it, as the ARPA model defines. (A shortest distance over the FST may take
// a cheaper backoff path past an existing n-gram.) Costs are natural-log
// costs, -ln P.

#ifndef TOOLS_MODELS_LM_SCORER_H_
#define TOOLS_MODELS_LM_SCORER_H_

#include <cstddef>
#include <limits>
#include <vector>

#include <fst/fst.h>

namespace nl_models {

class ExactLmScorer {
 public:
  using StateId = ::fst::StdArc::StateId;
  using Label = ::fst::StdArc::Label;
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  // `lm` must outlive the scorer. The unigram state is found by following
  // epsilon arcs from the start state.
  explicit ExactLmScorer(const ::fst::StdFst& lm);

  StateId start() const { return start_; }
  StateId unigram_state() const { return unigram_; }

  // The cost of `label` after `state`, and the state that follows; infinity
  // (and `*next` unchanged) when not even the unigram state has the word.
  // `backoffs` counts the backoff steps taken.
  double WordCost(StateId state, Label label, StateId* next,
                  int* backoffs = nullptr) const;
  // The cost of ending the sentence after `state`.
  double EndCost(StateId state, int* backoffs = nullptr) const;
  // The cost of a sentence from the start state, "</S>" included; the cost
  // of every word, the end last, goes to `word_costs` when given.
  double SentenceCost(const std::vector<Label>& labels,
                      std::vector<double>* word_costs = nullptr) const;

  // The state reached from `state` through `labels`; a word the model lacks
  // leaves only the unigram state to go on from, as in SentenceCost.
  StateId StateAfter(StateId state, const std::vector<Label>& labels) const;
  // WordCost of every label below `num_labels` after `state`, at once:
  // costs[label], infinity where not even the unigram state has the label
  // (and for epsilon). One pass over the arcs of the backoff chain instead
  // of a search per word.
  void AllWordCosts(StateId state, size_t num_labels, std::vector<double>* costs) const;

  // The backoff arc of `state` (its target and cost); false for the
  // unigram state or a state without one.
  bool Backoff(StateId state, StateId* target, double* cost) const;

 private:
  const ::fst::StdFst& lm_;
  StateId start_;
  StateId unigram_;
};

}  // namespace nl_models

#endif  // TOOLS_MODELS_LM_SCORER_H_

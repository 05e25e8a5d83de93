#include "tools/models/lm_scorer.h"

#include <utility>

namespace nl_models {

using ::fst::ArcIterator;
using ::fst::StdArc;
using ::fst::StdFst;

ExactLmScorer::ExactLmScorer(const StdFst& lm) : lm_(lm) {
  start_ = lm.Start();
  unigram_ = start_;
  // Bounded: a damaged model may have a backoff cycle.
  for (int steps = 0; unigram_ != ::fst::kNoStateId && steps < 1000; ++steps) {
    StateId next;
    double cost;
    if (!Backoff(unigram_, &next, &cost)) break;
    unigram_ = next;
  }
}

bool ExactLmScorer::Backoff(StateId state, StateId* target, double* cost) const {
  if (state == ::fst::kNoStateId) return false;
  ArcIterator<StdFst> it(lm_, state);
  if (it.Done() || it.Value().ilabel != 0) return false;
  *target = it.Value().nextstate;
  *cost = it.Value().weight.Value();
  return true;
}

double ExactLmScorer::WordCost(StateId state, Label label, StateId* next,
                               int* backoffs) const {
  double total = 0;
  if (backoffs) *backoffs = 0;
  for (int steps = 0; state != ::fst::kNoStateId && steps < 1000; ++steps) {
    // Word arcs are sorted behind the backoff arc: binary search.
    ArcIterator<StdFst> it(lm_, state);
    size_t lo = 0, hi = lm_.NumArcs(state);
    if (hi > 0) {
      it.Seek(0);
      if (it.Value().ilabel == 0) lo = 1;
    }
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      it.Seek(mid);
      const StdArc& arc = it.Value();
      if (arc.ilabel == label) {
        *next = arc.nextstate;
        return total + arc.weight.Value();
      }
      if (arc.ilabel < label) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    StateId target;
    double cost;
    if (!Backoff(state, &target, &cost)) break;
    total += cost;
    state = target;
    if (backoffs) ++*backoffs;
  }
  return kInfinity;
}

double ExactLmScorer::EndCost(StateId state, int* backoffs) const {
  double total = 0;
  if (backoffs) *backoffs = 0;
  for (int steps = 0; state != ::fst::kNoStateId && steps < 1000; ++steps) {
    const auto final_weight = lm_.Final(state);
    if (final_weight != StdArc::Weight::Zero()) return total + final_weight.Value();
    StateId target;
    double cost;
    if (!Backoff(state, &target, &cost)) break;
    total += cost;
    state = target;
    if (backoffs) ++*backoffs;
  }
  return kInfinity;
}

double ExactLmScorer::SentenceCost(const std::vector<Label>& labels,
                                   std::vector<double>* word_costs) const {
  if (word_costs) word_costs->clear();
  StateId state = start_;
  double total = 0;
  for (Label label : labels) {
    double cost = WordCost(state, label, &state);
    // A word the model lacks leaves only the unigram state to go on from.
    if (cost == kInfinity) state = unigram_;
    if (word_costs) word_costs->push_back(cost);
    total += cost;
  }
  const double end = EndCost(state);
  if (word_costs) word_costs->push_back(end);
  return total + end;
}

ExactLmScorer::StateId ExactLmScorer::StateAfter(StateId state,
                                                 const std::vector<Label>& labels) const {
  for (Label label : labels) {
    if (WordCost(state, label, &state) == kInfinity) state = unigram_;
  }
  return state;
}

void ExactLmScorer::AllWordCosts(StateId state, size_t num_labels,
                                 std::vector<double>* costs) const {
  costs->assign(num_labels, kInfinity);
  // The backoff chain with the cost of reaching each state, summed in the
  // order WordCost sums it, so both give the same doubles.
  std::vector<std::pair<StateId, double>> chain;
  double total = 0;
  for (int steps = 0; state != ::fst::kNoStateId && steps < 1000; ++steps) {
    chain.emplace_back(state, total);
    StateId target;
    double cost;
    if (!Backoff(state, &target, &cost)) break;
    total += cost;
    state = target;
  }
  // Failure semantics: the first state of the chain with an arc for a word
  // decides its cost, so the more specific states overwrite the others.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (ArcIterator<StdFst> arcs(lm_, it->first); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.ilabel <= 0 || static_cast<size_t>(arc.ilabel) >= num_labels) continue;
      (*costs)[arc.ilabel] = it->second + arc.weight.Value();
    }
  }
}

}  // namespace nl_models

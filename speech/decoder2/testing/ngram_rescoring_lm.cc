/*
 * Makes a small bigram model as a backoff FST, scores words with it, and computes a reference for
 * lattice rescoring through OpenFst composition. A label-0 arc leads from a history's state to the
 * unigram state. Score follows such arcs itself, adding their costs until the word is found, and
 * relies on the arc order MakeRescoringFst leaves; RescoredLatticeBestPath relabels them and lets
 * a PhiMatcher do the same.
 */
#include "speech/decoder2/testing/ngram_rescoring_lm.h"

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/matcher.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "base/logging.h"

namespace speech_decoder {
namespace testing {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using nlp_fst::StdLatticeArc;

namespace {

// A label no word has: the backoff arcs' in the oracle's composition.
constexpr int kRescoringPhi = 0x3fffffff;

float NegLog(double p) { return static_cast<float>(-std::log(p)); }

// Input costs everywhere, graph costs only on arcs without a word: those
// after the last word (a word's own arc carries the graph cost collected
// since the previous one, which rescoring replaces).
struct OracleCostMapper {
  using FromArc = StdLatticeArc;
  using ToArc = StdArc;
  ToArc operator()(const FromArc& arc) const {
    if (arc.nextstate == ::fst::kNoStateId) {
      // The final weight.
      if (arc.weight == FromArc::Weight::Zero()) {
        // Zero is mapped by hand so that a non-final state stays non-final.
        return ToArc(0, 0, ToArc::Weight::Zero(), ::fst::kNoStateId);
      }
      return ToArc(0, 0, arc.weight.Value(), ::fst::kNoStateId);
    }
    const float cost = arc.olabel != 0 ? arc.weight.input_cost()
                                       : arc.weight.Value();
    // The word goes on both sides, so an arc without one becomes a full epsilon that RmEpsilon can
    // remove, whatever its input label was.
    return ToArc(arc.olabel, arc.olabel, cost, arc.nextstate);
  }
  ::fst::MapFinalAction FinalAction() const { return ::fst::MAP_NO_SUPERFINAL; }
  ::fst::MapSymbolsAction InputSymbolsAction() const {
    return ::fst::MAP_CLEAR_SYMBOLS;
  }
  ::fst::MapSymbolsAction OutputSymbolsAction() const {
    return ::fst::MAP_CLEAR_SYMBOLS;
  }
  uint64_t Properties(uint64_t) const { return 0; }
};

}  // namespace

std::unique_ptr<StdVectorFst> MakeRescoringFst(
    const std::vector<std::vector<int>>& sentences,
    const std::vector<int>& vocabulary) {
  // With vocabulary {1, 2} and the single sentence {1}, the counts become 2 and 1 and the total 3,
  // giving unigram costs -log(2/3) and -log(1/3).
  std::map<int, double> unigrams;
  for (int word : vocabulary) unigrams[word] += 1;  // add one
  // History (kRescoringStartState for the sentence start, else a word) ->
  // next word -> count.
  std::map<int, std::map<int, double>> bigrams;
  double total = 0;
  for (const auto& sentence : sentences) {
    int history = -1;  // the start
    for (int word : sentence) {
      CHECK_GT(word, 0);
      unigrams[word] += 1;
      bigrams[history][word] += 1;
      history = word;
    }
  }
  for (const auto& u : unigrams) total += u.second;

  auto fst = std::make_unique<StdVectorFst>();
  fst->AddState();  // kRescoringUnigramState
  fst->AddState();  // kRescoringStartState
  fst->SetStart(kRescoringStartState);
  std::map<int, int> state_of;  // history word -> state
  for (const auto& b : bigrams) {
    if (b.first >= 0) state_of[b.first] = fst->AddState();
  }
  state_of[-1] = kRescoringStartState;
  // A word that no other word follows in the text has no history state, so what comes after it is
  // scored from the unigram state.
  auto next_state = [&state_of](int word) {
    auto it = state_of.find(word);
    return it != state_of.end() ? it->second : kRescoringUnigramState;
  };
  for (const auto& u : unigrams) {
    fst->AddArc(kRescoringUnigramState,
                StdArc(u.first, u.first, NegLog(u.second / total),
                       next_state(u.first)));
  }
  for (const auto& b : bigrams) {
    const int state = state_of[b.first];
    // A history followed three times by A and once by B has seen 4 and two distinct followers:
    // backoff is 2/6, A gets 2/3 * 3/4 = 1/2 and B 2/3 * 1/4 = 1/6, which add up to 1.
    double seen = 0;
    for (const auto& n : b.second) seen += n.second;
    // Witten-Bell-like mass for the unseen: one count per distinct follower.
    const double backoff = static_cast<double>(b.second.size()) /
                           (seen + static_cast<double>(b.second.size()));
    fst->AddArc(state, StdArc(0, 0, NegLog(backoff), kRescoringUnigramState));
    for (const auto& n : b.second) {
      fst->AddArc(state, StdArc(n.first, n.first,
                                NegLog((1 - backoff) * n.second / seen),
                                next_state(n.first)));
    }
  }
  if (bigrams.count(-1) == 0) {
    // No text: the sentence start knows nothing of its own.
    fst->AddArc(kRescoringStartState, StdArc(0, 0, 0, kRescoringUnigramState));
  }
  // A sentence may end at any state at no cost. The sort then puts the label-0 backoff arc first,
  // where Score looks for it.
  for (int s = 0; s < fst->NumStates(); ++s) fst->SetFinal(s, 0);
  ::fst::ArcSort(fst.get(), ::fst::ILabelCompare<StdArc>());
  return fst;
}

// The same seed gives the same sentences as long as the number and order of draws stay unchanged.
// max_length must be at least 1, since it is used as a divisor.
std::vector<std::vector<int>> RandomSentences(const std::vector<int>& words,
                                              int count, int max_length,
                                              uint32_t seed) {
  CHECK(!words.empty());
  std::mt19937 engine(seed);
  // Each word has a favourite follower, taken half of the time.
  std::vector<int> favourite(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    favourite[i] = static_cast<int>(engine() % words.size());
  }
  std::vector<std::vector<int>> sentences;
  for (int n = 0; n < count; ++n) {
    const int length = 1 + static_cast<int>(engine() % max_length);
    std::vector<int> sentence;
    size_t index = engine() % words.size();
    for (int k = 0; k < length; ++k) {
      sentence.push_back(words[index]);
      const bool follow = engine() % 2 == 0;
      const size_t other = engine() % words.size();
      index = follow ? favourite[index] : other;
    }
    sentences.push_back(std::move(sentence));
  }
  return sentences;
}

NgramRescoringLm::NgramRescoringLm(const StdVectorFst* fst)
    : fst_(CHECK_NOTNULL(fst)) {}

// Walks from the history's state along backoff arcs until a state has the word, then appends one
// summed cost: a backoff of 1.5 and a unigram cost of 2 append 3.5. On failure weights and
// next_history are left untouched.
bool NgramRescoringLm::Score(int32_t history, int32_t label, float /*cost*/,
                             RescoringWeights* weights,
                             int32_t* next_history) {
  ++num_scores_;
  // Label 0 has to be refused, since the matcher would find it as an implicit self-loop.
  if (history < 0 || history >= fst_->NumStates() || label <= 0) return false;
  float backoff = 0;
  for (int state = history;;) {
    ::fst::SortedMatcher<StdVectorFst> matcher(*fst_, ::fst::MATCH_INPUT);
    matcher.SetState(state);
    if (matcher.Find(label)) {
      const StdArc& arc = matcher.Value();
      weights->push_back(backoff + arc.weight.Value());
      *next_history = arc.nextstate;
      return true;
    }
    ::fst::ArcIterator<StdVectorFst> first(*fst_, state);
    // In sorted order a backoff arc can only come first. The unigram state has none, so a word it
    // does not know ends the walk here.
    if (first.Done() || first.Value().ilabel != 0) return false;
    backoff += first.Value().weight.Value();
    state = first.Value().nextstate;
  }
}

// Replays the labels through Score and keeps only the resulting state, so each label also raises
// num_scores_. An empty list means the sentence start, whatever sentence_start says.
int32_t NgramRescoringLm::HistoryForLabels(const std::vector<int32_t>& labels,
                                           bool sentence_start) {
  int32_t state = sentence_start || labels.empty() ? kRescoringStartState
                                                   : kRescoringUnigramState;
  for (int32_t label : labels) {
    RescoringWeights weights;
    int32_t next = kRescoringUnigramState;
    if (!Score(state, label, 0, &weights, &next)) next = kRescoringUnigramState;
    state = next;
  }
  return state;
}

void NgramRescoringLm::SetContextLabels(const std::vector<int32_t>& labels,
                                        bool sentence_start) {
  context_state_ = HistoryForLabels(labels, sentence_start);
}

// components_ points at members of this object, so it is valid only while the object stays alive
// and in place.
NgramRescoringModel::NgramRescoringModel(const StdVectorFst* fst,
                                         const WeightCombinationParams& params)
    : lm_(fst), combiner_(params) {
  components_.rescoring_lm = &lm_;
  components_.weight_combiner = &combiner_;
}

LatticePath RescoredLatticeBestPath(
    const ::fst::Fst<StdLatticeArc>& word_lattice,
    const StdVectorFst& rescoring_fst, int start) {
  StdVectorFst words;
  ::fst::ArcMap(word_lattice, &words, OracleCostMapper());
  ::fst::RmEpsilon(&words);
  ::fst::ArcSort(&words, ::fst::OLabelCompare<StdArc>());

  StdVectorFst lm(rescoring_fst);
  lm.SetStart(start);
  for (int s = 0; s < lm.NumStates(); ++s) {
    for (::fst::MutableArcIterator<StdVectorFst> it(&lm, s); !it.Done();
         it.Next()) {
      StdArc arc = it.Value();
      if (arc.ilabel == 0) {
        // With label 0 the composition could back off even when the word has its own arc: a bigram
        // cost of 2 would lose to a backoff of 1 plus a unigram cost of 0.5. A phi arc is taken
        // only when the word is absent. Relabelling breaks the arc order, hence the new sort
        // below.
        arc.ilabel = arc.olabel = kRescoringPhi;
        it.SetValue(arc);
      }
    }
  }
  ::fst::ArcSort(&lm, ::fst::ILabelCompare<StdArc>());

  using PhiMatcher = ::fst::PhiMatcher<::fst::SortedMatcher<::fst::StdFst>>;
  ::fst::ComposeFstOptions<StdArc, PhiMatcher> options;
  options.gc_limit = 0;
  // Both sides share one matcher type, so the word side gets a PhiMatcher without a phi label that
  // does no matching, and lookups are made in the LM. The composition deletes both matchers.
  options.matcher1 = new PhiMatcher(words, ::fst::MATCH_NONE, ::fst::kNoLabel);
  options.matcher2 = new PhiMatcher(lm, ::fst::MATCH_INPUT, kRescoringPhi);
  const ::fst::ComposeFst<StdArc> composed(words, lm, options);
  const StdVectorFst result(composed);
  return BestPathOf(result);
}

}  // namespace testing
}  // namespace speech_decoder

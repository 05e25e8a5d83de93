/*
 * Predicts word completions and next keys from the live tokens of the search. Predict visits each
 * token, picks a way to finish its word by its LM and lexicon state, and gathers candidates in one
 * bounded list shared by the tokens. Candidates carry their token's index, which ties them to the
 * per-token units and flags that Predict resets at the start. AssembleCompletions then empties the
 * list, turns keys back into paths and trims the result. The lists are members and must be empty
 * between calls, so one object cannot serve two Predict calls at once.
 */
#include "inputmethod/keyboard/decoder/fst/bise-subword-completions.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"

namespace keyboard {
namespace decoder {

using ::speech_decoder::FstSearchIntermediateResultIterator;
using ::speech_decoder::keyboard::CompletionPath;
using ::speech_decoder::keyboard::CompletionResult;
using ::speech_decoder::keyboard::ScoredPath;

namespace {

// The units reachable from a lexicon state that are offered at most.
constexpr int kReachableSegments = 50;

}  // namespace

// Component 0 of the LM is taken as the main one: its state count less one is the last state that
// belongs to it. With 200 states that is 199; with none it is -1, which IsValid refuses.
BiseSubwordCompletionPredictor::BiseSubwordCompletionPredictor(
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& lexicon, const ::speech_decoder::keyboard::CompositeLmFst& lm,
    BiseSubwordNextWordPredictor* predictor, ::speech_decoder::RescoringComponents* components,
    const ::fst::ExpandedFst<::fst::StdArc>* component_fst)
    : graph_(&graph),
      predictor_(predictor),
      components_(components),
      nbest_words_(params.word_completion_max_results()),
      max_to_return_(params.word_completion_max_to_return()),
      nbest_reachable_segments_(kReachableSegments),
      unigram_state_(lm.impl().unigram_state()),
      reachable_words_(lexicon, *lm.impl().components()[0]),
      component_fst_(component_fst),
      main_lm_last_valid_state_(
          static_cast<int32_t>(::fst::CountStates(*lm.impl().components()[0])) - 1),
      nbest_keys_(params.next_key_max_results()) {
  CHECK(predictor_ != nullptr);
  component_words_.max_load_factor(1.0f);
  if (component_fst_ != nullptr) {
    const auto& components_of_lm = lm.impl().components();
    // Starts at 1 because component 0 is the main LM. Without a match the offset stays -1, and
    // Predict then takes no token for a component token.
    for (size_t i = 1; i < components_of_lm.size(); ++i) {
      if (components_of_lm[i] == component_fst_) {
        component_first_state_ = lm.impl().Offset(static_cast<int>(i));
        break;
      }
    }
  }
}

bool BiseSubwordCompletionPredictor::IsValid() const {
  // An LM without states is refused here rather than stopping the process:
  // it comes from a model file.
  return main_lm_last_valid_state_ >= 0 && unigram_state_ >= 0 && reachable_words_.IsValid();
}

// A label below zero or beyond the flag table counts as not ending a word, so the table is never
// read out of range.
bool BiseSubwordCompletionPredictor::EndsWord(int32_t label) const {
  const std::vector<bool>& ends = predictor_->bise_symbols().end_flags();
  return label >= 0 && static_cast<size_t>(label) < ends.size() && ends[label];
}

bool BiseSubwordCompletionPredictor::WordListTakes(float cost) const {
  // Top() is the entry PopWorst would drop, so a full list is judged against that one. With
  // capacity zero the Empty() test below gives false before Top() is read.
  if (nbest_words_.Size() < nbest_words_.Capacity()) return true;
  return !nbest_words_.Empty() && HigherCostValue(nbest_words_.Top().value.cost, cost);
}

const std::vector<int32_t>& BiseSubwordCompletionPredictor::Typed(
    const FstSearchIntermediateResultIterator& it, int32_t i) {
  // A separate flag marks the path as read, because a token that has typed nothing has an empty
  // path too.
  if (!typed_read_[i]) {
    typed_[i] = it.GetPath(/*input_side=*/false);
    typed_read_[i] = true;
  }
  return typed_[i];
}

void BiseSubwordCompletionPredictor::InsertWord(int32_t i, const std::vector<int32_t>& continuation,
                                                float cost, float second_cost) {
  // Reads typed_[i] directly, so Typed() must have run for this token first. Typed units {7, 9}
  // with continuation {4} give the key {7, 9, 4}; an empty continuation gives the word as typed.
  std::vector<int32_t> key = typed_[i];
  key.insert(key.end(), continuation.begin(), continuation.end());
  nbest_words_.Insert(key, CandidateValue{cost, second_cost, i, -1});
}

CompletionResult BiseSubwordCompletionPredictor::Predict(
    const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses, int32_t last_frame) {
  // An entry left from an earlier call would carry an index into another set of hypotheses.
  CHECK(nbest_words_.Empty());
  CHECK(nbest_keys_.Empty());
  CHECK(nbest_reachable_segments_.Empty());
  token_bits_.assign(hypotheses.size(), false);
  typed_.assign(hypotheses.size(), {});
  typed_read_.assign(hypotheses.size(), false);
  component_words_.clear();
  FstSearchIntermediateResultIterator it(hypotheses);
  // `i` advances together with the iterator, also after a `continue`, so it stays the token's
  // index in `hypotheses`.
  for (int32_t i = 0; !it.Done(); it.Next(), ++i) {
    const int32_t state = it.state();
    const float cost = it.Cost();
    const float second_cost = it.SecondaryCost();
    const std::pair<int32_t, int32_t> pair = graph_->StatePair(state);
    const int32_t lexicon_state = pair.first;
    const int32_t lm_state = pair.second;
    // Done ahead of the branches, so a token that yields no completion still counts towards the
    // next keys.
    nbest_keys_.InsertCostPair(state, cost, second_cost);
    // The test for a known offset matters: with -1, main LM states would pass the comparison as
    // well.
    if (component_first_state_ >= 0 && lm_state >= component_first_state_) {
      AddComponentWords(it, i, lm_state, cost, second_cost);
      continue;
    }
    if (lm_state < 0 || lm_state > main_lm_last_valid_state_) continue;
    const int32_t pushed_label = graph_->PushedLabel(state);
    if (pushed_label >= 1) {
      // The graph has put the unit on the path and moved the LM past it.
      ContinueUnit(it, i, lm_state, pushed_label, cost, second_cost);
    } else if (!reachable_words_.HasManyReachable(lexicon_state)) {
      // The graph charged the best reachable unit's LM cost ahead; each
      // unit's own arc replaces it.
      const float pushed = graph_->PushedWeight(state);
      // Both costs drop by the same amount, so the difference between them stays. With cost 6,
      // second cost 4 and a pushed weight of 1.5, the units start from 4.5 and 2.5, still 2 apart.
      AddReachableWords(it, i, lexicon_state, lm_state, cost - pushed, second_cost - pushed);
    } else if (state != graph_->Start()) {
      const std::vector<int32_t>& typed = Typed(it, i);
      if (!typed.empty()) ContinueUnit(it, i, lm_state, typed.back(), cost, second_cost);
    }
  }
  CompletionResult result;
  AssembleCompletions(hypotheses, last_frame, &result.completions);
  ::speech_decoder::keyboard::CollectNextKeys(*graph_, &nbest_keys_, &result.next_keys);
  std::reverse(result.next_keys.begin(), result.next_keys.end());
  return result;
}

void BiseSubwordCompletionPredictor::ContinueUnit(const FstSearchIntermediateResultIterator& it,
                                                  int32_t i, int32_t state, int32_t label,
                                                  float cost, float second_cost) {
  // A pushed unit is the last of the path; should it not be, it goes into
  // the completion instead.
  const std::vector<int32_t>& typed = Typed(it, i);
  // Keeps the unit from entering the key twice. With typed {7, 9} and label 9 the continuation is
  // empty; with typed {7} it is {9}, and both give the key {7, 9}.
  const bool typed_last = !typed.empty() && typed.back() == label;
  std::vector<int32_t> unit;
  if (!typed_last) unit.push_back(label);
  if (EndsWord(label)) {
    InsertWord(i, unit, cost, second_cost);
    if (!typed_last) token_bits_[i] = true;
    return;
  }
  // Spares the search when the list would refuse even the cost it starts from.
  if (!WordListTakes(cost)) return;
  BiseSubwordNextWordPredictor::StartRecord start;
  start.at_word_start = false;
  start.prefix = typed;
  // The prefix holds the typed units first, as InsertWord's keys do, because AssembleCompletions
  // cuts that many units off the front of each key.
  start.prefix.insert(start.prefix.end(), unit.begin(), unit.end());
  predictor_->NbestSearch(state, {cost, second_cost, i, -1}, /*rescore=*/false, nullptr, start,
                          &nbest_words_);
  token_bits_[i] = true;
}

void BiseSubwordCompletionPredictor::AddReachableWords(
    const FstSearchIntermediateResultIterator& it, int32_t i, int32_t lexicon_state, int32_t state,
    float cost, float second_cost) {
  if (!WordListTakes(cost)) return;
  Typed(it, i);
  // The next state is asked for because units that do not end a word are searched on from it.
  reachable_words_.FindReachable(lexicon_state, state, CandidateValue{cost, second_cost, i, -1},
                                 &nbest_reachable_segments_, /*want_next_state=*/true);
  BiseSubwordNextWordPredictor::StartRecord start;
  start.at_word_start = false;
  start.prefix = typed_[i];
  while (!nbest_reachable_segments_.Empty()) {
    // `top` refers into the list, so everything needed from it is copied out before PopWorst.
    const WordCandidateNBest::Entry& top = nbest_reachable_segments_.Top();
    const int32_t unit = top.key;
    if (EndsWord(unit)) {
      InsertWord(i, {unit}, top.value.cost, top.value.second_cost);
    } else if (WordListTakes(top.value.cost)) {
      // The search adds to the second cost it is given: the whole of it,
      // the unit's LM arc included.
      start.items.push_back({unit, top.value.second_cost, top.value.state});
    }
    nbest_reachable_segments_.PopWorst();
  }
  // ContinueUnit passes no items to search from the LM state itself. Calling with an empty list
  // here would therefore ask for a different search, so it is skipped.
  if (!start.items.empty()) {
    predictor_->NbestSearch(state, {cost, second_cost, i, -1}, /*rescore=*/false, nullptr, start,
                            &nbest_words_);
  }
  token_bits_[i] = true;
}

void BiseSubwordCompletionPredictor::AddComponentWords(
    const FstSearchIntermediateResultIterator& it, int32_t i, int32_t state, float cost,
    float second_cost) {
  if (!WordListTakes(cost)) return;
  // Tokens in the same component state share one collected word list for the length of a Predict
  // call. The state is made local to the component first: with an offset of 1000, state 1012
  // becomes 12.
  auto found = component_words_.find(state);
  if (found == component_words_.end()) {
    found = component_words_
                .emplace(state, ::speech_decoder::keyboard::CollectReachableOutputLabels(
                                    component_fst_, state - component_first_state_))
                .first;
  }
  Typed(it, i);
  // Each word takes the token's own costs unchanged, so the words of one token tie.
  for (const int32_t word : found->second) InsertWord(i, {word}, cost, second_cost);
  token_bits_[i] = true;
}

void BiseSubwordCompletionPredictor::AssembleCompletions(
    const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses, int32_t last_frame,
    std::vector<ScoredPath>* out) {
  out->reserve(nbest_words_.Size());
  std::vector<std::unique_ptr<CompletionPath>> paths(hypotheses.size());
  FstSearchIntermediateResultIterator it(hypotheses);
  // The costliest entry leaves first, which already gives the output its order when nothing is
  // rescored.
  while (!nbest_words_.Empty()) {
    const LabelSequenceCandidateNBest::Entry& top = nbest_words_.Top();
    const int32_t i = top.value.index;
    CHECK(i >= 0 && static_cast<size_t>(i) < hypotheses.size()) << "path_index >= 0";
    // Built at the first completion of a token and shared by its others. The token's flag is final
    // by now, since Predict has visited all tokens.
    if (paths[i] == nullptr) {
      it.Seek(i);
      paths[i] = std::make_unique<CompletionPath>(::speech_decoder::keyboard::MakeCompletionPath(
          it.GetSegments(), token_bits_[i], components_));
    }
    // Key {7, 9, 4} of a token that typed {7} leaves {9, 4}.
    const std::vector<int32_t> continuation(top.key.begin() + typed_[i].size(), top.key.end());
    // The total is split in two: a cost of 6 with second cost 4 is passed as 2 and 4. The sort
    // below adds the two parts again to compare totals.
    ScoredPath path = ::speech_decoder::keyboard::ExpandCompletionWords(
        *paths[i], continuation, top.value.cost - top.value.second_cost, top.value.second_cost,
        components_);
    // A path without words is dropped, as it has no last word to set the end frame on.
    if (!path.words.empty()) {
      path.words.back().end_frame = last_frame + 1;
      out->push_back(std::move(path));
    }
    nbest_words_.PopWorst();
  }
  const bool searched =
      std::find(token_bits_.begin(), token_bits_.end(), true) != token_bits_.end();
  if (searched && components_ != nullptr) {
    // Rescoring moved the costs: the order stays the most costly first.
    std::stable_sort(out->begin(), out->end(), [](const ScoredPath& a, const ScoredPath& b) {
      return a.cost + a.secondary_cost > b.cost + b.secondary_cost;
    });
  }
  // The cheapest are at the back, so the front is cut: of five with a limit of three, the first
  // two go. A negative limit keeps all, zero keeps none.
  if (max_to_return_ >= 0 && out->size() > static_cast<size_t>(max_to_return_)) {
    out->erase(out->begin(), out->end() - max_to_return_);
  }
}

std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface>
CreateBiseSubwordCompletionPredictor(
    BiseSubwordNextWordPredictor* next_word_predictor,
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& lexicon, const ::speech_decoder::keyboard::CompositeLmFst& lm,
    ::speech_decoder::RescoringComponents* components,
    const ::fst::ExpandedFst<::fst::StdArc>* component_fst) {
  CHECK(next_word_predictor != nullptr);
  // Validity is not tested here, so an object comes back even for an LM without states; the caller
  // has to ask IsValid().
  return std::make_unique<BiseSubwordCompletionPredictor>(params, graph, lexicon, lm,
                                                          next_word_predictor, components,
                                                          component_fst);
}

}  // namespace decoder
}  // namespace keyboard

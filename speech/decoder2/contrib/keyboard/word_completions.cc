/*
 * Turns the live hypotheses into ranked word completions and next keys. A prediction first gathers
 * candidates into two bounded lists, one keyed by word and one by graph state, then drains both
 * into the result. A word entry holds only costs and the index of its hypothesis; the path behind
 * it is split into words on first need and kept for the rest of the call. A flag per hypothesis
 * says whether the completion word must still be appended to that path, so it has to be set before
 * the path is made.
 */
#include "speech/decoder2/contrib/keyboard/word_completions.h"

#include <algorithm>
#include <deque>
#include <tuple>
#include <utility>

#include "base/logging.h"

namespace speech_decoder {
namespace keyboard {

using ::fst::StdArc;

namespace {

// Advances the path's history over its labelled words; a word the model
// cannot score restarts it.
void RescoreCompletionPath(const RescoringComponents& components,
                           CompletionPath* path) {
  RescoringLm* rescoring_lm = components.rescoring_lm;
  CHECK(rescoring_lm != nullptr);
  int32_t history = rescoring_lm->InitialHistory();
  for (const CompletionWord& word : path->words) {
    if (word.label == 0) continue;
    // The weights are dropped: only the history is wanted here, and the costs of words already on
    // the path stay as they are.
    RescoringWeights weights;
    int32_t next_history = history;
    if (rescoring_lm->Score(history, word.label, word.secondary_cost, &weights,
                            &next_history)) {
      history = next_history;
    } else {
      history = rescoring_lm->EmptyHistory();
    }
  }
  path->history = history;
}

// The open word of `completion_path` takes the first of `labels`; the
// others follow as words of their own.
void AppendCompletionWords(const std::vector<int32_t>& labels, float cost,
                           std::vector<CompletionWord>* completion_path) {
  CHECK(!completion_path->empty());
  if (labels.empty()) return;
  const size_t size = completion_path->size();
  CompletionWord& open = completion_path->back();
  open.label = labels[0];
  // The word starts where the one before it ended, or at frame 0 when it is the first, whatever
  // start its segments gave.
  open.start_frame = size >= 2 ? (*completion_path)[size - 2].end_frame : 0;
  if (size == 1) open.cost = cost;
  // push_back may move the words and leave `open` dangling, so the loop goes through back()
  // instead. With labels {7, 8} and 7 ending at frame 12, 8 gets start and end 12 and zero costs.
  for (size_t k = 1; k < labels.size(); ++k) {
    CompletionWord word;
    word.label = labels[k];
    word.start_frame = completion_path->back().end_frame;
    word.end_frame = word.start_frame;
    completion_path->push_back(word);
  }
}

}  // namespace

// Segments with (label, cost) of (0, 1), (5, 2), (0, 4) give word 5 at cost 3 and an open word at
// cost 4. The path ends in an open word even when there are no segments or the last one is
// labelled, which AppendCompletionWords relies on.
CompletionPath MakeCompletionPath(const std::vector<ResultSegment>& segments,
                                  bool rescore,
                                  const RescoringComponents* components) {
  CompletionPath path;
  path.rescore = rescore;
  path.words.emplace_back();
  for (const ResultSegment& segment : segments) {
    path.total_secondary_cost += segment.secondary_cost;
    CompletionWord& open = path.words.back();
    open.cost += segment.cost;
    open.secondary_cost += segment.secondary_cost;
    open.end_frame = segment.end_frame;
    if (open.start_frame == -1) open.start_frame = segment.start_frame;
    if (segment.olabel != 0) {
      open.label = segment.olabel;
      // This may move the words, so `open` must not be used after it; the next segment takes
      // back() afresh.
      path.words.emplace_back();
    }
  }
  if (rescore && components != nullptr) {
    RescoreCompletionPath(*components, &path);
  }
  return path;
}

ScoredPath ExpandCompletionWords(const CompletionPath& completion,
                                 const std::vector<int32_t>& words, float cost,
                                 float secondary_cost,
                                 const RescoringComponents* components) {
  ScoredPath result;
  // Works on a copy, because the same path is expanded again for other words of its hypothesis.
  result.words = completion.words;
  result.cost = cost;
  result.secondary_cost = secondary_cost;
  std::vector<CompletionWord>& path = result.words;
  // Must come before the trimming below: once labelled, the open word is kept along with its costs
  // and frames. On a path that is not rescored it stays unlabelled and is dropped.
  if (completion.rescore) AppendCompletionWords(words, cost, &path);

  // Words still open carry nothing to complete: their costs belong to the
  // word before them.
  float carried_cost = 0;
  float carried_secondary = 0;
  while (!path.empty() && path.back().label == 0) {
    carried_cost += path.back().cost;
    carried_secondary += path.back().secondary_cost;
    path.pop_back();
  }
  if (!path.empty()) {
    path.back().cost += carried_cost;
    // Makes the secondary costs of the words add up to `secondary_cost`. If the segments hold 2
    // and the entry, with its LM arc, has 2.75, the last word takes the missing 0.75.
    path.back().secondary_cost +=
        carried_secondary + (secondary_cost - completion.total_secondary_cost);
  }

  if (completion.rescore && components != nullptr) {
    CHECK(path.size() >= words.size());
    int32_t history = completion.history;
    // Only the words just appended are scored, starting from the history that MakeCompletionPath
    // left after the earlier ones.
    for (size_t k = path.size() - words.size(); k < path.size(); ++k) {
      CompletionWord& word = path[k];
      const float before = word.secondary_cost;
      int32_t next_history = history;
      if (RescoringComponents::Rescore(*components, history, word.label,
                                       &word.secondary_cost, &next_history)) {
        history = next_history;
      } else {
        history = components->rescoring_lm->EmptyHistory();
      }
      // A secondary cost going from 3 to 9 raises the path's cost by 6; result.secondary_cost
      // keeps the value passed in.
      result.cost += word.secondary_cost - before;
    }
  }
  return result;
}

void CollectNextKeys(const ComposedKeyboardDecoderGraph& graph,
                     ::keyboard::decoder::CompletionNBest* states,
                     std::vector<NextKey>* out) {
  using KeyNBest = ::keyboard::decoder::CompletionNBest;
  // The one list serves twice, first keyed by graph state and then by key label, so it must be
  // fully drained before the first key goes in or the two kinds of number would mix.
  KeyNBest& nbest_keys = *states;
  // The best graph states, worst first.
  std::vector<std::tuple<int32_t, float, float>> graph_states;
  graph_states.reserve(nbest_keys.Size());
  while (!nbest_keys.Empty()) {
    const KeyNBest::Entry& top = nbest_keys.Top();
    graph_states.emplace_back(top.key, top.value.cost, top.value.second_cost);
    nbest_keys.PopWorstCostPair();
  }
  // Then the keys of their arcs, best state first: once the list is full,
  // a state costlier than its worst key cannot add one.
  const ::fst::Fst<StdArc>* graph_fst = graph.fst();
  if (graph_fst != nullptr) {
    for (auto it = graph_states.rbegin(); it != graph_states.rend(); ++it) {
      const auto& [state, cost, secondary] = *it;
      const bool full = nbest_keys.Size() >= nbest_keys.Capacity();
      // The Empty() test covers a capacity of zero, where the list counts as full but has no Top()
      // to read.
      if (full && (nbest_keys.Empty() || cost > nbest_keys.Top().value.cost)) {
        continue;
      }
      for (::fst::ArcIterator<::fst::Fst<StdArc>> arcs(*graph_fst, state);
           !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        // Input label 0 is an epsilon arc, which consumes no key.
        if (arc.ilabel == 0) continue;
        const float weight = arc.weight.Value();
        // A state at (5, 2) with an arc of weight 0.5 gives the key (5.5, 2.5), reported below as
        // cost 3 and secondary cost 2.5.
        nbest_keys.InsertCostPair(arc.ilabel, cost + weight,
                                  secondary + weight);
      }
    }
  }
  // Only the entries added here are reversed, from worst first to best first; what `out` already
  // held keeps its place.
  const size_t first = out->size();
  while (!nbest_keys.Empty()) {
    const KeyNBest::Entry& top = nbest_keys.Top();
    out->push_back(NextKey{top.key, top.value.cost - top.value.second_cost,
                           top.value.second_cost});
    nbest_keys.PopWorstCostPair();
  }
  std::reverse(out->begin() + first, out->end());
}

WordCompletionPredictor::WordCompletionPredictor(
    const KeyboardFstDecoderParams& params,
    const ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<StdArc>& lexicon, const CompositeLmFst& lm,
    RescoringComponents* components,
    const ::fst::ExpandedFst<StdArc>* extra_fst)
    : graph_(&graph),
      components_(components),
      nbest_words_(params.word_completion_max_results()),
      nbest_keys_(params.next_key_max_results()),
      reachable_words_(lexicon, lm),
      extra_fst_(extra_fst) {
  extra_fst_memo_.max_load_factor(1.0f);
  if (extra_fst_ != nullptr) {
    const auto& components_of_lm = lm.impl().components();
    // Starts at 1, so an FST that is only the first component leaves the offset at -1 and its
    // states are treated as ordinary LM states.
    for (size_t i = 1; i < components_of_lm.size(); ++i) {
      if (components_of_lm[i] == extra_fst_) {
        extra_fst_offset_ = lm.impl().Offset(static_cast<int>(i));
        break;
      }
    }
  }
}

bool WordCompletionPredictor::IsValid() const {
  return reachable_words_.IsValid();
}

// Top() is the costliest entry kept. A full list whose worst cost is 7.5 refuses 7.5 and takes
// 7.4; with a capacity of zero it refuses everything.
bool WordCompletionPredictor::WordListTakes(float cost) const {
  if (nbest_words_.Size() < nbest_words_.Capacity()) return true;
  return !nbest_words_.Empty() && cost < nbest_words_.Top().value.cost;
}

CompletionResult WordCompletionPredictor::Predict(
    const std::vector<ActiveHypothesis>& hypotheses, int32_t last_frame) {
  // Holds from call to call because ExpandCompletions and CollectNextKeys pop their lists until
  // they are empty.
  CHECK(nbest_words_.Empty());
  CHECK(nbest_keys_.Empty());
  hypothesis_bits_.assign(hypotheses.size(), false);
  // Clearing first destroys the paths of the previous call; resize alone would keep them, and
  // PathOf would return them for the new hypotheses.
  paths_.clear();
  paths_.resize(hypotheses.size());
  extra_fst_memo_.clear();
  CollectCandidates(hypotheses);
  CompletionResult result;
  ExpandCompletions(hypotheses, last_frame, &result.completions);
  CollectNextKeys(*graph_, &nbest_keys_, &result.next_keys);
  return result;
}

void WordCompletionPredictor::CollectCandidates(
    const std::vector<ActiveHypothesis>& hypotheses) {
  FstSearchIntermediateResultIterator it(hypotheses);
  for (int32_t i = 0; !it.Done(); it.Next(), ++i) {
    const int32_t state = it.state();
    const float cost = it.Cost();
    const float secondary = it.SecondaryCost();
    const std::pair<int32_t, int32_t> pair = graph_->StatePair(state);
    const int32_t lexicon_state = pair.first;
    const int32_t lm_state = pair.second;
    // Done for each hypothesis before its words are looked at, so a state that offers no word,
    // such as the start state, still offers its keys.
    nbest_keys_.InsertCostPair(state, cost, secondary);

    // An extra FST that is not a component has no states of its own.
    if (extra_fst_offset_ < 0 || lm_state < extra_fst_offset_) {
      const int32_t pushed_label = graph_->PushedLabel(state);
      if (pushed_label > 0) {
        // The label is on the path already, so the hypothesis's flag stays false and the expansion
        // does not append the word a second time.
        nbest_words_.Insert(pushed_label,
                            ReachableEntry{cost, secondary, i, -1});
      } else if (!reachable_words_.HasManyReachable(lexicon_state)) {
        // The pushed weight is the LM cost the graph charged ahead for the
        // best reachable word; each word's own LM arc replaces it.
        const float pushed = graph_->PushedWeight(state);
        // With cost 5, secondary cost 2 and a pushed weight of 0.5 the entry is (4.5, 1.5); a word
        // whose LM arc costs 1.25 then ends at (5.75, 2.75). The difference between the two costs
        // stays 3.
        const ReachableEntry entry{cost - pushed, secondary - pushed, i, -1};
        if (WordListTakes(entry.cost)) {
          reachable_words_.FindReachable(lexicon_state, lm_state, entry,
                                         &nbest_words_,
                                         /*want_next_state=*/false);
          hypothesis_bits_[i] = true;
        }
      } else if (state != graph_->Start()) {
        const std::vector<int32_t> path = it.GetPath(/*input_side=*/false);
        if (!path.empty()) {
          nbest_words_.Insert(path.back(),
                              ReachableEntry{cost, secondary, i, -1});
        }
      }
    } else if (lm_state - extra_fst_offset_ == extra_fst_->Start()) {
      // Nothing of an extra word is typed yet: like the graph's start
      // state, it would offer every word the FST spells, completing none.
    } else if (WordListTakes(cost)) {
      // Set before the call below, which may make the path: PathOf reads the flag only then, and a
      // path made without it would never take the completion word.
      hypothesis_bits_[i] = true;
      AddExtraFstWords(lm_state, ReachableEntry{cost, secondary, i, -1}, &it);
    }
  }
}

const CompletionPath& WordCompletionPredictor::PathOf(
    int32_t i, FstSearchIntermediateResultIterator* it) {
  // `it` is read only when the path is not made yet, and must then stand at hypothesis i. The
  // returned reference stays good while other paths are made, since paths_ is sized up front and
  // holds pointers.
  std::unique_ptr<CompletionPath>& path = paths_[i];
  if (path == nullptr) {
    path = std::make_unique<CompletionPath>(MakeCompletionPath(
        it->GetSegments(), hypothesis_bits_[i], components_));
  }
  return *path;
}

void WordCompletionPredictor::AddExtraFstWords(
    int32_t lm_state, const ReachableEntry& entry,
    FstSearchIntermediateResultIterator* it) {
  auto found = extra_fst_memo_.find(lm_state);
  if (found == extra_fst_memo_.end()) {
    std::vector<int32_t> words;
    const int32_t local = lm_state - extra_fst_offset_;
    const int32_t num_states = extra_fst_->NumStates();
    // States of components after the extra FST are not its own.
    if (local >= 0 && local < num_states) {
      // Breadth first from the local state; word ends (final states) are
      // not walked through.
      std::vector<bool> visited(num_states, false);
      std::deque<int32_t> queue = {local};
      visited[local] = true;
      while (!queue.empty()) {
        const int32_t s = queue.front();
        queue.pop_front();
        for (::fst::ArcIterator<::fst::Fst<StdArc>> arcs(*extra_fst_, s);
             !arcs.Done(); arcs.Next()) {
          const StdArc& arc = arcs.Value();
          // Taken before the checks on the next state, so a word whose arc enters a final or
          // already visited state is still offered. A label found on two arcs is listed twice, and
          // the word list merges them.
          if (arc.olabel != 0) words.push_back(arc.olabel);
          const int32_t next = arc.nextstate;
          if (next < 0 || next >= num_states || visited[next]) continue;
          visited[next] = true;
          // A final weight of Zero means the state is not final. The state the walk starts from is
          // expanded either way.
          if (extra_fst_->Final(next) == StdArc::Weight::Zero()) {
            queue.push_back(next);
          }
        }
      }
    }
    // An empty list is stored as well, so a state outside the extra FST is checked once per call.
    found = extra_fst_memo_.emplace(lm_state, std::move(words)).first;
  }
  if (components_ == nullptr) {
    for (int32_t word : found->second) nbest_words_.Insert(word, entry);
    return;
  }
  // The extra FST spells every word at one cost, its entry's: offered at
  // that cost, its words would fill the list ahead of the lexicon's, which
  // pay their LM costs, and lose to them only after rescoring, leaving no
  // completion behind. Each is ranked at the cost its rescored completion
  // has; the difference rides on both costs, so that expanding the entry
  // gives that completion again.
  const CompletionPath& path = PathOf(entry.index, it);
  for (int32_t word : found->second) {
    const ScoredPath scored =
        ExpandCompletionWords(path, {word}, entry.cost - entry.second_cost,
                              entry.second_cost, components_);
    // For an entry of (2, 1) whose word is rescored from 1 to 40, the completion has cost 40 and
    // secondary cost 1, 41 in all. The change is 39, and the word is ranked as (41, 40).
    const float change = scored.cost + scored.secondary_cost - entry.cost;
    ReachableEntry priced = entry;
    priced.cost += change;
    priced.second_cost += change;
    if (WordListTakes(priced.cost)) nbest_words_.Insert(word, priced);
  }
}

void WordCompletionPredictor::ExpandCompletions(
    const std::vector<ActiveHypothesis>& hypotheses, int32_t last_frame,
    std::vector<ScoredPath>* out) {
  out->reserve(nbest_words_.Size());
  FstSearchIntermediateResultIterator it(hypotheses);
  bool rescored = false;
  while (!nbest_words_.Empty()) {
    // `top` refers to an entry inside the list, so the pop has to wait until the end of the loop
    // body.
    const ReachableNBest::Entry& top = nbest_words_.Top();
    const int32_t i = top.value.index;
    CHECK(i >= 0 && static_cast<size_t>(i) < hypotheses.size());
    // The iterator has to be moved only for a path still to be made; one already made by
    // AddExtraFstWords needs no segments.
    if (paths_[i] == nullptr) it.Seek(i);
    const CompletionPath& path = PathOf(i, &it);
    if (path.rescore) rescored = true;
    out->push_back(ExpandCompletionWords(
        path, {top.key}, top.value.cost - top.value.second_cost,
        top.value.second_cost, components_));
    // Happens when no labelled word is left after trimming; there is then no last word to give an
    // end frame.
    if (out->back().words.empty()) {
      out->pop_back();
    } else {
      out->back().words.back().end_frame = last_frame + 1;
    }
    nbest_words_.PopWorst();
  }
  // Entries leave the list in the order of their costs before rescoring, which rescoring may
  // overturn. One rescored path is enough to sort the whole list, and paths of equal cost keep
  // their order.
  if (rescored && components_ != nullptr) {
    std::stable_sort(out->begin(), out->end(),
                     [](const ScoredPath& a, const ScoredPath& b) {
                       return a.cost < b.cost;
                     });
  }
}

std::unique_ptr<WordCompletionPredictorInterface>
CreateDefaultWordCompletionPredictor(
    const KeyboardFstDecoderParams& params,
    const ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<StdArc>& lexicon, const CompositeLmFst& lm,
    RescoringComponents* components,
    const ::fst::ExpandedFst<StdArc>* extra_fst) {
  // The predictor is returned even when its reachable words are not valid, so the caller has to
  // ask IsValid() itself.
  return std::make_unique<WordCompletionPredictor>(params, graph, lexicon, lm,
                                                   components, extra_fst);
}

}  // namespace keyboard
}  // namespace speech_decoder

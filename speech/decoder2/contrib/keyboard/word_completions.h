// The word completion predictor of word LMs: while a word is typed, the
// best live hypotheses of the search extended into whole words, and the keys
// likely to come next.
//
// Each hypothesis sits at a graph state, a pair of a lexicon state and an
// LM state. Its words are
//   - the word the graph has already pushed onto its path (label pushing
//     emits a word's label as soon as the lexicon state reaches only that
//     word), or
//   - the words still reachable from the lexicon state, scored by the LM
//     arcs leaving the LM state (ReachableWords), unless the lexicon state
//     reaches as many words as the lexicon's start (a barely begun word,
//     whose completions would be the whole vocabulary): then the last word
//     of its path, if any, or
//   - in an LM state of the extra FST (a further component of the composite
//     LM), the words that FST spells from there.
// The best words (one entry per word) become scored paths with their
// segment timing, rescored when rescoring components exist; the best graph
// states give the next keys: the key labels of their arcs.
//
// MakeCompletionPath and ExpandCompletionWords are shared with the
// completion predictors of subword models.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETIONS_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETIONS_H_

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/reachable_words.h"
#include "speech/decoder2/contrib/keyboard/word_completion_predictor_interface.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace speech_decoder {
namespace keyboard {

// A hypothesis's path split into words, ready to take completion words.
struct CompletionPath {
  // Completion words are appended into the open word, and rescored.
  bool rescore = false;
  // Labelled words, then the open word (label 0).
  std::vector<CompletionWord> words;
  // Sum of the segments' secondary costs.
  float total_secondary_cost = 0;
  // The rescoring history after the labelled words (when rescored).
  int32_t history = 0;
};

// The path of a hypothesis from its segments (first first): each segment's
// costs go to the open word, and a segment with an output label closes it
// with that label. With `rescore` and `components` (may be null), the
// history is advanced over the labelled words (fatal without a rescoring
// LM).
CompletionPath MakeCompletionPath(const std::vector<ResultSegment>& segments,
                                  bool rescore,
                                  const RescoringComponents* components);

// `path` completed by `words` (appended into its open word when the path is
// rescored; otherwise they are on it already), as a scored path of `cost`
// and `secondary_cost`. Trailing unlabelled words are dropped, their costs
// carried to the last labelled word, which also takes the secondary cost
// the path's segments do not hold. A rescored path with `components`
// (may be null) rescores the secondary costs of its last |words| words and
// moves the path's cost by the change.
ScoredPath ExpandCompletionWords(const CompletionPath& path,
                                 const std::vector<int32_t>& words, float cost,
                                 float secondary_cost,
                                 const RescoringComponents* components);

// Drains `states` (graph states with a cost and a secondary cost) and
// appends to `out` the input labels of their arcs that `states` keeps (its
// capacity), best first, as (label, cost - secondary, secondary); each arc
// adds its weight to both costs. `states` is empty afterwards.
void CollectNextKeys(const ComposedKeyboardDecoderGraph& graph,
                     ::keyboard::decoder::CompletionNBest* states,
                     std::vector<NextKey>* out);

class WordCompletionPredictor : public WordCompletionPredictorInterface {
 public:
  // Borrows everything; `components` and `extra_fst` may be null.
  // `extra_fst` counts only when it is one of `lm`'s further components.
  WordCompletionPredictor(const KeyboardFstDecoderParams& params,
                          const ComposedKeyboardDecoderGraph& graph,
                          const ::fst::Fst<::fst::StdArc>& lexicon,
                          const CompositeLmFst& lm,
                          RescoringComponents* components,
                          const ::fst::ExpandedFst<::fst::StdArc>* extra_fst);

  // ReachableWords::IsValid (logs why not).
  bool IsValid() const override;
  // Completions: word_completion_max_results paths at most, from the most
  // costly to the cheapest, or sorted cheapest first when a rescored path
  // exists and there are rescoring components; the last word of each ends
  // at `last_frame` + 1. Next keys: next_key_max_results key labels at
  // most, best first, with (cost - secondary, secondary).
  CompletionResult Predict(const std::vector<ActiveHypothesis>& hypotheses,
                           int32_t last_frame) override;

  // The composite state offset of the extra FST; -1 when it is absent or
  // not a component.
  int32_t extra_fst_offset() const { return extra_fst_offset_; }
  ReachableWords* reachable_words() { return &reachable_words_; }

 private:
  using WordNBest = ::keyboard::decoder::WordCandidateNBest;
  using KeyNBest = ::keyboard::decoder::CompletionNBest;

  void CollectCandidates(const std::vector<ActiveHypothesis>& hypotheses);
  // Offers the words the extra FST spells from composite LM state
  // `lm_state` with `entry`; with rescoring components, each at the cost its
  // completion of hypothesis `entry.index` will have once rescored.
  void AddExtraFstWords(int32_t lm_state, const ReachableEntry& entry,
                        FstSearchIntermediateResultIterator* it);
  // Hypothesis i's completion path (segments from `it`, seeked to i),
  // made once per prediction.
  const CompletionPath& PathOf(int32_t i, FstSearchIntermediateResultIterator* it);
  void ExpandCompletions(const std::vector<ActiveHypothesis>& hypotheses,
                         int32_t last_frame, std::vector<ScoredPath>* out);
  // Whether the word list would take an entry of cost `cost`.
  bool WordListTakes(float cost) const;

  const ComposedKeyboardDecoderGraph* graph_;
  RescoringComponents* components_;
  WordNBest nbest_words_;
  KeyNBest nbest_keys_;
  ReachableWords reachable_words_;
  const ::fst::ExpandedFst<::fst::StdArc>* extra_fst_;
  std::unordered_map<int32_t, std::vector<int32_t>> extra_fst_memo_;
  int32_t extra_fst_offset_ = -1;
  std::vector<bool> hypothesis_bits_;
  // Per hypothesis of the current prediction, its completion path once
  // made.
  std::vector<std::unique_ptr<CompletionPath>> paths_;
};

// The keyboard decoder's completion factory for word LMs.
std::unique_ptr<WordCompletionPredictorInterface>
CreateDefaultWordCompletionPredictor(
    const KeyboardFstDecoderParams& params,
    const ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
    RescoringComponents* components,
    const ::fst::ExpandedFst<::fst::StdArc>* extra_fst);

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETIONS_H_

// Word completions for BISE subword LMs, whose words are spelled by units
// that begin, continue and end them.
//
// Each live token of the search has typed some units (the output labels of
// its path) and may be inside the spelling of the next one (its lexicon
// state). Its completions:
//   - a unit the graph has already pushed: when it ends a word, that word
//     as typed; otherwise the cheapest ways to finish the word from the LM
//     state after it (the next-word predictor's search without word starts);
//   - otherwise, when the lexicon state reaches few units: those units with
//     their LM costs (ReachableWords), each ending a word or searched on;
//   - with many reachable units (a barely begun unit), the word finished
//     from after the last typed unit, as above;
//   - in a further LM component: the words that component spells from the
//     token's state there.
// Completions are keyed by all the units of the word, typed and continued,
// so that one continuation of two typed beginnings stays two words. At most
// word_completion_max_to_return come out, the most costly first.
//
// The best graph states give the next keys: the key labels of their arcs.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_COMPLETIONS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_COMPLETIONS_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include "inputmethod/keyboard/decoder/fst/bise-subword-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/reachable_words.h"
#include "speech/decoder2/contrib/keyboard/word_completion_predictor_interface.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

class BiseSubwordCompletionPredictor
    : public ::speech_decoder::keyboard::WordCompletionPredictorInterface {
 public:
  // Borrows everything; `components` and `component_fst` may be null.
  // `component_fst` counts only when it is one of `lm`'s further
  // components.
  BiseSubwordCompletionPredictor(
      const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
      const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
      const ::fst::Fst<::fst::StdArc>& lexicon,
      const ::speech_decoder::keyboard::CompositeLmFst& lm,
      BiseSubwordNextWordPredictor* predictor,
      ::speech_decoder::RescoringComponents* components,
      const ::fst::ExpandedFst<::fst::StdArc>* component_fst);

  // Whether the main LM has states and a unigram state, and ReachableWords
  // is valid (which logs why not).
  bool IsValid() const override;
  // Completions: at most word_completion_max_to_return, the most costly
  // first (by the sum of their costs when rescored); the last word of each
  // ends at `last_frame` + 1. Next keys: at most next_key_max_results key
  // labels, the most costly first, as (label, cost - secondary, secondary).
  ::speech_decoder::keyboard::CompletionResult Predict(
      const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses,
      int32_t last_frame) override;

  // The composite state offset of the component FST; -1 when it is absent
  // or not a component.
  int32_t component_first_state() const { return component_first_state_; }

 private:
  // The typed units of token `i`, read once per Predict from `it` (which
  // must be at `i`).
  const std::vector<int32_t>& Typed(
      const ::speech_decoder::FstSearchIntermediateResultIterator& it, int32_t i);
  // Whether the completion list would take an entry of cost `cost`.
  bool WordListTakes(float cost) const;
  void InsertWord(int32_t i, const std::vector<int32_t>& continuation, float cost,
                  float second_cost);
  // The word after unit `label` (the last typed unit), LM state `state`.
  void ContinueUnit(const ::speech_decoder::FstSearchIntermediateResultIterator& it,
                    int32_t i, int32_t state, int32_t label, float cost, float second_cost);
  void AddReachableWords(const ::speech_decoder::FstSearchIntermediateResultIterator& it,
                         int32_t i, int32_t lexicon_state, int32_t state, float cost,
                         float second_cost);
  void AddComponentWords(const ::speech_decoder::FstSearchIntermediateResultIterator& it,
                         int32_t i, int32_t state, float cost, float second_cost);
  void AssembleCompletions(const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses,
                           int32_t last_frame,
                           std::vector<::speech_decoder::keyboard::ScoredPath>* out);
  bool EndsWord(int32_t label) const;

  const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph* graph_;
  BiseSubwordNextWordPredictor* predictor_;
  ::speech_decoder::RescoringComponents* components_;
  LabelSequenceCandidateNBest nbest_words_;
  int max_to_return_;
  WordCandidateNBest nbest_reachable_segments_;
  int32_t unigram_state_;
  ::speech_decoder::keyboard::ReachableWords reachable_words_;
  const ::fst::ExpandedFst<::fst::StdArc>* component_fst_;
  std::unordered_map<int32_t, std::vector<int32_t>> component_words_;
  int32_t component_first_state_ = -1;
  int32_t main_lm_last_valid_state_;
  CompletionNBest nbest_keys_;
  std::vector<bool> token_bits_;
  std::vector<std::vector<int32_t>> typed_;
  std::vector<bool> typed_read_;
};

// The completion factory of BISE models, bound by the caller to its
// next-word predictor (fatal when null).
std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface>
CreateBiseSubwordCompletionPredictor(
    BiseSubwordNextWordPredictor* next_word_predictor,
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& lexicon,
    const ::speech_decoder::keyboard::CompositeLmFst& lm,
    ::speech_decoder::RescoringComponents* components,
    const ::fst::ExpandedFst<::fst::StdArc>* component_fst);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SUBWORD_COMPLETIONS_H_

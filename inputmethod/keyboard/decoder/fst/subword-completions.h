// Word completions for character-unit LMs, where a word is a path of unit
// arcs closed by the word-boundary unit.
//
// Each live token of the search has typed some units (the output labels of
// its path) and sits at an LM state after them. Its completions are the
// cheapest complete words that continue those units from that state, found
// by the subword next-word predictor's expansion with the weight discounts
// of the whole word; a token whose units already end with the boundary is
// its own completion. Tokens at the graph's start, at the LM's start or
// unigram state, or in a further LM component give none.
//
// The completions are keyed by all the units of the word, typed and
// continued: two tokens that spell one word offer it once, at the cheaper
// cost, and one continuation of two typed beginnings stays two words. They
// come out from the most costly to the cheapest; no next keys are offered.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_COMPLETIONS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_COMPLETIONS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"
#include "inputmethod/keyboard/decoder/fst/subword-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/word_completion_predictor_interface.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

class SubwordCompletionPredictor
    : public ::speech_decoder::keyboard::WordCompletionPredictorInterface {
 public:
  // Borrows everything; `discounter` may be null. `main_lm` is the main
  // model of the graph's composite LM.
  SubwordCompletionPredictor(
      const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
      const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
      const ::fst::Fst<::fst::StdArc>& main_lm,
      const WeightDiscounter* discounter, SubwordNextWordPredictor* predictor);

  // Whether the main LM has a unigram state.
  bool IsValid() const override;
  // At most word_completion_max_results completions, the most costly first;
  // the last word of each ends at `last_frame` + 1.
  ::speech_decoder::keyboard::CompletionResult Predict(
      const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses,
      int32_t last_frame) override;

 private:
  const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph* graph_;
  const WeightDiscounter* discounter_;
  SubwordNextWordPredictor* predictor_;
  int32_t main_lm_num_states_;
  int32_t main_lm_start_;
  int32_t unigram_state_;
  LabelSequenceCandidateNBest nbest_words_;
  // The typed units of each token that offered a word.
  std::vector<std::vector<int32_t>> typed_;
};

// The completion factory of character-unit models, bound by the caller to
// its discounter (may be null) and next-word predictor (fatal when null).
// The rescoring components and the component FST are not used.
std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface>
CreateSubwordCompletionPredictor(
    const WeightDiscounter* discounter,
    SubwordNextWordPredictor* next_word_predictor,
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& lexicon,
    const ::speech_decoder::keyboard::CompositeLmFst& lm,
    ::speech_decoder::RescoringComponents* components,
    const ::fst::ExpandedFst<::fst::StdArc>* component_fst);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_COMPLETIONS_H_

// Phrases of several predicted words: the next words after the context,
// each extended by the words predicted after it, within a word count, a
// length in code points and a cost limit. The same phrases extend the
// completion paths of a search while a word is typed.
//
// The word context is changed while phrases are generated (the phrase so
// far is appended to its text) and restored before each call returns.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_H_

#include <cstdint>
#include <vector>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"

namespace keyboard {
namespace decoder {

class MultiWordPredictor : public MultiWordPredictorInterface {
 public:
  // Longest phrase offered, in code points of its words (spaces not
  // counted); a longer first word is still offered alone.
  static constexpr int32_t kMaxPhraseCodepoints = 12;
  // Added to every word's cost; completions add kCompletionWordPenalty too.
  static constexpr float kWordPenalty = 0.1f;
  static constexpr float kCompletionWordPenalty = 5.0f;

  // `predictor` and `word_symbols` must outlive this object. A branching
  // limit of 0 extends every prediction; otherwise only the first that many
  // of each level.
  MultiWordPredictor(NextWordPredictorInterface* predictor,
                     const ::fst::SymbolTable* word_symbols, int32_t min_words,
                     int32_t max_words, int32_t branching_limit,
                     int32_t predictions_per_step, float cost_limit);

  // Phrases as (text, cost) in generation order; empty for a null context.
  PredictionList PredictPhrases(WordContextInterface* context) override;
  // Appends, for each of the cheapest paths (all without a branching
  // limit), one new path per phrase predicted after the path's words.
  void ExtendCompletions(WordContextInterface* context,
                         IntermediateResults* results, bool extension) override;
  std::vector<Phrase> PredictPhraseLists(WordContextInterface* context) override;

 private:
  // Appends to `output` the phrases that continue `phrase` (depth words
  // long once a word is added) after the context, `used_codepoints` being
  // taken already.
  void GeneratePhrases(WordContextInterface* context, bool extension,
                       int32_t used_codepoints, const Phrase& phrase,
                       int32_t depth, std::vector<Phrase>* output);

  NextWordPredictorInterface* predictor_;
  const ::fst::SymbolTable* word_symbols_;
  int32_t min_words_;
  int32_t max_words_;
  int32_t branching_limit_;
  int32_t predictions_per_step_;
  float cost_limit_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_H_

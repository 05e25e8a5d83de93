// A language model bound to one left context: scores words that follow it.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_SCORER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_SCORER_INTERFACE_H_

#include <string>
#include <utility>
#include <vector>

#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {

class LanguageModelScorerInterface {
 public:
  virtual ~LanguageModelScorerInterface();

  // Score of ending the sentence after the context.
  virtual float FinalScore() = 0;
  // Log probability of the words, in reading order, after the context.
  virtual float Score(const std::vector<StringPiece>& words) = 0;
  // Appends (word, score) for the words predicted after the context
  // followed by `words`.
  virtual void GetPredictions(
      const std::vector<StringPiece>& words,
      std::vector<std::pair<std::string, float>>* predictions) = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_SCORER_INTERFACE_H_

// What the runtime and the keyboard decoder ask predictors: the next words
// after a context, and phrases or word extensions of live search paths.
//
// A prediction list holds (word, cost) pairs, tropical costs, best first, at
// most the requested number of entries and each word at most once.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_PREDICTION_INTERFACES_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_PREDICTION_INTERFACES_H_

#include <string>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "proto/precomputed-predictions.pb.h"

namespace keyboard {
namespace decoder {

using PredictionList = std::vector<std::pair<std::string, float>>;

// Words joined by single spaces; the cost is the sum of the word costs.
using Phrase = std::vector<std::pair<std::string, float>>;

class NextWordPredictorInterface {
 public:
  virtual ~NextWordPredictorInterface() = default;
  // `context_words`: the first one at a sentence start.
  virtual PredictionList PredictNextWords(
      const std::vector<std::string>& context_words, int max_predictions) = 0;
  virtual PredictionList PredictNextWords(WordContextInterface* context,
                                          int max_predictions) = 0;
  // What the predictor answers for an empty context.
  virtual fst::PrecomputedPredictionsData GetPrecomputedPredictionsData() = 0;
};

class MultiWordPredictorInterface {
 public:
  virtual ~MultiWordPredictorInterface() = default;
  // (phrase text, cost) pairs.
  virtual PredictionList PredictPhrases(WordContextInterface* context) = 0;
  // Appends predicted words to the completion paths of `results`.
  virtual void ExtendCompletions(WordContextInterface* context,
                                 IntermediateResults* results,
                                 bool extension) = 0;
  virtual std::vector<Phrase> PredictPhraseLists(
      WordContextInterface* context) = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_PREDICTION_INTERFACES_H_

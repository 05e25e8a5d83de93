// Word completions while a word is typed: the best live hypotheses of the
// search, each extended into complete words, and the keys that the best
// graph states can take next.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETION_PREDICTOR_INTERFACE_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETION_PREDICTOR_INTERFACE_H_

#include <cstdint>
#include <vector>

#include "speech/decoder2/search_space.h"

namespace speech_decoder {
namespace keyboard {

// One word of a completed path.
struct CompletionWord {
  int32_t trace = 0;        // trace handle (0 here)
  int32_t label = 0;        // 0 while the word is still open
  int32_t start_frame = -1; // -1 until known
  int32_t end_frame = 0;
  float cost = 0;
  float secondary_cost = 0;
};

struct ScoredPath {
  std::vector<CompletionWord> words;
  float cost = 0;
  float secondary_cost = 0;
};

// A next-key candidate: the input label of a key (pairs of keys included,
// as the graph's arcs carry them) with the cost of its path minus the
// secondary cost, and the secondary cost.
struct NextKey {
  int32_t label = 0;
  float cost = 0;
  float secondary_cost = 0;
};

struct CompletionResult {
  std::vector<ScoredPath> completions;
  std::vector<NextKey> next_keys;
};

class WordCompletionPredictorInterface {
 public:
  WordCompletionPredictorInterface() = default;
  virtual ~WordCompletionPredictorInterface() = default;

  WordCompletionPredictorInterface(const WordCompletionPredictorInterface&) =
      delete;
  WordCompletionPredictorInterface& operator=(
      const WordCompletionPredictorInterface&) = delete;

  virtual bool IsValid() const = 0;
  // Completions of the live `hypotheses` (from GetActiveHypotheses) after
  // `last_frame`.
  virtual CompletionResult Predict(
      const std::vector<ActiveHypothesis>& hypotheses, int32_t last_frame) = 0;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_WORD_COMPLETION_PREDICTOR_INTERFACE_H_

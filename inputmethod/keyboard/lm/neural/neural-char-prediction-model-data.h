// The bundle of the neural character prediction model: its network with the
// symbol tables, and the characters the model reports, each with its
// threshold.
//
// Stream form (little-endian, no header of its own):
//   NeuralModelData
//   u32 n, then n bytes: the characters as UTF-8, one per threshold entry
//   u64 count, then count f32 thresholds: the k-th belongs to the k-th
//   character.
// A reader decodes invalid UTF-8 one byte at a time as U+FFFD, logs
// mismatching counts ("Mismatching number of symbols and thresholds.") and
// pairs as many as both lists have; a character that occurs twice keeps its
// first threshold.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PREDICTION_MODEL_DATA_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PREDICTION_MODEL_DATA_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>

#include "inputmethod/keyboard/lm/neural/neural-model-data.h"

namespace keyboard {
namespace lm {
namespace neural {

class NeuralCharPredictionModelData {
 public:
  // Code point to threshold, maximum load factor 1.0.
  using Thresholds = std::unordered_map<int32_t, float>;

  NeuralCharPredictionModelData(std::unique_ptr<NeuralModelData> model_data,
                                Thresholds thresholds);

  NeuralCharPredictionModelData(const NeuralCharPredictionModelData&) = delete;
  NeuralCharPredictionModelData& operator=(const NeuralCharPredictionModelData&) =
      delete;

  // The bundle at the stream's position, or null when its network or symbol
  // tables cannot be read or the stream ends inside it.
  static std::unique_ptr<NeuralCharPredictionModelData> Read(
      std::istream& stream, const std::string& source);

  // True when the whole bundle was written and the stream is good; false
  // without an installed network writer (see NeuralModelData).
  bool Write(std::ostream& stream) const;

  const NeuralModelData& model_data() const { return *model_data_; }
  const Thresholds& thresholds() const { return thresholds_; }

 private:
  std::unique_ptr<NeuralModelData> model_data_;
  Thresholds thresholds_;
};

}  // namespace neural
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PREDICTION_MODEL_DATA_H_

// The bundle of the neural spatial model: its network with the symbol
// tables, the key symbols of the decoder's input labels, the statistics that
// normalise the network's inputs, and the model's options.
//
// Stream form (little-endian, no header of its own):
//   NeuralModelData
//   the key symbol table in OpenFst's binary form
//   u32 length, then that many bytes: the serialized InputStatisticsProto
//   u32 length, then that many bytes: the serialized NeuralSpatialModelOptions
// Messages that do not parse keep what was parsed over their defaults.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_SPATIAL_MODEL_DATA_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_SPATIAL_MODEL_DATA_H_

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/lm/neural/neural-model-data.h"
#include "proto/input-statistics.pb.h"
#include "proto/neural_spatial_model.pb.h"

namespace keyboard {
namespace lm {
namespace neural {

class NeuralSpatialModelData {
 public:
  // Null parts are fatal.
  NeuralSpatialModelData(
      std::unique_ptr<NeuralModelData> model_data,
      std::unique_ptr<::fst::SymbolTable> key_symbols,
      std::unique_ptr<spatial_model::InputStatisticsProto> input_statistics,
      std::unique_ptr<spatial_model::NeuralSpatialModelOptions> options);

  NeuralSpatialModelData(const NeuralSpatialModelData&) = delete;
  NeuralSpatialModelData& operator=(const NeuralSpatialModelData&) = delete;

  // The bundle at the stream's position, or null when its network or one of
  // its symbol tables cannot be read or the stream ends inside it. The
  // statistics come back as the statistics object holds them: count, sums,
  // sums of squares and epsilon, without fields outside the schema.
  static std::unique_ptr<NeuralSpatialModelData> Read(std::istream& stream,
                                                      const std::string& source);

  // True when the whole bundle was written and the stream is good; false
  // without an installed network writer (see NeuralModelData).
  bool Write(std::ostream& stream) const;

  const NeuralModelData& model_data() const { return *model_data_; }
  const ::fst::SymbolTable& key_symbols() const { return *key_symbols_; }
  const spatial_model::InputStatisticsProto& input_statistics() const {
    return *input_statistics_;
  }
  const spatial_model::NeuralSpatialModelOptions& options() const { return *options_; }

 private:
  std::unique_ptr<NeuralModelData> model_data_;
  std::unique_ptr<::fst::SymbolTable> key_symbols_;
  std::unique_ptr<spatial_model::InputStatisticsProto> input_statistics_;
  std::unique_ptr<spatial_model::NeuralSpatialModelOptions> options_;
};

}  // namespace neural
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_SPATIAL_MODEL_DATA_H_

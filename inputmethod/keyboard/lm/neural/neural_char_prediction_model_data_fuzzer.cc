// Reads arbitrary bytes as a NeuralCharPredictionModelData bundle: the reader must refuse or
// accept them without crashing, hanging or allocating beyond the input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<keyboard::lm::neural::NeuralCharPredictionModelData> bundle =
      keyboard::lm::neural::NeuralCharPredictionModelData::Read(in, "fuzz");
  if (bundle != nullptr) {
    // Touch what a model would use first.
    volatile size_t layers = bundle->model_data().nn_config().layers.size();
    (void)layers;
  }
  return 0;
}

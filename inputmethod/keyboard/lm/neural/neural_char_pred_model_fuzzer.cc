// Reads arbitrary bytes as a character prediction bundle and, when a model
// can be made of it, predicts after a few texts: neither reading, Create nor
// a prediction may crash, hang or allocate beyond the input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<keyboard::lm::neural::NeuralCharPredictionModelData> bundle =
      keyboard::lm::neural::NeuralCharPredictionModelData::Read(in, "fuzz");
  if (bundle == nullptr) return 0;
  std::unique_ptr<keyboard::lm::NeuralCharPredictionModel> model =
      keyboard::lm::NeuralCharPredictionModel::Create(bundle.get());
  if (model == nullptr) return 0;
  for (const char* text : {"Hello wo", "Hello wor", "\xc3\xa9t\xc3\xa9.", "", " \xff"}) {
    model->PredictNextCharCosts(text);
  }
  return 0;
}

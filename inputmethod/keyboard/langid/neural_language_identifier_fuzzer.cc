// Reads arbitrary bytes as a language-identifier model and, when they load,
// identifies a few texts: loading must refuse or accept without crashing,
// hanging or allocating beyond the input, and an accepted model must run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "inputmethod/keyboard/langid/neural_language_identifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<keyboard::langid::NeuralLanguageIdentifier> lid =
      keyboard::langid::NeuralLanguageIdentifier::Load(in, "fuzz");
  if (lid != nullptr) {
    std::string language;
    float score = 0.0f;
    lid->Identify("en_US", "Guten Tag, wie geht es?", &language, &score);
    lid->Identify("", "\xff\x00 x", &language, &score);
  }
  return 0;
}

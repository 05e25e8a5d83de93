// Bytes of a recognizer bundle file: whatever they hold, a recognizer that
// ranks, searches and restricts without stopping the process, or a
// refusal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "research/handwriting/mobile/jni/single_char_recognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using research_handwriting::InkPointStroke;
  auto recognizer = research_handwriting::SingleCharRecognizer::FromBundleBytes(data, size);
  // A refusal is a normal outcome for these bytes, not a finding.
  if (recognizer == nullptr) return 0;
  // Two strokes of which one is a dot, then a lone dot, then no strokes at all.
  const std::vector<std::vector<InkPointStroke>> inks = {
      {{{0, 0, 0, 1}, {10, 10, 10, 1}, {20, 0, 20, 1}}, {{5, 5, 30, 1}}},
      {{{3, 3, 0, 0.5f}}},
      {},
  };
  for (const auto& strokes : inks) {
    // At most eight results, so a larger alphabet is ranked only in part; an empty one gives empty
    // outputs.
    const size_t n = recognizer->labels().size() < 8 ? recognizer->labels().size() : 8;
    std::vector<std::string> labels(n);
    std::vector<float> costs(n);
    recognizer->Recognize(strokes, 100, 100, &labels, &costs);
    // An absent candidate, a label the alphabet may lack and, when there is one, a label it surely
    // has.
    std::vector<std::optional<std::string>> candidates = {std::nullopt, std::string("0")};
    if (!recognizer->labels().empty()) candidates.emplace_back(recognizer->labels()[0]);
    recognizer->GestureSearch(research_handwriting::InkFromStrokes(strokes, 100, 100), candidates,
                              true);
  }
  // Restricting comes last, so the inks above are ranked with all classes allowed.
  recognizer->AllowCodepointRange(0x30, 0x39);
  for (const std::string language : {"", "en", "ja"}) recognizer->AllowLanguage(language);
  return 0;
}

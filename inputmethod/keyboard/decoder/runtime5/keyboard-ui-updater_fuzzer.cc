// Fuzz target: a KeyboardLayout from the application, as bytes. Its dynamic
// rules compile (or are refused) once, and the labels of its dynamic keys
// are computed after texts made of its own patterns and labels, with and
// without three U+200C before the cursor, without crashing. Seeds:
// fuzz/keyboard-ui-updater/*.textproto, encoded by the build.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

void FuzzLayout(const uint8_t* data, size_t size) {
  KeyboardLayout layout;
  layout.ParsePartialFromArray(data, static_cast<int>(size));
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);

  std::vector<std::string> texts = {"", "a", "\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C", "\xC3"};
  for (const DynamicRule& rule : layout.dynamic_rule()) texts.push_back(rule.pattern());
  for (const DynamicKey& key : layout.dynamic_key()) {
    for (const std::string& label : key.labels()) texts.push_back("x" + label);
  }
  if (texts.size() > 32) texts.resize(32);
  for (const std::string& text : texts) {
    for (int cursor : {0, 1, static_cast<int>(text.size()), 1000}) {
      InputContext context;
      context.add_spans()->set_text(text);
      context.set_start_of_composing_span_index(0);
      context.set_end_of_composing_span_index(1);
      context.set_start_of_selection_span_index(0);
      context.set_end_of_selection_span_index(0);
      context.set_start_of_selection_character_index(cursor);
      context.set_end_of_selection_character_index(cursor);
      MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
      ClearDynamicKeyLabels(&context);
    }
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzLayout(data, size);
  return 0;
}

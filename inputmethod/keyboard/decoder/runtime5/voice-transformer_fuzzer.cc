// Fuzz target: the dictation update the application forwards, as bytes. It
// is merged into a few contexts (empty, a word with the cursor inside, a
// selection, an unfinished dictation), the same bytes twice in a row, under
// caps lock and every capitalisation mode; every context stays valid.
// Seeds: fuzz/voice-transformer/*.textproto, encoded by the build.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/voice-transformer.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Builds a context whose composing range is just the cursor's span. `start` and `end` are
// character positions within that span; equal values make a plain cursor.
InputContext VoiceFuzzContext(const char* texts[], int count, int cursor_span, int start,
                              int end) {
  InputContext context;
  for (int i = 0; i < count; ++i) context.add_spans()->set_text(texts[i]);
  context.set_start_of_composing_span_index(cursor_span);
  context.set_end_of_composing_span_index(cursor_span + 1);
  context.set_start_of_selection_span_index(cursor_span);
  context.set_end_of_selection_span_index(cursor_span);
  context.set_start_of_selection_character_index(start);
  context.set_end_of_selection_character_index(end);
  return context;
}

void FuzzVoice(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the life of the process. The language utils hold a
  // pointer to `decoding`, so it comes first and is never freed.
  static DecodingContext* decoding = new DecodingContext();
  static LanguageUtilsDelegator* utils = [] {
    auto* delegator = new LanguageUtilsDelegator();
    KeyboardLanguageParams params;
    params.set_language_code("en");
    params.set_sentence_end_characters(".!?");
    params.set_standalone_characters(".,!? ");
    params.set_space_after_characters(".,!?");
    delegator->ResetDelegates(std::make_unique<LanguageUtils>(params, decoding));
    return delegator;
  }();
  // Built with an explicit size, so zero bytes in the input do not cut it short.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* empty[] = {""};
  const char* word[] = {"hello", " ", "world"};
  const char* dictated[] = {"said", ""};
  for (int mode = 0; mode <= 3; ++mode) {
    KeyboardRuntimeParams runtime;
    runtime.set_auto_capitalization(true);
    runtime.set_capitalization_mode(static_cast<CapitalizationMode>(mode));
    // The transformer reads the mode from here each time it cases text, so it is set before any
    // update is applied.
    decoding->SetRuntimeParams(runtime);
    VoiceTransformer transformer(utils, decoding);
    // Made afresh for each mode. The second has its cursor between "wo" and "rld", the third
    // selects "orl" in "world".
    InputContext contexts[] = {
        VoiceFuzzContext(empty, 1, 0, 0, 0),
        VoiceFuzzContext(word, 3, 2, 2, 2),
        VoiceFuzzContext(word, 3, 2, 1, 4),
        VoiceFuzzContext(dictated, 2, 1, 0, 0),
    };
    // Dictated, without a commit id and inside the widened composing range: the three things that
    // make an update replace "said".
    contexts[3].mutable_spans(0)->set_type(DICTATED);
    contexts[3].set_start_of_composing_span_index(0);
    if (mode == 3) contexts[0].set_shift_state(CAPS_LOCK);
    for (InputContext& context : contexts) {
      // The second round meets the first one's result, so unfinished spans are replaced by
      // themselves while final ones are added again behind the committed text.
      for (int round = 0; round < 2; ++round) {
        transformer.ApplyVoiceTranscription(&context, bytes);
        if (ValidateInputContext(context).code != 0) std::abort();
      }
      // Runs for rejected bytes too: the second context then still has its cursor inside "world",
      // which gets selected and collapsed to its end.
      transformer.SelectWordAtCursor(&context);
      transformer.CollapseSelectionToEnd(&context);
      if (ValidateInputContext(context).code != 0) std::abort();
    }
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzVoice(data, size);
  return 0;
}

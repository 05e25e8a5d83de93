// Fuzz target: KeyboardDecoderRequest from the application, as bytes,
// through the decoder wrapper with the library's per-language decoder, no
// model loaded. The request's own context (which Decode does not read) supplies
// the texts the stored context is parsed from, the shortcut maps and the
// candidates a client override names, so the bytes reach every decoding
// operation of the wrapper; the stored context must validate after each.
// Seeds: fuzz/decode-request/*.textproto, encoded by the build.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

std::unique_ptr<AndroidDecoderWrapper> MakeFuzzedDecodeWrapper() {
  KeyboardDecoderParams params;
  KeyboardLanguageParams* en = params.add_language_params();
  en->set_language_code("en");
  en->set_space_delimited(true);
  en->set_standalone_characters(".,!?:;()\"-'%@#&*/ ");
  en->set_sentence_end_characters(".!?");
  en->add_blocked_words("darn");
  auto wrapper =
      CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(), CreateFstAndroidDecoder);
  KeyboardRuntimeParams runtime;
  runtime.set_track_input_context(true);
  runtime.set_enable_autocorrection(true);
  runtime.set_enable_next_word_prediction(true);
  runtime.set_enable_prefix_search_suggestions(true);
  runtime.set_collect_committed_spans(true);
  runtime.set_auto_capitalization(true);
  runtime.set_capitalization_mode(static_cast<CapitalizationMode>(1));
  runtime.set_max_context_length(100);
  runtime.set_pruned_context_length(50);
  runtime.set_max_history_depth(10);
  runtime.set_pruned_history_depth(5);
  wrapper->SetRuntimeParams(runtime);
  KeyboardLayout layout;
  layout.set_keyboard_width(1000);
  layout.set_keyboard_height(400);
  wrapper->SetKeyboardLayout(layout);
  return wrapper;
}

void CheckStoredContext(AndroidDecoderWrapper* wrapper) {
  const InputContext stored = wrapper->GetInputContext(GetInputContextRequest()).input_context();
  const InputContextValidation validation = ValidateInputContext(stored);
  CHECK_EQ(validation.code, 0) << validation.text;
}

void FuzzDecodeRequest(const uint8_t* data, size_t size) {
  KeyboardDecoderRequest request;
  request.ParsePartialFromArray(data, static_cast<int>(size));
  std::unique_ptr<AndroidDecoderWrapper> wrapper = MakeFuzzedDecodeWrapper();

  ParseInputContextRequest parse;
  ShortcutMap shortcuts;
  std::string before;
  for (const TextSpan& span : request.input_context().spans()) {
    before += span.text();
    shortcuts.add_shortcuts(span.text());
    shortcuts.add_expansions(span.transliteration());
    shortcuts.add_flags(span.is_separator());
  }
  parse.set_text_before_cursor(before);
  parse.mutable_metadata()->set_request_order(1);
  wrapper->ParseInputContext(parse);
  wrapper->LoadShortcutMap(shortcuts);
  wrapper->LoadEmojiShortcutMap(shortcuts);

  request.mutable_metadata()->set_request_order(2);
  request.mutable_metadata()->set_decoder_context_version(1);
  wrapper->Decode(request);
  CheckStoredContext(wrapper.get());

  OverrideDecodedCandidatesRequest override_request;
  override_request.mutable_metadata()->set_request_order(3);
  override_request.mutable_metadata()->set_decoder_context_version(2);
  for (const TextSpan& span : request.input_context().spans()) {
    for (const DecodedCandidate& candidate : span.candidates()) {
      *override_request.add_candidates() = candidate;
    }
  }
  wrapper->OverrideDecodedCandidates(override_request);
  CheckStoredContext(wrapper.get());

  // A second decode over what the first one stored, the request's touches
  // applied again.
  request.mutable_metadata()->set_request_order(4);
  request.mutable_metadata()->set_decoder_context_version(3);
  wrapper->Decode(request);
  CheckStoredContext(wrapper.get());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzDecodeRequest(data, size);
  return 0;
}

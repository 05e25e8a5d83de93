// Fuzz target: ParseInputContextRequest from the application, as bytes. The
// parsed context validates whatever the texts and the earlier context hold,
// under a space-delimited and a Chinese language, and the earlier context
// survives NormalizeForLearning. Seeds: fuzz/input-context-parser/*.textproto,
// encoded by the build.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-parser.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

KeyboardLanguageParams FuzzedParserLanguage(bool chinese) {
  KeyboardLanguageParams params;
  params.set_language_code(chinese ? "zh" : "en");
  params.set_space_delimited(!chinese);
  params.set_standalone_characters(chinese ? "\xE3\x80\x82\xEF\xBC\x8C " : ".,!?:;()\"-'%@#&*/ ");
  params.set_sentence_end_characters(chinese ? "\xE3\x80\x82" : ".!?");
  params.add_abbreviations("mr");
  return params;
}

void FuzzParseRequest(const uint8_t* data, size_t size) {
  ParseInputContextRequest request;
  request.ParsePartialFromArray(data, static_cast<int>(size));
  for (int mode = 0; mode < 2; ++mode) {
    DecodingContext decoding_context;
    KeyboardRuntimeParams params;
    params.set_auto_capitalization(true);
    params.set_capitalization_mode(static_cast<CapitalizationMode>(mode + 1));
    decoding_context.SetRuntimeParams(params);
    LanguageUtils utils(FuzzedParserLanguage(mode == 1), &decoding_context);
    InputContextParser parser(&utils, &decoding_context);
    const InputContext parsed = parser.Parse(request);
    const InputContextValidation validation = ValidateInputContext(parsed);
    CHECK_EQ(validation.code, 0) << validation.text;
    InputContext normalized;
    parser.NormalizeForLearning(request.input_context(), &normalized);
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzParseRequest(data, size);
  return 0;
}

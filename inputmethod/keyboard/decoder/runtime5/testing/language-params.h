// KeyboardLanguageParams of a few languages for tests: character lists,
// abbreviations, blocked words and, where the language needs them,
// combination rules. Made up for tests; they follow what a keyboard for the
// language would send, not any shipped data.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_LANGUAGE_PARAMS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_LANGUAGE_PARAMS_H_

#include <string>

#include "proto/keyboard-language-params.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// "en", "de", "tr", "az", "lt", "el", "zh", "ja", "th", "hi"; any other code
// gives the English lists under that code.
KeyboardLanguageParams TestLanguageParams(const std::string& language_code);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_LANGUAGE_PARAMS_H_

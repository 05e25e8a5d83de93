// What the tests of the text-editing transformers share: a decoding context
// and language rules built the way the wrapper factory builds them, and
// taps built in code.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_EDITING_KIT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_EDITING_KIT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

struct EditingKit {
  // The test rules of `language`; the space stands alone, as keyboards
  // send it.
  explicit EditingKit(const std::string& language = "en") {
    KeyboardLanguageParams params = TestLanguageParams(language);
    params.set_standalone_characters(params.standalone_characters() + " ");
    utils.ResetDelegates(std::make_unique<LanguageUtils>(params, &decoding));
    runtime.set_track_input_context(true);
    runtime.set_auto_capitalization(true);
    runtime.set_capitalization_mode(SENTENCES);
    decoding.SetRuntimeParams(runtime);
  }
  // Applies a change of the runtime parameters.
  void Update() { decoding.SetRuntimeParams(runtime); }

  KeyboardRuntimeParams runtime;
  DecodingContext decoding;
  LanguageUtilsDelegator utils;
};

inline TouchPoint EditingTap(int32_t key_code, int32_t time = 0) {
  TouchPoint point;
  point.set_action(DOWN);
  point.set_key_code(key_code);
  point.set_x(10);
  point.set_y(20);
  point.set_time(time);
  return point;
}

inline TouchData EditingTapData(int32_t key_code, int32_t time = 0) {
  TouchData data;
  *data.add_touch_points() = EditingTap(key_code, time);
  return data;
}

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_EDITING_KIT_H_

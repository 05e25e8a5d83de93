// Builds one complete decoder wrapper with its components from the
// parameters createOrResetDecoderNative receives.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_FACTORY_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_FACTORY_H_

#include <memory>

#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// The learner of `params` (order and unlearning rate; a negative rate, which
// only a faulty application sends, unlearns nothing).
std::unique_ptr<UserHistoryLearner> CreateUserHistoryLearner(
    const android::DynamicLmParams& params, const LanguageUtilsInterface* language_utils,
    const DecodingContext* decoding_context, BlacklistInterface* blacklist);

// `keyboard_decoder_params` must hold at least one language_params entry
// (fatal otherwise: callers check first). The decoding context is created
// empty; the streaming decoder gets `decoder_factory`.
std::unique_ptr<AndroidDecoderWrapper> CreateAndroidDecoderWrapper(
    const KeyboardDecoderParams& keyboard_decoder_params,
    const android::AndroidDecoderParams& android_decoder_params,
    FstAndroidDecoderFactory decoder_factory);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_FACTORY_H_

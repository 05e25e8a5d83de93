#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

std::unique_ptr<AndroidDecoderWrapper> CreateAndroidDecoderWrapper(
    const KeyboardDecoderParams& keyboard_decoder_params,
    const android::AndroidDecoderParams& android_decoder_params,
    FstAndroidDecoderFactory decoder_factory) {
  CHECK(keyboard_decoder_params.language_params_size() > 0)
      << "No language_params entry in KeyboardDecoderParams";
  auto decoding_context = std::make_unique<DecodingContext>();
  // The language utilities, the adaptation learner with its state store and
  // the transformers join here as their components arrive.
  auto streaming_decoder = std::make_unique<StreamingDecoder>(
      android_decoder_params, /*language_utils=*/nullptr,
      keyboard_decoder_params.use_second_search_params(), decoding_context.get(),
      /*adaptation_learner=*/nullptr, std::move(decoder_factory));
  return std::make_unique<AndroidDecoderWrapper>(std::move(streaming_decoder),
                                                 std::move(decoding_context),
                                                 /*adaptation_learner=*/nullptr);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

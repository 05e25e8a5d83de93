// A streaming decoder over scripted languages, with the language rules of
// "en" as its language utilities, for tests and benchmarks of decoding.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_STREAMING_HARNESS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_STREAMING_HARNESS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

class StreamingHarness {
 public:
  StreamingHarness() {
    delegator_.SetCurrentDelegate(
        std::make_unique<LanguageUtils>(TestLanguageParams("en"), &decoding_context_));
  }

  // Loads one scripted language per entry (locale, script), in order.
  std::unique_ptr<StreamingDecoder> Make(
      const std::vector<std::pair<std::string, FakeDecoderScript>>& languages,
      bool drop_filtered_results = false) {
    android::AndroidDecoderParams params;
    params.set_drop_filtered_results(drop_filtered_results);
    auto decoder = std::make_unique<StreamingDecoder>(params, &delegator_, false,
                                                      &decoding_context_, nullptr,
                                                      factory_.AsFunction());
    for (const auto& [locale, script] : languages) {
      factory_.SetScript(locale, script);
      decoder->LoadLanguageModel("/models/" + locale, locale, 0);
    }
    return decoder;
  }

  // The scripted language of decoder id `id`.
  FakeFstAndroidDecoder* language(int id) { return factory_.live().at(id - 1); }
  LanguageUtilsDelegator* delegator() { return &delegator_; }

 private:
  DecodingContext decoding_context_;
  LanguageUtilsDelegator delegator_;
  FakeDecoderFactory factory_;
};

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_STREAMING_HARNESS_H_

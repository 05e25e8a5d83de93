/*
 * Builds a decoder wrapper by creating its components in order of dependency and handing them all
 * over at the end. The components refer to each other through raw pointers, above all to the
 * decoding context and the language utilities, so a component must exist before the ones that take
 * its address. Since each lives on the heap, moving its owner into the wrapper leaves those
 * pointers valid. From then on the wrapper owns the whole set, and the parts must live and go
 * together.
 */
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

std::unique_ptr<UserHistoryLearner> CreateUserHistoryLearner(
    const android::DynamicLmParams& params, const LanguageUtilsInterface* language_utils,
    const DecodingContext* decoding_context, BlacklistInterface* blacklist) {
  // A rate of -3, for example, is logged and becomes 0; zero and positive rates pass through
  // unchanged.
  int32_t unlearning_rate = params.unlearning_rate();
  if (unlearning_rate < 0) {
    LOG(ERROR) << "Negative unlearning rate " << unlearning_rate << ": nothing is unlearned";
    unlearning_rate = 0;
  }
  // The last three arguments stay owned by the caller and must outlive the learner.
  return std::make_unique<UserHistoryLearner>(params.max_ngram_order(), unlearning_rate,
                                              language_utils, decoding_context, blacklist);
}

std::unique_ptr<AndroidDecoderWrapper> CreateAndroidDecoderWrapper(
    const KeyboardDecoderParams& keyboard_decoder_params,
    const android::AndroidDecoderParams& android_decoder_params,
    FstAndroidDecoderFactory decoder_factory) {
  // Entry 0 is read twice below, for the first delegate and for the transliteration keys, and an
  // empty list has no such entry.
  CHECK(keyboard_decoder_params.language_params_size() > 0)
      << "No language_params entry in KeyboardDecoderParams";
  // Comes first because nearly every component below takes its address.
  auto decoding_context = std::make_unique<DecodingContext>();
  const auto& language_params = keyboard_decoder_params.language_params();
  auto language_utils = std::make_unique<LanguageUtilsDelegator>();
  language_utils->ResetDelegates(
      std::make_unique<LanguageUtils>(language_params.Get(0), decoding_context.get()));
  // Entry 0 has already been set by ResetDelegates, so the loop starts at 1 and keeps the order of
  // the parameters. With a single language it does not run.
  for (int i = 1; i < language_params.size(); ++i) {
    language_utils->AddDelegateUtils(
        std::make_unique<LanguageUtils>(language_params.Get(i), decoding_context.get()));
  }
  // The adaptation learner with its state store joins here when it arrives.
  auto streaming_decoder = std::make_unique<StreamingDecoder>(
      android_decoder_params, language_utils.get(),
      keyboard_decoder_params.use_second_search_params(), decoding_context.get(),
      /*adaptation_learner=*/nullptr, std::move(decoder_factory));
  EditingTransformers editing;
  editing.key_press =
      std::make_unique<KeyPressTransformer>(language_utils.get(), decoding_context.get());
  editing.deletion = std::make_unique<DeleteTransformer>(decoding_context.get());
  editing.revert = std::make_unique<RevertTransformer>(decoding_context.get());
  // Created before the learner, which takes its address; both then move into the wrapper.
  auto blacklist = std::make_unique<BlacklistAssembly>();
  auto user_history_learner = CreateUserHistoryLearner(
      android_decoder_params.dynamic_lm_params(), language_utils.get(), decoding_context.get(),
      blacklist.get());
  // Runs after the last language has been added and before the commit and suggestion transformers,
  // which keep a pointer to the result.
  editing.segmentation = CreateSegmentationTransformer(*language_utils);
  editing.commit = std::make_unique<CommitTransformer>(language_utils.get(), decoding_context.get(),
                                                       streaming_decoder.get(),
                                                       editing.segmentation.get());
  // The suggested punctuation travels in the first language's
  // transliteration keys.
  editing.suggestion = std::make_unique<SuggestionTransformer>(
      language_utils.get(), streaming_decoder.get(), editing.segmentation.get(),
      decoding_context.get(), language_params.Get(0).transliteration_keys());
  editing.voice = std::make_unique<VoiceTransformer>(language_utils.get(), decoding_context.get());
  auto input_context_store = std::make_unique<InputContextStore>(decoding_context.get());
  editing.recapitalization =
      std::make_unique<SelectionRecapitalizationTransformer>(language_utils.get());
  auto prefix_search_tables = std::make_unique<PrefixSearchTableWrapper>();
  // Nothing may call get() on these owners inside this call, as the arguments are evaluated in no
  // fixed order and an owner could already be empty.
  return std::make_unique<AndroidDecoderWrapper>(
      std::move(streaming_decoder), std::move(decoding_context),
      /*adaptation_learner=*/nullptr, std::move(language_utils), std::move(input_context_store),
      std::move(editing), std::move(prefix_search_tables), std::move(user_history_learner),
      std::move(blacklist));
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
AndroidDecoderWrapper::AndroidDecoderWrapper(
    std::unique_ptr<AndroidDecoderInterface> android_decoder,
    std::unique_ptr<DecodingContext> decoding_context,
    std::unique_ptr<adaptation::AdaptationLearnerInterface> adaptation_learner,
    std::unique_ptr<LanguageUtilsDelegator> language_utils)
    : android_decoder_(std::move(android_decoder)),
      language_utils_(std::move(language_utils)),
      decoding_context_(std::move(decoding_context)),
      adaptation_learner_(std::move(adaptation_learner)) {}

AndroidDecoderWrapper::~AndroidDecoderWrapper() = default;

namespace {

// The code a key stands for once conjunct labels are replaced by their
// private-use code point and letters are lower-cased.
int32_t KeyCodeFor(const Key& key, const LanguageUtilsInterface* language_utils) {
  int32_t code = key.code();
  const char32 conjunct = ConjunctCodePoint(key.label());
  if (conjunct >= 0) code = conjunct;
  // Codes that are no Unicode scalar value have no lower case; encoding one
  // would turn it into U+FFFD.
  if (language_utils == nullptr || !IsValidCodepoint(code)) return code;
  const std::string lower = language_utils->ToLower(CodepointsToUTF8(&code, 1));
  char32 first = 0;
  if (lower.empty() || DecodeUTF8CodepointN(&first, lower.data(), static_cast<int>(lower.size())) <= 0) return code;
  return first;
}

}  // namespace

void AndroidDecoderWrapper::SetKeyboardLayout(const KeyboardLayout& layout) {
  KeyboardLayout copy = layout;
  for (Key& key : *copy.mutable_key()) {
    if (key.code() >= 0) key.set_code(KeyCodeFor(key, language_utils_.get()));
  }
  if (android_decoder_ != nullptr) android_decoder_->SetKeyboardLayout(copy);
  // Compiling the rules takes a while; readers keep the old tables until the
  // new ones are ready.
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(copy, &indexes);
  WriterRwLock lock(&mutex_);
  keyboard_layout_ = std::move(copy);
  dynamic_rule_indexes_ = std::move(indexes);
}

KeyboardLayout AndroidDecoderWrapper::keyboard_layout() {
  ReaderRwLock lock(&mutex_);
  return keyboard_layout_;
}

void AndroidDecoderWrapper::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  decoding_context_->SetRuntimeParams(params);
  if (android_decoder_ != nullptr) {
    android_decoder_->SetDropFilteredResults(params.drop_filtered_results());
  }
  if (adaptation_learner_ != nullptr) {
    adaptation_learner_->SetAdaptationSettings(params.adaptation_settings());
  }
}

void AndroidDecoderWrapper::SetKeyboardLanguageParams(const KeyboardLanguageParams& params) {
  if (params.language_code().empty()) {
    LOG(ERROR) << "No language code speficied for keyboard_language_params";
    return;
  }
  CHECK_NOTNULL(language_utils_.get());
  auto utils = std::make_unique<LanguageUtils>(params, decoding_context_.get());
  const std::vector<std::string> languages = language_utils_->GetLanguages();
  CHECK(!languages.empty()) << "No language was added, please call "
                               "AndroidDecoderWrapper::AddLexiconAndLm(...) before calling "
                               "AndroidDecoderWrapper::SetKeyboardLanguageParams(...).";
  if (languages.size() == 1 && languages[0] != params.language_code()) {
    LOG(ERROR) << "Number of decoded languages is " << 1 << ", the first language '"
               << languages[0] << "', given language '" << params.language_code() << "'.";
  }
  if (params.language_code() == languages[0]) {
    language_utils_->SetCurrentDelegate(std::move(utils));
  } else {
    language_utils_->AddDelegateUtils(std::move(utils));
  }
}

bool AndroidDecoderWrapper::AddLexiconAndLm(const LanguageModelDescriptor& descriptor,
                                            int32_t value) {
  // The model loads outside the wrapper lock: a load takes long and must
  // not hold up decodes of the languages already loaded.
  if (!android_decoder_->LoadLanguageModel(descriptor.file_path(), descriptor.locale(),
                                           value)) {
    return false;
  }
  WriterRwLock lock(&mutex_);
  loaded_language_models_[descriptor.type()].push_back(descriptor);
  return true;
}

std::map<int32_t, std::vector<LanguageModelDescriptor>>
AndroidDecoderWrapper::loaded_language_models() {
  ReaderRwLock lock(&mutex_);
  return loaded_language_models_;
}

bool AndroidDecoderWrapper::LoadLanguageModel(const LanguageModelDescriptor&) {
  return false;
}

void AndroidDecoderWrapper::UnloadLanguageModel(const LanguageModelDescriptor&) {}

bool AndroidDecoderWrapper::FlushPersonalizedData() {
  bool flushed = true;
  if (adaptation_learner_ != nullptr && !adaptation_learner_->FlushToDisk()) flushed = false;
  return flushed;
}

KeyPressResponse AndroidDecoderWrapper::OnKeyPress(const KeyPressRequest&) {
  return KeyPressResponse();
}

RecapitalizeSelectionResponse AndroidDecoderWrapper::RecapitalizeSelection(
    const RecapitalizeSelectionRequest&) {
  return RecapitalizeSelectionResponse();
}

ScrubDeleteResponse AndroidDecoderWrapper::OnScrubDelete(const ScrubDeleteRequest&) {
  return ScrubDeleteResponse();
}

BatchDeleteResponse AndroidDecoderWrapper::OnBatchDelete(const BatchDeleteRequest&) {
  return BatchDeleteResponse();
}

SuggestionPressResponse AndroidDecoderWrapper::OnSuggestionPress(
    const SuggestionPressRequest&) {
  return SuggestionPressResponse();
}

VoiceTranscriptionResponse AndroidDecoderWrapper::OnVoiceTranscription(
    const VoiceTranscriptionRequest&) {
  return VoiceTranscriptionResponse();
}

KeyboardDecoderResponse AndroidDecoderWrapper::Decode(const KeyboardDecoderRequest&) {
  return KeyboardDecoderResponse();
}

CheckSpellingResponse AndroidDecoderWrapper::CheckSpelling(const CheckSpellingRequest&) {
  return CheckSpellingResponse();
}

std::vector<std::string> AndroidDecoderWrapper::GetLanguageModelsContainingTerms(
    const std::string&) {
  return {};
}

void AndroidDecoderWrapper::LearnFromContextChange(const InputContext&, const InputContext&,
                                                   DecoderResponseMetadata*) {}

void AndroidDecoderWrapper::LearnCommittedContext(const InputContext&,
                                                  DecoderResponseMetadata*, int32_t) {}

ParseInputContextResponse AndroidDecoderWrapper::ParseInputContext(
    const ParseInputContextRequest&) {
  return ParseInputContextResponse();
}

PruneInputContextResponse AndroidDecoderWrapper::PruneInputContext(
    const PruneInputContextRequest&) {
  return PruneInputContextResponse();
}

void AndroidDecoderWrapper::LoadShortcutMap(const ShortcutMap&) {}

void AndroidDecoderWrapper::LoadEmojiShortcutMap(const ShortcutMap&) {}

AbortComposingResponse AndroidDecoderWrapper::AbortComposing(const AbortComposingRequest&) {
  return AbortComposingResponse();
}

GetInputContextResponse AndroidDecoderWrapper::GetInputContext(
    const GetInputContextRequest&) {
  return GetInputContextResponse();
}

GetDebugStateResponse AndroidDecoderWrapper::GetDebugState() {
  GetDebugStateResponse response;
  if (android_decoder_ != nullptr) {
    *response.mutable_decoder_debug_state() = android_decoder_->GetDebugState();
  }
  if (adaptation_learner_ != nullptr) {
    *response.mutable_adaptation_debug_state() = adaptation_learner_->GetDebugState();
  }
  return response;
}

void AndroidDecoderWrapper::SetDecoderExperimentParams(const DecoderExperimentParams& params) {
  {
    WriterRwLock lock(&mutex_);
    decoder_experiment_params_ = params;
  }
  CHECK_NOTNULL(android_decoder_.get());
  android_decoder_->SetDecoderExperimentParams(params);
}

std::string AndroidDecoderWrapper::GetSpatialModelVersion() {
  return android_decoder_->GetSpatialModelVersion();
}

GetBlacklistedWordsResponse AndroidDecoderWrapper::GetBlacklistedWords() {
  return GetBlacklistedWordsResponse();
}

OverrideDecodedCandidatesResponse AndroidDecoderWrapper::OverrideDecodedCandidates(
    const OverrideDecodedCandidatesRequest&) {
  return OverrideDecodedCandidatesResponse();
}

GetDebugInputContextResponse AndroidDecoderWrapper::GetDebugInputContext() {
  return GetDebugInputContextResponse();
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

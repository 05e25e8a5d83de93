#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
AndroidDecoderWrapper::AndroidDecoderWrapper(
    std::unique_ptr<AndroidDecoderInterface> android_decoder,
    std::unique_ptr<DecodingContext> decoding_context,
    std::unique_ptr<adaptation::AdaptationLearnerInterface> adaptation_learner)
    : android_decoder_(std::move(android_decoder)),
      decoding_context_(std::move(decoding_context)),
      adaptation_learner_(std::move(adaptation_learner)) {}

AndroidDecoderWrapper::~AndroidDecoderWrapper() = default;

void AndroidDecoderWrapper::SetKeyboardLayout(const KeyboardLayout& layout) {
  if (android_decoder_ != nullptr) android_decoder_->SetKeyboardLayout(layout);
  WriterRwLock lock(&mutex_);
  keyboard_layout_ = layout;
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

void AndroidDecoderWrapper::SetKeyboardLanguageParams(const KeyboardLanguageParams&) {}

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

/*
 * Answers decoder calls with fixed results: failure, zero, an empty value or no action. The one
 * piece of state is the locale, set at construction and constant after that, so no call changes
 * the answer of a later one and no order of calls is needed. Output pointers are never written,
 * which leaves the return value as the caller's only signal. Two methods break the pattern:
 * SetKeyboardLayout reports success, and GetFstModelParams ends the process.
 */
#include "inputmethod/keyboard/decoder/runtime5/no-model-fst-android-decoder.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

NoModelFstAndroidDecoder::NoModelFstAndroidDecoder(const std::string& locale)
    : locale_(locale) {}

void NoModelFstAndroidDecoder::ApplyAdaptationParams(const DecoderAdaptationParams&) {}

bool NoModelFstAndroidDecoder::LoadLanguageModel(const std::string& path) {
  LOG(ERROR) << "Failed to load fst model from " << path;
  return false;
}

// The model arrives by value, so one moved in is destroyed with the parameter even though the call
// fails; the caller cannot try again with it.
bool NoModelFstAndroidDecoder::SetFstModel(const std::string& path,
                                           std::unique_ptr<fst::FstModel> /*model*/) {
  LOG(ERROR) << "Failed to load fst model from " << path;
  return false;
}

// The layout is accepted but not kept, so a Decode after this true still returns false.
bool NoModelFstAndroidDecoder::SetKeyboardLayout(const KeyboardLayout&) { return true; }

bool NoModelFstAndroidDecoder::Decode(const TouchData&, const std::string&, bool,
                                      std::unique_ptr<FstDecoderResultInterface>*) {
  LOG(WARNING) << "Decoder not initialized for decode: " << locale_;
  return false;
}

bool NoModelFstAndroidDecoder::DecodeText(const std::string& text, const std::string&, bool,
                                          std::unique_ptr<FstDecoderResultInterface>*) {
  // Empty text counts as a request for predictions; only the log wording differs, as both branches
  // return false.
  if (text.empty()) {
    LOG(WARNING) << "Decoder not initialized for prediction: " << locale_;
  } else {
    LOG(WARNING) << "Decoder not initialized for decode: " << locale_;
  }
  return false;
}

std::vector<Prediction> NoModelFstAndroidDecoder::GetPunctuationPredictions(
    const std::string&, const std::vector<Prediction>&, int32_t) {
  return {};
}

// Counts are dropped: after adding a term, GetNgramCount still gives 0 and IsKnownOrAddedWord
// still gives false.
void NoModelFstAndroidDecoder::AddOrIncrementTerm(const std::string&, const std::string&,
                                                  const std::string&, int32_t, int32_t) {}

int32_t NoModelFstAndroidDecoder::GetNgramCount(const std::string&, const std::string&,
                                                const std::string&) {
  return 0;
}

int32_t NoModelFstAndroidDecoder::NumFrames() { return 0; }

bool NoModelFstAndroidDecoder::LoadDynamicLm(const LanguageModelDescriptor&, bool) {
  return false;
}

bool NoModelFstAndroidDecoder::UnloadDynamicLm(const LanguageModelDescriptor&) {
  return false;
}

bool NoModelFstAndroidDecoder::FlushDynamicLm(const std::string&) { return false; }

bool NoModelFstAndroidDecoder::RemoveTerm(const std::string&, const std::string&) {
  return false;
}

const fst::FstModelParams& NoModelFstAndroidDecoder::GetFstModelParams() {
  // LOG(FATAL) does not return. The lines after it only give the function a valid reference to
  // return, as the signature demands.
  LOG(FATAL) << "Check failed: fst_model_ != nullptr ";
  static const fst::FstModelParams* const unreachable = new fst::FstModelParams;
  return *unreachable;
}

DecoderAdaptationParams NoModelFstAndroidDecoder::GetDecoderAdaptationParams() {
  return DecoderAdaptationParams();
}

// The marks vector is neither resized nor cleared, so callers must not index it by word after this
// call.
bool NoModelFstAndroidDecoder::IsBadPhrase(const std::vector<std::string>&, bool,
                                           std::vector<bool>*) {
  return false;
}

bool NoModelFstAndroidDecoder::IsKnownWord(const std::string&) { return false; }

bool NoModelFstAndroidDecoder::IsKnownOrAddedWord(const std::string&) { return false; }

std::string NoModelFstAndroidDecoder::GetLocale() const { return locale_; }

void NoModelFstAndroidDecoder::GetLanguageModelsContainingTerms(const std::string&,
                                                                std::vector<std::string>*) {}

void NoModelFstAndroidDecoder::FixPrefix() {}

int32_t NoModelFstAndroidDecoder::NumFixedPrefixLabels() { return 0; }

bool NoModelFstAndroidDecoder::GetUnigramCost(const std::string&, float*) {
  LOG(WARNING) << "Decoder not initialized: " << locale_;
  return false;
}

DecoderDebugStatePerLocale NoModelFstAndroidDecoder::GetDebugStatePerLocale() {
  DecoderDebugStatePerLocale state;
  state.set_locale(locale_);
  return state;
}

void NoModelFstAndroidDecoder::ProcessPendingOovWords() {}

std::string NoModelFstAndroidDecoder::GetSpatialModelVersion() { return ""; }

// NumFrames is 0, so no frame index is in range; -1 is no count and must not be added to a total.
int32_t NoModelFstAndroidDecoder::TouchPointCountAtFrame(int32_t) { return -1; }

int32_t NoModelFstAndroidDecoder::ClassifyCharacter(int32_t) { return 0; }

void NoModelFstAndroidDecoder::SetExperimentParams(const DecoderExperimentParams&) {}

// Only the locale reaches the decoder; each call returns a new instance that the caller owns.
std::unique_ptr<FstAndroidDecoderInterface> CreateNoModelFstAndroidDecoder(
    const android::AndroidDecoderParams& /*params*/, int32_t /*decoder_id*/,
    const std::string& locale, bool /*use_second_search_params*/,
    const DecoderExperimentParams& /*experiment_params*/) {
  return std::make_unique<NoModelFstAndroidDecoder>(locale);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

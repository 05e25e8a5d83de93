#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"

#include <algorithm>
#include <utility>

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

FakeFstAndroidDecoder::FakeFstAndroidDecoder(const std::string& locale,
                                             const FakeDecoderScript& script,
                                             const DecoderExperimentParams& experiment_params)
    : locale_(locale), script_(script) {
  record_.experiment_params = experiment_params;
}

FakeFstAndroidDecoder::~FakeFstAndroidDecoder() {
  if (on_destroy_) on_destroy_();
}

FakeDecoderRecord FakeFstAndroidDecoder::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

void FakeFstAndroidDecoder::ApplyAdaptationParams(const DecoderAdaptationParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.adaptation_params_applied.push_back(params);
}

bool FakeFstAndroidDecoder::LoadLanguageModel(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.loaded_paths.push_back(path);
  return script_.load_succeeds;
}

bool FakeFstAndroidDecoder::SetFstModel(const std::string& path,
                                        std::unique_ptr<fst::FstModel> model) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.loaded_paths.push_back(path);
  return model != nullptr && script_.load_succeeds;
}

bool FakeFstAndroidDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++record_.layouts_set;
  record_.last_layout = layout;
  return true;
}

bool FakeFstAndroidDecoder::Decode(const TouchData&, const std::string&, bool,
                                   std::unique_ptr<FstDecoderResultInterface>*) {
  return false;
}

bool FakeFstAndroidDecoder::DecodeText(const std::string&, const std::string&, bool,
                                       std::unique_ptr<FstDecoderResultInterface>*) {
  return false;
}

std::vector<Prediction> FakeFstAndroidDecoder::GetPunctuationPredictions(
    const std::string&, const std::vector<Prediction>&, int32_t) {
  return {};
}

void FakeFstAndroidDecoder::AddOrIncrementTerm(const std::string& lm_name,
                                               const std::string& term, const std::string&,
                                               int32_t, int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.terms_incremented.push_back(lm_name + ":" + term);
}

int32_t FakeFstAndroidDecoder::GetNgramCount(const std::string&, const std::string&,
                                             const std::string&) {
  return script_.ngram_count;
}

int32_t FakeFstAndroidDecoder::NumFrames() { return 0; }

bool FakeFstAndroidDecoder::LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.dynamic_lms_loaded.push_back(descriptor.file_path());
  return script_.load_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::UnloadDynamicLm(const LanguageModelDescriptor& descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.dynamic_lms_unloaded.push_back(descriptor.file_path());
  return script_.unload_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::FlushDynamicLm(const std::string&) {
  return script_.flush_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::RemoveTerm(const std::string&, const std::string&) {
  return script_.remove_term_result;
}

const fst::FstModelParams& FakeFstAndroidDecoder::GetFstModelParams() {
  return script_.model_params;
}

DecoderAdaptationParams FakeFstAndroidDecoder::GetDecoderAdaptationParams() {
  return script_.adaptation_params;
}

bool FakeFstAndroidDecoder::IsBadPhrase(const std::vector<std::string>&, bool,
                                        std::vector<bool>*) {
  return false;
}

bool FakeFstAndroidDecoder::IsKnownWord(const std::string& word) {
  return script_.known_words.count(word) > 0;
}

bool FakeFstAndroidDecoder::IsKnownOrAddedWord(const std::string& word) {
  return script_.known_words.count(word) > 0 || script_.added_words.count(word) > 0;
}

std::string FakeFstAndroidDecoder::GetLocale() const { return locale_; }

void FakeFstAndroidDecoder::GetLanguageModelsContainingTerms(
    const std::string& term, std::vector<std::string>* models) {
  auto it = script_.models_containing.find(term);
  if (it == script_.models_containing.end()) return;
  models->insert(models->end(), it->second.begin(), it->second.end());
}

void FakeFstAndroidDecoder::FixPrefix() {}

int32_t FakeFstAndroidDecoder::NumFixedPrefixLabels() { return 0; }

bool FakeFstAndroidDecoder::GetUnigramCost(const std::string&, float*) { return false; }

DecoderDebugStatePerLocale FakeFstAndroidDecoder::GetDebugStatePerLocale() {
  DecoderDebugStatePerLocale state;
  state.set_current_beam(script_.current_beam);
  return state;
}

void FakeFstAndroidDecoder::ProcessPendingOovWords() {}

std::string FakeFstAndroidDecoder::GetSpatialModelVersion() {
  return script_.spatial_model_version;
}

int32_t FakeFstAndroidDecoder::TouchPointCountAtFrame(int32_t) { return -1; }

int32_t FakeFstAndroidDecoder::ClassifyCharacter(int32_t code_point) {
  auto it = script_.character_classes.find(code_point);
  return it == script_.character_classes.end() ? 0 : it->second;
}

void FakeFstAndroidDecoder::SetExperimentParams(const DecoderExperimentParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.experiment_params = params;
}

void FakeDecoderFactory::SetScript(const std::string& locale, const FakeDecoderScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[locale] = script;
}

FstAndroidDecoderFactory FakeDecoderFactory::AsFunction() {
  return [this](const android::AndroidDecoderParams&, int32_t decoder_id,
                const std::string& locale, bool use_second_search_params,
                const DecoderExperimentParams& experiment_params)
             -> std::unique_ptr<FstAndroidDecoderInterface> {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(locale);
    auto decoder = std::make_unique<FakeFstAndroidDecoder>(
        locale, it == scripts_.end() ? FakeDecoderScript() : it->second, experiment_params);
    FakeFstAndroidDecoder* const made = decoder.get();
    decoder->set_on_destroy([this, made] {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.erase(std::find(live_.begin(), live_.end(), made));
      ++destroyed_;
    });
    creations_.push_back({decoder_id, locale, use_second_search_params});
    live_.push_back(made);
    return decoder;
  };
}

std::vector<FakeDecoderFactory::Creation> FakeDecoderFactory::creations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return creations_;
}

std::vector<FakeFstAndroidDecoder*> FakeDecoderFactory::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

int FakeDecoderFactory::destroyed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

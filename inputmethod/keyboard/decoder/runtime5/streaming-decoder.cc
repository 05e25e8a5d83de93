#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

#include <cmath>
#include <limits>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "util/unicode_property.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

StreamingDecoder::StreamingDecoder(const android::AndroidDecoderParams& params,
                                   LanguageUtilsDelegator* language_utils,
                                   bool use_second_search_params,
                                   const DecodingContext* decoding_context,
                                   adaptation::AdaptationLearnerInterface* adaptation_learner,
                                   FstAndroidDecoderFactory decoder_factory)
    : decoding_context_(CHECK_NOTNULL(decoding_context)),
      language_utils_(language_utils),
      params_(params),
      adaptation_learner_(adaptation_learner),
      decoder_factory_(std::move(decoder_factory)),
      use_second_search_params_(use_second_search_params),
      drop_filtered_results_(params.drop_filtered_results()) {}

StreamingDecoder::~StreamingDecoder() {
  // In load order, as they were created.
  for (auto& decoder : decoders_) decoder.reset();
}

void StreamingDecoder::SetFreshResults(bool fresh) {
  base::MutexLock lock(&fresh_mutex_);
  has_fresh_results_ = fresh;
}

void StreamingDecoder::ApplyExperimentParamsLocked() {
  DecoderExperimentParams params = experiment_params_;
  // Several languages share one keyboard: only the key-pair spatial model
  // can serve them all.
  if (decoders_.size() >= 2) params.set_use_neural_spatial_model(false);
  for (auto& decoder : decoders_) decoder->SetExperimentParams(params);
}

bool StreamingDecoder::LoadLanguageModel(const std::string& path, const std::string& locale,
                                         int32_t /*value*/) {
  base::MutexLock lock(&mutex_);
  const int32_t id = static_cast<int32_t>(decoders_.size()) + 1;
  std::unique_ptr<FstAndroidDecoderInterface> created;
  if (decoder_factory_) {
    created = decoder_factory_(params_, id, locale, use_second_search_params_,
                               experiment_params_);
  }
  if (created == nullptr) {
    LOG(ERROR) << "Cannot load model: " << path;
    return false;
  }
  decoders_.push_back(std::move(created));
  FstAndroidDecoderInterface* decoder = decoders_.back().get();
  if (decoders_.size() >= 2) ApplyExperimentParamsLocked();
  decoder->SetKeyboardLayout(layout_);
  if (!decoder->LoadLanguageModel(path)) {
    LOG(ERROR) << "Cannot load model: " << path;
    decoders_.pop_back();
    // The rule follows the languages actually loaded: a failed second
    // language leaves the first one as it was.
    ApplyExperimentParamsLocked();
    return false;
  }
  // Only a loaded decoder takes a decoder id, so the language list stays in
  // step with the decoders and a failed load leaves no entry behind.
  if (language_utils_ != nullptr) language_utils_->AddDelegate(decoder->GetLocale());
  if (adaptation_learner_ != nullptr) {
    adaptation_learner_->LoadLocale(decoder->GetLocale(), id,
                                    decoder->GetDecoderAdaptationParams(), decoder);
  }
  SetFreshResults(false);
  return true;
}

bool StreamingDecoder::DecodeWithFirstDecoder(const TouchData& /*touch_data*/,
                                              const std::string& /*context*/,
                                              std::vector<DecoderResult>* /*results*/) {
  base::MutexLock lock(&mutex_);
  return false;
}

bool StreamingDecoder::DecodeText(const std::string& /*text*/, const std::string& /*context*/,
                                  std::vector<DecoderResult>* /*results*/) {
  base::MutexLock lock(&mutex_);
  return false;
}

bool StreamingDecoder::LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) {
  base::MutexLock lock(&mutex_);
  for (auto& decoder : decoders_) {
    if (decoder->GetLocale() == descriptor.locale()) {
      SetFreshResults(false);
      return decoder->LoadDynamicLm(descriptor, create);
    }
  }
  LOG(ERROR) << "Cannot load DynamicLm";
  return false;
}

void StreamingDecoder::UnloadDynamicLm(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  bool unloaded = false;
  for (auto& decoder : decoders_) {
    if (decoder->UnloadDynamicLm(descriptor)) unloaded = true;
  }
  if (unloaded) {
    SetFreshResults(false);
  } else {
    LOG(ERROR) << "Failed to unload dynamic LM.";
  }
}

void StreamingDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  base::MutexLock lock(&mutex_);
  layout_ = layout;
  for (auto& decoder : decoders_) decoder->SetKeyboardLayout(layout_);
  SetFreshResults(false);
  RebuildNeighbourKeysLocked();
}

void StreamingDecoder::RebuildNeighbourKeysLocked() {
  neighbour_key_codes_.clear();
  const Key* anchor = nullptr;
  for (const Key& key : layout_.key()) {
    if (key.code() == kNeighbourAnchorKeyCode) {
      anchor = &key;
      break;
    }
  }
  if (anchor == nullptr) return;
  const double radius = 1.5 * static_cast<double>(layout_.neighbour_distance_unit());
  for (const Key& key : layout_.key()) {
    if (key.excluded() || key.code() <= 0 || !IsWordCharacter(key.code())) continue;
    const double distance = std::hypot(static_cast<double>(key.x()) - anchor->x(),
                                       static_cast<double>(key.y()) - anchor->y());
    if (distance < radius) neighbour_key_codes_.insert(key.code());
  }
}

std::vector<std::string> StreamingDecoder::GetLanguageModelsContainingTerms(
    const std::string& term) {
  base::MutexLock lock(&mutex_);
  std::vector<std::string> models;
  for (auto& decoder : decoders_) decoder->GetLanguageModelsContainingTerms(term, &models);
  return models;
}

std::vector<std::vector<float>> StreamingDecoder::InitCandidateScores(
    const std::string& /*left_context*/, const std::vector<CandidateModels>& items) {
  base::MutexLock lock(&mutex_);
  std::vector<std::vector<float>> scores;
  scores.reserve(items.size());
  for (const CandidateModels& item : items) {
    scores.emplace_back(item.second.size(), -std::numeric_limits<float>::infinity());
  }
  return scores;
}

void StreamingDecoder::AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                                          const std::string& context, int32_t count_change,
                                          int32_t time, int32_t decoder_id) {
  base::MutexLock lock(&mutex_);
  if (decoder_id < 1 || decoder_id > static_cast<int32_t>(decoders_.size())) {
    LOG(ERROR) << "Cannot AddOrIncrementTerm, Invalid decoder Id";
    return;
  }
  decoders_[decoder_id - 1]->AddOrIncrementTerm(lm_name, term, context, count_change, time);
}

bool StreamingDecoder::FlushDynamicLm(const std::string& lm_name) {
  base::MutexLock lock(&mutex_);
  bool flushed = false;
  for (auto& decoder : decoders_) {
    if (decoder->FlushDynamicLm(lm_name)) flushed = true;
  }
  if (!flushed) LOG(ERROR) << "Cannot flush: unknown lm_filename: " << lm_name;
  return flushed;
}

bool StreamingDecoder::RemoveTerm(const std::string& lm_name, const std::string& term) {
  base::MutexLock lock(&mutex_);
  bool removed = false;
  for (auto& decoder : decoders_) {
    if (decoder->RemoveTerm(lm_name, term)) removed = true;
  }
  return removed;
}

int32_t StreamingDecoder::GetNgramCount(const std::string& lm_name, const std::string& term,
                                        const std::string& context) {
  base::MutexLock lock(&mutex_);
  int32_t count = 0;
  for (auto& decoder : decoders_) {
    count = std::max(count, decoder->GetNgramCount(lm_name, term, context));
  }
  return count;
}

std::vector<int32_t> StreamingDecoder::DecodersMatching(const std::string& word,
                                                        bool known_only) {
  base::MutexLock lock(&mutex_);
  std::vector<int32_t> ids;
  for (size_t i = 0; i < decoders_.size(); ++i) {
    FstAndroidDecoderInterface* decoder = decoders_[i].get();
    if (known_only ? decoder->IsKnownWord(word) : decoder->IsKnownOrAddedWord(word)) {
      ids.push_back(static_cast<int32_t>(i) + 1);
    }
  }
  return ids;
}

void StreamingDecoder::SetDropFilteredResults(bool drop) {
  drop_filtered_results_.store(drop, std::memory_order_relaxed);
}

bool StreamingDecoder::drop_filtered_results() const {
  return drop_filtered_results_.load(std::memory_order_relaxed);
}

bool StreamingDecoder::ReturnsTrue() { return true; }

bool StreamingDecoder::DecodeTouchInput(InputContext* /*context*/,
                                        std::vector<DecoderResult>* /*results*/,
                                        std::vector<KeyPredictionEntry>* /*key_predictions*/) {
  base::MutexLock lock(&mutex_);
  return false;
}

void StreamingDecoder::ApplyCandidateToInputContext(InputContext* /*context*/,
                                                    const std::string& /*candidate*/,
                                                    int32_t /*first_span*/,
                                                    int32_t /*end_span*/,
                                                    int32_t /*span_type*/, bool /*literal*/,
                                                    int32_t /*decoder_id*/) {
  base::MutexLock lock(&mutex_);
}

int32_t StreamingDecoder::DecoderIdForLocale(const std::string& locale) {
  base::MutexLock lock(&mutex_);
  for (size_t i = 0; i < decoders_.size(); ++i) {
    if (decoders_[i]->GetLocale() == locale) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

void StreamingDecoder::ResetPrimaryDecoder() {
  base::MutexLock lock(&mutex_);
  primary_decoder_id_ = 0;
}

int32_t StreamingDecoder::primary_decoder_id() {
  base::MutexLock lock(&mutex_);
  return primary_decoder_id_;
}

DecoderDebugState StreamingDecoder::GetDebugState() {
  base::MutexLock lock(&mutex_);
  DecoderDebugState state;
  state.set_use_second_search_params(use_second_search_params_);
  for (auto& decoder : decoders_) {
    DecoderDebugStatePerLocale* entry = state.add_per_locale();
    *entry = decoder->GetDebugStatePerLocale();
    entry->set_locale(decoder->GetLocale());
  }
  return state;
}

bool StreamingDecoder::GetActiveFlag() {
  base::MutexLock lock(&fresh_mutex_);
  return has_fresh_results_;
}

bool StreamingDecoder::ShouldFilterResult(const std::string& /*text*/, bool /*text_given*/) {
  base::MutexLock lock(&mutex_);
  return false;
}

std::string StreamingDecoder::GetSpatialModelVersion() {
  base::MutexLock lock(&mutex_);
  if (decoders_.empty()) return "";
  return decoders_.front()->GetSpatialModelVersion();
}

void StreamingDecoder::SetDecoderExperimentParams(const DecoderExperimentParams& params) {
  base::MutexLock lock(&mutex_);
  experiment_params_ = params;
  ApplyExperimentParamsLocked();
}

int32_t StreamingDecoder::ClassifyCharacter(const std::string& text) {
  base::MutexLock lock(&mutex_);
  char32 code_point = 0;
  int length = 0;
  if (text.empty() ||
      !DecodeValidUTF8Codepoint(text.data(), static_cast<int>(text.size()), &code_point,
                                &length) ||
      static_cast<size_t>(length) != text.size()) {
    return 0;
  }
  for (auto& decoder : decoders_) {
    const int32_t answer = decoder->ClassifyCharacter(code_point);
    if (answer != 0) return answer;
  }
  return 0;
}

std::set<int32_t> StreamingDecoder::neighbour_key_codes() {
  base::MutexLock lock(&mutex_);
  return neighbour_key_codes_;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

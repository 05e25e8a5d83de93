// The decoding side of the wrapper: Decode's route around its call
// (decode-call.h), what the response updater asks of the wrapper, the
// shortcut maps and candidates chosen by the client.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/left-context.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/decode-call.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/result-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// The models hold words without U+200B. A text is nearly always without
// marks: that is passed as it is rather than copied.
void ForEachModelContainingUnmarked(AndroidDecoderInterface* decoder, const std::string& term,
                                    absl::FunctionRef<void(const std::string& name)> visit) {
  if (!span_utils::ContainsZeroWidthSpace(term)) {
    decoder->ForEachLanguageModelContaining(term, visit);
  } else {
    decoder->ForEachLanguageModelContaining(span_utils::RemoveZeroWidthSpaces(term), visit);
  }
}

}  // namespace

// What the updater asks about words and models, answered from the
// snapshots the decode took.
class AndroidDecoderWrapper::DecoderUtils : public DecoderResultsResponseUpdater::DecoderUtils {
 public:
  DecoderUtils(AndroidDecoderWrapper* wrapper,
               std::shared_ptr<const LoadedLanguageModels> loaded_language_models)
      : wrapper_(wrapper), loaded_language_models_(std::move(loaded_language_models)) {}

  // A request asks about distinct texts (the verbatim text, results of
  // their own texts, expansions; a result of the verbatim text or an
  // expansion's text joins that candidate unasked): remembering the
  // answers would copy every text for nothing.
  int32_t LanguageModelTypesContaining(const std::string& word) override {
    return wrapper_->LanguageModelTypesContaining(word, *loaded_language_models_);
  }

  bool IsBlacklisted(const std::string& word) override { return wrapper_->IsBlacklisted(word); }
  float GetGreylistWeight(const std::string& word) override {
    return wrapper_->blacklist_ == nullptr ? 0.0f : wrapper_->blacklist_->GetGreylistWeight(word);
  }

  std::vector<float> InitCandidateScores(
      const std::string& left_context, const std::vector<CandidateModels>& items) override {
    return wrapper_->android_decoder_->InitCandidateScores(left_context, items);
  }

  const LoadedLanguageModels& GetLoadedLanguageModels() override {
    return *loaded_language_models_;
  }

 private:
  AndroidDecoderWrapper* const wrapper_;
  const std::shared_ptr<const LoadedLanguageModels> loaded_language_models_;
};

int32_t AndroidDecoderWrapper::DirectLanguageModelTypes(const std::string& word,
                                                        const LoadedLanguageModels& models) {
  // Only a loaded descriptor's type can be set.
  if (models.empty() || android_decoder_ == nullptr) return 0;
  uint32_t mask = 0;
  const auto add_type = [&models, &mask](const std::string& name) {
    for (const auto& [type, descriptors] : models) {
      for (const LanguageModelDescriptor& descriptor : descriptors) {
        if (descriptor.file_path() != name) continue;
        if (type >= 0 && type < 32) mask |= 1u << type;
        return;
      }
    }
  };
  // A single word is its only part. SingleMarkedWord's word holds no
  // U+200B anywhere, so it goes to the decoder without another look.
  StringPiece only;
  if (span_utils::SingleMarkedWord(word, &only)) {
    if (static_cast<size_t>(only.size()) == word.size()) {
      android_decoder_->ForEachLanguageModelContaining(word, add_type);
    } else {
      android_decoder_->ForEachLanguageModelContaining(only.ToString(), add_type);
    }
  } else {
    for (const std::string& part : span_utils::SplitIntoWords(word)) {
      ForEachModelContainingUnmarked(android_decoder_.get(), part, add_type);
    }
  }
  return static_cast<int32_t>(mask);
}

int32_t AndroidDecoderWrapper::LanguageModelTypesContaining(const std::string& word,
                                                            const LoadedLanguageModels& models) {
  const int32_t mask = DirectLanguageModelTypes(word, models);
  if (mask != 0 || language_utils_ == nullptr) return mask;
  const std::string lower = language_utils_->ToLower(word);
  return lower == word ? 0 : DirectLanguageModelTypes(lower, models);
}

bool AndroidDecoderWrapper::IsBlacklisted(const std::string& text) {
  if (blacklist_ == nullptr) return false;
  // A word the user removed stays out also in the capitals models hold as
  // words of their own: a sentence start's ("he" removed keeps out "He")
  // and all capitals ("HE"), which the user sees as the same word; so a
  // removed "us" keeps out "US" too. Capitals elsewhere ("DarN") make
  // another word.
  auto listed = [this](const std::string& term) {
    if (blacklist_->ContainsTerm(term)) return true;
    if (language_utils_ == nullptr) return false;
    const std::string lower = language_utils_->ToLower(term);
    return lower != term &&
           (language_utils_->CapitalizeFirstWord(lower) == term ||
            language_utils_->ToUpper(lower) == term) &&
           blacklist_->ContainsTerm(lower);
  };
  if (!span_utils::ContainsSpace(text)) {
    return listed(span_utils::ContainsZeroWidthSpace(text) ? span_utils::RemoveZeroWidthSpaces(text)
                                                           : text);
  }
  const std::vector<std::string> words = span_utils::SplitIntoWords(text);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string phrase;
    for (size_t j = i; j < words.size() && j < i + 3; ++j) {
      if (j > i) phrase += ' ';
      phrase += words[j];
      if (listed(phrase)) return true;
    }
  }
  return false;
}

std::vector<std::string> AndroidDecoderWrapper::GetLanguageModelsContainingTerms(
    const std::string& term) {
  std::vector<std::string> names;
  if (android_decoder_ == nullptr) return names;
  ForEachModelContainingUnmarked(android_decoder_.get(), term,
                                 [&names](const std::string& name) { names.push_back(name); });
  return names;
}

KeyboardDecoderResponse AndroidDecoderWrapper::Decode(const KeyboardDecoderRequest& request) {
  // Every path answers this one response, so it is built where the caller
  // receives it.
  KeyboardDecoderResponse response;
  if (language_utils_ == nullptr || android_decoder_ == nullptr) {
    // Without language rules or a decoder there is nothing to decode with;
    // the client keeps what it has.
    response.mutable_client_diff()->set_input_context_version(0);
    return response;
  }
  DecodeComponents components;
  components.android_decoder = android_decoder_.get();
  components.language_utils = language_utils_.get();
  components.decoding_context = decoding_context_.get();
  components.commit = editing_.commit.get();
  components.segmentation = editing_.segmentation.get();
  components.suggestion = editing_.suggestion.get();
  components.prefix_search_tables = prefix_search_tables_.get();
  DecodeCall call(components, request, &response);
  LentContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(call.operation(), request.metadata(), &accepted, &version_zero, &error)) {
    if (version_zero) response.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
    return response;
  }
  DecoderResponseMetadata* const metadata = response.mutable_metadata();
  context_pool_.Lend(call.working());
  if (call.Begin(*accepted)) {
    std::shared_ptr<const LoadedLanguageModels> models;
    {
      ReaderRwLock lock(&mutex_);
      models = loaded_language_models_;
      call.DecodeLocked(keyboard_layout_,
                        DecodeSnapshot{shortcuts_, emoji_shortcuts_, decoder_experiment_params_});
    }
    DecoderUtils decoder_utils(this, std::move(models));
    call.Update(&decoder_utils);
    LearnCommittedContext(*call.working(), metadata, 1);
    if (call.context_changed()) LearnFromContextChange(*accepted, call.working(), metadata);
    call.Finish();
  }
  // The store takes the decoded context itself, handing back an older one
  // for the pool; the prefix search still reads the decoded context after
  // the store took it, so then the store takes a copy.
  const auto store = [&](InputContext* updated) {
    StoreContextChange(call.operation(), std::move(accepted), std::move(*updated),
                       request.metadata(), /*keep_suggestions=*/true, metadata,
                       response.mutable_client_diff());
  };
  if (decoding_context_->enable_prefix_search_suggestions()) {
    InputContextPool::Lent copy(&context_pool_);
    *copy = *call.working();
    store(copy.get());
  } else {
    store(call.working());
  }
  call.AddPrefixSearchSuggestions();
  context_pool_.Keep(call.working());
  return response;
}


void AndroidDecoderWrapper::LoadShortcutMap(const ShortcutMap& map) {
  const int pairs = std::min(map.shortcuts_size(), map.expansions_size());
  if (map.shortcuts_size() != map.expansions_size()) {
    LOG(ERROR) << "Shortcut map with " << map.shortcuts_size() << " shortcuts and "
               << map.expansions_size() << " expansions: " << pairs << " pairs loaded";
  }
  auto shortcuts = std::make_shared<ShortcutMapData>();
  for (int i = 0; i < pairs; ++i) {
    ShortcutExpansion& entry = (*shortcuts)[map.shortcuts(i)];
    entry.expansion = map.expansions(i);
    entry.flag = i < map.flags_size() && map.flags(i);
  }
  std::shared_ptr<const ShortcutMapData> replaced;
  WriterRwLock lock(&mutex_);
  // The old map is freed after the lock is released.
  replaced = std::move(shortcuts_);
  shortcuts_ = std::move(shortcuts);
}

void AndroidDecoderWrapper::LoadEmojiShortcutMap(const ShortcutMap& map) {
  const int pairs = std::min(map.shortcuts_size(), map.expansions_size());
  if (map.shortcuts_size() != map.expansions_size()) {
    LOG(ERROR) << "Emoji shortcut map with " << map.shortcuts_size() << " shortcuts and "
               << map.expansions_size() << " expansions: " << pairs << " pairs loaded";
  }
  auto shortcuts = std::make_shared<EmojiShortcutMapData>();
  for (int i = 0; i < pairs; ++i) (*shortcuts)[map.shortcuts(i)] = map.expansions(i);
  std::shared_ptr<const EmojiShortcutMapData> replaced;
  WriterRwLock lock(&mutex_);
  replaced = std::move(emoji_shortcuts_);
  emoji_shortcuts_ = std::move(shortcuts);
}

OverrideDecodedCandidatesResponse AndroidDecoderWrapper::OverrideDecodedCandidates(
    const OverrideDecodedCandidatesRequest& request) {
  OverrideDecodedCandidatesResponse response;
  LentContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kOverrideDecodedCandidates, request.metadata(), &accepted,
                     &version_zero, &error)) {
    if (version_zero) response.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
    return response;
  }
  InputContext working = *accepted;
  TextSpan* span = working.mutable_spans(span_utils::LastComposingSpanIndex(working));
  span->clear_candidates();
  span->clear_predicted_candidates();
  std::shared_ptr<const LoadedLanguageModels> models;
  {
    ReaderRwLock lock(&mutex_);
    models = loaded_language_models_;
  }
  uint32_t loaded = 0;
  for (const auto& [type, descriptors] : *models) {
    if (!descriptors.empty() && type >= 0 && type < 32) loaded |= 1u << type;
  }
  const uint32_t unloaded = ~loaded;
  DecoderUtils decoder_utils(this, models);
  for (const DecodedCandidate& requested : request.candidates()) {
    DecodedCandidate candidate = requested;
    if (candidate.type() == CANDIDATE_PUNCTUATION || candidate.type() == CANDIDATE_TYPE_4) {
      *span->add_candidates() = candidate;
      *span->add_predicted_candidates() = candidate;
      continue;
    }
    if (candidate.value_12() != DecodedCandidate::VALUE_12_4) {
      if (candidate.lm_mask() == 0 && candidate.type() != LITERAL) continue;
      const uint32_t mask = static_cast<uint32_t>(candidate.lm_mask()) |
                            static_cast<uint32_t>(DirectLanguageModelTypes(candidate.text(), *models));
      candidate.set_lm_mask(static_cast<int32_t>(mask));
      // A candidate from a model that is gone is not offered, unless the
      // main model also holds it.
      if ((mask & unloaded) != 0 && (mask & 2u) == 0) continue;
      if (decoding_context_->learning_enabled() && decoder_utils.IsBlacklisted(candidate.text())) {
        response.mutable_metadata()->add_blacklisted_texts(candidate.text());
        span->set_has_blacklisted_candidate(true);
        continue;
      }
    }
    if (language_utils_ != nullptr) {
      const std::string recased = CaseLikeTypedText(*language_utils_, candidate.text(), working,
                                                    decoding_context_->capitalization_mode(), 0);
      if (recased != candidate.text()) candidate.set_text(recased);
    }
    *span->add_candidates() = candidate;
    *span->add_predicted_candidates() = candidate;
  }
  span_utils::TakeOutLiteralCandidate(span);
  StoreContextChange(DecoderOperation::kOverrideDecodedCandidates, std::move(accepted),
                     std::move(working), request.metadata(), /*keep_suggestions=*/true,
                     response.mutable_metadata(), response.mutable_client_diff());
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

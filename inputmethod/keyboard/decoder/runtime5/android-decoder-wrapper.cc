#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// Batch deletions have an operation number of their own without a name.
constexpr DecoderOperation kBatchDeleteOperation = static_cast<DecoderOperation>(31);
constexpr int32_t kBackspaceKeyCode = 8;

}  // namespace

AndroidDecoderWrapper::AndroidDecoderWrapper(
    std::unique_ptr<AndroidDecoderInterface> android_decoder,
    std::unique_ptr<DecodingContext> decoding_context,
    std::unique_ptr<adaptation::AdaptationLearnerInterface> adaptation_learner,
    std::unique_ptr<LanguageUtilsDelegator> language_utils,
    std::unique_ptr<InputContextStoreInterface> input_context_store, EditingTransformers editing,
    std::unique_ptr<PrefixSearchTableWrapperInterface> prefix_search_tables,
    std::unique_ptr<UserHistoryLearnerInterface> user_history_learner,
    std::unique_ptr<BlacklistAssembly> blacklist)
    : android_decoder_(std::move(android_decoder)),
      language_utils_(std::move(language_utils)),
      editing_(std::move(editing)),
      user_history_learner_(std::move(user_history_learner)),
      blacklist_(std::move(blacklist)),
      input_context_store_(std::move(input_context_store)),
      decoding_context_(std::move(decoding_context)),
      loaded_language_models_(std::make_shared<const LoadedLanguageModels>()),
      shortcuts_(std::make_shared<const ShortcutMapData>()),
      emoji_shortcuts_(std::make_shared<const EmojiShortcutMapData>()),
      adaptation_learner_(std::move(adaptation_learner)),
      prefix_search_tables_(std::move(prefix_search_tables)),
      decoder_experiment_params_(std::make_shared<const DecoderExperimentParams>()) {
  if (prefix_search_tables_ == nullptr) {
    prefix_search_tables_ = std::make_unique<PrefixSearchTableWrapper>();
  }
  if (input_context_store_ == nullptr) {
    input_context_store_ = std::make_unique<InputContextStore>(decoding_context_.get());
  }
  if (language_utils_ != nullptr) {
    parser_ = std::make_unique<InputContextParser>(language_utils_.get(), decoding_context_.get());
  }
}

AndroidDecoderWrapper::~AndroidDecoderWrapper() {
  // Components go in the reverse of the order in which a wrapper is handed
  // them, one order for every decoder. The segmentation and
  // recapitalization transformers come last in that order but live in
  // `editing_` beside the other transformers: they go first, right after
  // the experiment parameters.
  decoder_experiment_params_.reset();
  editing_.segmentation.reset();
  editing_.recapitalization.reset();
}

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
  if (editing_.key_press != nullptr) editing_.key_press->SetKeyboardLayout(copy);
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
  base::MutexLock changing(&model_change_mutex_);
  // Models load outside the wrapper lock: a load takes long and must not
  // hold up decodes of the languages already loaded.
  if (!android_decoder_->LoadLanguageModel(descriptor.file_path(), descriptor.locale(),
                                           value)) {
    return false;
  }
  std::vector<LanguageModelDescriptor> ready;
  {
    // The main model's entry and the taking of its waiting models happen
    // together, so that a model parked meanwhile is either taken here or
    // finds the main model and loads at once.
    WriterRwLock lock(&mutex_);
    auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
    (*models)[descriptor.type()].push_back(descriptor);
    loaded_language_models_ = std::move(models);
    auto waiting = std::stable_partition(
        pending_language_models_.begin(), pending_language_models_.end(),
        [&descriptor](const LanguageModelDescriptor& pending) {
          return pending.locale() != descriptor.locale();
        });
    ready.assign(waiting, pending_language_models_.end());
    pending_language_models_.erase(waiting, pending_language_models_.end());
  }
  for (const LanguageModelDescriptor& pending : ready) LoadDynamicModelLocked(pending);
  return true;
}

LoadedLanguageModels AndroidDecoderWrapper::loaded_language_models() {
  ReaderRwLock lock(&mutex_);
  return *loaded_language_models_;
}

std::vector<LanguageModelDescriptor> AndroidDecoderWrapper::pending_language_models() {
  ReaderRwLock lock(&mutex_);
  return pending_language_models_;
}

std::shared_ptr<const LoadedLanguageModels> AndroidDecoderWrapper::loaded_language_models_snapshot() {
  ReaderRwLock lock(&mutex_);
  return loaded_language_models_;
}

namespace {

bool HasMainModel(const LoadedLanguageModels& models, const std::string& locale) {
  auto mains = models.find(MAIN);
  if (mains == models.end()) return false;
  return std::any_of(mains->second.begin(), mains->second.end(),
                     [&locale](const LanguageModelDescriptor& d) { return d.locale() == locale; });
}

}  // namespace

bool AndroidDecoderWrapper::LoadLanguageModel(const LanguageModelDescriptor& descriptor) {
  // A user model without a path could not be told from the others, and
  // the learner insists on one.
  if (descriptor.file_path().empty()) {
    LOG(ERROR) << "Refusing a language model of type " << descriptor.type()
               << " without a file path";
    return false;
  }
  if (descriptor.type() == BLACKLIST) {
    return blacklist_ != nullptr && blacklist_->LoadBlacklist(descriptor);
  }
  if (descriptor.type() == PREFIX_SEARCH_TABLE) {
    prefix_search_tables_->Load(descriptor);
    return true;
  }
  if (android_decoder_ == nullptr) return false;
  base::MutexLock changing(&model_change_mutex_);
  return LoadDynamicModelLocked(descriptor);
}

bool AndroidDecoderWrapper::LoadDynamicModelLocked(const LanguageModelDescriptor& descriptor) {
  model_change_mutex_.AssertHeld();
  {
    WriterRwLock lock(&mutex_);
    if (!HasMainModel(*loaded_language_models_, descriptor.locale())) {
      pending_language_models_.push_back(descriptor);
      return true;
    }
  }
  if (!android_decoder_->LoadDynamicLm(descriptor, /*create=*/true)) return false;
  if (descriptor.type() == USER_HISTORY && user_history_learner_ != nullptr) {
    user_history_learner_->AddUserHistoryLm(
        descriptor, android_decoder_->DecoderIdForLocale(descriptor.locale()));
  }
  WriterRwLock lock(&mutex_);
  auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
  (*models)[descriptor.type()].push_back(descriptor);
  loaded_language_models_ = std::move(models);
  return true;
}

void AndroidDecoderWrapper::UnloadLanguageModel(const LanguageModelDescriptor& descriptor) {
  if (descriptor.type() == BLACKLIST) {
    if (blacklist_ != nullptr) blacklist_->UnloadBlacklist(descriptor);
    return;
  }
  if (descriptor.type() == PREFIX_SEARCH_TABLE) {
    prefix_search_tables_->Unload(descriptor);
    return;
  }
  if (android_decoder_ == nullptr) return;
  // Waits for a load of the same model that is under way: undone half-way,
  // the load would register a model that is gone.
  base::MutexLock changing(&model_change_mutex_);
  if (descriptor.type() == USER_HISTORY && user_history_learner_ != nullptr) {
    user_history_learner_->RemoveUserHistoryLm(
        android_decoder_.get(), descriptor,
        android_decoder_->DecoderIdForLocale(descriptor.locale()));
  }
  {
    WriterRwLock lock(&mutex_);
    auto same = [&descriptor](const LanguageModelDescriptor& d) {
      return d.type() == descriptor.type() && d.file_path() == descriptor.file_path();
    };
    // A model unloaded while it waits must not load when its main model
    // comes.
    pending_language_models_.erase(
        std::remove_if(pending_language_models_.begin(), pending_language_models_.end(), same),
        pending_language_models_.end());
    auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
    auto found = models->find(descriptor.type());
    if (found != models->end()) {
      auto& list = found->second;
      list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
      if (list.empty()) models->erase(found);
    }
    loaded_language_models_ = std::move(models);
  }
  android_decoder_->UnloadDynamicLm(descriptor);
}

bool AndroidDecoderWrapper::FlushPersonalizedData() {
  // All three run whatever the others answer: a failed user-model flush
  // must not cost the blacklist or the adaptation state.
  bool flushed = true;
  if (user_history_learner_ != nullptr && android_decoder_ != nullptr &&
      !user_history_learner_->FlushUserHistoryLms(android_decoder_.get())) {
    flushed = false;
  }
  if (blacklist_ != nullptr && !blacklist_->SaveAll()) flushed = false;
  if (adaptation_learner_ != nullptr && !adaptation_learner_->FlushToDisk()) flushed = false;
  return flushed;
}

namespace {

// The cycle's answer to a request that stops before any edit.
template <typename Response>
void AnswerRejected(bool version_zero, int32_t error, Response* response) {
  if (version_zero) response->mutable_client_diff()->set_input_context_version(0);
  if (error != 0) response->set_input_context_error(error);
}

void ForgetRevertibleState(InputContext* context) {
  context->set_revertible_span_index(-1);
  context->clear_revertible_shift_mode();
}

}  // namespace

void AndroidDecoderWrapper::MaybeSetNeedsMoreContext(const InputContext& context,
                                                     DecoderResponseMetadata* metadata) {
  if (context.spans_size() > 0 && context.spans(0).follows_pruned_text() &&
      span_utils::GetCursorPositionInCodepoints(context) <
          decoding_context_->min_cursor_position_for_context()) {
    metadata->set_needs_more_context(true);
  }
}

void AndroidDecoderWrapper::UpdateKeyboardState(InputContext* context) {
  if (language_utils_ != nullptr) UpdateShiftState(*language_utils_, *decoding_context_, context);
  UpdateDynamicKeys(context);
}

void AndroidDecoderWrapper::UpdateDynamicKeys(InputContext* context) {
  ReaderRwLock lock(&mutex_);
  MaybeUpdateKeyboardDynamicKeys(keyboard_layout_, dynamic_rule_indexes_, context);
}

KeyPressResponse AndroidDecoderWrapper::OnKeyPress(const KeyPressRequest& request) {
  KeyPressResponse response;
  // The application's bytes decide how many points arrive; the transformer
  // relies on exactly one, so anything else is refused before the store
  // sees the request.
  if (request.touch_data().touch_points_size() != 1) {
    LOG(ERROR) << "Ignoring a key press with " << request.touch_data().touch_points_size()
               << " touch points";
    return response;
  }
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kDecodeTouch, request.metadata(), &accepted,
                     &version_zero, &error)) {
    AnswerRejected(version_zero, error, &response);
    return response;
  }
  InputContext working = accepted;
  DecoderResponseMetadata* metadata = response.mutable_metadata();
  bool reverted = false;
  if (request.touch_data().touch_points(0).key_code() == kBackspaceKeyCode) {
    if (editing_.revert != nullptr) reverted = editing_.revert->Revert(&working);
    working.set_revertible_span_index(-1);
    if (!reverted) {
      if (editing_.deletion != nullptr) {
        editing_.deletion->DeleteCodepoints(
            &working, span_utils::NumCodepointsToDeleteBeforeCursor(working));
      }
      MaybeSetNeedsMoreContext(working, metadata);
    }
  } else {
    ForgetRevertibleState(&working);
    if (editing_.key_press != nullptr) {
      editing_.key_press->ApplyKeyPress(request.touch_data(), &working);
    }
    if (editing_.commit != nullptr) editing_.commit->CommitComposingSpans(&working);
  }
  LearnFromContextChange(accepted, &working, metadata);
  if (reverted && working.revertible_shift_mode().is_set()) {
    working.set_shift_state(working.revertible_shift_mode().shift_state());
    working.clear_revertible_shift_mode();
  } else if (language_utils_ != nullptr) {
    UpdateShiftState(*language_utils_, *decoding_context_, &working);
  }
  UpdateDynamicKeys(&working);
  const bool keep_suggestions =
      span_utils::MaybeUpdateTransliterationCandidates(*decoding_context_, &working);
  StoreContextChange(DecoderOperation::kDecodeTouch, accepted, working, request.metadata(),
                     keep_suggestions, metadata, response.mutable_client_diff());
  return response;
}

RecapitalizeSelectionResponse AndroidDecoderWrapper::RecapitalizeSelection(
    const RecapitalizeSelectionRequest& request) {
  RecapitalizeSelectionResponse response;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kRecapitalizeSelection, request.metadata(), &accepted,
                     &version_zero, &error)) {
    if (version_zero) response.set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
    return response;
  }
  InputContext working = accepted;
  if (span_utils::ContainsNonEmptySelection(working) && editing_.recapitalization != nullptr) {
    editing_.recapitalization->Recapitalize(&working);
    LearnFromContextChange(accepted, &working, response.mutable_metadata());
  }
  input_context_store_->ApplyRecapitalizeUpdate(accepted, working, request.metadata(), &response);
  if (decoding_context_->collect_committed_spans()) {
    CollectCommittedSpans(accepted, working, response.mutable_metadata());
  }
  return response;
}

ScrubDeleteResponse AndroidDecoderWrapper::OnScrubDelete(const ScrubDeleteRequest& request) {
  ScrubDeleteResponse response;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kScrubDeleteFinish, request.metadata(), &accepted,
                     &version_zero, &error)) {
    AnswerRejected(version_zero, error, &response);
    return response;
  }
  int remaining = CountUtf8Codepoints(request.deleted_text());
  if (span_utils::GetCursorPositionInCodepoints(accepted) < remaining && parser_ != nullptr) {
    // The stored context does not hold all the deleted text: the text the
    // application reports deleted is taken as selected.
    ParseInputContextRequest parse_request;
    *parse_request.mutable_input_context() = accepted;
    parse_request.set_selected_text(request.deleted_text());
    accepted = parser_->Parse(parse_request);
    const InputContextValidation validation = ValidateInputContext(accepted);
    if (validation.code != 0) {
      LOG(ERROR) << validation.text;
      response.set_input_context_error(validation.code);
      return response;
    }
  }
  const int e = accepted.end_of_selection_span_index();
  int i = e;
  int o = 0;
  while (i >= 0) {
    o = i == e ? accepted.end_of_selection_character_index()
               : span_utils::LengthInCodepoints(accepted.spans(i));
    if (remaining <= o) break;
    remaining -= o;
    --i;
  }
  int start_character = remaining < o ? o - remaining : 0;
  if (i < 0) {
    // More was deleted than the context holds: everything before the
    // selection end goes.
    i = 0;
    start_character = 0;
  }
  accepted.set_start_of_composing_span_index(i);
  accepted.set_end_of_composing_span_index(e + 1);
  accepted.set_start_of_selection_span_index(i);
  accepted.set_start_of_selection_character_index(start_character);
  InputContext working = accepted;
  if (editing_.deletion != nullptr) editing_.deletion->DeleteCodepoints(&working, 0);
  DecoderResponseMetadata* metadata = response.mutable_metadata();
  MaybeSetNeedsMoreContext(working, metadata);
  ForgetRevertibleState(&working);
  LearnFromContextChange(accepted, &working, metadata);
  UpdateKeyboardState(&working);
  StoreContextChange(DecoderOperation::kScrubDeleteFinish, accepted, working, request.metadata(),
                     /*keep_suggestions=*/false, metadata, response.mutable_client_diff());
  return response;
}

BatchDeleteResponse AndroidDecoderWrapper::OnBatchDelete(const BatchDeleteRequest& request) {
  // The deletion itself happens on the application's side; the stored
  // context is only checked.
  BatchDeleteResponse response;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(kBatchDeleteOperation, request.metadata(), &accepted, &version_zero,
                     &error)) {
    if (version_zero) response.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
  }
  return response;
}

SuggestionPressResponse AndroidDecoderWrapper::OnSuggestionPress(
    const SuggestionPressRequest& request) {
  SuggestionPressResponse response;
  const DecoderOperation operation = request.action() == SuggestionPressRequest::FORGET
                                         ? DecoderOperation::kForgetTextCandidate
                                         : DecoderOperation::kSelectTextCandidate;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(operation, request.metadata(), &accepted, &version_zero, &error)) {
    AnswerRejected(version_zero, error, &response);
    return response;
  }
  InputContext working = accepted;
  DecoderResponseMetadata* metadata = response.mutable_metadata();
  switch (request.action()) {
    case SuggestionPressRequest::FORGET:
      if (decoding_context_->learning_enabled()) {
        ForgetWord(request.candidate_text(), &working);
        const int last = span_utils::LastComposingSpanIndex(working);
        if (last >= 0 && last < working.spans_size()) {
          *metadata->mutable_forgotten_span() = working.spans(last);
        }
      }
      break;
    case SuggestionPressRequest::SELECT:
      if (editing_.suggestion != nullptr) {
        editing_.suggestion->ApplySuggestion(&working, request.candidate_type(),
                                             request.candidate_id(), request.candidate_text(),
                                             request.decoder_id());
      }
      LearnFromContextChange(accepted, &working, metadata);
      break;
    default:
      // Also what an empty or unreadable request carries.
      LOG(ERROR) << "Ignoring a suggestion press without an action";
      break;
  }
  ForgetRevertibleState(&working);
  UpdateKeyboardState(&working);
  StoreContextChange(operation, accepted, working, request.metadata(),
                     /*keep_suggestions=*/false, metadata, response.mutable_client_diff());
  return response;
}

std::vector<std::string> AndroidDecoderWrapper::ForgetWord(const std::string& word,
                                                           InputContext* context) {
  std::vector<std::string> forgotten;
  if (language_utils_ == nullptr) return forgotten;
  const std::string plain = span_utils::RemoveZeroWidthSpaces(word);
  const std::string lower = language_utils_->ToLower(plain);
  std::vector<std::string> texts;
  auto add = [&texts](const std::string& text) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  };
  add(plain);
  add(lower);
  if (android_decoder_ != nullptr) {
    std::vector<DecoderResult> results;
    android_decoder_->DecodeText(lower, "", &results);
    for (const DecoderResult& result : results) add(span_utils::RemoveZeroWidthSpaces(result.text));
  }
  // A strip can show a capital that models hold as a word of its own ("Me"
  // from the starts of sentences) where the field gives the word none; the
  // user who removes it removes the word, which the field would show in
  // lower case and which would otherwise stay on offer.
  const bool pressed_a_capital =
      lower != plain && (language_utils_->CapitalizeFirstWord(lower) == plain ||
                         language_utils_->ToUpper(lower) == plain);
  std::shared_ptr<const LoadedLanguageModels> models = loaded_language_models_snapshot();
  for (const std::string& text : texts) {
    const std::string recased =
        language_utils_->MixesSymbolAndWord(text)
            ? text
            : CaseLikeTypedText(*language_utils_, text, *context,
                                decoding_context_->capitalization_mode(), 0);
    if (recased != plain && !(pressed_a_capital && text == lower)) continue;
    forgotten.push_back(text);
    // Only what a model could offer again needs blacklisting; emoji come
    // from lists no model holds. Asked before the user's models forget the
    // word: a word only they held would otherwise look harmless, and typing
    // it once more would teach it back.
    const bool blacklist =
        blacklist_ != nullptr && (LanguageModelTypesContaining(text, *models) != 0 || IsEmoji(text));
    if (user_history_learner_ != nullptr && android_decoder_ != nullptr) {
      user_history_learner_->ForgetTerm(android_decoder_.get(), text);
    }
    if (blacklist) blacklist_->AddTerm(text);
  }
  const int last = span_utils::LastComposingSpanIndex(*context);
  if (last >= 0 && last < context->spans_size() && context->spans(last).text() == word) {
    span_utils::SetLiteralCandidateFromText(context->mutable_spans(last));
  }
  return forgotten;
}

VoiceTranscriptionResponse AndroidDecoderWrapper::OnVoiceTranscription(
    const VoiceTranscriptionRequest& request) {
  VoiceTranscriptionResponse response;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kProcessVoiceTranscription, request.metadata(),
                     &accepted, &version_zero, &error)) {
    AnswerRejected(version_zero, error, &response);
    return response;
  }
  InputContext working = accepted;
  DecoderResponseMetadata* metadata = response.mutable_metadata();
  const VoiceTranscriptionData& data = request.transcription_data();
  if (editing_.voice != nullptr) {
    switch (data.event()) {
      case VoiceTranscriptionData::SELECT_WORD_AT_CURSOR:
        if (editing_.commit != nullptr) editing_.commit->AutocorrectLastWord(&working);
        editing_.voice->SelectWordAtCursor(&working);
        break;
      case VoiceTranscriptionData::COLLAPSE_SELECTION:
        editing_.voice->CollapseSelectionToEnd(&working);
        break;
      default:
        editing_.voice->ApplyVoiceTranscription(&working, data.transcription());
        break;
    }
  }
  LearnFromContextChange(accepted, &working, metadata);
  LearnCommittedContext(accepted, metadata, 0);
  ForgetRevertibleState(&working);
  UpdateKeyboardState(&working);
  StoreContextChange(DecoderOperation::kProcessVoiceTranscription, accepted, working,
                     request.metadata(), /*keep_suggestions=*/false, metadata,
                     response.mutable_client_diff());
  return response;
}

bool AndroidDecoderWrapper::IsKnownWord(const std::string& word,
                                        const LoadedLanguageModels& models) {
  const int32_t types = LanguageModelTypesContaining(word, models);
  if (types == 0) return false;
  constexpr int32_t kUserHistoryOnly = 1 << USER_HISTORY;
  if (types != kUserHistoryOnly) return true;
  // A word the user typed once may be a slip.
  return user_history_learner_ != nullptr && android_decoder_ != nullptr &&
         user_history_learner_->GetMaxTermCount(android_decoder_.get(), word) > 1;
}

CheckSpellingResponse AndroidDecoderWrapper::CheckSpelling(const CheckSpellingRequest& request) {
  CheckSpellingResponse response;
  if (language_utils_ == nullptr || android_decoder_ == nullptr) return response;
  std::shared_ptr<const LoadedLanguageModels> models = loaded_language_models_snapshot();
  const std::string& word = request.word();
  const std::string lower = language_utils_->ToLower(word);
  const std::string title = language_utils_->CapitalizeWords(word);
  if (!language_utils_->IsWordLike(word) || IsKnownWord(word, *models) ||
      (lower != word && IsKnownWord(lower, *models)) ||
      (title != word && IsKnownWord(title, *models))) {
    response.set_is_correct(true);
    return response;
  }
  response.set_is_correct(false);
  const bool matches_title = word == title;
  std::vector<DecoderResult> results;
  android_decoder_->DecodeText(lower, "", &results);
  const size_t limit = static_cast<size_t>(std::max(request.max_suggestions(), 0));
  for (size_t i = 0; i < results.size() && i < limit; ++i) {
    const std::string& text = results[i].text;
    if (text == word || text == lower || text == title) continue;
    response.add_suggestions(matches_title ? language_utils_->CapitalizeWords(text) : text);
  }
  return response;
}

void AndroidDecoderWrapper::LearnFromContextChange(const InputContext& old_context,
                                                   InputContext* new_context,
                                                   DecoderResponseMetadata* metadata) {
  if (user_history_learner_ != nullptr && decoding_context_->learning_enabled() &&
      language_utils_ != nullptr && language_utils_->IsSpaceDelimited()) {
    user_history_learner_->LearnContextChange(old_context, *new_context);
  }
  if (adaptation_learner_ == nullptr) return;
  // The learner records in each judged span what it now stands for; kept in
  // the context, the records make a span judged again apply only the
  // difference, and take the change back when the span no longer counts.
  const AdaptationStats stats = adaptation_learner_->LearnFromContextChange(old_context, new_context);
  if (stats.ByteSizeLong() > 0) metadata->mutable_adaptation_stats()->MergeFrom(stats);
}

void AndroidDecoderWrapper::LearnCommittedContext(const InputContext& context,
                                                  DecoderResponseMetadata* metadata,
                                                  int32_t collect) {
  if (!decoding_context_->learning_enabled() || language_utils_ == nullptr ||
      !language_utils_->IsSpaceDelimited() || context.spans_size() == 0) {
    return;
  }
  // Learning waits until the composing range is settled: a finished gesture
  // word or an empty span.
  const int first = context.start_of_composing_span_index();
  if (first < 0 || first >= context.spans_size()) return;
  const TextSpan& span = context.spans(first);
  const bool settled = span.type() == GESTURE_WORD ? !span_utils::IsGestureInProgress(span)
                                                   : span.text().empty();
  if (!settled || user_history_learner_ == nullptr || android_decoder_ == nullptr) return;
  for (std::string& phrase :
       user_history_learner_->CommitPendingNgrams(android_decoder_.get(), collect != 0)) {
    metadata->add_learned_ngrams(std::move(phrase));
  }
}

ParseInputContextResponse AndroidDecoderWrapper::ParseInputContext(
    const ParseInputContextRequest& request) {
  ParseInputContextResponse response;
  if (!decoding_context_->track_input_context()) {
    response.set_status(ParseInputContextResponse::TRACKING_OFF);
    return response;
  }
  if (parser_ == nullptr) return response;
  ParseInputContextRequest parse_request = request;
  if (request.use_stored_input_context()) {
    *parse_request.mutable_input_context() =
        input_context_store_->GetInputContext(GetInputContextRequest()).input_context();
  }
  if (parse_request.has_input_context()) {
    InputContext normalized;
    if (parser_->NormalizeForLearning(parse_request.input_context(), &normalized)) {
      LearnFromContextChange(parse_request.input_context(), &normalized,
                             response.mutable_metadata());
    }
  }
  InputContext parsed = parser_->Parse(parse_request);
  {
    ReaderRwLock lock(&mutex_);
    MaybeUpdateKeyboardDynamicKeys(keyboard_layout_, dynamic_rule_indexes_, &parsed);
  }
  parsed.set_hide_composing_text(decoding_context_->hide_composing_text());
  if (user_history_learner_ != nullptr && android_decoder_ != nullptr) {
    // A fresh field with text: what was typed before is settled. An empty
    // field: it was abandoned.
    if (!request.text_before_cursor().empty() || !request.selected_text().empty() ||
        !request.text_after_cursor().empty()) {
      if (android_decoder_->GetActiveFlag()) {
        user_history_learner_->CommitPendingNgrams(android_decoder_.get(), true);
      }
    } else {
      user_history_learner_->ClearPendingNgrams();
    }
  }
  std::string before;
  std::string after;
  GetComposingTextAroundCursor(parsed, &before, &after);
  response.set_composing_text_before_cursor(before);
  response.set_composing_text_after_cursor(after);
  response.set_status(ParseInputContextResponse::PARSED);
  response.set_shift_state(parsed.shift_state());
  response.set_suggestion_type(parsed.suggestion_type());
  response.set_input_context_version(
      input_context_store_->StoreInputContext(parsed, request.metadata()));
  return response;
}

PruneInputContextResponse AndroidDecoderWrapper::PruneInputContext(
    const PruneInputContextRequest& request) {
  PruneInputContextResponse response;
  if (!InputContextExceedsLimits(decoding_context_->max_context_length(),
                                 decoding_context_->max_history_depth(),
                                 request.input_context())) {
    return response;
  }
  *response.mutable_input_context() = request.input_context();
  PruneInputContextToLimits(decoding_context_->pruned_context_length(),
                            decoding_context_->pruned_history_depth(),
                            response.mutable_input_context());
  response.set_was_pruned(true);
  return response;
}

AbortComposingResponse AndroidDecoderWrapper::AbortComposing(
    const AbortComposingRequest& request) {
  AbortComposingResponse response;
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kAbortComposing, request.metadata(), &accepted,
                     &version_zero, &error)) {
    if (version_zero) response.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
    return response;
  }
  if (parser_ == nullptr) return response;
  if (user_history_learner_ != nullptr && android_decoder_ != nullptr &&
      span_utils::ComposingHasType7(accepted) && android_decoder_->GetActiveFlag()) {
    user_history_learner_->CommitPendingNgrams(android_decoder_.get(), true);
  }
  ParseInputContextRequest parse_request;
  *parse_request.mutable_input_context() = accepted;
  parse_request.set_text_before_cursor_truncated(true);
  parse_request.set_text_after_cursor_truncated(true);
  const InputContext parsed = parser_->Parse(parse_request);
  response.mutable_client_diff()->set_input_context_version(
      input_context_store_->StoreInputContext(parsed, request.metadata()));
  return response;
}

GetInputContextResponse AndroidDecoderWrapper::GetInputContext(
    const GetInputContextRequest& request) {
  GetInputContextResponse response = input_context_store_->GetInputContext(request);
  if (language_utils_ != nullptr) {
    for (const std::string& code : language_utils_->GetLanguages()) {
      response.mutable_metadata()->add_language_codes(code);
    }
  }
  return response;
}

bool AndroidDecoderWrapper::AcceptContext(DecoderOperation operation,
                                          const DecoderRequestMetadata& metadata,
                                          InputContext* accepted, bool* version_zero,
                                          int32_t* error) {
  *version_zero = false;
  *error = 0;
  if (!decoding_context_->track_input_context() ||
      !input_context_store_->AcceptClientContext(operation, metadata, accepted)) {
    *version_zero = true;
    return false;
  }
  const InputContextValidation validation = ValidateInputContext(*accepted);
  if (validation.code != 0) {
    LOG(ERROR) << validation.text;
    *error = validation.code;
    return false;
  }
  return true;
}

void AndroidDecoderWrapper::StoreContextChange(DecoderOperation operation,
                                               const InputContext& accepted,
                                               const InputContext& updated,
                                               const DecoderRequestMetadata& metadata,
                                               bool keep_suggestions,
                                               DecoderResponseMetadata* response_metadata,
                                               ClientDiff* diff) {
  input_context_store_->ApplyClientUpdate(operation, accepted, updated, metadata,
                                          keep_suggestions, diff);
  if (decoding_context_->collect_committed_spans()) {
    CollectCommittedSpans(accepted, updated, response_metadata);
  }
}

void CollectCommittedSpans(const InputContext& old_context, const InputContext& new_context,
                           DecoderResponseMetadata* metadata) {
  const int32_t last = old_context.last_commit_id();
  if (new_context.last_commit_id() == last) return;
  for (const TextSpan& span : new_context.spans()) {
    if (last < span.commit_id()) *metadata->add_committed_spans() = span;
    if (span.type() == REVERTED && span.has_original_span() &&
        span.original_span().commit_id() > last) {
      *metadata->add_committed_original_spans() = span;
    }
    for (const TextSpan* h = span.has_history() ? &span.history() : nullptr; h != nullptr;
         h = h->has_history() ? &h->history() : nullptr) {
      if (h->commit_id() > last && !h->is_separator()) *metadata->add_committed_history_spans() = *h;
    }
  }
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
    auto snapshot = std::make_shared<const DecoderExperimentParams>(params);
    WriterRwLock lock(&mutex_);
    decoder_experiment_params_ = std::move(snapshot);
  }
  CHECK_NOTNULL(android_decoder_.get());
  android_decoder_->SetDecoderExperimentParams(params);
}

std::string AndroidDecoderWrapper::GetSpatialModelVersion() {
  return android_decoder_->GetSpatialModelVersion();
}

GetBlacklistedWordsResponse AndroidDecoderWrapper::GetBlacklistedWords() {
  GetBlacklistedWordsResponse response;
  if (blacklist_ == nullptr) return response;
  for (const std::string& word : blacklist_->GetTerms()) response.add_words(word);
  return response;
}

GetDebugInputContextResponse AndroidDecoderWrapper::GetDebugInputContext() {
  return input_context_store_->GetDebugInputContext();
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

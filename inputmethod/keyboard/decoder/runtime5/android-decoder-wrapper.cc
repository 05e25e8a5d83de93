// The wrapper's own part: its assembly, the layout and parameters handed to
// the components, spelling checks, the learners' view of a change, parsing
// and pruning of client contexts, and the debugging answers. The editing
// operations live in android-decoder-wrapper-editing.cc, the language
// models in android-decoder-wrapper-models.cc and the decode in
// android-decoder-wrapper-decode.cc.

#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Assembles one decoder from the components it is given and answers the requests that need no
// editing operation. Layouts and parameters are passed on to the components, while the layout, its
// compiled rules and the experiment parameters are also kept here and replaced under mutex_.
// Spelling checks ask the loaded models first and decode only a word they do not know. A client
// context goes through the parser, the learners and the dynamic key update before the store
// records it and returns its version. The parser and the default store borrow raw pointers to
// members, so those components must stay in place while they are used.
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
  // The constructor parameter has already been moved from, so the pointer has to come from the
  // member.
  if (input_context_store_ == nullptr) {
    input_context_store_ = std::make_unique<InputContextStore>(decoding_context_.get());
  }
  // The parser borrows both pointers. parser_ is declared after the two members it points to, so
  // it is destroyed before them. Without language utilities it stays null, which ParseInputContext
  // tests for.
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
  // The remaining members follow in reverse declaration order. The other six transformers go with
  // editing_ itself, after the learners, the blacklist and the parser, but before language_utils_
  // and android_decoder_.
  editing_.segmentation.reset();
  editing_.recapitalization.reset();
}

namespace {

// The code a key stands for once conjunct labels are replaced by their
// private-use code point and letters are lower-cased.
int32_t KeyCodeFor(const Key& key, const LanguageUtilsInterface* language_utils) {
  int32_t code = key.code();
  const char32 conjunct = ConjunctCodePoint(key.label());
  // A negative answer means the label is no conjunct, and the key keeps its own code.
  if (conjunct >= 0) code = conjunct;
  // Codes that are no Unicode scalar value have no lower case; encoding one
  // would turn it into U+FFFD.
  if (language_utils == nullptr || !IsValidCodepoint(code)) return code;
  // The code makes a round trip through UTF-8 because ToLower works on strings. Where the language
  // lower-cases A to a, code 65 becomes "A", then "a", then 97.
  const std::string lower = language_utils->ToLower(CodepointsToUTF8(&code, 1));
  char32 first = 0;
  // An empty or undecodable result leaves the code as it was. When lower-casing yields several
  // code points only the first is used, since a key holds a single code.
  if (lower.empty() || DecodeUTF8CodepointN(&first, lower.data(), static_cast<int>(lower.size())) <= 0) return code;
  return first;
}

}  // namespace

void AndroidDecoderWrapper::SetKeyboardLayout(const KeyboardLayout& layout) {
  KeyboardLayout copy = layout;
  for (Key& key : *copy.mutable_key()) {
    // Negative codes are left alone, even when the key's label is a conjunct.
    if (key.code() >= 0) key.set_code(KeyCodeFor(key, language_utils_.get()));
  }
  // The streaming decoder and the key press transformer get the same rewritten copy, so both match
  // touches and presses against the same codes. This has to come before the copy is moved into
  // keyboard_layout_ below.
  if (android_decoder_ != nullptr) android_decoder_->SetKeyboardLayout(copy);
  if (editing_.key_press != nullptr) editing_.key_press->SetKeyboardLayout(copy);
  // Compiling the rules takes a while; readers keep the old tables until the
  // new ones are ready.
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(copy, &indexes);
  // Layout and rules change under one writer lock. ParseInputContext reads the two together as
  // reader and so never pairs a new layout with rules still being replaced.
  WriterRwLock lock(&mutex_);
  keyboard_layout_ = std::move(copy);
  dynamic_rule_indexes_ = std::move(indexes);
}

KeyboardLayout AndroidDecoderWrapper::keyboard_layout() {
  ReaderRwLock lock(&mutex_);
  return keyboard_layout_;
}

void AndroidDecoderWrapper::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  // The parser and the default store hold a pointer to this context, so they need no call of their
  // own. The streaming decoder and the adaptation learner are handed their settings separately
  // below.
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
  // The new rules read the runtime parameters through the shared decoding context, so later
  // SetRuntimeParams calls reach them too.
  auto utils = std::make_unique<LanguageUtils>(params, decoding_context_.get());
  const std::vector<std::string> languages = language_utils_->GetLanguages();
  CHECK(!languages.empty()) << "No language was added, please call "
                               "AndroidDecoderWrapper::AddLexiconAndLm(...) before calling "
                               "AndroidDecoderWrapper::SetKeyboardLanguageParams(...).";
  // A mismatch with the only loaded language is logged but does not stop the call; the rules are
  // then added as a further delegate below.
  if (languages.size() == 1 && languages[0] != params.language_code()) {
    LOG(ERROR) << "Number of decoded languages is " << 1 << ", the first language '"
               << languages[0] << "', given language '" << params.language_code() << "'.";
  }
  // With "en" and "fr" loaded in that order, parameters for "en" replace the current delegate, and
  // those for "fr" go to AddDelegateUtils.
  if (params.language_code() == languages[0]) {
    language_utils_->SetCurrentDelegate(std::move(utils));
  } else {
    language_utils_->AddDelegateUtils(std::move(utils));
  }
}

bool AndroidDecoderWrapper::IsKnownWord(const std::string& word,
                                        const LoadedLanguageModels& models) {
  // Bit t stands for model type t. The user history is type 3, so a word found only there gives 8
  // and needs the count below, while 9 (types 0 and 3) is known at once.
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
  // One snapshot serves the three lookups below, so a model loaded or unloaded meanwhile cannot
  // make them disagree.
  std::shared_ptr<const LoadedLanguageModels> models = loaded_language_models_snapshot();
  const std::string& word = request.word();
  const std::string lower = language_utils_->ToLower(word);
  const std::string title = language_utils_->CapitalizeWords(word);
  // The lower-case and capitalised forms are looked up only when they differ from the typed word,
  // which spares a repeated model query.
  if (!language_utils_->IsWordLike(word) || IsKnownWord(word, *models) ||
      (lower != word && IsKnownWord(lower, *models)) ||
      (title != word && IsKnownWord(title, *models))) {
    response.set_is_correct(true);
    return response;
  }
  response.set_is_correct(false);
  // A word typed in its capitalised form gets its suggestions capitalised as well.
  const bool matches_title = word == title;
  std::vector<DecoderResult> results;
  android_decoder_->DecodeText(lower, "", &results);
  // A negative maximum is raised to 0 before the cast; -1 would otherwise become a huge size_t and
  // lift the limit.
  const size_t limit = static_cast<size_t>(std::max(request.max_suggestions(), 0));
  // The limit counts results looked at, not suggestions added. With a maximum of 3 and the word's
  // own lower case among the first three results, two suggestions come back.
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
  // The user-history learner runs first, so it sees the new context before the adaptation learner
  // writes its records into it.
  if (user_history_learner_ != nullptr && decoding_context_->learning_enabled() &&
      language_utils_ != nullptr && language_utils_->IsSpaceDelimited()) {
    user_history_learner_->LearnContextChange(old_context, *new_context);
  }
  if (adaptation_learner_ == nullptr) return;
  // The learner records in each judged span what it now stands for; kept in
  // the context, the records make a span judged again apply only the
  // difference, and take the change back when the span no longer counts.
  const AdaptationStats stats = adaptation_learner_->LearnFromContextChange(old_context, new_context);
  // Calling mutable_adaptation_stats() creates the field, so empty statistics are skipped to keep
  // it unset in the response.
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
  // The index comes from the context and may lie outside its spans; nothing is learned then.
  if (first < 0 || first >= context.spans_size()) return;
  const TextSpan& span = context.spans(first);
  // A gesture word counts as settled once its gesture has ended, even though it has text. Any
  // other span must be empty: with "hel" still being composed, the pending n-grams wait for a
  // later call.
  const bool settled = span.type() == GESTURE_WORD ? !span_utils::IsGestureInProgress(span)
                                                   : span.text().empty();
  if (!settled || user_history_learner_ == nullptr || android_decoder_ == nullptr) return;
  // The pending n-grams are committed whatever `collect` says; it is only passed on as a flag. The
  // phrases that come back are moved into the metadata.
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
  // A copy is needed because the stored context may take the place of the one the request carries.
  ParseInputContextRequest parse_request = request;
  if (request.use_stored_input_context()) {
    *parse_request.mutable_input_context() =
        input_context_store_->GetInputContext(GetInputContextRequest()).input_context();
  }
  if (parse_request.has_input_context()) {
    InputContext normalized;
    // What the learners see is the step from the context as given to its normalized form. The
    // normalized copy serves learning only; Parse below works from parse_request.
    if (parser_->NormalizeForLearning(parse_request.input_context(), &normalized)) {
      LearnFromContextChange(parse_request.input_context(), &normalized,
                             response.mutable_metadata());
    }
  }
  InputContext parsed = parser_->Parse(parse_request);
  {
    // The reader lock suffices, since only the local `parsed` is changed. It is released before
    // the learner and the store are called.
    ReaderRwLock lock(&mutex_);
    MaybeUpdateKeyboardDynamicKeys(keyboard_layout_, dynamic_rule_indexes_, &parsed);
  }
  parsed.set_hide_composing_text(decoding_context_->hide_composing_text());
  if (user_history_learner_ != nullptr && android_decoder_ != nullptr) {
    // A fresh field with text: what was typed before is settled. An empty
    // field: it was abandoned.
    if (!request.text_before_cursor().empty() || !request.selected_text().empty() ||
        !request.text_after_cursor().empty()) {
      // While the decoder is not active the pending n-grams are neither committed nor cleared. The
      // phrases a commit returns are not reported here.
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
  // Storing comes last, so the returned version stands for a context that already has its dynamic
  // keys and the composing text flag.
  response.set_input_context_version(
      input_context_store_->StoreInputContext(parsed, request.metadata()));
  return response;
}

PruneInputContextResponse AndroidDecoderWrapper::PruneInputContext(
    const PruneInputContextRequest& request) {
  PruneInputContextResponse response;
  // Two pairs of limits are at work: the maximum decides whether to prune, the pruned limits how
  // far. With a maximum length of 1000 and a pruned length of 600, a context of length 900 is left
  // alone and one of 1001 is cut towards 600, which leaves room before the next pruning. Within
  // the limits the response stays empty and was_pruned unset.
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

GetInputContextResponse AndroidDecoderWrapper::GetInputContext(
    const GetInputContextRequest& request) {
  GetInputContextResponse response = input_context_store_->GetInputContext(request);
  // The languages are added to the stored answer in the order the delegator lists them; without
  // language utilities the store's answer goes out unchanged.
  if (language_utils_ != nullptr) {
    for (const std::string& code : language_utils_->GetLanguages()) {
      response.mutable_metadata()->add_language_codes(code);
    }
  }
  return response;
}

GetDebugStateResponse AndroidDecoderWrapper::GetDebugState() {
  GetDebugStateResponse response;
  // The debug state of an absent component stays unset rather than being filled with an empty
  // message.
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
    // The snapshot is built before the lock is taken, so readers wait only for the pointer swap. A
    // decode that holds the previous snapshot keeps it alive until it is done.
    auto snapshot = std::make_shared<const DecoderExperimentParams>(params);
    WriterRwLock lock(&mutex_);
    decoder_experiment_params_ = std::move(snapshot);
  }
  CHECK_NOTNULL(android_decoder_.get());
  // Called after the block has released mutex_, so readers of the wrapper do not wait for the
  // streaming decoder.
  android_decoder_->SetDecoderExperimentParams(params);
}

std::string AndroidDecoderWrapper::GetSpatialModelVersion() {
  return android_decoder_->GetSpatialModelVersion();
}

GetBlacklistedWordsResponse AndroidDecoderWrapper::GetBlacklistedWords() {
  GetBlacklistedWordsResponse response;
  // Without a blacklist the answer is an empty word list, not an error.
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

// The decoding side of the wrapper: Decode with its helpers, what the
// response updater asks of the wrapper, the shortcut maps, candidates chosen
// by the client, and prefix-search suggestions.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/left-context.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/result-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

constexpr int kMaxPrefixMatches = 500;
constexpr int kAlternativesPerSpan = 3;

bool IsGestureEnd(const TouchData& touch_data) {
  const int points = touch_data.touch_points_size();
  return points > 0 && touch_data.touch_points(points - 1).action() == UP;
}

// Whether a candidate joins words with U+200B anywhere but in a trailing
// run of them, or is made only of such a run: such candidates belong to a
// composing range that has changed since they were made.
bool HasInnerZeroWidthSpace(const std::string& text) {
  if (text.size() < 3) return false;
  size_t end = text.size();
  while (end >= 3 && text.compare(end - 3, 3, kZeroWidthSpace) == 0) end -= 3;
  if (end == 0) return true;
  return text.find(kZeroWidthSpace, 0) < end;
}

// The candidates of a single composing span can be shown again unchanged
// when no touch arrived and the span was settled (picked, autocorrected or
// committed) or the client asks for it.
bool CanReuseCandidates(const KeyboardDecoderRequest& request, const InputContext& context) {
  if (request.has_touch_data()) return false;
  if (span_utils::NumComposingSpans(context) != 1) return false;
  const int index = context.start_of_composing_span_index();
  if (index < 0 || index >= context.spans_size()) return false;
  const TextSpan& span = context.spans(index);
  if (span.candidates_size() == 0) return false;
  for (const DecodedCandidate& candidate : span.candidates()) {
    if (HasInnerZeroWidthSpace(candidate.text())) return false;
  }
  return request.reuse_candidates() || span.type() == AUTOCORRECTED_WORD || span.commit_id() > 0;
}

// Whether touches are meant for the keyboard's letters: taps on a layout
// with dynamic keys, or a tap followed by a move, are decoded elsewhere.
bool TouchesOnKeyboard(const TouchData& touch_data, const KeyboardLayout& layout) {
  if (!touch_data.is_gesture()) {
    if (layout.dynamic_key_size() > 0) return false;
    if (touch_data.touch_points_size() >= 2 && touch_data.touch_points(1).action() == MOVE) {
      return false;
    }
  }
  for (const TouchPoint& point : touch_data.touch_points()) {
    if (point.x() >= 0 && point.x() <= layout.keyboard_width() && point.y() >= 0 &&
        point.y() <= layout.keyboard_height()) {
      return true;
    }
  }
  return false;
}

}  // namespace

// What the updater asks about words and models, answered from the
// snapshots the decode took.
class AndroidDecoderWrapper::DecoderUtils : public DecoderResultsResponseUpdater::DecoderUtils {
 public:
  DecoderUtils(AndroidDecoderWrapper* wrapper,
               std::shared_ptr<const LoadedLanguageModels> loaded_language_models)
      : wrapper_(wrapper), loaded_language_models_(std::move(loaded_language_models)) {}

  // Asked for the same texts several times per request (the verbatim text,
  // results, expansions): each answer costs the decoders' lock.
  int32_t LanguageModelTypesContaining(const std::string& word) override {
    auto cached = masks_.find(word);
    if (cached != masks_.end()) return cached->second;
    const int32_t mask = wrapper_->LanguageModelTypesContaining(word, *loaded_language_models_);
    masks_.emplace(word, mask);
    return mask;
  }

  bool IsBlacklisted(const std::string& word) override { return wrapper_->IsBlacklisted(word); }
  float GetGreylistWeight(const std::string& word) override {
    return wrapper_->blacklist_ == nullptr ? 0.0f : wrapper_->blacklist_->GetGreylistWeight(word);
  }

  std::vector<std::vector<float>> InitCandidateScores(
      const std::string& left_context, const std::vector<CandidateModels>& items) override {
    return wrapper_->android_decoder_->InitCandidateScores(left_context, items);
  }

  const LoadedLanguageModels& GetLoadedLanguageModels() override {
    return *loaded_language_models_;
  }

 private:
  AndroidDecoderWrapper* const wrapper_;
  const std::shared_ptr<const LoadedLanguageModels> loaded_language_models_;
  std::unordered_map<std::string, int32_t> masks_;
};

int32_t AndroidDecoderWrapper::DirectLanguageModelTypes(const std::string& word,
                                                        const LoadedLanguageModels& models) {
  // Only a loaded descriptor's type can be set.
  if (models.empty()) return 0;
  uint32_t mask = 0;
  for (const std::string& part : span_utils::SplitIntoWords(word)) {
    for (const std::string& name : GetLanguageModelsContainingTerms(part)) {
      bool found = false;
      for (const auto& [type, descriptors] : models) {
        for (const LanguageModelDescriptor& descriptor : descriptors) {
          if (descriptor.file_path() != name) continue;
          if (type >= 0 && type < 32) mask |= 1u << type;
          found = true;
          break;
        }
        if (found) break;
      }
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
  if (android_decoder_ == nullptr) return {};
  return android_decoder_->GetLanguageModelsContainingTerms(span_utils::RemoveZeroWidthSpaces(term));
}

// One Decode call: the request's state on the stack, with the wrapper's
// components at hand.
class AndroidDecoderWrapper::DecodeCall {
 public:
  DecodeCall(AndroidDecoderWrapper* wrapper, const KeyboardDecoderRequest& request)
      : w_(wrapper),
        request_(request),
        language_utils_(*wrapper->language_utils_),
        decoding_context_(*wrapper->decoding_context_) {}

  KeyboardDecoderResponse Run();

 private:
  std::string BuildLeftContext(const InputContext& context, int count, bool lower_case) const;
  bool AddDottedWordCandidates(TextSpan* span);
  void DecodeTouch();
  void DecodeComposingText();
  void PredictNextWords();
  void ApplyTransliteration();
  void PrepareGesture();
  void CommitAfterGesture();
  void RemoveVerbatimCandidate();
  void AddPrefixSearchSuggestions(ClientDiff* diff);

  // The text-editing transformers' part in a decode; an absent transformer
  // changes nothing (as the space-delimited languages' segmentation does).
  void CommitComposingSpans(InputContext* context) {
    if (w_->editing_.commit != nullptr) w_->editing_.commit->CommitComposingSpans(context);
  }
  bool SegmentResults(std::vector<DecoderResult>* results, std::string* composing_text,
                      bool* decode_again) {
    *decode_again = false;
    if (w_->editing_.segmentation == nullptr) return false;
    return w_->editing_.segmentation->SegmentResults(&working_, results, composing_text,
                                                    decode_again);
  }
  bool SegmentResultsForText(std::vector<DecoderResult>* results, std::string* composing_text,
                             bool* decode_again) {
    *decode_again = false;
    if (w_->editing_.segmentation == nullptr) return false;
    const std::string text = *composing_text;
    return w_->editing_.segmentation->SegmentResultsForText(text, &working_, results,
                                                           composing_text, decode_again);
  }
  void ApplySegmentation(std::vector<DecoderResult>* results) {
    if (w_->editing_.segmentation != nullptr) w_->editing_.segmentation->ApplySegmentation(results);
  }
  void GetPunctuationSuggestions(std::vector<DecoderResult>* results) {
    if (w_->editing_.suggestion != nullptr) w_->editing_.suggestion->GetPunctuationSuggestions(results);
  }

  TextSpan* last_span() {
    return working_.mutable_spans(span_utils::LastComposingSpanIndex(working_));
  }

  AndroidDecoderWrapper* const w_;
  const KeyboardDecoderRequest& request_;
  const LanguageUtilsInterface& language_utils_;
  const DecodingContext& decoding_context_;

  KeyboardDecoderResponse response_;
  InputContext accepted_;
  InputContext working_;
  bool gesture_ = false;
  std::string left_context_;
  std::vector<DecoderResult> results_;
  std::vector<KeyPredictionEntry> key_predictions_;
  std::string composing_text_;
  bool context_changed_ = false;
  bool decoded_ = false;
  bool punctuation_ = false;
  // Taken under mutex_ and kept until the call ends.
  std::shared_ptr<const LoadedLanguageModels> loaded_language_models_;
  std::shared_ptr<const ShortcutMapData> shortcuts_;
  std::shared_ptr<const EmojiShortcutMapData> emoji_shortcuts_;
  std::shared_ptr<const DecoderExperimentParams> experiment_params_;
};

KeyboardDecoderResponse AndroidDecoderWrapper::Decode(const KeyboardDecoderRequest& request) {
  if (language_utils_ == nullptr || android_decoder_ == nullptr) {
    // Without language rules or a decoder there is nothing to decode with;
    // the client keeps what it has.
    KeyboardDecoderResponse response;
    response.mutable_client_diff()->set_input_context_version(0);
    return response;
  }
  DecodeCall call(this, request);
  return call.Run();
}

KeyboardDecoderResponse AndroidDecoderWrapper::DecodeCall::Run() {
  gesture_ = request_.has_touch_data() && request_.touch_data().is_gesture();
  const DecoderOperation operation =
      gesture_ ? (IsGestureEnd(request_.touch_data()) ? DecoderOperation::kDecodeGestureEnd
                                                      : DecoderOperation::kDecodeGesture)
               : DecoderOperation::kFetchSuggestions;
  bool version_zero = false;
  int32_t error = 0;
  if (!w_->AcceptContext(operation, request_.metadata(), &accepted_, &version_zero, &error)) {
    if (version_zero) response_.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response_.set_input_context_error(error);
    return std::move(response_);
  }
  working_ = accepted_;
  DecoderResponseMetadata* const metadata = response_.mutable_metadata();
  if (!CanReuseCandidates(request_, working_)) {
    working_.set_suggestion_type(CANDIDATES);
    if (gesture_) PrepareGesture();
    left_context_ = BuildLeftContext(working_, working_.start_of_composing_span_index(), false);
    composing_text_ = span_utils::GetComposingTextWithSeparators(working_);

    {
      ReaderRwLock lock(&w_->mutex_);
      loaded_language_models_ = w_->loaded_language_models_;
      shortcuts_ = w_->shortcuts_;
      emoji_shortcuts_ = w_->emoji_shortcuts_;
      experiment_params_ = w_->decoder_experiment_params_;
      TextSpan* span = last_span();
      if (!AddDottedWordCandidates(span) && !span->skip_decoding()) {
        if (TouchesOnKeyboard(span->touch_data(), w_->keyboard_layout_)) {
          DecodeTouch();
        } else if (!composing_text_.empty()) {
          if (!decoding_context_.is_transliteration_mode()) DecodeComposingText();
        } else {
          PredictNextWords();
        }
      }
    }

    ApplySegmentation(&results_);
    if (decoding_context_.is_transliteration_mode()) {
      ApplyTransliteration();
      if (span_utils::AllButLastComposingSpansAreType15(working_)) decoded_ = true;
    }
    if (language_utils_.StartsWithNumber(composing_text_, true) ||
        language_utils_.HasNumberPart(composing_text_)) {
      // A number is typed as it is: only results that continue it stay, and
      // none of them may autocorrect it.
      if (!composing_text_.empty()) {
        results_.erase(std::remove_if(results_.begin(), results_.end(),
                                      [this](const DecoderResult& r) {
                                        return r.text.compare(0, composing_text_.size(),
                                                              composing_text_) != 0;
                                      }),
                       results_.end());
      }
      decoded_ = false;
    }

    DecoderUtils decoder_utils(w_, loaded_language_models_);
    DecoderResultsResponseUpdater updater(
        w_->android_decoder_.get(), &request_, &decoding_context_, experiment_params_.get(),
        &language_utils_, &decoder_utils, shortcuts_.get(), emoji_shortcuts_.get(),
        &left_context_, &working_, &response_);
    DecodeOutcome outcome;
    outcome.decoded = decoded_;
    outcome.punctuation = punctuation_;
    outcome.composing_text = composing_text_;
    outcome.results = std::move(results_);
    outcome.key_predictions = std::move(key_predictions_);
    updater.Update(outcome);
    results_ = std::move(outcome.results);

    if (working_.suggestion_type() == NEXT_WORD_PREDICTIONS ||
        working_.suggestion_type() == SENTENCE_START_PREDICTIONS) {
      TextSpan* span = last_span();
      for (int i = 0; i < span->candidates_size(); ++i) {
        *span->add_predicted_candidates() = span->candidates(i);
      }
    }

    if (gesture_) {
      CommitAfterGesture();
      context_changed_ = true;
    } else if (request_.predict_next_characters()) {
      FillMissingTypedPrefixBytes(composing_text_, &results_);
      for (const auto& [code, log_prob] : PredictNextCode(results_, composing_text_.empty())) {
        metadata->add_next_code_points(code);
        metadata->add_next_code_log_probs(log_prob);
      }
    }

    w_->LearnCommittedContext(working_, metadata, 1);
    if (context_changed_) w_->LearnFromContextChange(accepted_, &working_, metadata);

    if (gesture_ ? decoding_context_.remove_verbatim_candidate_for_gestures()
                 : decoding_context_.remove_verbatim_candidate()) {
      RemoveVerbatimCandidate();
    }
    span_utils::MaybeUpdateTransliterationCandidates(decoding_context_, &working_);
    span_utils::TakeOutLiteralCandidate(last_span());
  }
  w_->StoreContextChange(operation, accepted_, working_, request_.metadata(),
                         /*keep_suggestions=*/true, metadata, response_.mutable_client_diff());
  AddPrefixSearchSuggestions(response_.mutable_client_diff());
  // The call ends here: its response (all the candidates) moves out rather
  // than being copied.
  return std::move(response_);
}

std::string AndroidDecoderWrapper::DecodeCall::BuildLeftContext(const InputContext& context,
                                                                int count,
                                                                bool lower_case) const {
  const int before = std::min(count, context.spans_size()) - 1;
  const bool ended = before >= 0 && language_utils_.EndsSentence(context.spans(before));
  std::function<std::string(const std::string&)> to_lower;
  if (lower_case) {
    to_lower = [this](const std::string& text) { return language_utils_.ToLower(text); };
  }
  return BuildDecoderLeftContext(context, count, ended, to_lower);
}

bool AndroidDecoderWrapper::DecodeCall::AddDottedWordCandidates(TextSpan* span) {
  if (!span_utils::SpanContainsPeriod(*span) || span->type() != TYPED_WORD) return false;
  const std::string lower = language_utils_.ToLower(span->text());
  if (lower == span->text()) return true;
  const std::string original = span->has_original_span() ? span->original_span().text() : "";
  if (!original.empty() && (lower.size() < original.size() || lower.compare(0, original.size(), original) != 0)) {
    return true;
  }
  span->clear_skip_decoding();
  DecoderResult lower_result;
  lower_result.text = lower;
  results_.push_back(lower_result);
  DecoderResult typed;
  typed.text = span->text();
  typed.lm_score = -1.0f;
  results_.push_back(typed);
  if (span->has_original_span() && span->original_span().type() == TYPED_WORD &&
      !span->original_span().text().empty()) {
    decoded_ = true;
  }
  return true;
}

void AndroidDecoderWrapper::DecodeCall::DecodeTouch() {
  bool ok = w_->android_decoder_->DecodeTouchInput(&working_, &results_, &key_predictions_);
  bool decode_again = false;
  const bool changed = SegmentResults(&results_, &composing_text_, &decode_again);
  if (changed) {
    context_changed_ = true;
    if (decode_again) ok = w_->android_decoder_->DecodeTouchInput(&working_, &results_, &key_predictions_);
  }
  if (!changed || decode_again) composing_text_ = span_utils::GetComposingTextWithSeparators(working_);
  decoded_ = ok;
}

void AndroidDecoderWrapper::DecodeCall::DecodeComposingText() {
  bool ok = w_->android_decoder_->DecodeText(language_utils_.ToLower(composing_text_),
                                             left_context_, &results_);
  bool decode_again = false;
  const bool changed = SegmentResultsForText(&results_, &composing_text_, &decode_again);
  if (changed) {
    context_changed_ = true;
    if (decode_again) {
      ok = w_->android_decoder_->DecodeText(language_utils_.ToLower(composing_text_),
                                            left_context_, &results_);
    }
  }
  if (!changed || decode_again) composing_text_ = span_utils::GetComposingTextWithSeparators(working_);
  decoded_ = ok;
}

void AndroidDecoderWrapper::DecodeCall::PredictNextWords() {
  const int s = span_utils::LastComposingSpanIndex(working_);
  const TextSpan& span = working_.spans(s);
  bool sentence_start = s == 0 || span.is_sentence_start();
  if (!sentence_start && language_utils_.EndsSentence(working_.spans(s - 1))) sentence_start = true;
  if (sentence_start) {
    working_.set_suggestion_type(SENTENCE_START_PREDICTIONS);
  } else {
    const TextSpan& before = working_.spans(s - 1);
    // A space typed on the keyboard is decoded so that the streaming state
    // learns the word before it ended.
    if (before.text() == " " && TouchesOnKeyboard(before.touch_data(), w_->keyboard_layout_)) {
      w_->android_decoder_->DecodeTouchInput(&working_, nullptr, nullptr);
    }
    working_.set_suggestion_type(NEXT_WORD_PREDICTIONS);
  }
  if (!decoding_context_.enable_next_word_prediction()) {
    GetPunctuationSuggestions(&results_);
    punctuation_ = true;
    return;
  }
  decoded_ = w_->android_decoder_->DecodeText("", left_context_, &results_);
  if (results_.size() <= 2) {
    const std::string lower_context =
        BuildLeftContext(working_, working_.start_of_composing_span_index(), true);
    if (lower_context != left_context_) {
      std::vector<DecoderResult> more;
      w_->android_decoder_->DecodeText("", lower_context, &more);
      for (DecoderResult& result : more) {
        const bool known = std::any_of(results_.begin(), results_.end(),
                                       [&result](const DecoderResult& r) { return r.text == result.text; });
        if (!known) results_.push_back(std::move(result));
      }
      std::stable_sort(results_.begin(), results_.end(),
                       [](const DecoderResult& a, const DecoderResult& b) {
                         return a.total_score() > b.total_score();
                       });
    }
  }
  if (!decoding_context_.allow_emoji_predictions()) {
    results_.erase(std::remove_if(results_.begin(), results_.end(),
                                  [](const DecoderResult& r) { return IsEmoji(r.text); }),
                   results_.end());
  }
}

void AndroidDecoderWrapper::DecodeCall::ApplyTransliteration() {
  const int index = span_utils::LastComposingSpanIndex(working_);
  if (results_.empty() || index < 0 || index >= working_.spans_size()) return;
  TextSpan* span = working_.mutable_spans(index);
  if (span->transliteration().empty()) return;
  auto first = std::find_if(results_.begin(), results_.end(), [](const DecoderResult& r) {
    return !span_utils::EndsWithZeroWidthSpace(r.text);
  });
  if (first != results_.end()) std::rotate(results_.begin(), first, first + 1);
  std::string text = span_utils::AllButLastComposingSpansAreType15(working_)
                         ? span->transliteration()
                         : results_.front().text;
  if (!span_utils::EndsWithZeroWidthSpace(text)) text = span_utils::RemoveZeroWidthSpaces(text);
  text = CaseLikeTypedText(language_utils_, text, working_, decoding_context_.capitalization_mode(), 0);
  composing_text_ = text;
  if (text != span->text()) context_changed_ = true;
  span->set_text(text);
  const int length = CountUtf8Codepoints(text);
  working_.set_start_of_selection_character_index(length);
  working_.set_end_of_selection_character_index(length);
  CommitComposingSpans(&working_);
}

void AndroidDecoderWrapper::DecodeCall::CommitAfterGesture() {
  CommitComposingSpans(&working_);
  UpdateShiftState(language_utils_, decoding_context_, &working_);
  ClearDynamicKeyLabels(&working_);
}

void AndroidDecoderWrapper::DecodeCall::PrepareGesture() {
  working_.set_revertible_span_index(-1);
  working_.clear_revertible_shift_mode();
  const int last = span_utils::LastComposingSpanIndex(working_);
  TextSpan* gesture_span = nullptr;
  if (last >= 0 && last < working_.spans_size() &&
      (span_utils::IsEmptySpanWithoutTouches(working_.spans(last)) ||
       span_utils::IsGestureInProgress(working_.spans(last)))) {
    gesture_span = working_.mutable_spans(last);
    *gesture_span->mutable_touch_data() = request_.touch_data();
    gesture_span->clear_candidates();
  } else {
    span_utils::AddTouchDataAtCursor(&working_, request_.touch_data());
    language_utils_.UpdateSentenceStarts(&working_, span_utils::LastComposingSpanIndex(working_));
    gesture_span = last_span();
    gesture_span->set_type(GESTURE_WORD);
  }
  // The test reads the span that received the gesture: the span found
  // first may be an older one without points.
  TouchData* touch = gesture_span->mutable_touch_data();
  if (request_.touch_data().touch_points_size() > 0 && touch->touch_points_size() > 0 &&
      touch->touch_points(0).action() != DOWN) {
    LOG(ERROR) << "Gesture does not start with action down.";
    touch->mutable_touch_points(0)->set_action(DOWN);
  }
  CommitComposingSpans(&working_);
  UpdateShiftState(language_utils_, decoding_context_, &working_);
}

void AndroidDecoderWrapper::DecodeCall::RemoveVerbatimCandidate() {
  std::string composing = span_utils::GetComposingTextWithSeparators(working_);
  if (span_utils::ContainsZeroWidthSpace(composing)) {
    composing = span_utils::RemoveZeroWidthSpaces(composing);
  }
  if (composing.empty()) return;
  TextSpan* span = last_span();
  for (int i = 0; i < span->candidates_size(); ++i) {
    if (span_utils::RemoveZeroWidthSpaces(span->candidates(i).text()) != composing) continue;
    if (composing == span->text()) *span->mutable_applied_candidate() = span->candidates(i);
    span->mutable_candidates()->DeleteSubrange(i, 1);
    return;
  }
}

void AndroidDecoderWrapper::DecodeCall::AddPrefixSearchSuggestions(ClientDiff* diff) {
  if (!decoding_context_.enable_prefix_search_suggestions()) return;
  const int last = span_utils::LastComposingSpanIndex(working_);
  const bool empty_gesture = last >= 0 && last < working_.spans_size() &&
                             working_.spans(last).type() == GESTURE_WORD &&
                             working_.spans(last).text().empty();
  if (span_utils::TotalLengthInCodepoints(working_, 0, working_.spans_size()) == 0 ||
      empty_gesture) {
    diff->clear_suggestion_diff();
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(working_.spans_size());
  for (const TextSpan& span : working_.spans()) texts.push_back(span.text());
  auto joined = [&texts] {
    std::string all;
    for (const std::string& text : texts) all += text;
    return all;
  };
  const std::string whole = joined();
  if (w_->android_decoder_->ShouldFilterResult(whole, false)) {
    diff->mutable_suggestion_diff()->clear_candidates();
    return;
  }
  std::vector<std::string> matches;
  PrefixSearchTableWrapperInterface* tables = w_->prefix_search_tables_.get();
  tables->Lookup(whole, &matches);
  auto collecting = [&matches] { return matches.size() < static_cast<size_t>(kMaxPrefixMatches); };
  for (int i = working_.spans_size() - 1; i >= 0; --i) {
    const TextSpan& span = working_.spans(i);
    if (span.text().empty() || span.is_separator()) continue;
    const int alternatives = std::min(span.candidates_size(), kAlternativesPerSpan);
    for (int j = 0; j < alternatives && collecting(); ++j) {
      texts[i] = span.candidates(j).text();
      tables->Lookup(joined(), &matches);
    }
    texts[i] = span.text();
  }
  bool later_word = false;
  for (int i = 1; i < working_.spans_size(); ++i) {
    const TextSpan& span = working_.spans(i);
    if (!span.text().empty() && !span.is_separator()) later_word = true;
  }
  if (later_word && texts.size() >= 2) {
    for (size_t i = 0; i < texts.size() && collecting(); ++i) tables->Lookup(texts[i], &matches);
  }
  SuggestionDiff* suggestions = diff->mutable_suggestion_diff();
  suggestions->clear_candidates();
  suggestions->mutable_candidates()->Reserve(static_cast<int>(matches.size()));
  for (std::string& match : matches) suggestions->add_candidates()->set_text(std::move(match));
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
  InputContext accepted;
  bool version_zero = false;
  int32_t error = 0;
  if (!AcceptContext(DecoderOperation::kOverrideDecodedCandidates, request.metadata(), &accepted,
                     &version_zero, &error)) {
    if (version_zero) response.mutable_client_diff()->set_input_context_version(0);
    if (error != 0) response.set_input_context_error(error);
    return response;
  }
  InputContext working = accepted;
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
  StoreContextChange(DecoderOperation::kOverrideDecodedCandidates, accepted, working,
                     request.metadata(), /*keep_suggestions=*/true, response.mutable_metadata(),
                     response.mutable_client_diff());
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

// The steps of one decode, in the order the wrapper calls them, then their
// parts.

#include "inputmethod/keyboard/decoder/runtime5/decode-call.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/left-context.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/result-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// Tested before each further lookup, not applied to the list itself: a lookup begun at 499 matches
// is kept whatever it adds, and none begins at 500.
constexpr int kMaxPrefixMatches = 500;
constexpr int kAlternativesPerSpan = 3;

// Judged by the last point alone. Touch data without points is not an end, so such a gesture
// counts as still in progress.
bool IsGestureEnd(const TouchData& touch_data) {
  const int points = touch_data.touch_points_size();
  return points > 0 && touch_data.touch_points(points - 1).action() == UP;
}

// Whether a candidate joins words with U+200B anywhere but in a trailing
// run of them, or is made only of such a run: such candidates belong to a
// composing range that has changed since they were made.
bool HasInnerZeroWidthSpace(const std::string& text) {
  // U+200B takes three bytes in UTF-8, so a shorter text cannot hold one. Empty text also leaves
  // here, before the test for end == 0 could mistake it for a run of separators.
  if (text.size() < 3) return false;
  size_t end = text.size();
  while (end >= 3 && text.compare(end - 3, 3, kZeroWidthSpace) == 0) end -= 3;
  if (end == 0) return true;
  // With a separator between them, "a" and "b" make 5 bytes: end stays 5, the find gives 1, and
  // the answer is true. With the separator after "ab", end drops to 2, the find gives 2, and the
  // answer is false. When there is none, npos is never below end.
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
  // Settled or asked for first: a span being typed is neither, and its
  // candidates need no look.
  if (!request.reuse_candidates() && span.type() != AUTOCORRECTED_WORD && span.commit_id() <= 0) {
    return false;
  }
  for (const DecodedCandidate& candidate : span.candidates()) {
    // One stale candidate rejects the whole list; the caller then decodes afresh instead of
    // showing the others.
    if (HasInnerZeroWidthSpace(candidate.text())) return false;
  }
  return true;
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
  // One point inside is enough, and the edges count as inside. Without points the answer is false,
  // which sends DecodeLocked on to the composing text or to prediction.
  for (const TouchPoint& point : touch_data.touch_points()) {
    if (point.x() >= 0 && point.x() <= layout.keyboard_width() && point.y() >= 0 &&
        point.y() <= layout.keyboard_height()) {
      return true;
    }
  }
  return false;
}

// One per thread and kind, of internal linkage (see KeptVector::ThreadKept).
template <typename Kept>
Kept& ThreadLocalKept() {
  // Built at a thread's first use and kept until the thread ends, so the contents outlive the call
  // that filled them, and no lock is needed because threads do not share it.
  thread_local Kept kept;
  return kept;
}

}  // namespace

template <typename T>
typename DecodeCall::KeptVector<T>::Kept& DecodeCall::KeptVector<T>::ThreadKept() {
  return ThreadLocalKept<Kept>();
}

// ThreadKept is defined in this file only, so code elsewhere links against these two
// instantiations. Another element type needs its own line here.
template class DecodeCall::KeptVector<DecoderResult>;
template class DecodeCall::KeptVector<KeyPredictionEntry>;

// The language utilities, the decoding context and the response are dereferenced here and must not
// be null; commit, segmentation and suggestion may be, as their callers below test them. The
// initialiser of operation_ reads gesture_, so gesture_ has to be declared before it in the class.
// A request without touch data counts as no gesture and gets kFetchSuggestions.
DecodeCall::DecodeCall(const DecodeComponents& components, const KeyboardDecoderRequest& request,
                       KeyboardDecoderResponse* response)
    : components_(components),
      request_(request),
      language_utils_(*components.language_utils),
      decoding_context_(*components.decoding_context),
      gesture_(request.has_touch_data() && request.touch_data().is_gesture()),
      operation_(!gesture_ ? DecoderOperation::kFetchSuggestions
                 : IsGestureEnd(request.touch_data()) ? DecoderOperation::kDecodeGestureEnd
                                                      : DecoderOperation::kDecodeGesture),
      response_(*response) {}

// Works on a copy, so the accepted context stays as it was. False means its candidates can be
// shown again; the left context and composing text are then not prepared, and the decoding steps
// have nothing to work from.
bool DecodeCall::Begin(const InputContext& accepted) {
  working_ = accepted;
  if (CanReuseCandidates(request_, working_)) return false;
  working_.set_suggestion_type(CANDIDATES);
  // Has to come before the next two statements: it can add a span and commit others, and both the
  // left context and the composing text are read from the resulting spans.
  if (gesture_) PrepareGesture();
  left_context_ = BuildLeftContext(working_, working_.start_of_composing_span_index(), false);
  composing_text_ = span_utils::GetComposingTextWithSeparators(working_);
  return true;
}

// Picks one source of results, the first that applies: the dotted-word rule, the touches, the
// composing text, or next-word prediction. A span marked to skip decoding uses none of them, and
// neither does composing text without usable touches in transliteration mode.
void DecodeCall::DecodeLocked(const KeyboardLayout& layout, DecodeSnapshot snapshot) {
  // Kept in the object because Update later hands out plain pointers into it.
  snapshot_ = std::move(snapshot);
  TextSpan* span = last_span();
  if (AddDottedWordCandidates(span) || span->skip_decoding()) return;
  if (TouchesOnKeyboard(span->touch_data(), layout)) {
    DecodeTouch();
  } else if (!composing_text_.empty()) {
    if (!decoding_context_.is_transliteration_mode()) DecodeComposingText();
  } else {
    PredictNextWords(layout);
  }
}

// The order matters: segmentation and transliteration may change the results and the composing
// text, the number rule then filters by that text, and only then does the updater turn the results
// into candidates.
void DecodeCall::Update(DecoderResultsResponseUpdater::DecoderUtils* decoder_utils) {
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
      // With "12" typed, "12th" stays while "21" and the shorter "1" go. Comparing from position 0
      // is valid even for an empty result.
      results_.erase(std::remove_if(results_.begin(), results_.end(),
                                    [this](const DecoderResult& r) {
                                      return r.text.compare(0, composing_text_.size(),
                                                            composing_text_) != 0;
                                    }),
                     results_.end());
    }
    decoded_ = false;
  }

  DecoderResultsResponseUpdater updater(
      components_.android_decoder, &request_, &decoding_context_, snapshot_.experiment_params.get(),
      &language_utils_, decoder_utils, snapshot_.shortcuts.get(), snapshot_.emoji_shortcuts.get(),
      &left_context_, &working_, &response_);
  DecodeOutcome outcome;
  outcome.decoded = decoded_;
  outcome.punctuation = punctuation_;
  outcome.composing_text = composing_text_;
  // The results are moved, not copied, so results_ must not be read until it is moved back after
  // the updater has run; PredictNextCode below needs it again.
  outcome.results = std::move(results_);
  outcome.key_predictions = std::move(key_predictions_);
  updater.Update(outcome);
  // Back into the kept vectors, for their room.
  results_ = std::move(outcome.results);
  key_predictions_ = std::move(outcome.key_predictions);

  if (working_.suggestion_type() == NEXT_WORD_PREDICTIONS ||
      working_.suggestion_type() == SENTENCE_START_PREDICTIONS) {
    TextSpan* span = last_span();
    // Appends to a separate list, so the bound does not grow while the loop runs.
    for (int i = 0; i < span->candidates_size(); ++i) {
      *span->add_predicted_candidates() = span->candidates(i);
    }
  }

  // A gesture ends in a commit, so next characters are predicted only for other requests, and only
  // when the client asks.
  if (gesture_) {
    CommitAfterGesture();
    context_changed_ = true;
  } else if (request_.predict_next_characters()) {
    FillMissingTypedPrefixBytes(composing_text_, &results_);
    DecoderResponseMetadata* const metadata = response_.mutable_metadata();
    // The two lists run in parallel: entry i of the log probabilities belongs to entry i of the
    // code points, so both must be added together.
    for (const auto& [code, log_prob] : PredictNextCode(results_, composing_text_.empty())) {
      metadata->add_next_code_points(code);
      metadata->add_next_code_log_probs(log_prob);
    }
  }
}

// Gestures and other input have separate settings for dropping the verbatim candidate. The literal
// candidate is taken out last, from what the two earlier steps have left.
void DecodeCall::Finish() {
  if (gesture_ ? decoding_context_.remove_verbatim_candidate_for_gestures()
               : decoding_context_.remove_verbatim_candidate()) {
    RemoveVerbatimCandidate();
  }
  span_utils::MaybeUpdateTransliterationCandidates(decoding_context_, &working_);
  span_utils::TakeOutLiteralCandidate(last_span());
}

void DecodeCall::CommitComposingSpans(InputContext* context) {
  if (components_.commit != nullptr) components_.commit->CommitComposingSpans(context);
}

// True means that the spans or the text were changed; decode_again then tells whether the results
// no longer fit them. It is set to false first so that callers can read it even without a
// segmentation component.
bool DecodeCall::SegmentResults(std::vector<DecoderResult>* results, std::string* composing_text,
                                bool* decode_again) {
  *decode_again = false;
  if (components_.segmentation == nullptr) return false;
  return components_.segmentation->SegmentResults(&working_, results, composing_text,
                                                  decode_again);
}

bool DecodeCall::SegmentResultsForText(std::vector<DecoderResult>* results,
                                       std::string* composing_text, bool* decode_again) {
  *decode_again = false;
  if (components_.segmentation == nullptr) return false;
  // A copy, because composing_text is also the output: the callee may overwrite it while still
  // reading the text it was given.
  const std::string text = *composing_text;
  return components_.segmentation->SegmentResultsForText(text, &working_, results,
                                                         composing_text, decode_again);
}

void DecodeCall::ApplySegmentation(std::vector<DecoderResult>* results) {
  if (components_.segmentation != nullptr) components_.segmentation->ApplySegmentation(results);
}

void DecodeCall::GetPunctuationSuggestions(std::vector<DecoderResult>* results) {
  if (components_.suggestion != nullptr) components_.suggestion->GetPunctuationSuggestions(results);
}

// Needs a composing span in working_, as the index is not checked here. PrepareGesture, which can
// run before there is one, checks it itself.
TextSpan* DecodeCall::last_span() {
  return working_.mutable_spans(span_utils::LastComposingSpanIndex(working_));
}

std::string DecodeCall::BuildLeftContext(const InputContext& context,
                                                                int count,
                                                                bool lower_case) const {
  // The last span of the left context. With 5 spans a count of 3 gives 2 and a count of 9 gives 4;
  // a count of 0 gives -1, so that no sentence is taken to have ended.
  const int before = std::min(count, context.spans_size()) - 1;
  const bool ended = before >= 0 && language_utils_.EndsSentence(context.spans(before));
  std::function<std::string(const std::string&)> to_lower;
  if (lower_case) {
    to_lower = [this](const std::string& text) { return language_utils_.ToLower(text); };
  }
  return BuildDecoderLeftContext(context, count, ended, to_lower);
}

// True means the word is dealt with and DecodeLocked must stop, even if no candidate was added, as
// for a word already in lower case. False is only for spans that are not typed words with a
// period.
bool DecodeCall::AddDottedWordCandidates(TextSpan* span) {
  if (!span_utils::SpanContainsPeriod(*span) || span->type() != TYPED_WORD) return false;
  const std::string lower = language_utils_.ToLower(span->text());
  if (lower == span->text()) return true;
  const std::string original = span->has_original_span() ? span->original_span().text() : "";
  // The lower-cased word must continue the original text. For "U.S.", lowered to "u.s.", an
  // original "u.s" passes, while "us" does not and ends the decode without candidates.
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
  // Only a word that grew out of typed, non-empty text counts as decoded; otherwise decoded_ keeps
  // its value and the two candidates are still offered.
  if (span->has_original_span() && span->original_span().type() == TYPED_WORD &&
      !span->original_span().text().empty()) {
    decoded_ = true;
  }
  return true;
}

// Decodes, lets the segmentation look at the results, and decodes a second time if it asks for
// that. The second results are not segmented again, so there are at most two decoder calls, and
// decoded_ reports the last.
void DecodeCall::DecodeTouch() {
  AndroidDecoderInterface* const decoder = components_.android_decoder;
  bool ok = decoder->DecodeTouchInput(&working_, &results_, &key_predictions_);
  bool decode_again = false;
  const bool changed = SegmentResults(&results_, &composing_text_, &decode_again);
  if (changed) {
    context_changed_ = true;
    if (decode_again) ok = decoder->DecodeTouchInput(&working_, &results_, &key_predictions_);
  }
  // When the segmentation changed something without a new decode, the text it wrote is kept. In
  // the other cases the text is rebuilt from the spans.
  if (!changed || decode_again) composing_text_ = span_utils::GetComposingTextWithSeparators(working_);
  decoded_ = ok;
}

void DecodeCall::DecodeComposingText() {
  AndroidDecoderInterface* const decoder = components_.android_decoder;
  // Only the decoder sees lower case; composing_text_ keeps the typed case, which later steps
  // compare against. The second call below lowers it anew, since the segmentation may have
  // rewritten it.
  bool ok = decoder->DecodeText(language_utils_.ToLower(composing_text_), left_context_, &results_);
  bool decode_again = false;
  const bool changed = SegmentResultsForText(&results_, &composing_text_, &decode_again);
  if (changed) {
    context_changed_ = true;
    if (decode_again) {
      ok = decoder->DecodeText(language_utils_.ToLower(composing_text_), left_context_, &results_);
    }
  }
  if (!changed || decode_again) composing_text_ = span_utils::GetComposingTextWithSeparators(working_);
  decoded_ = ok;
}

void DecodeCall::PredictNextWords(const KeyboardLayout& layout) {
  const int s = span_utils::LastComposingSpanIndex(working_);
  const TextSpan& span = working_.spans(s);
  bool sentence_start = s == 0 || span.is_sentence_start();
  // The first test makes s - 1 valid: s == 0 already counts as a sentence start. The else branch
  // below relies on the same.
  if (!sentence_start && language_utils_.EndsSentence(working_.spans(s - 1))) sentence_start = true;
  if (sentence_start) {
    working_.set_suggestion_type(SENTENCE_START_PREDICTIONS);
  } else {
    const TextSpan& before = working_.spans(s - 1);
    // A space typed on the keyboard is decoded so that the streaming state
    // learns the word before it ended.
    if (before.text() == " " && TouchesOnKeyboard(before.touch_data(), layout)) {
      // Called for its effect on the decoder alone: there are no vectors for results, and the
      // outcome is ignored.
      components_.android_decoder->DecodeTouchInput(&working_, nullptr, nullptr);
    }
    working_.set_suggestion_type(NEXT_WORD_PREDICTIONS);
  }
  if (!decoding_context_.enable_next_word_prediction()) {
    GetPunctuationSuggestions(&results_);
    punctuation_ = true;
    return;
  }
  // Empty text asks for words that follow the left context.
  decoded_ = components_.android_decoder->DecodeText("", left_context_, &results_);
  // Few results may come from capitals in the context, so a lower-cased one is tried: "New York"
  // gives a second query with "new york", while "new york" would only repeat the first. The second
  // query does not touch decoded_.
  if (results_.size() <= 2) {
    const std::string lower_context =
        BuildLeftContext(working_, working_.start_of_composing_span_index(), true);
    if (lower_context != left_context_) {
      std::vector<DecoderResult> more;
      components_.android_decoder->DecodeText("", lower_context, &more);
      for (DecoderResult& result : more) {
        // Searches results_ as it grows, so a text repeated within the second list is also added
        // only once.
        const bool known = std::any_of(results_.begin(), results_.end(),
                                       [&result](const DecoderResult& r) { return r.text == result.text; });
        if (!known) results_.push_back(std::move(result));
      }
      // Stable, so on equal scores the results of the context as typed stay ahead of those of the
      // lower-cased one.
      std::stable_sort(results_.begin(), results_.end(),
                       [](const DecoderResult& a, const DecoderResult& b) {
                         return a.total_score() > b.total_score();
                       });
    }
  }
  // Comes after the merge so that emoji from both queries are removed. The count of two above
  // still includes them.
  if (!decoding_context_.allow_emoji_predictions()) {
    results_.erase(std::remove_if(results_.begin(), results_.end(),
                                  [](const DecoderResult& r) { return IsEmoji(r.text); }),
                   results_.end());
  }
}

void DecodeCall::ApplyTransliteration() {
  const int index = span_utils::LastComposingSpanIndex(working_);
  if (results_.empty() || index < 0 || index >= working_.spans_size()) return;
  TextSpan* span = working_.mutable_spans(index);
  if (span->transliteration().empty()) return;
  auto first = std::find_if(results_.begin(), results_.end(), [](const DecoderResult& r) {
    return !span_utils::EndsWithZeroWidthSpace(r.text);
  });
  // Brings the first result without a trailing separator to the front and keeps the order of the
  // rest: with C the first such one, a, b, C, d becomes C, a, b, d. If there is none, the order
  // stays.
  if (first != results_.end()) std::rotate(results_.begin(), first, first + 1);
  std::string text = span_utils::AllButLastComposingSpansAreType15(working_)
                         ? span->transliteration()
                         : results_.front().text;
  // A text that ends in a separator keeps all of its separators; any other loses the inner ones.
  if (!span_utils::EndsWithZeroWidthSpace(text)) text = span_utils::RemoveZeroWidthSpaces(text);
  // Has to run before set_text, while working_ still holds the typed text. The comparison that
  // sets context_changed_ needs the old text too.
  text = CaseLikeTypedText(language_utils_, text, working_, decoding_context_.capitalization_mode(), 0);
  composing_text_ = text;
  if (text != span->text()) context_changed_ = true;
  span->set_text(text);
  // Counted in code points, not bytes: "né" is 3 bytes but gives 2. Equal start and end leave a
  // cursor and no selection.
  const int length = CountUtf8Codepoints(text);
  working_.set_start_of_selection_character_index(length);
  working_.set_end_of_selection_character_index(length);
  CommitComposingSpans(&working_);
}

// The spans are committed first, so the shift state is worked out from the context as it stands
// after the commit. PrepareGesture keeps the same order.
void DecodeCall::CommitAfterGesture() {
  CommitComposingSpans(&working_);
  UpdateShiftState(language_utils_, decoding_context_, &working_);
  ClearDynamicKeyLabels(&working_);
}

void DecodeCall::PrepareGesture() {
  working_.set_revertible_span_index(-1);
  working_.clear_revertible_shift_mode();
  const int last = span_utils::LastComposingSpanIndex(working_);
  TextSpan* gesture_span = nullptr;
  // An empty span, or one whose gesture is still running, is used again. Its touch data is
  // replaced, not extended, so the request must carry all points so far, and the candidates of the
  // earlier part are dropped.
  if (last >= 0 && last < working_.spans_size() &&
      (span_utils::IsEmptySpanWithoutTouches(working_.spans(last)) ||
       span_utils::IsGestureInProgress(working_.spans(last)))) {
    gesture_span = working_.mutable_spans(last);
    *gesture_span->mutable_touch_data() = request_.touch_data();
    gesture_span->clear_candidates();
  } else {
    span_utils::AddTouchDataAtCursor(&working_, request_.touch_data());
    // The index is looked up again, as adding the touches may have changed the spans; the earlier
    // value in last must not be used from here on.
    language_utils_.UpdateSentenceStarts(&working_, span_utils::LastComposingSpanIndex(working_));
    gesture_span = last_span();
    gesture_span->set_type(GESTURE_WORD);
  }
  // The test reads the span that received the gesture: the span found
  // first may be an older one without points.
  TouchData* touch = gesture_span->mutable_touch_data();
  // Only the first point is changed: MOVE, MOVE, UP becomes DOWN, MOVE, UP. The span holds its own
  // copy, so the request keeps what the client sent.
  if (request_.touch_data().touch_points_size() > 0 && touch->touch_points_size() > 0 &&
      touch->touch_points(0).action() != DOWN) {
    LOG(ERROR) << "Gesture does not start with action down.";
    touch->mutable_touch_points(0)->set_action(DOWN);
  }
  CommitComposingSpans(&working_);
  UpdateShiftState(language_utils_, decoding_context_, &working_);
}

void DecodeCall::RemoveVerbatimCandidate() {
  std::string composing = span_utils::GetComposingTextWithSeparators(working_);
  if (span_utils::ContainsZeroWidthSpace(composing)) {
    composing = span_utils::RemoveZeroWidthSpaces(composing);
  }
  // Without this, a candidate made only of separators would equal the empty text and be deleted.
  if (composing.empty()) return;
  TextSpan* span = last_span();
  for (int i = 0; i < span->candidates_size(); ++i) {
    if (span_utils::RemoveZeroWidthSpaces(span->candidates(i).text()) != composing) continue;
    // Copied before the deletion, which destroys the element. It is remembered only if the last
    // span alone holds the whole text: with the spans "ice" and "cream", the candidate "icecream"
    // is deleted but not remembered.
    if (composing == span->text()) *span->mutable_applied_candidate() = span->candidates(i);
    span->mutable_candidates()->DeleteSubrange(i, 1);
    // Only the first match goes. Leaving at once also means the loop never continues with indices
    // that the deletion has shifted.
    return;
  }
}

// Looks up the whole text first, then variants with one span replaced by a candidate, and last the
// spans on their own, all into one list that replaces the candidates in the response.
void DecodeCall::AddPrefixSearchSuggestions() {
  ClientDiff* const diff = response_.mutable_client_diff();
  if (!decoding_context_.enable_prefix_search_suggestions()) return;
  const int last = span_utils::LastComposingSpanIndex(working_);
  const bool empty_gesture = last >= 0 && last < working_.spans_size() &&
                             working_.spans(last).type() == GESTURE_WORD &&
                             working_.spans(last).text().empty();
  if (span_utils::TotalLengthInCodepoints(working_, 0, working_.spans_size()) == 0 ||
      empty_gesture) {
    // Nothing to search for removes the suggestion diff altogether, whereas a filtered text below
    // leaves one that is present but has no candidates.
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
  if (components_.android_decoder->ShouldFilterResult(whole, false)) {
    diff->mutable_suggestion_diff()->clear_candidates();
    return;
  }
  std::vector<std::string> matches;
  PrefixSearchTableWrapperInterface* tables = components_.prefix_search_tables;
  tables->Lookup(whole, &matches);
  auto collecting = [&matches] { return matches.size() < static_cast<size_t>(kMaxPrefixMatches); };
  // Runs from the last span back, so that when the limit is reached, variants of the latest words
  // have been tried first.
  for (int i = working_.spans_size() - 1; i >= 0; --i) {
    const TextSpan& span = working_.spans(i);
    if (span.text().empty() || span.is_separator()) continue;
    const int alternatives = std::min(span.candidates_size(), kAlternativesPerSpan);
    for (int j = 0; j < alternatives && collecting(); ++j) {
      texts[i] = span.candidates(j).text();
      tables->Lookup(joined(), &matches);
    }
    // Puts the typed text back, so each variant differs from it in one span only: for "good", " ",
    // "dy", first "good day", and later "food dy" rather than "food day".
    texts[i] = span.text();
  }
  bool later_word = false;
  // Starts at 1 because a word in the first span alone would make the single lookups repeat the
  // whole text.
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
  // Moves the strings out, so matches must not be read afterwards.
  for (std::string& match : matches) suggestions->add_candidates()->set_text(std::move(match));
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

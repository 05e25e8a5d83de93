/*
 * Applies a picked suggestion to the spans of an InputContext and supplies a fixed set of
 * punctuation suggestions. ApplySuggestion settles the candidate's type, then hands syllables and
 * punctuation to their own methods. Other picks replace the composing text, get their cursor
 * repaired, have a final sentence mark split off and are then spaced from their neighbours. These
 * steps communicate only through the context, whose span indices, selection and commit ids each
 * step may change, so later steps read them afresh. Selection and composing indices must therefore
 * be correct before the next step runs.
 */
#include "inputmethod/keyboard/decoder/runtime5/suggestion-transformer.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Literal picks get no space before them but still open a following span. Split words get neither.
// Types without a branch of their own get both.
constexpr int32_t kLiteralType = 1;
constexpr int32_t kPunctuationType = 2;
constexpr int32_t kSyllableType = 9;
constexpr int32_t kSplitWordType = 10;

// Increments before returning, so a context whose last id is 0 hands out 1 first. That leaves 0
// free to mark a span that has not been committed, which ReplaceComposing tests for.
int NextCommitId(InputContext* context) {
  context->set_last_commit_id(context->last_commit_id() + 1);
  return context->last_commit_id();
}

// Keeps the first `count` touch points (or drops them with `drop_front`).
void KeepTouchPoints(TouchData* touch_data, int count, bool drop_front) {
  // The count must lie between 0 and the number of points. With 5 points and a count of 2, the
  // first mode deletes 3 points from index 2, and drop_front deletes 2 points from index 0.
  // Calling both modes on copies of the same data thus splits it without loss or overlap.
  auto* points = touch_data->mutable_touch_points();
  if (drop_front) {
    points->DeleteSubrange(0, count);
  } else {
    points->DeleteSubrange(count, points->size() - count);
  }
}

// The decoder's write keeps a cursor at the end of the span it writes; a
// selection (text may be selected when a suggestion is picked) can end up
// past the new texts. The picked text then ends with the cursor.
void CursorAfterComposingWhenLost(InputContext* context) {
  // A character index equal to the length is valid, being the cursor position after the last
  // character. For a five-character span 5 is inside and 6 is lost.
  auto inside = [context](int span, int character) {
    return span >= 0 && span < context->spans_size() && character >= 0 &&
           character <= span_utils::LengthInCodepoints(context->spans(span));
  };
  const int start = context->start_of_selection_span_index();
  const int end = context->end_of_selection_span_index();
  if (inside(start, context->start_of_selection_character_index()) &&
      inside(end, context->end_of_selection_character_index()) && start <= end) {
    return;
  }
  const int last = span_utils::LastComposingSpanIndex(*context);
  const int length = span_utils::LengthInCodepoints(context->spans(last));
  context->set_start_of_selection_span_index(last);
  context->set_start_of_selection_character_index(length);
  context->set_end_of_selection_span_index(last);
  context->set_end_of_selection_character_index(length);
}

}  // namespace

// The decoder and segmentation pointers may be null, and ReplaceComposing tests them before use.
// The other two pointers are required. The punctuation string is cut by codepoint, not by byte, so
// ",.!" yields three results and a multibyte mark stays whole.
SuggestionTransformer::SuggestionTransformer(const LanguageUtilsInterface* language_utils,
                                             AndroidDecoderInterface* decoder,
                                             SegmentationTransformersInterface* segmentation,
                                             const DecodingContext* decoding_context,
                                             const std::string& punctuation)
    : language_utils_(language_utils),
      decoder_(decoder),
      segmentation_(segmentation),
      decoding_context_(decoding_context) {
  CHECK(language_utils != nullptr) << "'language_utils' Must be non NULL";
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
  for (char32 c : DecodeUtf8Codepoints(punctuation)) {
    DecoderResult result;
    result.text = CodepointsToUTF8(&c, 1);
    punctuation_.push_back(std::move(result));
  }
}

// Appends in the order of the constructor's string and leaves results already in the vector
// untouched.
void SuggestionTransformer::GetPunctuationSuggestions(std::vector<DecoderResult>* results) const {
  results->insert(results->end(), punctuation_.begin(), punctuation_.end());
}

void SuggestionTransformer::ApplySuggestion(InputContext* context, int32_t candidate_type,
                                            int32_t candidate_id, const std::string& text,
                                            int32_t decoder_id) {
  CHECK(context != nullptr) << "'input_context' Must be non NULL";
  int32_t type = candidate_type;
  const DecodedCandidate* found = nullptr;
  // Searches backwards from the last composing span to the first, so if an id occurs in several
  // spans the latest one wins.
  for (int i = span_utils::LastComposingSpanIndex(*context);
       found == nullptr && i >= context->start_of_composing_span_index() && i >= 0; --i) {
    for (const DecodedCandidate& candidate : context->spans(i).candidates()) {
      if (candidate.id() == candidate_id) {
        found = &candidate;
        break;
      }
    }
  }
  // A type stored with the candidate overrides the caller's, which serves only as a fallback.
  if (found != nullptr) {
    if (found->has_type()) type = found->type();
  } else {
    // A missing candidate is not fatal for most types, because the caller's text is enough to
    // apply them. A syllable also needs the candidate's transliteration, so it is dropped here and
    // the dereference further down is reached only with a found candidate.
    LOG(ERROR) << "suggestion picked candidate not found for id: " << candidate_id;
    if (type == kSyllableType) return;
  }
  if (type == kSyllableType) {
    // Copied because the candidate lives inside a span, and ApplySyllable inserts and overwrites
    // spans while still reading it.
    const DecodedCandidate candidate = *found;
    ApplySyllable(context, candidate);
    return;
  }
  if (type == kPunctuationType) {
    ApplyPunctuation(context, text, decoder_id);
    return;
  }
  const TextSpan& end = context->spans(context->end_of_selection_span_index());
  // Must be decided before ReplaceComposing, which may overwrite the text and touch points being
  // tested.
  const int32_t span_type = !end.text().empty() && end.touch_data().touch_points_size() > 0
                                ? SUGGESTION_OVER_TOUCHES
                                : SUGGESTION;
  ReplaceComposing(context, text, span_type, decoder_id);
  CursorAfterComposingWhenLost(context);
  SplitFinalPunctuation(context, decoder_id);
  // Read after the split, so that the range includes a punctuation span that was just added.
  int start = context->start_of_composing_span_index();
  int end_index = context->end_of_composing_span_index();
  if (type != kLiteralType && type != kSplitWordType) {
    language_utils_->InsertSpaceBeforeSpan(&start, &end_index, context);
  }
  if (type != kSplitWordType) {
    language_utils_->OpenSpanAfterComposing(context,
                                            decoding_context_->auto_space_after_suggestion());
  }
}

// Works in one of two ways. If the first composing span holds uncommitted text, the decoder writes
// the pick over the composing range and touch data is realigned. If that span is empty or already
// committed, it is rewritten in place, with its former content kept as the original span.
void SuggestionTransformer::ReplaceComposing(InputContext* context, const std::string& text,
                                             int32_t type, int32_t decoder_id) {
  const int i = context->start_of_composing_span_index();
  TextSpan* p = context->mutable_spans(i);
  if (!p->text().empty() && p->commit_id() == 0) {
    if (decoder_ != nullptr) {
      decoder_->ApplyCandidateToInputContext(context, text, i,
                                             context->end_of_composing_span_index(), type, true,
                                             decoder_id);
    }
    if (segmentation_ != nullptr) {
      segmentation_->AlignTouchData(context, context->start_of_composing_span_index(),
                                    context->end_of_composing_span_index());
    }
    return;
  }
  TextSpan former = std::move(*p);
  p->Clear();
  p->set_type(static_cast<SpanType>(type));
  span_utils::SetSpanText(p, text);
  // The flag has to be read before the next statement moves the former span away.
  if (former.is_sentence_start()) p->set_is_sentence_start(true);
  *p->mutable_original_span() = std::move(former);
  p->set_decoder_id(decoder_id);
  // Only a zero result from the alignment, or having no segmentation, leads to the commit id and
  // cursor being set here. The span is fetched again because AlignTouchData receives the mutable
  // context and may have changed its spans.
  if (segmentation_ == nullptr || segmentation_->AlignTouchData(context, i, i + 1) == 0) {
    p = context->mutable_spans(i);
    if (p->commit_id() == 0) p->set_commit_id(NextCommitId(context));
    // The cursor follows the picked text even when it sat in a later span.
    const int length = span_utils::LengthInCodepoints(*p);
    context->set_start_of_selection_span_index(i);
    context->set_start_of_selection_character_index(length);
    context->set_end_of_selection_span_index(i);
    context->set_end_of_selection_character_index(length);
  }
}

// Moves a closing sentence mark out of the last composing span into a separator span of its own.
// Text that does not end a sentence, or that mixes symbols with word characters, stays whole.
void SuggestionTransformer::SplitFinalPunctuation(InputContext* context, int32_t decoder_id) {
  const int q = span_utils::LastComposingSpanIndex(*context);
  if (q < 0 || q >= context->spans_size()) return;
  const TextSpan& last = context->spans(q);
  if (last.text().empty() || !language_utils_->EndsSentence(last) ||
      language_utils_->MixesSymbolAndWord(last.text())) {
    return;
  }
  // The whole last character moves, however many bytes it has.
  const std::string text = last.text();
  const int count = CountUtf8Codepoints(text);
  // For "ok." the count is 3 and the byte offset 2, so "." moves and "ok" stays. The text was
  // copied first because inserting a span may invalidate the reference to the old one.
  const int offset = Utf8CodepointOffset(text, count - 1);
  TextSpan* punctuation = span_utils::InsertSpan(context, q + 1);
  punctuation->set_type(SPAN_PUNCTUATION);
  punctuation->set_text(text.substr(offset));
  punctuation->set_is_separator(true);
  punctuation->set_skip_decoding(true);
  punctuation->set_decoder_id(decoder_id);
  // Reuses the latest commit id instead of drawing a new one, so the mark belongs to the same
  // commit as the word it came from.
  punctuation->set_commit_id(context->last_commit_id());
  context->mutable_spans(q)->mutable_text()->resize(offset);
  const int kept = count - 1;
  // A cursor past the shortened word moves into the new span with the
  // character it followed.
  if (context->start_of_selection_span_index() == q &&
      context->start_of_selection_character_index() > kept) {
    context->set_start_of_selection_span_index(q + 1);
    context->set_start_of_selection_character_index(
        context->start_of_selection_character_index() - kept);
  }
  if (context->end_of_selection_span_index() == q &&
      context->end_of_selection_character_index() > kept) {
    context->set_end_of_selection_span_index(q + 1);
    context->set_end_of_selection_character_index(context->end_of_selection_character_index() -
                                                  kept);
  }
  // The composing end is exclusive, so it has to step past the new span at q + 1 to include it.
  if (context->end_of_composing_span_index() == q + 1) {
    context->set_end_of_composing_span_index(q + 2);
  }
}

// Places a mark either at a space that precedes the cursor or in the span where the selection
// ends. The word-like test looks at the whole text, while the standalone and sentence-end tests
// look at the first codepoint only, which is 0 for empty text.
void SuggestionTransformer::ApplyPunctuation(InputContext* context, const std::string& text,
                                             int32_t decoder_id) {
  const bool word_like = language_utils_->IsWordLike(text);
  const std::vector<char32> codepoints = DecodeUtf8Codepoints(text);
  const char32 first = codepoints.empty() ? 0 : codepoints[0];
  const bool standalone = language_utils_->IsStandaloneCodepoint(first);
  const bool ends = language_utils_->IsSentenceEndCodepoint(first);
  const int e = context->end_of_selection_span_index();
  // An empty span at the cursor is skipped, so that f names the span whose text comes just before
  // the mark.
  const int f = context->spans(e).text().empty() ? e - 1 : e;
  const int decoder_before = span_utils::FindDecoderIdBefore(*context, std::max(f, 0));
  int chosen;
  // Takes a single space back when the mark should sit directly against the word. For spans
  // "hello", " ", "" and a comma, e is 2 and f is 1. If the comma accepts a space after it, a span
  // is inserted at 1 and the old space moves behind it; otherwise the comma overwrites the space.
  if (f >= 1 && context->spans(f).text() == " " && context->spans(f - 1).text() != " " &&
      !language_utils_->AcceptsSpaceBefore(text, decoder_before)) {
    if (language_utils_->AcceptsSpaceAfter(text)) {
      span_utils::InsertSpan(context, f);
    }
    chosen = f;
  } else {
    language_utils_->OpenSpanAfterComposing(context, /*add_separator=*/false);
    chosen = e;
  }
  if (ends) {
    const int last = span_utils::LastComposingSpanIndex(*context);
    if (last >= 0 && last < context->spans_size()) {
      context->mutable_spans(last)->set_is_sentence_start(true);
    }
  }
  // Fetched only after the branches above, since inserting or opening spans can invalidate earlier
  // pointers.
  TextSpan* span = context->mutable_spans(chosen);
  span_utils::SetSpanText(span, text);
  span->set_type(SPAN_PUNCTUATION);
  span->set_skip_decoding(!word_like);
  span->set_is_separator(standalone);
  span->clear_candidates();
  span->clear_touch_data();
  span->set_decoder_id(decoder_id);
  span->set_commit_id(NextCommitId(context));
  // The selection may have sat in the span that now holds the mark.
  for (const bool start : {true, false}) {
    const int index = start ? context->start_of_selection_span_index()
                            : context->end_of_selection_span_index();
    const int character = start ? context->start_of_selection_character_index()
                                : context->end_of_selection_character_index();
    if (index != chosen) continue;
    const int length = span_utils::LengthInCodepoints(*span);
    if (character <= length) continue;
    if (start) {
      context->set_start_of_selection_character_index(length);
    } else {
      context->set_end_of_selection_character_index(length);
    }
  }
}

// Converts the leading part of the typed transliteration and leaves the remainder composing. The
// last composing span becomes two: a finished syllable, then a rest span. Nothing is changed if
// the syllable is not a prefix of what was typed or if text is selected.
void SuggestionTransformer::ApplySyllable(InputContext* context, const DecodedCandidate& candidate) {
  CHECK(context != nullptr) << "'input_context' Must be non NULL";
  const std::string& syllable = candidate.transliteration();
  const int last = span_utils::LastComposingSpanIndex(*context);
  const std::string& typed = context->spans(last).transliteration();
  if (!syllable.empty() &&
      (typed.size() < syllable.size() || typed.compare(0, syllable.size(), syllable) != 0)) {
    LOG(ERROR) << "Ignoring the syllable suggestion. Candidate out of sync.";
    return;
  }
  if (span_utils::ContainsNonEmptySelection(*context)) {
    LOG(ERROR) << "Ignoring the syllable suggestion. Text is selected.";
    return;
  }
  const TextSpan old_last = context->spans(last);
  // Counts one touch point per byte of the syllable, capped at the points available. With "nihao"
  // typed on 5 points and "ni" picked, the syllable keeps 2 points and "hao" keeps 3.
  const int points = std::min(static_cast<int>(syllable.size()),
                              old_last.touch_data().touch_points_size());
  const int composing_start = context->start_of_composing_span_index();
  TextSpan* done = span_utils::InsertSpan(context, last);
  *done = old_last;
  done->set_type(SPAN_SYLLABLE);
  done->set_text(candidate.text());
  done->set_transliteration(syllable);
  done->set_decoder_id(candidate.decoder_id());
  KeepTouchPoints(done->mutable_touch_data(), points, /*drop_front=*/false);
  // Written back after the insertion so that the finished syllable stays within the composing
  // range.
  context->set_start_of_composing_span_index(composing_start);

  // The insertion pushed the old span to last + 1, where it is refilled from the saved copy and
  // then trimmed.
  TextSpan* rest = context->mutable_spans(last + 1);
  *rest = old_last;
  const std::string remaining = old_last.transliteration().substr(syllable.size());
  rest->set_transliteration(remaining);
  rest->set_text(remaining);
  KeepTouchPoints(rest->mutable_touch_data(), points, /*drop_front=*/true);
  // A cursor in the rest span was measured against the longer old text, so both ends move to the
  // end of what remains.
  if (context->start_of_selection_span_index() == last + 1) {
    const int length = span_utils::LengthInCodepoints(*rest);
    context->set_start_of_selection_character_index(length);
    context->set_end_of_selection_character_index(length);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

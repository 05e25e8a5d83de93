/*
 * Edits an InputContext in place to finish the word being composed. CommitComposingSpans tidies
 * the spans before the composing range, commits dictated or chosen spans inside it, then branches
 * on the last composing span: a gesture goes to CommitGesture, a separator through
 * CapitalizeAtSentenceStart, AutocorrectLastWord and OpenSpanAfterSeparator, other text through
 * the first of these alone. Candidate text is written through the decoder. Spans are addressed by
 * index, so an index taken before an insertion or removal has to be adjusted or read again.
 */
#include "inputmethod/keyboard/decoder/runtime5/commit-transformer.h"

#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Removes span `index`, which lies before the composing range, moving the
// indices that point past it down by one.
void RemoveSpanBeforeComposing(InputContext* context, int index) {
  context->mutable_spans()->DeleteSubrange(index, 1);
  // With index 1, a composing start of 2 becomes 1, and -1 stays -1. A value equal to index is
  // kept and then names the span that followed.
  auto down = [index](int value) { return value > index ? value - 1 : value; };
  context->set_start_of_composing_span_index(down(context->start_of_composing_span_index()));
  context->set_end_of_composing_span_index(down(context->end_of_composing_span_index()));
  context->set_start_of_selection_span_index(down(context->start_of_selection_span_index()));
  context->set_end_of_selection_span_index(down(context->end_of_selection_span_index()));
  // The revertible span must keep naming the same span, or none.
  if (context->revertible_span_index() == index) {
    context->set_revertible_span_index(-1);
  } else {
    context->set_revertible_span_index(down(context->revertible_span_index()));
  }
}

// Raises the counter before returning it, so a context starting at 0 hands out 1 first. Id 0 is
// left to mean not yet committed, which callers test.
int NextCommitId(InputContext* context) {
  context->set_last_commit_id(context->last_commit_id() + 1);
  return context->last_commit_id();
}

}  // namespace

CommitTransformer::CommitTransformer(const LanguageUtilsInterface* language_utils,
                                     const DecodingContext* decoding_context,
                                     AndroidDecoderInterface* decoder,
                                     SegmentationTransformersInterface* segmentation)
    : language_utils_(language_utils),
      decoding_context_(decoding_context),
      decoder_(decoder),
      segmentation_(segmentation) {
  CHECK(language_utils != nullptr) << "'language_utils' Must be non NULL";
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
}

bool CommitTransformer::IsStandalone(char32 c) const {
  return language_utils_->IsStandaloneCodepoint(c);
}

bool CommitTransformer::IsSentenceEndingCharacter(char32 c) const {
  return language_utils_->IsSentenceEndCodepoint(c);
}

// Word-like text is exempt, as are separators and empty spans. CommitComposingSpans clears
// skip_decoding on these, while text such as 1234 can get the flag.
bool CommitTransformer::IsExemptSpan(const TextSpan& span) const {
  return span.is_separator() || span.text().empty() || language_utils_->IsWordLike(span.text());
}

void CommitTransformer::CommitComposingSpans(InputContext* context) {
  CHECK(context != nullptr) << "'input_context' Must be non NULL";
  language_utils_->NormalizePeriodSpans(context);

  // Runs downwards, so a removal shifts only spans already visited. For [a] [] ([b]) it removes
  // index 1 and the composing start goes from 2 to 1.
  for (int i = context->start_of_composing_span_index() - 1; i >= 0; --i) {
    const TextSpan& span = context->spans(i);
    if (span.text().empty() && !span.is_separator()) RemoveSpanBeforeComposing(context, i);
  }

  // Read after the removals above, which move the range. The checks demand at least one composing
  // span.
  const int start = context->start_of_composing_span_index();
  const int last = context->end_of_composing_span_index() - 1;
  CHECK_LT(last, context->spans_size());
  CHECK_GE(last, start);

  bool open_dictation = false;
  for (int i = start; i <= last; ++i) {
    const TextSpan& span = context->spans(i);
    open_dictation |= span.type() == DICTATED && span.commit_id() == 0;
  }
  // Once the range holds uncommitted dictation, dictated spans before the last one leave it, and
  // those with an id keep it. For two new dictated spans and an empty one, starting at 0, the ids
  // are 1 and 2, after ends at 2 and only the empty span stays composing.
  if (open_dictation) {
    int after = -1;
    for (int i = start; i < last; ++i) {
      TextSpan* span = context->mutable_spans(i);
      if (span->type() != DICTATED) continue;
      if (span->commit_id() == 0) span->set_commit_id(NextCommitId(context));
      after = i + 1;
    }
    if (after >= 0) context->set_start_of_composing_span_index(after);
  }

  if (!context->spans(last).is_separator() && span_utils::NumComposingSpans(*context) > 1) {
    const bool gesture_last = context->spans(last).type() == GESTURE_WORD;
    for (int i = context->start_of_composing_span_index(); i < last; ++i) {
      TextSpan* span = context->mutable_spans(i);
      // When a gesture is being finished, the first uncommitted word stops the sweep before it
      // gets an id. Otherwise gestures and suggestions here are committed and leave the range.
      if (span->commit_id() == 0 && !span->is_separator() && gesture_last) break;
      if (span->type() == GESTURE_WORD || span->type() == SUGGESTION_OVER_TOUCHES ||
          span->type() == SUGGESTION) {
        if (span->commit_id() == 0) span->set_commit_id(NextCommitId(context));
        context->set_start_of_composing_span_index(i + 1);
      }
    }
  }

  TextSpan* last_span = context->mutable_spans(last);
  // Must come before the branches below, which test the type: a SUGGESTION with touch points
  // becomes GESTURE_WORD or TYPED_WORD here.
  if (last_span->type() != EDITED_COMMITTED && last_span->type() != DICTATED &&
      last_span->type() != SPAN_SYLLABLE && last_span->touch_data().touch_points_size() > 0) {
    last_span->set_type(last_span->touch_data().is_gesture() ? GESTURE_WORD : TYPED_WORD);
  }

  if (last_span->type() == GESTURE_WORD) {
    CommitGesture(context);
  } else if (last_span->is_separator()) {
    CapitalizeAtSentenceStart(context);
    // Has to precede OpenSpanAfterSeparator, which moves the composing range to the next span and
    // would leave the typed word outside the search.
    AutocorrectLastWord(context);
    OpenSpanAfterSeparator(context);
  } else {
    CapitalizeAtSentenceStart(context);
  }

  for (TextSpan& span : *context->mutable_spans()) {
    if (IsExemptSpan(span)) {
      span.clear_skip_decoding();
    } else if (span.candidates_size() == 0 || !span_utils::SpanContainsPeriod(span)) {
      // Text that is not word-like stops being decoded, unless it has candidates and contains a
      // period; then the flag keeps its earlier value.
      span.set_skip_decoding(true);
    }
  }
}

void CommitTransformer::AutocorrectLastWord(InputContext* context) {
  const int start = context->start_of_composing_span_index();
  for (int i = span_utils::LastComposingSpanIndex(*context); i >= start && i >= 0; --i) {
    const TextSpan& span = context->spans(i);
    if (span.type() != TYPED_WORD) continue;
    // A word whose original span was typed, autocorrected or edited is passed over, unless it
    // contains a period.
    const bool may_look = !span.has_original_span() || span_utils::SpanContainsPeriod(span) ||
                          (span.original_span().type() != TYPED_WORD &&
                           span.original_span().type() != AUTOCORRECTED_WORD &&
                           span.original_span().type() != EDITED_COMMITTED);
    const DecodedCandidate* found = nullptr;
    if (may_look) {
      for (const DecodedCandidate& candidate : span.candidates()) {
        if (candidate.is_autocorrection()) {
          found = &candidate;
          break;
        }
      }
    }
    if (decoding_context_->enable_autocorrection() && found != nullptr) {
      // The write replaces the spans the candidate lives in.
      const std::string text = found->text();
      const int32_t decoder_id = found->decoder_id();
      if (decoder_ != nullptr) {
        decoder_->ApplyCandidateToInputContext(context, text, start, i + 1, AUTOCORRECTED_WORD,
                                               true, decoder_id);
      }
      if (segmentation_ != nullptr) segmentation_->AlignTouchData(context, start, i + 1);
      return;
    }
  }
}

// Adds a missing space before the last composing span; after a word and a separator it can also
// set the sentence start flag and a capital. For [word] [.] ([hello]), where word is the latest
// committed gesture, e is 3 and q is 2. The inserted space moves hello to 3, so q must follow, and
// it becomes Hello when capitalization_mode() is 1.
void CommitTransformer::CapitalizeAtSentenceStart(InputContext* context) {
  int e = context->end_of_composing_span_index();
  if (e < 2) return;
  int q = e - 1;
  const int decoder_id = span_utils::FindDecoderIdBefore(*context, q);
  if (!language_utils_->AcceptsSpaceBefore(context->spans(q).text(), decoder_id)) return;
  const TextSpan& s = context->spans(e - 2);
  if (s.type() == DICTATED || s.type() == GESTURE_WORD || s.type() == SUGGESTION_OVER_TOUCHES ||
      s.type() == SUGGESTION) {
    int index = e - 1;
    language_utils_->InsertSpaceBeforeSpan(&index, &e, context);
    return;
  }
  if (e < 3 || !s.is_separator() || !language_utils_->AcceptsSpaceAfter(s.text())) return;
  const TextSpan& word = context->spans(e - 3);
  if ((word.type() != GESTURE_WORD && word.type() != DICTATED) ||
      word.commit_id() != context->last_commit_id()) {
    return;
  }
  const int size_before = context->spans_size();
  int index = e - 1;
  language_utils_->InsertSpaceBeforeSpan(&index, &e, context);
  if (context->spans_size() > size_before) ++q;
  if (index >= 0 && index < context->spans_size() &&
      language_utils_->IsSentenceStart(*context, index)) {
    context->mutable_spans(index)->set_is_sentence_start(true);
  }
  TextSpan* q_span = context->mutable_spans(q);
  if (decoding_context_->capitalization_mode() == 1 &&
      language_utils_->IsLowerCase(q_span->text())) {
    q_span->set_text(language_utils_->CapitalizeFirstWord(q_span->text()));
  }
}

void CommitTransformer::OpenSpanAfterSeparator(InputContext* context) {
  const int a = context->end_of_composing_span_index();
  // A word already at this place is reused. Otherwise a fresh span goes in, so spans(a) exists for
  // everything below.
  if (a == context->spans_size() || context->spans(a).is_separator() ||
      context->spans(a).text().empty()) {
    TextSpan* span = span_utils::InsertSpan(context, a);
    span->set_type(SUGGESTION);
  }
  if (a > 0 && language_utils_->IsSentenceStart(*context, a)) {
    context->mutable_spans(a)->set_is_sentence_start(true);
  }
  // b carries the id of a syllable run. If the first syllable gets 5, the following ones get 5
  // too, and an AUTOCORRECTED_WORD right after them takes 5 and ends the run, as does a span of
  // another type. Outside a run, existing ids are kept and separators get none.
  int b = -1;
  for (int i = context->start_of_composing_span_index(); i < a; ++i) {
    TextSpan* span = context->mutable_spans(i);
    if (b > 0 && span->type() == SPAN_SYLLABLE) {
      span->set_commit_id(b);
      continue;
    }
    if (b > 0 && span->type() == AUTOCORRECTED_WORD) {
      span->set_commit_id(b);
      b = -1;
      continue;
    }
    if (span->type() != SPAN_SYLLABLE) b = -1;
    if (span->is_separator()) continue;
    if (span->commit_id() == 0) span->set_commit_id(NextCommitId(context));
    // The spans of one word share the id of its first syllable.
    if (span->type() == SPAN_SYLLABLE) b = span->commit_id();
  }
  // Moved last, as the loop above needs the old start. The new range is the single span a, with
  // the cursor at its beginning.
  context->set_start_of_composing_span_index(a);
  context->set_end_of_composing_span_index(a + 1);
  context->set_start_of_selection_span_index(a);
  context->set_start_of_selection_character_index(0);
  context->set_end_of_selection_span_index(a);
  context->set_end_of_selection_character_index(0);
}

void CommitTransformer::CommitGesture(InputContext* context) {
  AutocorrectLastWord(context);
  int start = context->start_of_composing_span_index();
  const int last_index = span_utils::LastComposingSpanIndex(*context);
  // The last span stays in the range even when it has a commit id.
  while (start < last_index &&
         (context->spans(start).commit_id() > 0 || context->spans(start).is_separator())) {
    ++start;
  }
  context->set_start_of_composing_span_index(start);

  const int l = span_utils::LastComposingSpanIndex(*context);
  const TextSpan& last = context->spans(l);
  const TouchData& touches = last.touch_data();
  // A candidate is typed only for a finished gesture: the last touch is UP, the cursor is at the
  // end and no text is written yet. On an early return the narrowed composing start remains.
  if (touches.touch_points_size() == 0 || !span_utils::IsCursorAtSpanEnd(*context, l) ||
      touches.touch_points(touches.touch_points_size() - 1).action() != UP ||
      !last.text().empty() || last.candidates_size() == 0) {
    return;
  }
  const std::string text = last.candidates(0).text();
  const int32_t decoder_id = last.candidates(0).decoder_id();
  if (decoder_ != nullptr) {
    decoder_->ApplyCandidateToInputContext(context, text, context->start_of_composing_span_index(),
                                           context->end_of_composing_span_index(), GESTURE_WORD,
                                           decoding_context_->enable_autocorrection(), decoder_id);
  }
  // Read again because the decoder may have replaced the range. The word is then taken from the
  // end of the range after the space step, so a new space is not mistaken for it.
  int composing_start = context->start_of_composing_span_index();
  int composing_end = context->end_of_composing_span_index();
  language_utils_->InsertSpaceBeforeSpan(&composing_start, &composing_end, context);
  const int word = composing_end - 1;
  TextSpan* word_span = context->mutable_spans(word);
  if (language_utils_->IsSentenceStart(*context, word)) word_span->set_is_sentence_start(true);
  if (word_span->is_sentence_start()) word_span->mutable_original_span()->set_is_sentence_start(true);

  RevertibleShiftMode* shift = context->mutable_revertible_shift_mode();
  shift->set_is_set(true);
  shift->set_shift_state(context->shift_state());
  // Has to follow the shift save above, since hiding the composing text also drops the shift mode
  // just stored.
  if (decoding_context_->hide_composing_text()) {
    context->set_hide_composing_text(true);
    context->set_revertible_span_index(-1);
    context->clear_revertible_shift_mode();
  } else {
    context->clear_hide_composing_text();
  }
  // Counted in code points, not bytes: é is one position although UTF-8 stores it in two.
  const int length = span_utils::LengthInCodepoints(*word_span);
  context->set_start_of_selection_span_index(word);
  context->set_start_of_selection_character_index(length);
  context->set_end_of_selection_span_index(word);
  context->set_end_of_selection_character_index(length);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

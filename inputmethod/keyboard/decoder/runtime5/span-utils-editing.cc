// Span utilities, the editing half: inserting, removing, splitting and
// merging spans, deleting the selection and replacing text at the cursor,
// each keeping the composing range, the selection and the revertible span
// pointing at the same text. The reading half is span-utils.cc.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/selection.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace span_utils {
namespace {

constexpr char32 kZeroWidthNonJoiner = 0x200C;
// Its UTF-8 form three times over: a run the cursor may remove.
constexpr char kTripleZwnj[] = "\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C";

// The composing range is half open: its end is one past the last span. InsertSpans and RemoveSpans
// read an end of 0 as no range and shift neither index.
int ComposingStart(const InputContext& c) { return c.start_of_composing_span_index(); }
int ComposingEnd(const InputContext& c) { return c.end_of_composing_span_index(); }

// Where an index in or after removed spans [start, end) ends up.
int ShiftForRemoval(int value, int start, int end) {
  // For a removal of [2, 5), 6 becomes 3, 3 becomes 2 and 1 stays. An exclusive end of 5 becomes
  // 2, so both ends of the composing range can use this.
  if (value >= end) return value - (end - start);
  if (value >= start) return start;
  return value;
}

bool MarkIfEmoji(TextSpan* span) {
  const bool emoji = IsEmoji(span->text());
  if (emoji) {
    span->set_is_emoji(true);
    span->set_is_separator(true);
  }
  return emoji;
}

}  // namespace

// Adds blank spans at the end and rotates them into place: A B C with two inserted at 1 goes from
// A B C x y to A x y B C. The rotation moves pointers, not messages, so a TextSpan* taken earlier
// still points at the same span. An index equal to the number of spans appends.
void InsertSpans(InputContext* input_context, int index, int num_to_insert) {
  CHECK_GE(index, 0);
  CHECK_GE(num_to_insert, 0);
  if (num_to_insert == 0) return;
  auto* spans = input_context->mutable_spans();
  CHECK_LE(index, spans->size());
  const int old_size = spans->size();
  spans->Reserve(old_size + num_to_insert);
  for (int i = 0; i < num_to_insert; ++i) spans->Add();
  std::rotate(spans->pointer_begin() + index, spans->pointer_begin() + old_size,
              spans->pointer_end());

  if (ComposingEnd(*input_context) > 0) {
    // An insertion at the exclusive end stays outside the range, while one at the start pushes the
    // range right. With [1, 3) and one new span, index 1 gives [2, 4), index 2 gives [1, 4) and
    // index 3 leaves [1, 3).
    if (ComposingEnd(*input_context) > index) {
      input_context->set_end_of_composing_span_index(ComposingEnd(*input_context) + num_to_insert);
    }
    if (ComposingStart(*input_context) >= index) {
      input_context->set_start_of_composing_span_index(ComposingStart(*input_context) +
                                                       num_to_insert);
    }
  }
  if (input_context->start_of_selection_span_index() >= index) {
    input_context->set_start_of_selection_span_index(
        input_context->start_of_selection_span_index() + num_to_insert);
  }
  if (input_context->end_of_selection_span_index() >= index) {
    input_context->set_end_of_selection_span_index(input_context->end_of_selection_span_index() +
                                                   num_to_insert);
  }
  if (input_context->has_revertible_span_index() && input_context->revertible_span_index() != -1 &&
      input_context->revertible_span_index() >= index) {
    input_context->set_revertible_span_index(input_context->revertible_span_index() +
                                             num_to_insert);
  }
}

TextSpan* InsertSpan(InputContext* input_context, int index) {
  InsertSpans(input_context, index, 1);
  return input_context->mutable_spans(index);
}

// Puts the cursor in a new empty span. Composing range and selection are overwritten, not shifted:
// whatever InsertSpans made of them, they end as [index, index + 1) and a cursor at character 0.
void InsertCursorSpan(InputContext* input_context, int index) {
  TextSpan* span = InsertSpan(input_context, index);
  span->set_type(CURSOR);
  span->set_text("");
  span->set_is_separator(false);
  input_context->set_start_of_composing_span_index(index);
  input_context->set_end_of_composing_span_index(index + 1);
  input_context->set_start_of_selection_span_index(index);
  input_context->set_start_of_selection_character_index(0);
  input_context->set_end_of_selection_span_index(index);
  input_context->set_end_of_selection_character_index(0);
}

// Takes the composing range along where it was tied to the old end span, and the selection start
// along when there was only a cursor. With a cursor at span 2, character 0, composing [2, 3) and
// "ab" in span 1, a move to span 1 gives composing [1, 2) and a cursor at character 2.
void MoveSelectionEndToSpanEnd(InputContext* input_context, int index) {
  const int span_index = index;
  CHECK_GE(span_index, 0);
  CHECK_LT(span_index, input_context->spans_size());
  // Must be read before the end is written: a moved end would make a plain cursor look like a
  // selection, and its start would be left behind.
  const bool had_selection = ContainsNonEmptySelection(*input_context);
  const int old_end_span = input_context->end_of_selection_span_index();
  input_context->set_end_of_selection_span_index(index);
  input_context->set_end_of_selection_character_index(
      LengthInCodepoints(input_context->spans(index)));
  if (ComposingStart(*input_context) == old_end_span) {
    input_context->set_start_of_composing_span_index(index);
  }
  if (ComposingEnd(*input_context) == old_end_span + 1) {
    input_context->set_end_of_composing_span_index(index + 1);
  }
  if (!had_selection) {
    input_context->set_start_of_selection_span_index(index);
    input_context->set_start_of_selection_character_index(
        input_context->end_of_selection_character_index());
  }
}

// Removes spans [start_index, end_index). History is collected first, while the removed spans
// still exist; then the indices are shifted, and last the selection and the composing range are
// repaired. An empty range changes nothing.
void RemoveSpans(InputContext* input_context, int start_index, int end_index,
                 bool keep_history) {
  auto* spans = input_context->mutable_spans();
  CHECK_GE(start_index, 0);
  CHECK_LE(start_index, end_index);
  if (start_index == end_index) return;
  CHECK_LE(end_index, spans->size());

  // History records, built from the last removed span back; each one, with
  // text, becomes the history of the span before it, so the span before the
  // range ends up holding the removed spans nearest first.
  TextSpan first_removed;
  if (keep_history) {
    // With A B C, all plain text, [1, 3) removed and last_commit_id 10, C becomes the history of B
    // with id 11, then B, carrying C, becomes the history of A with id 12. Going backwards lets
    // each record take its successor along.
    for (int i = end_index - 1; i >= start_index; --i) {
      // Span i is read again by the next step only when span i - 1 is
      // empty; otherwise its record can take it over instead of a copy.
      TextSpan record;
      if (i > start_index && spans->Get(i - 1).text().empty()) {
        record = spans->Get(i);
      } else {
        record.Swap(spans->Mutable(i));
      }
      // An empty span has nothing to record, so its right neighbour is recorded in its place: with
      // A, an empty span and C, removing the last two gives A the history C.
      if (record.text().empty() && i + 1 < end_index) record = spans->Get(i + 1);
      // An edited span is recorded by its original. The copy is needed because record owns the
      // original: assigning a message from its own submessage would clear the source first.
      if (record.has_original_span() && !record.original_span().text().empty()) {
        TextSpan original = record.original_span();
        record = std::move(original);
      }
      LimitSpanHistoryDepth(&record, kMaxHistoryDepth);
      // Span 0 has no span before it, so its record waits for the cursor span that may be inserted
      // below.
      if (i == 0) {
        first_removed = std::move(record);
      } else if (!record.text().empty()) {
        record.set_commit_id(input_context->last_commit_id() + 1);
        input_context->set_last_commit_id(record.commit_id());
        *spans->Mutable(i - 1)->mutable_history() = std::move(record);
      }
    }
  }

  spans->DeleteSubrange(start_index, end_index - start_index);

  if (input_context->revertible_span_index() != -1) {
    const int revertible = input_context->revertible_span_index();
    if (revertible >= end_index) {
      input_context->set_revertible_span_index(revertible - (end_index - start_index));
    } else if (revertible >= start_index) {
      input_context->set_revertible_span_index(-1);
    }
  }
  if (ComposingEnd(*input_context) > 0) {
    input_context->set_end_of_composing_span_index(
        ShiftForRemoval(ComposingEnd(*input_context), start_index, end_index));
    input_context->set_start_of_composing_span_index(
        ShiftForRemoval(ComposingStart(*input_context), start_index, end_index));
  }
  const int start_span = input_context->start_of_selection_span_index();
  if (start_span >= end_index) {
    input_context->set_start_of_selection_span_index(start_span - (end_index - start_index));
  } else if (start_span >= start_index) {
    input_context->set_start_of_selection_span_index(start_index);
    input_context->set_start_of_selection_character_index(0);
  }
  const int end_span = input_context->end_of_selection_span_index();
  if (end_span >= end_index) {
    input_context->set_end_of_selection_span_index(end_span - (end_index - start_index));
  } else if (end_span >= start_index) {
    input_context->set_end_of_selection_span_index(start_index);
    input_context->set_end_of_selection_character_index(0);
  }

  // A selection end at character 0 of a non-empty span belongs at the end of
  // the span before it.
  const int size = spans->size();
  // Removing the last of three spans, with the cursor in it and composing [2, 3), leaves these
  // indices at 2, one past the last span. MoveSelectionEndToSpanEnd then puts the cursor at the
  // end of span 1 and the composing start at 1, giving [1, 2).
  if (size > 0 && input_context->end_of_selection_span_index() > 0) {
    if (input_context->end_of_selection_span_index() >= size) {
      MoveSelectionEndToSpanEnd(input_context, size - 1);
    }
    const int end = input_context->end_of_selection_span_index();
    if (end > 0 && input_context->end_of_selection_character_index() == 0 &&
        !spans->Get(end).text().empty()) {
      MoveSelectionEndToSpanEnd(input_context, end - 1);
    }
  }

  // Without an empty span the cursor would stand in front of the first text, or nowhere. The size
  // test comes first because spans->Get(0) needs a span.
  if (size == 0 || (start_index == 0 && input_context->start_of_selection_span_index() == 0 &&
                    input_context->start_of_selection_character_index() == 0 &&
                    !spans->Get(0).text().empty())) {
    InsertCursorSpan(input_context, 0);
    if (keep_history && !first_removed.text().empty()) {
      first_removed.set_commit_id(input_context->last_commit_id() + 1);
      input_context->set_last_commit_id(first_removed.commit_id());
      *input_context->mutable_spans(0)->mutable_history() = std::move(first_removed);
    }
  }

  // The two ends meet when the whole composing range was removed; it is widened again to one span.
  if (ComposingStart(*input_context) >= ComposingEnd(*input_context)) {
    input_context->set_end_of_composing_span_index(ComposingStart(*input_context) + 1);
  }
}

void RemoveSpan(InputContext* input_context, int index, bool keep_history) {
  RemoveSpans(input_context, index, index + 1, keep_history);
}

// Keeps code points [0, codepoint_index) in the span and moves the rest to a new span after it. An
// index of 0 or of the full length is allowed and leaves one half empty. The type and the
// separator and skip-decoding flags are carried over; other fields, such as history and commit id,
// stay with the first half.
void SplitTextSpan(InputContext* input_context, int span_index, int codepoint_index) {
  CHECK_GE(span_index, 0);
  CHECK_LT(span_index, input_context->spans_size());
  const int old_composing_start = ComposingStart(*input_context);
  const int old_composing_end = ComposingEnd(*input_context);
  const Selection old_selection = Selection::FieldsOf(*input_context);
  const bool had_selection = !old_selection.empty();

  InsertSpans(input_context, span_index + 1, 1);
  TextSpan* span = input_context->mutable_spans(span_index);
  TextSpan* next = input_context->mutable_spans(span_index + 1);
  const int length = LengthInCodepoints(*span);
  if (codepoint_index < 0 || codepoint_index > length) {
    LOG(ERROR) << "SplitTextSpan: invalid codepoint_index=" << codepoint_index
               << " length=" << length;
    return;
  }

  const TouchData& touch_data = span->touch_data();
  // One touch point per code point lets the points be divided with the text: "hello" with five
  // points, cut at 2, leaves two and passes on three. Otherwise no point can be matched to a half,
  // so touch data and transliteration are dropped.
  if (!touch_data.is_gesture() && span->type() == TYPED_WORD &&
      touch_data.touch_points_size() == length && span->transliteration().empty()) {
    if (span->has_touch_data()) {
      auto* points = span->mutable_touch_data()->mutable_touch_points();
      TouchData* next_touch_data = next->mutable_touch_data();
      next_touch_data->set_is_gesture(false);
      for (int i = codepoint_index; i < points->size(); ++i) {
        next_touch_data->add_touch_points()->Swap(points->Mutable(i));
      }
      points->DeleteSubrange(codepoint_index, points->size() - codepoint_index);
    }
    next->set_type(TYPED_WORD);
  } else {
    if (span->has_type()) next->set_type(span->type());
    span->clear_touch_data();
    span->clear_transliteration();
  }

  span->clear_candidates();
  if (span->is_separator()) next->set_is_separator(true);
  if (span->skip_decoding()) next->set_skip_decoding(true);

  const std::string text = span->text();
  const int offset = Utf8CodepointOffset(text, codepoint_index);
  next->set_text(text.substr(offset));
  span->mutable_text()->resize(offset);

  // InsertSpans keeps a span added at the exclusive end out of the range. When the divided span
  // was the last composing one, its second half must still be composing, so the end is moved here.
  if (old_composing_end == span_index + 1) {
    input_context->set_end_of_composing_span_index(span_index + 2);
  }
  if (old_composing_start == span_index + 1) {
    input_context->set_start_of_composing_span_index(span_index + 1);
  }

  // At the cut itself an end stays with the first half, while a start goes to the second. "abcd"
  // with 1 to 3 selected, cut at 3 and then at 1, becomes "a", "bc", "d" with exactly "bc"
  // selected, which DeleteSelection relies on.
  if (old_selection.end_span_index() == span_index &&
      old_selection.end_character_index() > codepoint_index) {
    input_context->set_end_of_selection_span_index(span_index + 1);
    input_context->set_end_of_selection_character_index(old_selection.end_character_index() -
                                                        codepoint_index);
  }
  // A cursor follows the end alone: under the rule for starts, a cursor at the cut would have its
  // start in the second half and its end in the first.
  if (!had_selection) {
    input_context->set_start_of_selection_span_index(input_context->end_of_selection_span_index());
    input_context->set_start_of_selection_character_index(
        input_context->end_of_selection_character_index());
  } else if (old_selection.start_span_index() == span_index &&
             old_selection.start_character_index() >= codepoint_index) {
    input_context->set_start_of_selection_span_index(span_index + 1);
    input_context->set_start_of_selection_character_index(
        old_selection.start_character_index() - codepoint_index);
  }
}

// Folds the count spans after index into the span at index. Each step takes the span at index + 1,
// as the previous one is gone by then. With merge_candidates the result gets the candidates of the
// last span folded in, otherwise none.
void MergeSpans(InputContext* input_context, int index, int count, bool merge_candidates) {
  CHECK_GE(index, 0);
  for (int step = 0; step < count; ++step) {
    auto* spans = input_context->mutable_spans();
    const int span_index = index + 1;
    CHECK_LT(span_index, spans->size());
    TextSpan* span = spans->Mutable(index);
    TextSpan* next = spans->Mutable(span_index);
    // Taken before the append, because positions in the next span move right by this much: with
    // "ab" and "cd", a cursor at character 1 of "cd" becomes character 3 of "abcd".
    const int old_length = LengthInCodepoints(*span);

    span->mutable_text()->append(next->text());
    if (next->touch_data().touch_points_size() > 0) {
      auto* points = span->mutable_touch_data()->mutable_touch_points();
      for (TouchPoint& point : *next->mutable_touch_data()->mutable_touch_points()) {
        points->Add()->Swap(&point);
      }
    }
    if (next->has_history()) span->mutable_history()->Swap(next->mutable_history());
    if (next->commit_id() > 0 && next->commit_id() > span->commit_id()) {
      span->set_commit_id(next->commit_id());
    }

    // Positions have to leave the next span before RemoveSpan runs, which would reset a selection
    // end found there to character 0.
    if (ComposingStart(*input_context) == index + 1) {
      input_context->set_start_of_composing_span_index(index);
    }
    if (ComposingEnd(*input_context) == index + 2) {
      input_context->set_end_of_composing_span_index(index + 1);
    }
    if (input_context->start_of_selection_span_index() == index + 1) {
      input_context->set_start_of_selection_span_index(index);
      input_context->set_start_of_selection_character_index(
          input_context->start_of_selection_character_index() + old_length);
    }
    if (input_context->end_of_selection_span_index() == index + 1) {
      input_context->set_end_of_selection_span_index(index);
      input_context->set_end_of_selection_character_index(
          input_context->end_of_selection_character_index() + old_length);
    }

    span->clear_candidates();
    if (merge_candidates && step == count - 1) {
      span->mutable_candidates()->Swap(next->mutable_candidates());
    }
    RemoveSpan(input_context, index + 1, /*keep_history=*/false);
  }
}

// Adjusts the ends of the selection, saves what must outlive the start span, splits the boundary
// spans so that the selection covers whole spans, and removes those. The saved facts then go to
// the span at start_index. An empty selection changes nothing; an invalid one fails the check in
// FromInputContext.
void DeleteSelection(InputContext* input_context, bool keep_history) {
  Selection original_selection = Selection::FromInputContext(*input_context);
  if (original_selection.empty()) return;
  // A selection that starts at the end of a non-empty span starts with the
  // next span: the start span holds nothing selected and stays.
  if (original_selection.start_span_index() < original_selection.end_span_index() &&
      original_selection.start_character_index() > 0 &&
      original_selection.start_character_index() ==
          LengthInCodepoints(input_context->spans(original_selection.start_span_index()))) {
    // In "([ab<] [cd>])" the start moves to span 1, character 0. Left in span 0, it would make
    // RemoveSpans take "ab" as well, since nothing splits that span.
    input_context->set_start_of_selection_span_index(original_selection.start_span_index() + 1);
    input_context->set_start_of_selection_character_index(0);
    original_selection = Selection::FromInputContext(*input_context);
  }
  // Likewise a selection that ends at the start of a later non-empty span
  // ends with the span before it: a context from the application may hold
  // such a selection, and that span keeps its text.
  if (original_selection.end_character_index() == 0 &&
      original_selection.end_span_index() > original_selection.start_span_index() &&
      LengthInCodepoints(input_context->spans(original_selection.end_span_index())) > 0) {
    // In "([a<b] [>cd])" the end moves to span 0, character 2. Left in span 1, it would make
    // RemoveSpans take "cd" too.
    const int previous = original_selection.end_span_index() - 1;
    input_context->set_end_of_selection_span_index(previous);
    input_context->set_end_of_selection_character_index(
        LengthInCodepoints(input_context->spans(previous)));
    original_selection = Selection::FromInputContext(*input_context);
    if (original_selection.empty()) return;
  }
  if (original_selection.end_character_index() == 0) {
    CHECK_EQ(LengthInCodepoints( input_context->spans(original_selection.end_span_index())), 0);
  }
  const int start_index = original_selection.start_span_index();
  const TextSpan& start_span = input_context->spans(start_index);
  // Read now because the splits and the removal below change or destroy the span that start_span
  // refers to.
  const bool was_sentence_start = start_span.is_sentence_start();
  const bool followed_pruned_text = start_span.follows_pruned_text();
  const bool skipped_decoding = start_span.skip_decoding();
  const bool starts_inside = original_selection.StartsInsideSpan(*input_context);
  const bool starts_inside_uncommitted = starts_inside && start_span.commit_id() == 0;
  // The full word is kept only when part of it survives. A span already EDITED_COMMITTED is left
  // out, so a second deletion doesn't replace its original with a word that was already shortened.
  const bool keep_original =
      starts_inside && (start_span.type() == GESTURE_WORD ||
                        (start_span.commit_id() != 0 && start_span.type() != EDITED_COMMITTED));
  TextSpan original;
  if (keep_original) original = start_span;

  // Record the touch points of the deleted characters of the start span when
  // they correspond one to one to its code points.
  {
    TextSpan* span = input_context->mutable_spans(start_index);
    const int length = LengthInCodepoints(*span);
    // Runs before the splits, which divide or clear the touch points. For "hello" with five points
    // and characters 3 to 5 selected, positions 3 and 4 are recorded; a selection that goes on
    // into later spans records to the end of this one.
    if (span->touch_data().touch_points_size() == length) {
      const int to = original_selection.end_span_index() == start_index
                         ? std::min(original_selection.end_character_index(), length)
                         : length;
      for (int position = original_selection.start_character_index(); position < to;
           ++position) {
        span->add_deleted_touch_point_indices(position);
        *span->add_deleted_touch_points() = span->touch_data().touch_points(position);
      }
    }
  }

  // The end is split first: splitting the start would add a span and make the saved end position
  // wrong.
  if (original_selection.EndsInsideSpan(*input_context)) {
    SplitTextSpan(input_context, original_selection.end_span_index(),
                  original_selection.end_character_index());
  }
  if (starts_inside) {
    SplitTextSpan(input_context, start_index, original_selection.start_character_index());
    const TextSpan& first_part = input_context->spans(start_index);
    // A first part such as "ab " is split once more, into "ab" and a separator span " ", so the
    // word keeps no trailing space.
    if (!first_part.is_separator() && !first_part.text().empty() &&
        first_part.text().back() == ' ') {
      SplitTextSpan(input_context, start_index, LengthInCodepoints(first_part) - 1);
      input_context->mutable_spans(start_index + 1)->set_is_separator(true);
    }
  }

  // The splits have moved the selection, so it is read from the context again. Its end span is
  // inclusive, hence the + 1.
  RemoveSpans(input_context, input_context->start_of_selection_span_index(),
              input_context->end_of_selection_span_index() + 1, keep_history);
  const Selection new_selection = Selection::FieldsOf(*input_context);
  CHECK(new_selection.empty());
  if (input_context->spans_size() == 0) InsertCursorSpan(input_context, 0);

  const int cursor_span = input_context->start_of_selection_span_index();
  const TextSpan& holder = input_context->spans(cursor_span);
  // A cursor before the first text or at the end of a separator gets an empty span of its own; at
  // the end of another span it stays there.
  if (!holder.text().empty()) {
    const int cursor_character = input_context->start_of_selection_character_index();
    if (cursor_span == 0 && cursor_character == 0) {
      InsertCursorSpan(input_context, 0);
    } else if (cursor_character == LengthInCodepoints(holder) && holder.is_separator()) {
      InsertCursorSpan(input_context, cursor_span + 1);
    }
  }

  if (start_index < input_context->spans_size()) {
    TextSpan* span = input_context->mutable_spans(start_index);
    if (followed_pruned_text) {
      span->set_follows_pruned_text(true);
      if (skipped_decoding) span->set_skip_decoding(true);
    }
    if (was_sentence_start) span->set_is_sentence_start(true);
    if (starts_inside_uncommitted) span->set_suppress_key_predictions(true);
    if (keep_original) {
      span->set_type(EDITED_COMMITTED);
      *span->mutable_original_span() = std::move(original);
      span->clear_commit_id();
      if (!keep_history) span->clear_history();
    }
  }

  // Composing is narrowed to the one span with the cursor, whatever the splits and the removal
  // left of the old range.
  input_context->set_start_of_composing_span_index(
      input_context->start_of_selection_span_index());
  input_context->set_end_of_composing_span_index(input_context->start_of_selection_span_index() +
                                                 1);
}

// Gives the touch data a span at the cursor, after deleting any selection. A composing range is
// required: without one LastComposingSpanIndex is -1 and the check in IsCursorInsideSpan fails.
// With "ab|cd" composing, the spans become "ab", the new one and "cd", with the cursor in the new
// one.
void AddTouchDataAtCursor(InputContext* input_context, const TouchData& touch_data) {
  DeleteSelection(input_context, /*keep_history=*/false);
  const int last = LastComposingSpanIndex(*input_context);
  if (IsCursorInsideSpan(*input_context, last)) {
    const int composing_end = ComposingEnd(*input_context);
    SplitTextSpan(input_context, last, input_context->start_of_selection_character_index());
    // SplitTextSpan extends the range over the second half; putting the old end back leaves the
    // text after the cursor out of composing.
    input_context->set_end_of_composing_span_index(composing_end);
  }
  if (IsEmptySpanWithoutTouches(input_context->spans(last))) {
    *input_context->mutable_spans(last)->mutable_touch_data() = touch_data;
  } else if (IsCursorAtSpanEnd(*input_context, last)) {
    *InsertSpan(input_context, last + 1)->mutable_touch_data() = touch_data;
    // InsertSpans shifts only selection ends at or after last + 1, so the cursor, still in the
    // span before, has to be moved here.
    input_context->set_start_of_selection_span_index(last + 1);
    input_context->set_start_of_selection_character_index(0);
    input_context->set_end_of_selection_span_index(last + 1);
    input_context->set_end_of_selection_character_index(0);
    input_context->set_end_of_composing_span_index(last + 2);
  } else {
    *InsertSpan(input_context, last)->mutable_touch_data() = touch_data;
    input_context->set_start_of_composing_span_index(last);
    input_context->set_end_of_composing_span_index(last + 1);
    input_context->set_start_of_selection_span_index(last);
    input_context->set_start_of_selection_character_index(0);
    input_context->set_end_of_selection_span_index(last);
    input_context->set_end_of_selection_character_index(0);
  }
}

// Returns whether the text is an emoji. MarkIfEmoji sets flags but doesn't clear them, so a span
// that already had them keeps them when its new text is plain.
bool SetSpanText(TextSpan* span, StringPiece text) {
  span->set_text(RemoveZeroWidthSpaces(text));
  return MarkIfEmoji(span);
}

bool TakeSpanText(TextSpan* span, std::string&& text) {
  if (ContainsZeroWidthSpace(text)) return SetSpanText(span, StringPiece(text));
  span->set_text(std::move(text));
  return MarkIfEmoji(span);
}

// Replaces the whole text of the span, so the selection must lie within it and start at character
// 0. Afterwards it covers all of the new text; the returned length is counted after U+200B was
// removed.
int ReplaceTextAtSelectionEnd(InputContext* input_context, StringPiece text) {
  CHECK_EQ(input_context->start_of_selection_span_index(),
           input_context->end_of_selection_span_index());
  CHECK_EQ(input_context->start_of_selection_character_index(), 0);
  const int span_index = input_context->end_of_selection_span_index();
  CHECK_GE(span_index, 0);
  CHECK_LT(span_index, input_context->spans_size());
  TextSpan* span = input_context->mutable_spans(span_index);
  SetSpanText(span, text);
  const int length = LengthInCodepoints(*span);
  input_context->set_end_of_selection_character_index(length);
  return length;
}

// Removes the runs of three U+200C that lie wholly before the selection start in its span. With
// "a", a run, "b" and the cursor at 4, the text becomes "ab" and the cursor 1. On false nothing
// was changed.
bool RemoveTripleZwnjBeforeCursor(InputContext* input_context) {
  const int span_index = input_context->start_of_selection_span_index();
  if (span_index < 0 || span_index >= input_context->spans_size()) return false;
  // Every key press asks, and nearly no text holds a run: three decoded
  // U+200C come only from their three well-formed sequences side by side.
  if (input_context->spans(span_index).text().find(kTripleZwnj) == std::string::npos) {
    return false;
  }
  TextSpan* span = input_context->mutable_spans(span_index);
  const std::string text = span->text();
  const std::vector<char32> codepoints = DecodeUtf8Codepoints(text);
  const int size = static_cast<int>(codepoints.size());
  const int start = input_context->start_of_selection_character_index();
  const bool end_here = input_context->end_of_selection_span_index() == span_index;
  const int end = input_context->end_of_selection_character_index();

  // Kept characters are copied byte for byte. U+200B goes too, as SetSpanText
  // drops it, and the selection moves back over it like over the runs.
  std::string kept;
  int removed_runs = 0, before_start = 0, before_end = 0;
  int offset = 0;
  for (int i = 0; i < size;) {
    const int next_offset = Utf8CodepointOffset(text, i + 1);
    // Runs are matched from the left: of four U+200C before the cursor the first three go and the
    // fourth stays. A run that reaches past the cursor is kept.
    if (i + 3 <= size && i + 3 <= start && codepoints[i] == kZeroWidthNonJoiner &&
        codepoints[i + 1] == kZeroWidthNonJoiner && codepoints[i + 2] == kZeroWidthNonJoiner) {
      ++removed_runs;
      before_start += 3;
      if (end_here && i + 3 <= end) before_end += 3;
      offset = Utf8CodepointOffset(text, i + 3);
      i += 3;
      continue;
    }
    if (codepoints[i] == kZeroWidthSpaceCodepoint) {
      if (i < start) ++before_start;
      if (end_here && i < end) ++before_end;
    } else {
      kept.append(text, offset, next_offset - offset);
    }
    offset = next_offset;
    ++i;
  }
  if (removed_runs == 0) return false;
  SetSpanText(span, kept);
  input_context->set_start_of_selection_character_index(start - before_start);
  if (end_here) input_context->set_end_of_selection_character_index(end - before_end);
  return true;
}

}  // namespace span_utils
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

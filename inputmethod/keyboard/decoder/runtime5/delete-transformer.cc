/*
 * Turns a backspace count into a selection and deletes that. DeleteCodepoints walks the selection
 * start backwards while the selection end stays put, so the code points passed over become the
 * selected range, which one common step removes; a selection already present goes straight to that
 * step. Transliteration keys are the exception: they are cut out of their span during the walk.
 * Afterwards the composing range and the flag that hides composing text are set for the span the
 * cursor ended in.
 */
#include "inputmethod/keyboard/decoder/runtime5/delete-transformer.h"

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/selection.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

DeleteTransformer::DeleteTransformer(const DecodingContext* decoding_context)
    : decoding_context_(decoding_context) {
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
}

void DeleteTransformer::DeleteCodepoints(InputContext* context, int num_codepoints_to_delete) {
  CHECK(context != nullptr) << "'input_context' Must be non NULL";
  CHECK_GE(num_codepoints_to_delete, 0) << "Must be greater than or equal to 0";
  // The limit is the text of the whole context, including what follows the cursor. At the end of a
  // transliteration there is no limit, since keys are counted there and can outnumber the code
  // points of the text.
  if (!span_utils::IsCursorAtTransliterationEnd(*context)) {
    CHECK_GE(span_utils::TotalLengthInCodepoints(*context, 0, context->spans_size()),
             num_codepoints_to_delete)
        << "Not enough codepoints to delete";
  }
  int remaining = span_utils::ContainsNonEmptySelection(*context) ? 0 : num_codepoints_to_delete;
  int i = context->start_of_selection_span_index();
  int d = context->start_of_selection_character_index();
  while (remaining > 0) {
    TextSpan* span = context->mutable_spans(i);
    if (!span->transliteration().empty() && d == span_utils::LengthInCodepoints(*span)) {
      // One key of the transliteration goes with its touch point; the text
      // the letters stand for stays until the transliteration is empty.
      // A key of a language's own letters may have put several bytes there.
      std::string* transliteration = span->mutable_transliteration();
      transliteration->resize(
          Utf8CodepointOffset(*transliteration, CountUtf8Codepoints(*transliteration) - 1));
      span_utils::UpdateTransliterationCandidate(context, i);
      span = context->mutable_spans(i);
      if (span->commit_id() == 0) span->set_suppress_key_predictions(true);
      if (span->touch_data().touch_points_size() > 0) {
        span->mutable_touch_data()->mutable_touch_points()->RemoveLast();
      } else {
        LOG(ERROR) << "Missing touch data for tapped transliteration";
      }
      // With the last key gone the start drops to 0, which puts the span's remaining text into the
      // range deleted below.
      if (span->transliteration().empty()) d = 0;
      --remaining;
    } else if (i == 0 && d == 0) {
      // Reached when the count exceeds the text before the cursor, for example 3 in "|word", which
      // passes the check above.
      break;
    } else if (d > 0) {
      const int taken = std::min(d, remaining);
      d -= taken;
      remaining -= taken;
    } else {
      // Crossing into the previous span uses up none of the count; i is above 0 here.
      --i;
      d = span_utils::LengthInCodepoints(context->spans(i));
    }
  }
  context->set_start_of_selection_span_index(i);
  context->set_start_of_selection_character_index(d);

  if (span_utils::ContainsNonEmptySelection(*context)) {
    // Boundaries are moved only while the selection keeps a span between
    // them, so that the start never passes the end.
    const int end_span = context->end_of_selection_span_index();
    if (context->end_of_selection_character_index() == 0 &&
        end_span > context->start_of_selection_span_index() &&
        !context->spans(end_span).text().empty()) {
      // An end at offset 0 covers nothing of its span, so it becomes the end of the span before.
      context->set_end_of_selection_span_index(end_span - 1);
      context->set_end_of_selection_character_index(
          span_utils::LengthInCodepoints(context->spans(end_span - 1)));
    }
    const int start_span = context->start_of_selection_span_index();
    const TextSpan& start = context->spans(start_span);
    if (start_span < context->end_of_selection_span_index() && !start.text().empty() &&
        context->start_of_selection_character_index() == span_utils::LengthInCodepoints(start)) {
      // Happens, for example, when the walk took a key out of an earlier span and left the start
      // at that span's end.
      context->set_start_of_selection_span_index(start_span + 1);
      context->set_start_of_selection_character_index(0);
    }
    // Asked again because moving the end can make the boundaries meet: (0,2) to (1,0) becomes
    // (0,2) to (0,2) when span 0 has two code points.
    if (span_utils::ContainsNonEmptySelection(*context)) {
      const bool whole_spans =
          Selection::FromInputContext(*context).NumFullySelectedSpans(*context) > 0;
      span_utils::DeleteSelection(context, /*keep_history=*/whole_spans);
    }
  }

  // Keys taken out of the transliteration of a span before the composing
  // range leave the cursor there: that span becomes the composing one.
  const int cursor_span = context->end_of_selection_span_index();
  if (!span_utils::ContainsNonEmptySelection(*context) &&
      (cursor_span < context->start_of_composing_span_index() ||
       cursor_span >= context->end_of_composing_span_index())) {
    // The composing range is half-open, so this makes it exactly the cursor's span.
    context->set_start_of_composing_span_index(cursor_span);
    context->set_end_of_composing_span_index(cursor_span + 1);
  }

  const int e = context->end_of_selection_span_index();
  const TextSpan& end = context->spans(e);
  // Deleting "bc" from "abcd" leaves "a" and "d" side by side, so the cursor is inside a word and
  // composing text is hidden.
  const bool inside_word = !end.is_separator() && !end.text().empty() &&
                           span_utils::HasNonSeparatorNeighbour(*context, e);
  if (decoding_context_->hide_composing_text() || inside_word) {
    context->set_hide_composing_text(true);
  } else {
    context->clear_hide_composing_text();
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

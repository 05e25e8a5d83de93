/*
 * Reads a context's selection into a value and answers questions about how it lies on the spans.
 * The value does not follow later changes to the context, so callers that edit spans must read it
 * again. The queries about an end inside a span stop the program on an invalid selection, whereas
 * the count of spans does its own range test.
 */
#include "inputmethod/keyboard/decoder/runtime5/selection.h"

#include <algorithm>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

Selection Selection::FieldsOf(const InputContext& input_context) {
  return Selection(input_context.start_of_selection_span_index(),
                   input_context.start_of_selection_character_index(),
                   input_context.end_of_selection_span_index(),
                   input_context.end_of_selection_character_index());
}

Selection Selection::FromInputContext(const InputContext& input_context) {
  const Selection selection = FieldsOf(input_context);
  selection.CheckValidFor(input_context);
  return selection;
}

bool Selection::IsValidFor(const InputContext& input_context) const {
  // These tests come first because the end span is indexed below. Together they also bound the
  // start span, and they make any selection invalid for a context without spans.
  if (start_span_index_ < 0 || start_span_index_ > end_span_index_ ||
      end_span_index_ >= input_context.spans_size()) {
    return false;
  }
  // A negative end character turns into a huge unsigned number and fails. Equality passes, as the
  // end may lie after the last character.
  return static_cast<uint32_t>(end_character_index_) <=
         input_context.spans(end_span_index_).text().size();
}

void Selection::CheckValidFor(const InputContext& input_context) const {
  CHECK(IsValidFor(input_context));
}

bool Selection::StartsInsideSpan(const InputContext& input_context) const {
  CheckValidFor(input_context);
  // Both bounds are strict: in "abc" positions 1 and 2 are inside, while 0 and 3 are edges.
  return start_character_index_ > 0 &&
         start_character_index_ <
             CountUtf8Codepoints(input_context.spans(start_span_index_).text());
}

bool Selection::EndsInsideSpan(const InputContext& input_context) const {
  CheckValidFor(input_context);
  return end_character_index_ > 0 &&
         end_character_index_ < CountUtf8Codepoints(input_context.spans(end_span_index_).text());
}

int Selection::NumFullySelectedSpans(const InputContext& input_context) const {
  // With spans "ab", "cd", "ef" and a selection from 0:1 to 2:1, first is 1 and last drops from 2
  // to 1, which gives one span.
  const int first = start_span_index_ + (start_character_index_ > 0 ? 1 : 0);
  int last = end_span_index_;
  if (end_span_index_ >= 0 && end_span_index_ < input_context.spans_size() &&
      end_character_index_ < CountUtf8Codepoints(input_context.spans(end_span_index_).text())) {
    --last;
  }
  // A selection within a single span can leave last below first, hence the floor of 0.
  return std::max(0, last - first + 1);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

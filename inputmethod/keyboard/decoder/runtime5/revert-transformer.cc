/*
 * Puts the original spans back from the revertible span up to the cursor and makes each replaced
 * span the original of its replacement. Revert first checks the index, the selection and the
 * stored original, then drops an empty cursor span and a space tap before it, swaps the spans, and
 * finally places the cursor. The refusals come before the first change, so a false result leaves
 * the context as it was.
 */
#include "inputmethod/keyboard/decoder/runtime5/revert-transformer.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

RevertTransformer::RevertTransformer(const DecodingContext* decoding_context)
    : decoding_context_(decoding_context) {
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
}

bool RevertTransformer::Revert(InputContext* context) {
  CHECK(context != nullptr) << "'input_context' Must be non NULL";
  const int r = context->revertible_span_index();
  // The index comes from the stored context; one outside the spans names
  // nothing to revert.
  if (r < 0 || r >= context->spans_size() || context->start_of_selection_span_index() < r ||
      span_utils::ContainsNonEmptySelection(*context)) {
    return false;
  }
  if (!context->spans(r).has_original_span()) {
    LOG(ERROR) << "No original span for revertible span";
    return false;
  }
  int b = context->start_of_selection_span_index();
  // The revertible span itself is never removed, even when empty.
  if (b > r && context->spans(b).text().empty()) {
    span_utils::RemoveSpan(context, b, /*keep_history=*/false);
    --b;
    if (b != r && span_utils::IsSpaceKeyTap(context->spans(b))) {
      span_utils::RemoveSpan(context, b, /*keep_history=*/false);
      --b;
    }
  }
  const bool keep_text = decoding_context_->keep_text_on_revert();
  for (int i = b; i >= r; --i) {
    TextSpan* span = context->mutable_spans(i);
    if (!span->has_original_span()) continue;
    TextSpan restored = span->original_span();
    restored.set_type(REVERTED);
    restored.clear_touch_data();
    restored.clear_candidates();
    // Must run before the move below, which leaves the span's text unspecified.
    if (keep_text && span->type() == AUTOCORRECTED_WORD) restored.set_text(span->text());
    // The replaced span is what the revert commits: it gets the new id.
    TextSpan former = std::move(*span);
    context->set_last_commit_id(context->last_commit_id() + 1);
    former.set_commit_id(context->last_commit_id());
    *restored.mutable_original_span() = std::move(former);
    *span = std::move(restored);
  }
  // With the index at -1, a second call returns false until a new one is set.
  context->set_revertible_span_index(-1);
  if (context->spans(b).is_separator()) {
    span_utils::InsertCursorSpan(context, b + 1);
  } else {
    // The restored word is composed again with the cursor at its end: a three-letter word at b
    // gives composing [b, b + 1) and both selection ends at 3.
    const int length = span_utils::LengthInCodepoints(context->spans(b));
    context->set_start_of_composing_span_index(b);
    context->set_end_of_composing_span_index(b + 1);
    context->set_start_of_selection_span_index(b);
    context->set_start_of_selection_character_index(length);
    context->set_end_of_selection_span_index(b);
    context->set_end_of_selection_character_index(length);
  }
  return true;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

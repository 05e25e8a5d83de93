#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The first check that fails, kNone when all pass.
int32_t FirstFailedCheck(const InputContext& c) {
  const int num_spans = c.spans_size();
  if (num_spans == 0) return kNoSpans;
  if (c.revertible_span_index() >= num_spans) return kRevertibleSpanGENumSpans;
  const int composing_start = c.start_of_composing_span_index();
  const int composing_end = c.end_of_composing_span_index();
  if (composing_start > num_spans || composing_start < 0 || composing_end > num_spans) {
    return kComposingSpanStartGTNumSpans;
  }
  if (composing_end <= composing_start) return kComposingSpanEndLEStart;
  const int start_span = c.start_of_selection_span_index();
  const int end_span = c.end_of_selection_span_index();
  if (start_span >= num_spans) return kSelectionSpanStartGENumSpans;
  if (start_span < composing_start) return kSelectionSpanStartLTComposingSpanStart;
  if (start_span >= composing_end) return kSelectionSpanStartGEComposingSpanEnd;
  if (end_span < start_span) return kSelectionSpanEndLTStart;
  if (end_span >= composing_end) return kSelectionSpanEndGEComposingSpanEnd;
  // Both selection spans now lie in [0, num_spans).
  if (c.start_of_selection_character_index() < 0) return kSelectionCharStartLTZero;
  // Nearly always the selection lies in one span: its length is counted once.
  const int start_length = span_utils::LengthInCodepoints(c.spans(start_span));
  if (c.start_of_selection_character_index() > start_length) {
    return kSelectionCharStartGTNumCodepoints;
  }
  if (c.end_of_selection_character_index() < 0) return kSelectionCharEndLTZero;
  const int end_length = end_span == start_span
                             ? start_length
                             : span_utils::LengthInCodepoints(c.spans(end_span));
  if (c.end_of_selection_character_index() > end_length) return kSelectionCharEndGTNumCodepoints;
  // Last, a selection that ends before it starts inside one span, with the
  // code of a selection that ends before it starts: the edits take the start
  // for the earlier position.
  if (end_span == start_span &&
      c.end_of_selection_character_index() < c.start_of_selection_character_index()) {
    return kSelectionSpanEndLTStart;
  }
  return kNone;
}

// Visits every record of the span's history and original-span tree with its
// level (the span itself at level 1), without recursion: chains from a
// client can be as deep as the message parser allows. The stack is the
// caller's so that one allocation serves a whole context.
template <typename Visit>
void VisitRecords(const TextSpan& span, std::vector<std::pair<const TextSpan*, int>>* records,
                  Visit visit) {
  std::vector<std::pair<const TextSpan*, int>>& stack = *records;
  stack.clear();
  stack.emplace_back(&span, 1);
  while (!stack.empty()) {
    const TextSpan* record = stack.back().first;
    const int level = stack.back().second;
    stack.pop_back();
    visit(*record, level);
    if (record->has_history()) stack.emplace_back(&record->history(), level + 1);
    if (record->has_original_span()) stack.emplace_back(&record->original_span(), level + 1);
  }
}

}  // namespace

std::string InputContextErrorCodeName(int32_t code) {
  static const char* const kNames[] = {
      "kNone",
      "kNoSpans",
      "kRevertibleSpanGENumSpans",
      "kComposingSpanStartGTNumSpans",
      "kComposingSpanEndLEStart",
      "kSelectionSpanStartGENumSpans",
      "kSelectionSpanStartLTComposingSpanStart",
      "kSelectionSpanStartGEComposingSpanEnd",
      "kSelectionSpanEndLTStart",
      "kSelectionSpanEndGEComposingSpanEnd",
      "kSelectionCharStartLTZero",
      "kSelectionCharStartGTNumCodepoints",
      "kSelectionCharEndLTZero",
      "kSelectionCharEndGTNumCodepoints",
      "kFailedSerialization",
  };
  if (code >= 0 && code < static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
    return kNames[code];
  }
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "UNKNOWN_ERROR_CODE(%d)", static_cast<int>(code));
  return buffer;
}

InputContextValidation ValidateInputContext(const InputContext& context) {
  const int32_t code = FirstFailedCheck(context);
  if (code == kNone) return InputContextValidation();
  return DescribeInputContextError(context, code);
}

InputContextValidation DescribeInputContextError(const InputContext& context, int32_t code) {
  char buffer[320];
  std::snprintf(buffer, sizeof(buffer),
                "num_spans: %d, revertible_span_index: %d\ncomposing: (%d, %d], "
                "selection_start: [%d, %d] selection_end: [%d, %d]\n",
                context.spans_size(), static_cast<int>(context.revertible_span_index()),
                static_cast<int>(context.start_of_composing_span_index()),
                static_cast<int>(context.end_of_composing_span_index()),
                static_cast<int>(context.start_of_selection_span_index()),
                static_cast<int>(context.start_of_selection_character_index()),
                static_cast<int>(context.end_of_selection_span_index()),
                static_cast<int>(context.end_of_selection_character_index()));
  InputContextValidation result;
  result.code = code;
  result.text = InputContextErrorCodeName(code) + ": " + buffer;
  for (const TextSpan& span : context.spans()) {
    std::snprintf(buffer, sizeof(buffer), "[%d]", static_cast<int>(span.type()));
    result.text += buffer;
  }
  return result;
}

bool InputContextExceedsLimits(int max_length, int max_depth, const InputContext& context) {
  int64_t total = 0;
  if (total >= max_length) return true;
  if (context.spans_size() == 0) return max_depth <= 0;
  // Measured after every update, and nearly always far below the limits:
  // a text has at most as many code points as bytes, so plain spans (depth
  // 1) whose texts hold fewer bytes than max_length are within both limits
  // without decoding them.
  if (max_depth > 1) {
    int64_t bytes = 0;
    bool plain = true;
    for (const TextSpan& span : context.spans()) {
      if (span.has_history() || span.has_original_span()) {
        plain = false;
        break;
      }
      bytes += static_cast<int64_t>(span.text().size());
    }
    if (plain && bytes < max_length) return false;
  }
  // Most spans carry no older records, and those need no stack.
  std::vector<std::pair<const TextSpan*, int>> stack;
  for (const TextSpan& span : context.spans()) {
    int depth = 1;
    if (!span.has_history() && !span.has_original_span()) {
      total += span_utils::LengthInCodepoints(span);
    } else {
      VisitRecords(span, &stack, [&](const TextSpan& record, int level) {
        total += span_utils::LengthInCodepoints(record);
        depth = std::max(depth, level);
      });
    }
    if (total >= max_length || depth >= max_depth) return true;
  }
  return false;
}

void PruneInputContextToLimits(int target_length, int target_depth, InputContext* context) {
  const int num_spans = context->spans_size();
  int keep_from = 0;
  int64_t sum = 0;
  for (int i = std::min(context->start_of_selection_span_index(), num_spans - 1); i >= 0; --i) {
    sum += span_utils::LengthInCodepoints(context->spans(i));
    if (sum >= target_length) {
      keep_from = i;
      break;
    }
  }
  if (keep_from > 0) {
    span_utils::RemoveSpans(context, 0, keep_from, /*keep_history=*/false);
    if (context->spans_size() > 0) context->mutable_spans(0)->set_follows_pruned_text(true);
  }
  for (TextSpan& span : *context->mutable_spans()) {
    span_utils::LimitSpanHistoryDepth(&span, target_depth);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

// Fuzz target: an InputContext from a client, as bytes. Whatever the bytes
// hold, validation answers without crashing, and a context that passes can
// be read, edited, pruned and diffed the way the runtime does it. Seeds:
// fuzz/input-context-validation/*.textproto, encoded by the build.

#include <cstddef>
#include <cstdint>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

void FuzzInputContext(const uint8_t* data, size_t size) {
  InputContext context;
  // Requests are handled with what was read, whether or not parsing ended
  // well.
  context.ParsePartialFromArray(data, static_cast<int>(size));
  InputContextExceedsLimits(40, 4, context);
  if (ValidateInputContext(context).code != kNone) return;

  std::string before, after;
  GetComposingTextAroundCursor(context, &before, &after);
  span_utils::GetComposingText(context);
  span_utils::GetComposingTextWithSeparators(context);
  span_utils::GetSelectedText(context);
  span_utils::BuildSentenceContext(context, context.spans_size());
  span_utils::NumCodepointsToDeleteBeforeCursor(context);
  span_utils::GetCursorPositionInCodepoints(context);
  span_utils::FindDecoderIdBefore(context, context.spans_size());

  InputContext edited = context;
  // As the delete transformer does: an end at character 0 of a non-empty
  // span moves to the end of the span before it.
  const int end_span = edited.end_of_selection_span_index();
  if (edited.end_of_selection_character_index() == 0 && end_span > 0 &&
      !edited.spans(end_span).text().empty() &&
      (edited.start_of_selection_span_index() < end_span ||
       edited.start_of_selection_character_index() > 0)) {
    edited.set_end_of_selection_span_index(end_span - 1);
    edited.set_end_of_selection_character_index(
        span_utils::LengthInCodepoints(edited.spans(end_span - 1)));
    if (edited.start_of_selection_span_index() > end_span - 1) {
      edited.set_start_of_selection_span_index(end_span - 1);
      edited.set_start_of_selection_character_index(edited.end_of_selection_character_index());
    }
  }
  span_utils::DeleteSelection(&edited, /*keep_history=*/true);
  TouchData tap;
  tap.add_touch_points()->set_key_code('a');
  span_utils::AddTouchDataAtCursor(&edited, tap);
  span_utils::UpdateComposingTransliterationCandidates(&edited);
  ComputeClientDiff(context, edited);
  PruneInputContextToLimits(8, 2, &edited);
  ComputeClientDiff(context, edited);
  ComputeClientDiff(edited, context);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzInputContext(data, size);
  return 0;
}

// The client diff: what the keyboard application must change so that the
// text it shows, its suggestion strip and its keys match a new input context,
// computed from the previous and the new context (ComputeClientDiff).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_APPLICATOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_APPLICATOR_H_

#include <string>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// The composing text before and after the cursor; both empty when the
// composing text is not shown (see ComposingTextShown).
void GetComposingTextAroundCursor(const InputContext& context, std::string* before,
                                  std::string* after);

// True when the selection is empty, `hide_composing_text` is off and no
// composing span skips decoding without having candidates.
bool ComposingTextShown(const InputContext& context);

// The diff from old_context to new_context; `input_context_version` is left
// to the caller.
//
// Text before the cursor means the spans before the composing range plus,
// when the composing text is not shown as composing, the composing text
// before the cursor; text after the cursor likewise from the composing end
// on. The application replaces `replaced_text_before_cursor` (the tail of its
// text before the composing text) by `replacement_text_before_cursor`,
// `replaced_text_after_cursor` (the head of its text after the composing
// text) by `replacement_text_after_cursor`, and then shows the composing
// text. The common prefix and suffix are cut at UTF-8 character boundaries.
//
// Alternates (`text_view_suggestion_diff`) give `start` and `length` in
// bytes of UTF-8, counted from the start of `replacement_text_before_cursor`.
// An alternate whose range does not lie inside its span's text, or that
// would start inside the common prefix, is dropped.
//
// Without `suggestions` the diff has no `suggestion_diff`: for a caller that
// drops it (a key press), copying the strip's candidates into it costs more
// than the rest of the diff.
ClientDiff ComputeClientDiff(const InputContext& old_context, const InputContext& new_context,
                             bool suggestions = true);

// What ComputeClientDiff works out of each context on its own. A caller
// that diffs a chain of changes (each change's new context is the next
// one's old) hands the new side on rather than working it out again.
struct ClientDiffSide {
  bool shown = false;     // ComposingTextShown
  std::string before;     // the composing text before the selection start
  std::string after;      // and after its end, whether shown or not
  std::string selected;   // the selected text
};
void ComputeClientDiffSide(const InputContext& context, ClientDiffSide* side);

// As above, with `old_side` the side of old_context; *new_side becomes the
// side of new_context. The diff is written into *diff, which must hold no
// field (a cleared message, whose allocations the diff reuses).
void ComputeClientDiff(const ClientDiffSide& old_side, const InputContext& old_context,
                       const InputContext& new_context, bool suggestions,
                       ClientDiffSide* new_side, ClientDiff* diff);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_APPLICATOR_H_

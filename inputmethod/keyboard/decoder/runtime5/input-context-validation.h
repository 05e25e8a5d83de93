// Checking a client's input context before any edit, and keeping a stored
// context within size limits.
//
// Validation is the gate in front of the span utilities, whose index checks
// are fatal: a context that passes has at least one span, a composing range
// [start, end) inside the spans with start < end, a selection inside the
// composing range with start span <= end span, and both character indices
// between 0 and their span's length in code points.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_VALIDATION_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_VALIDATION_H_

#include <cstdint>
#include <string>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// The codes sent to the client as `input_context_error`, in the order the
// checks run. Two codes cover more than their names say, so that no context
// that passes can make an edit fail: a negative composing start and a
// composing end past the last span give 3 (the composing range lies outside
// the spans), and a selection that ends before it starts inside one span
// gives 8.
enum InputContextErrorCode : int32_t {
  kNone = 0,
  kNoSpans = 1,
  kRevertibleSpanGENumSpans = 2,
  kComposingSpanStartGTNumSpans = 3,
  kComposingSpanEndLEStart = 4,
  kSelectionSpanStartGENumSpans = 5,
  kSelectionSpanStartLTComposingSpanStart = 6,
  kSelectionSpanStartGEComposingSpanEnd = 7,
  kSelectionSpanEndLTStart = 8,
  kSelectionSpanEndGEComposingSpanEnd = 9,
  kSelectionCharStartLTZero = 10,
  kSelectionCharStartGTNumCodepoints = 11,
  kSelectionCharEndLTZero = 12,
  kSelectionCharEndGTNumCodepoints = 13,
  kFailedSerialization = 14,  // not produced by the validation
};

struct InputContextValidation {
  int32_t code = kNone;
  // "" when valid; else the code's name, ": " and a dump of the indices and
  // span types (never any text of the context).
  std::string text;
};

// "kNone" ... "kFailedSerialization", "UNKNOWN_ERROR_CODE(<code>)" otherwise.
std::string InputContextErrorCodeName(int32_t code);

InputContextValidation ValidateInputContext(const InputContext& context);
InputContextValidation DescribeInputContextError(const InputContext& context, int32_t code);

// Size of a span: its code points plus, recursively, those of its history
// and original span. Depth: 1 + the larger depth of the two (0 when absent).
// True when the sizes of all spans sum to at least max_length, or some span
// is at least max_depth deep.
bool InputContextExceedsLimits(int max_length, int max_depth, const InputContext& context);

// Keeps the spans from the selection start span back to where their texts
// reach target_length code points (all of them when they never do), marks
// the new first span as following pruned text, and cuts every span's
// history and original-span chains target_depth levels down.
void PruneInputContextToLimits(int target_length, int target_depth, InputContext* context);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_VALIDATION_H_

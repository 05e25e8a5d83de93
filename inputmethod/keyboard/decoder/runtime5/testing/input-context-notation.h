// A compact text form of an InputContext for tests: a table of (before,
// operation, after) rows then reads like the edit it checks, and a failing
// comparison prints both contexts in the same form.
//
//   [Hello]{S c1} [ ]{s} ([wor|ld]{t1 T5}) ; rev=0 commit=1
//
// Spans, in order, each as [text] with optional attributes in braces:
//   s      is_separator            S      is_sentence_start
//   p      follows_pruned_text     k      skip_decoding
//   e      is_emoji                q      suppress_key_predictions
//   o      has an original_span
//   t<N>   type N                  c<N>   commit_id N
//   d<N>   decoder_id N            C<N>   N candidates
//   h<N>   a history chain of N records
//   T<N>   touch data of N taps    G<N>   a gesture of N points
// Attributes are separated by spaces; a flag that is not set is not written.
// When parsed, o and h<N> make empty records, C<N> candidates with the texts
// "c1" ... "cN", T<N> taps whose key codes are the span's code points (0
// past its end), G<N> points of which the last ends the gesture (action 1).
// Their content beyond that is set and checked in code.
//
// Inside a span's text, at code-point positions:
//   |      the cursor (selection start and end)
//   <  >   the selection start and end
// "(" before a span starts the composing range, ")" after a span ends it
// ("()" between spans: an empty range there). Whitespace between spans is
// ignored.
//
// Escapes in a text: \[ \] \| \< \> \{ \} \\ for those characters,
// \u{HEX} for a code point, \x{HEX} for one raw byte (text that is not
// UTF-8). When printing, control characters and invisible format characters
// (U+200B-U+200F, U+FE00-U+FE0F, ...) are written as \u{HEX} and bytes that
// are not UTF-8 as \x{HEX}.
//
// After ";", context fields as space-separated options:
//   rev=N   revertible_span_index (without it: -1)
//   commit=N last_commit_id        cand=N  last_candidate_id
//   shift=N shift_state            sugg=N  suggestion_type
//   hide    hide_composing_text
//   sel=S:C-E:C (or sel=S:C for a cursor) and comp=A-B: the selection and
//           composing range as numbers; printed only when the markers cannot
//           show them (indices outside the spans or their texts).
// Without any selection marker the selection is (0, 0); without composing
// markers the range is [0, 0).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_INPUT_CONTEXT_NOTATION_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_INPUT_CONTEXT_NOTATION_H_

#include <string>

#include "gtest/gtest.h"
#include "proto/keyboard-decoder.pb.h"
#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Parses the notation; false with *error set (position and reason) when it
// is malformed.
bool ParseInputContextNotation(StringPiece notation, InputContext* context, std::string* error);

// The context in the notation (a parsed notation prints in a normal form).
std::string FormatInputContextNotation(const InputContext& context);

// Parses the notation; a malformed one is a fatal error of the test.
InputContext ContextFromNotation(StringPiece notation);

// For EXPECT_PRED_FORMAT2: the actual context, printed, equals the expected
// notation, parsed and printed again.
::testing::AssertionResult InputContextMatches(const char* actual_expression,
                                               const char* expected_expression,
                                               const InputContext& actual, StringPiece expected);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#define EXPECT_INPUT_CONTEXT(actual, notation) \
  EXPECT_PRED_FORMAT2(::keyboard::decoder::runtime5::InputContextMatches, actual, notation)

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_INPUT_CONTEXT_NOTATION_H_

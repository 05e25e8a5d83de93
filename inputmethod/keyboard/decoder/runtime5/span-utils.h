// Span utilities: the only way the runtime reads and edits an InputContext,
// the text around the cursor as an ordered list of TextSpan records, a
// half-open composing range of spans [start, end), a selection given as
// (span, code point) positions and a few counters. The editing operations
// keep every index consistent, so that the library and the keyboard
// application keep seeing the same text. Nothing here keeps state or takes
// a lock; the caller owns the context for the duration of a call.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SPAN_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SPAN_UTILS_H_

#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/base/left-context.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/touch-points.pb.h"
#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;

namespace span_utils {

// Deepest level kept in a history chain after a removal with history: the
// removed record sits at level 0, its history down to level 15.
constexpr int kMaxHistoryDepth = 15;

// ---- Counting and reading ----
//
// Positions inside a span count code points the way CountUtf8Codepoints
// counts them (decoder/base/text-utils.h): one per well-formed sequence and
// one per byte that belongs to none. Every reader and editor steps over
// bytes that are not UTF-8 that same way, so a position never cuts a step
// in two.

int LengthInCodepoints(const TextSpan& span);
// Sum over spans [begin, end), clamped to the spans that exist.
int TotalLengthInCodepoints(const InputContext& input_context, int begin, int end);
// Code points before the selection start.
int GetCursorPositionInCodepoints(const InputContext& input_context);
bool ContainsNonEmptySelection(const InputContext& input_context);
int LastComposingSpanIndex(const InputContext& input_context);
int NumComposingSpans(const InputContext& input_context);
std::vector<char32> GetSpanCodepoints(const TextSpan& span);
// The composing spans' texts, concatenated.
std::string GetComposingText(const InputContext& input_context);
// "" when the last composing span is a gesture word without text; the text of
// a single composing span; else the composing texts joined by U+200B.
std::string GetComposingTextWithSeparators(const InputContext& input_context);
// "" for a cursor; else the selected code points, span by span.
std::string GetSelectedText(const InputContext& input_context);
// The text of spans [0, count) for the language model (decoder/base/left-context.h).
using ::keyboard::decoder::BuildSentenceContext;
// How many code points one backspace removes before the cursor: 1 at the end
// of a transliteration; otherwise the last character with its combining
// marks, tags, joined parts and regional-indicator pair, at most 8.
int NumCodepointsToDeleteBeforeCursor(const InputContext& input_context);
// The n-th code point from the end (0 is the last), 0 when out of range.
char32 GetCodepointFromEnd(StringPiece text, int n);
// Walking back from span index-1 over at most 15 spans: the first decoder id
// above 0; 0 after a sentence start (whose own id still counts) or at span 0.
int FindDecoderIdBefore(const InputContext& input_context, int index);

// ---- Span tests ----

bool IsEmptySpanWithoutTouches(const TextSpan& span);
// Touch data marked as gesture, at least one point, the last one not ending
// the gesture (action 1), and no text yet.
bool IsGestureInProgress(const TextSpan& span);
// One tap on the key with code 32.
bool IsSpaceKeyTap(const TextSpan& span);
// Not a separator, at least 2 bytes, holds ".".
bool SpanContainsPeriod(const TextSpan& span);
// Non-empty text made only of white space.
bool IsWhitespaceSpan(const TextSpan& span);
// Fatal check 0 <= index <= number of spans for the three below.
bool HasNonSeparatorNeighbour(const InputContext& input_context, int index);
bool IsCursorAtSpanEnd(const InputContext& input_context, int index);
bool IsCursorInsideSpan(const InputContext& input_context, int index);
bool IsCursorAtTransliterationEnd(const InputContext& input_context);
bool ComposingHasType7(const InputContext& input_context);
bool AllButLastComposingSpansAreType15(const InputContext& input_context);
using ::keyboard::decoder::EndsWithZeroWidthSpace;
bool ContainsZeroWidthSpace(StringPiece text);
bool ContainsSpace(StringPiece text);

// ---- Unicode tests used by the backspace length ----

bool IsCombiningMark(char32 c);
bool IsZeroWidthJoiner(char32 c);
bool IsTagCharacter(char32 c);

// ---- Editing ----
//
// Index arguments are checked fatally (the texts name the failed
// expression): they state invariants that callers guarantee, above all by
// validating a client context (input-context-validation.h) before any edit.
// The one recoverable error is an out-of-range split position (SplitTextSpan).

// Inserts num_to_insert default spans at [index, index + num_to_insert);
// composing, selection and revertible indices at or after index move up.
void InsertSpans(InputContext* input_context, int index, int num_to_insert);
TextSpan* InsertSpan(InputContext* input_context, int index);
// An empty type-6 span at index holding the cursor, the only composing span.
void InsertCursorSpan(InputContext* input_context, int index);
// Selection end := end of span index (a cursor moves whole); a composing
// range that ended at or started on the old end span follows it.
void MoveSelectionEndToSpanEnd(InputContext* input_context, int index);
// Removes spans [start_index, end_index). With keep_history the removed spans
// become a history chain on the span before the range, nearest first, each
// with a new commit id and at most kMaxHistoryDepth levels deep. Afterwards
// the composing range is not empty, a selection end at character 0 of a
// non-empty span (other than span 0) sits at the end of the previous span,
// and a context left without spans holds one empty cursor span.
void RemoveSpans(InputContext* input_context, int start_index, int end_index, bool keep_history);
void RemoveSpan(InputContext* input_context, int index, bool keep_history);
// Splits span span_index before code point codepoint_index into two spans.
// A position outside the span is logged; the inserted span then stays empty.
void SplitTextSpan(InputContext* input_context, int span_index, int codepoint_index);
// Merges the count spans after index into span index, one at a time.
void MergeSpans(InputContext* input_context, int index, int count, bool merge_candidates);
// Deletes the selected text; the cursor ends at the selection start in a
// composing range of one span.
void DeleteSelection(InputContext* input_context, bool keep_history);
void AddTouchDataAtCursor(InputContext* input_context, const TouchData& touch_data);
// Stores the text without U+200B; when it is an emoji the span is marked as
// emoji and separator (never unmarked here). Returns whether it is an emoji.
bool SetSpanText(TextSpan* span, StringPiece text);
// As SetSpanText, taking the text itself when it holds no U+200B.
bool TakeSpanText(TextSpan* span, std::string&& text);
// Replaces the text of the selection end span (the selection must start at
// character 0 of that same span) and moves the end to its new length, which
// is returned.
int ReplaceTextAtSelectionEnd(InputContext* input_context, StringPiece text);
int NextCandidateId(InputContext* input_context);
// Puts the span's transliteration in place as its literal candidate (type 1)
// and then swaps the first two candidates; removes the literal candidate
// when the transliteration is empty.
void UpdateTransliterationCandidate(InputContext* input_context, int span_index);
void UpdateComposingTransliterationCandidates(InputContext* input_context);
// Runs UpdateComposingTransliterationCandidates when the runtime parameters
// put the keyboard in transliteration mode; answers whether they do, which
// tells the caller to keep its suggestions.
bool MaybeUpdateTransliterationCandidates(const DecodingContext& decoding_context,
                                          InputContext* input_context);
void SetLiteralCandidateFromText(TextSpan* span);
void TakeOutLiteralCandidate(TextSpan* span);
// Records `depth` links below the span (breadth first over history and
// original_span) lose both links.
void LimitSpanHistoryDepth(TextSpan* span, int depth);
std::string RemoveZeroWidthSpaces(StringPiece text);
int CountZeroWidthSpaceSeparatedWords(StringPiece text);
// Removes every run of three U+200C that ends at or before the cursor in the
// selection start span, keeping the selection on the same characters.
bool RemoveTripleZwnjBeforeCursor(InputContext* input_context);
// The pieces between spaces, empty ones skipped, each without U+200B.
std::vector<std::string> SplitIntoWords(StringPiece text);
// Whether `text` is one word, perhaps followed by U+200B marks (a
// completion's), as nearly every result is: then *word is the text without
// the marks, which needs no splitting. False for a text with a space or an
// inner U+200B, and for one without a word.
bool SingleMarkedWord(StringPiece text, StringPiece* word);

}  // namespace span_utils
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SPAN_UTILS_H_

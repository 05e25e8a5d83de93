// InputContextParser: builds a fresh InputContext from the plain text around
// the cursor, for when the application cannot rely on the tracked context (a
// new text field, a cursor the user moved, an aborted composition). Spans
// that line up with the client's earlier context keep what they carried, so
// that it survives a reparse. Const operations: the language utilities and
// the decoding context must be safe to read concurrently.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_PARSER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_PARSER_H_

#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Where a pattern of spans lines up with a text of spans: `length` spans
// from `text_offset` in the text and `pattern_offset` in the pattern;
// length 0 when nothing lines up.
struct SpanAlignment {
  int length = 0;
  int text_offset = 0;
  int pattern_offset = 0;
};

// A Knuth-Morris-Pratt search over spans (texts compared byte for byte).
// A span that follows pruned text holds only part of its word, so it matches
// by prefix or suffix. With `pattern_may_start_before` the pattern may hang
// over the text's start, with `pattern_may_end_after` over its end; of the
// overhanging alignments the one covering more code points of the text wins,
// and a full alignment inside the text ends the search.
SpanAlignment FindSpanAlignment(const InputContext& text, const InputContext& pattern,
                                bool pattern_may_start_before, bool pattern_may_end_after);

class InputContextParser {
 public:
  // Neither is owned; both must outlive the parser.
  InputContextParser(const LanguageUtilsInterface* language_utils,
                     const DecodingContext* decoding_context);

  InputContextParser(const InputContextParser&) = delete;
  InputContextParser& operator=(const InputContextParser&) = delete;

  // The text is split into word, separator and emoji spans: a separator
  // span holds one stand-alone character or one emoji sequence (keycap,
  // flag, joined sequence); a word span a run of other characters. Chinese
  // and Japanese letters are never joined: each is a word span of its own.
  // Then the composing range, the selection and a cursor span are placed,
  // sentence starts marked, the spans that may be decoded chosen and the
  // shift state set. When the request carries the client's earlier context,
  // spans whose texts line up with it take over its history, candidates and
  // commit ids (CarryOverSpanInfo); an earlier context that does not
  // validate is ignored. Text that is not structurally valid UTF-8 is logged
  // (never the text) and parsed as if all three texts were empty.
  InputContext Parse(const ParseInputContextRequest& request) const;

  // *out := the context with the cursor moved to the end, adjacent words
  // merged and the period rules applied; true when the period rules changed
  // it, otherwise (also for a context that does not validate) *out is a
  // plain copy and the answer false.
  bool NormalizeForLearning(const InputContext& context, InputContext* out) const;

  // Joins adjacent word spans (not Chinese or Japanese) and drops empty spans
  // other than the one holding the selection end.
  static void MergeAdjacentWordSpans(InputContext* context);

  // Copies the spans of `previous` whose texts match `parsed` at the aligned
  // places over them, keeping the parsed sentence-start and pruned flags;
  // returns the number of aligned spans.
  static int CarryOverSpanInfo(const InputContext& previous, InputContext* parsed);

 private:
  // Appends the spans of `text`; returns the context's last span, null when
  // it has none.
  TextSpan* AppendTextSpans(const std::string& text, InputContext* context) const;
  void AppendSpan(const std::vector<char32>& codepoints, bool separator,
                  InputContext* context) const;
  void InitShiftState(const ParseInputContextRequest& request, InputContext* context) const;
  InputContext ParseValid(const ParseInputContextRequest& request) const;

  const LanguageUtilsInterface* const language_utils_;
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_PARSER_H_

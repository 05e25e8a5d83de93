/*
 * Each builder caps `count`, appends the spans before it to one string in order, and then looks at
 * the span at `count` itself for a closing marker. The two share no helper: the joining rule is
 * written out in each with its own conditions, so a change to one does not reach the other.
 */
#include "inputmethod/keyboard/decoder/base/left-context.h"

#include <algorithm>

#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {

std::string BuildSentenceContext(const InputContext& input_context, int count) {
  count = std::min(count, input_context.spans_size());
  std::string out;
  auto space_if_needed = [&out]() {
    if (!out.empty() && out.back() != ' ') out += ' ';
  };
  for (int i = 0; i < count; ++i) {
    const TextSpan& span = input_context.spans(i);
    // An empty separator passes this test only to add its space: "a", "", "b" gives "a", then "a
    // ", and "b" finds the space already there.
    if (!span.is_sentence_start() && span.text().empty() && !span.is_separator()) continue;
    space_if_needed();
    if (span.is_sentence_start()) {
      out += kSentenceStart;
      if (span.has_text()) {
        out += ' ';
        out += span.text();
      }
    } else {
      out += span.text();
    }
  }
  // A capped `count` equals the number of spans and a negative one passes through the cap, so both
  // bounds are needed before indexing.
  if (count >= 0 && count < input_context.spans_size() &&
      input_context.spans(count).is_sentence_start()) {
    space_if_needed();
    out += kSentenceStart;
  }
  return out;
}

std::string BuildDecoderLeftContext(const InputContext& context, int count, bool sentence_ended,
                                    const std::function<std::string(const std::string&)>& to_lower) {
  std::string left;
  count = std::min(count, context.spans_size());
  // Tested after the cap, so with no span before the word the answer is empty, not the marker.
  if (count >= 1 && sentence_ended) return kSentenceStart;
  auto ends_with_space = [&left] { return !left.empty() && left.back() == ' '; };
  for (int i = 0; i < count; ++i) {
    const TextSpan& span = context.spans(i);
    const bool has_text = !span.text().empty();
    if (!span.is_sentence_start() && !has_text) continue;
    if (!left.empty() && !ends_with_space() && span.text() != " ") left += ' ';
    if (span.is_sentence_start()) {
      left += kSentenceStart;
      if (has_text) left += ' ';
    }
    if (has_text) left += to_lower ? to_lower(span.text()) : span.text();
  }
  if (count >= 0 && count < context.spans_size() && context.spans(count).is_sentence_start()) {
    if (!left.empty() && !ends_with_space()) left += ' ';
    left += kSentenceStart;
  }
  return left;
}

}  // namespace decoder
}  // namespace keyboard

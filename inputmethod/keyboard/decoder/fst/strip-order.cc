#include "inputmethod/keyboard/decoder/fst/strip-order.h"

#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr std::string_view kCompletionMark = kZeroWidthSpace;
// A literal cost from this on turns completions off: none is offered.
constexpr double kCompletionsOff = 1e20;

}  // namespace

bool BeginsWithTypedText(const std::vector<char32>& candidate,
                         const std::vector<char32>& typed) {
  if (typed.empty()) return false;
  size_t next = 0;
  for (char32 c : candidate) {
    if (next == typed.size()) return true;
    if (c == typed[next]) {
      ++next;
    } else if (c != '\'' && c != '-') {
      return false;
    }
  }
  return next == typed.size();
}

namespace {

bool EndsWithMark(std::string_view text) {
  return text.size() >= kCompletionMark.size() &&
         text.substr(text.size() - kCompletionMark.size()) == kCompletionMark;
}

// The folded spelling of the word being typed in `text` (without its mark):
// the last word of a candidate that spans several, after the last space or
// the mark that joins the spans' texts.
std::vector<char32> LastWordFolded(std::string_view text) {
  const size_t space = text.rfind(' ');
  const size_t mark = text.rfind(kCompletionMark);
  size_t start = 0;
  if (space != std::string_view::npos) start = space + 1;
  if (mark != std::string_view::npos) start = std::max(start, mark + kCompletionMark.size());
  return ToFoldedLowercaseCodepoints(text.substr(start));
}

}  // namespace

bool CompletesTypedText(std::string_view text, const std::vector<char32>& typed_folded) {
  if (!EndsWithMark(text)) return false;
  text.remove_suffix(kCompletionMark.size());
  return BeginsWithTypedText(LastWordFolded(text), typed_folded);
}

bool IsTypedText(std::string_view text, const std::vector<char32>& typed_folded) {
  if (EndsWithMark(text)) return false;
  const std::vector<char32> word = LastWordFolded(text);
  if (!BeginsWithTypedText(word, typed_folded)) return false;
  // Nothing but an apostrophe or hyphen may follow the typed letters.
  size_t letters = 0;
  for (char32 c : word) letters += c != '\'' && c != '-';
  return letters == typed_folded.size();
}

bool IsRankedAsCompletion(const DecoderResult& result, const std::vector<char32>& typed_folded,
                          double completion_cost) {
  return completion_cost > 0 && completion_cost < kCompletionsOff &&
         CompletesTypedText(result.text, typed_folded);
}

float StripRankingScore(const DecoderResult& result, bool ranked_as_completion,
                        double completion_cost) {
  const float total = result.total_score();
  if (!ranked_as_completion) return total;
  return total + static_cast<float>(completion_cost);
}

}  // namespace decoder
}  // namespace keyboard

#include "inputmethod/keyboard/decoder/fst/strip-order.h"

#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr std::string_view kCompletionMark = kZeroWidthSpace;

// BeginsWithTypedText's comparison fed one folded code point at a time, so
// that a strip alternative's spelling is compared as it is folded instead
// of being kept in a vector first (every alternative of every decode).
class TypedTextMatch {
 public:
  // Held by pointer and count, not through the vector: the walk calls out to
  // decode, after which a reference would be read again on every code point.
  explicit TypedTextMatch(const std::vector<char32>& typed)
      : typed_(typed.data()), typed_size_(typed.size()) {}

  void Add(char32 c) {
    if (decided_) return;
    if (next_ == typed_size_) {
      decided_ = true;
      begins_ = true;
    } else if (c == typed_[next_]) {
      ++next_;
    } else if (c != '\'' && c != '-') {
      decided_ = true;
      begins_ = false;
    }
  }
  // Further code points change nothing.
  bool Decided() const { return decided_; }
  bool Begins() const {
    if (typed_size_ == 0) return false;
    return decided_ ? begins_ : next_ == typed_size_;
  }

 private:
  const char32* typed_;
  size_t typed_size_;
  size_t next_ = 0;
  bool decided_ = false;
  bool begins_ = false;
};

}  // namespace

bool BeginsWithTypedText(const std::vector<char32>& candidate,
                         const std::vector<char32>& typed) {
  TypedTextMatch match(typed);
  for (char32 c : candidate) match.Add(c);
  return match.Begins();
}

namespace {

bool EndsWithMark(std::string_view text) {
  return text.size() >= kCompletionMark.size() &&
         text.substr(text.size() - kCompletionMark.size()) == kCompletionMark;
}

// The word being typed in `text` (without its mark): the last word of a
// candidate that spans several, after the last space or the mark that joins
// the spans' texts. One walk back from the end: of the two, the one ending
// later starts the word, and the walk meets it first; only the last word is
// read, not the whole text twice (every strip alternative, every decode).
std::string_view LastWord(std::string_view text) {
  static_assert(kCompletionMark.size() == 3, "the walk matches the mark by its last byte");
  const char* const begin = text.data();
  const char* p = begin + text.size();
  while (p != begin) {
    const char c = p[-1];
    if (c == ' ') break;
    if (c == kCompletionMark[2] && p - begin >= 3 && p[-2] == kCompletionMark[1] &&
        p[-3] == kCompletionMark[0]) {
      break;
    }
    --p;
  }
  return text.substr(static_cast<size_t>(p - begin));
}

}  // namespace

bool CompletesTypedText(std::string_view text, const std::vector<char32>& typed_folded) {
  if (!EndsWithMark(text)) return false;
  text.remove_suffix(kCompletionMark.size());
  TypedTextMatch match(typed_folded);
  ForEachFoldedLowercaseCodepointWhile(LastWord(text), [&match](char32 c) {
    match.Add(c);
    return !match.Decided();
  });
  return match.Begins();
}

bool IsTypedText(std::string_view text, const std::vector<char32>& typed_folded) {
  if (EndsWithMark(text)) return false;
  TypedTextMatch match(typed_folded);
  size_t letters = 0;
  // Once the word is known not to begin with the typed letters the answer is
  // no, whatever follows: the rest is not folded.
  ForEachFoldedLowercaseCodepointWhile(LastWord(text), [&match, &letters](char32 c) {
    match.Add(c);
    letters += c != '\'' && c != '-';
    return !match.Decided() || match.Begins();
  });
  // Nothing but an apostrophe or hyphen may follow the typed letters.
  return match.Begins() && letters == typed_folded.size();
}

}  // namespace decoder
}  // namespace keyboard

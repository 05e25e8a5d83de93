// A walk over the folded spelling of a text that the caller may stop: the
// comparisons of candidates with the typed text are mostly settled a code
// point or two past the typed letters, long before a candidate's end.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FOLDED_WALK_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FOLDED_WALK_H_

#include <string_view>

#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {

// Calls fn(c) for each code point of the folded spelling of `text` as
// ForEachFoldedLowercaseCodepoint does, bad and cut sequences alike, until
// fn returns false.
template <typename Fn>
void ForEachFoldedLowercaseCodepointWhile(std::string_view text, Fn fn) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    char32 c = static_cast<unsigned char>(*p);
    int n = 1;
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else {
      n = DecodeUTF8CodepointN(&c, p, static_cast<int>(end - p));
      if (c == kUnicodeReplacementChar && n != 3) n = 1;
      c = ToLowerCodePoint(CharToBaseLetter(c));
    }
    if (!fn(c)) return;
    p += n;
  }
}

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FOLDED_WALK_H_

// The casers: full Unicode case mappings with the Greek final sigma
// (BaseCaser), and the Lithuanian and the Turkish and Azeri rules on top.
//
// "Cased" here means lower, upper or title case by category, the modifier
// letters and other characters Unicode counts as cased (U+02B0-02B8,
// 02C0-02C1, 02E0-02E4, 0345, 037A, 1D2C-1D61, 2160-217F, 24B6-24E9), and
// also the ASCII digits, so that "1abc" has nothing to title-case.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_H_

#include <string>

#include "inputmethod/keyboard/decoder/base/caser_interface.h"
#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {

// Language-independent casing: each code point takes its full mapping
// (U+00DF upper-cases to "SS") or else its simple one. A capital sigma
// lower-cases to the final form U+03C2 when a cased character precedes it
// within its word and none follows (white space ends a word; other
// characters that are not cased are skipped over).
class BaseCaser : public CaserInterface {
 public:
  std::string ToLower(StringPiece text) const override;
  std::string ToUpper(StringPiece text) const override;
  std::string ToTitle(StringPiece text) const override;

  // Whether the casing rules count the code point as cased.
  static bool IsCased(char32 codepoint);

 protected:
  // The text with the first cased code point replaced by title_first's
  // result, everything else copied.
  static std::string TitleFirstCased(StringPiece text,
                                     void (*title_first)(char32, std::string*));
};

// Lithuanian keeps the dot of i and j under accents: I, J and Į lower-case
// with U+0307 added when an accent above follows, and Ì, Í and Ĩ expand to
// i, U+0307 and the accent.
class LithuanianCaser : public BaseCaser {
 public:
  std::string ToLower(StringPiece text) const override;
};

// Turkish and Azeri pair dotted İ with i and dotless I with ı.
class TurkishAzeriCaser : public BaseCaser {
 public:
  std::string ToLower(StringPiece text) const override;
  std::string ToUpper(StringPiece text) const override;
  std::string ToTitle(StringPiece text) const override;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_H_

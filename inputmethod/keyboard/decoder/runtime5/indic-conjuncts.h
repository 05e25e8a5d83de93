// The private-use conjunct table: the keyboard application labels keys of
// some Indic layouts with a conjunct (a consonant cluster written as one
// glyph) and the library stands for each by one private-use code point,
// U+F000 + its index.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INDIC_CONJUNCTS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INDIC_CONJUNCTS_H_

#include <string>

#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

constexpr int kNumIndicConjuncts = 14;
constexpr char32 kFirstConjunctCodePoint = 0xF000;

// The conjunct's UTF-8 text for a code point of U+F000..U+F00D; empty for
// any other code point.
std::string ConjunctText(char32 code_point);

// The code point standing for a conjunct text (compared byte for byte);
// -1 when the text is no conjunct of the table.
char32 ConjunctCodePoint(const std::string& text);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INDIC_CONJUNCTS_H_

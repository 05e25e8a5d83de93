// Small text helpers of the decoder runtime that the FST keyboard decoder
// uses too: code-point counting by lead bytes, sentence-start markers and a
// few character-class questions about a whole text.
//
// Code-point positions in the input context are counted the way
// CountUtf8Codepoints counts: one step per lead byte, its length taken from
// the lead byte's high four bits. Text from the application may hold bytes
// that are not UTF-8; every helper here steps the same way over them, so a
// position computed by one of them means the same bytes to all the others.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_TEXT_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_TEXT_UTILS_H_

#include <string>
#include <vector>

#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Number of code points of the bytes: each step starts at a lead byte and
// moves by the length its high nibble gives (0x0-0xB one byte, 0xC-0xD two,
// 0xE three, 0xF four). A sequence cut short by the end counts as one.
int CountUtf8Codepoints(const char* bytes, int length);
inline int CountUtf8Codepoints(StringPiece text) {
  return CountUtf8Codepoints(text.data(), text.size());
}

// Byte offset at which code point `index` starts, stepping as
// CountUtf8Codepoints does; clamped to [0, text.size()].
int Utf8CodepointOffset(StringPiece text, int index);

// The byte offset of every code point of the text, stepping as
// CountUtf8Codepoints does, then the text's size.
std::vector<int> Utf8CodepointOffsets(StringPiece text);

// The code points of the text, one per CountUtf8Codepoints step: the decoded
// value of a well-formed sequence, U+FFFD for any other step.
std::vector<char32> DecodeUtf8Codepoints(StringPiece text);

// True when some code point of the text is a Chinese letter or a Japanese
// kana letter.
bool ContainsChineseOrJapaneseLetter(StringPiece text);

// The text after the last "<S>", with *found set to true; the whole text and
// false when it holds none. `found` may be null.
std::string SplitAtSentenceStart(StringPiece text, bool* found);

// False for the empty text. Otherwise, after dropping trailing ASCII white
// space bytes: true when nothing is left or the last character left is a
// word character (letter, mark, digit and the few joiners IsWordCharacter
// lists); false when the text ends with punctuation or another symbol.
bool EndsWithWordOrNothing(StringPiece text);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_TEXT_UTILS_H_

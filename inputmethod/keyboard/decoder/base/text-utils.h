// The decoder's text rules, once for every layer: the zero-width space that
// joins pieces of a word, the sentence marker of LM contexts, how code points
// are counted, and a few character-class questions about a whole text.
//
// Code points are counted as the decoding of util/utf8.h yields them
// (UTF8ToCodepoints): each well-formed UTF-8 sequence is one, and so is every
// other byte (a stray continuation byte, a lead whose sequence breaks off or
// is cut short by the end). Text from the application may hold bytes that
// are not UTF-8: a bad byte then never swallows a character after it, no
// byte goes uncounted, and a position computed by one helper here means the
// same bytes to all the others and to the code points the decoders see.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_TEXT_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_TEXT_UTILS_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {

// U+200B. Joins the pieces of a word the decoder spelled in parts (a
// composing text of several spans, a candidate split into words), and marks
// a completion at the end of a candidate; the strip never shows it.
inline constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";
inline constexpr size_t kZeroWidthSpaceBytes = sizeof(kZeroWidthSpace) - 1;
inline constexpr char32 kZeroWidthSpaceCodepoint = 0x200B;

// Starts a sentence in the text of an LM context ("<S> i said"), and is the
// LM's word for a sentence's start.
inline constexpr char kSentenceStart[] = "<S>";

// Whether `text` ends with the zero-width space. Inline: asked of every
// hypothesis of every decode, mostly in a loop that strips the marks, where
// the three bytes compared in place cost less than the call.
inline bool EndsWithZeroWidthSpace(StringPiece text) {
  const int size = text.size();
  return size >= static_cast<int>(kZeroWidthSpaceBytes) &&
         std::memcmp(text.data() + size - kZeroWidthSpaceBytes, kZeroWidthSpace,
                     kZeroWidthSpaceBytes) == 0;
}

// Number of code points of the bytes, counted as above.
int CountUtf8Codepoints(const char* bytes, int length);
inline int CountUtf8Codepoints(StringPiece text) {
  return CountUtf8Codepoints(text.data(), text.size());
}

// Byte offset at which code point `index` starts; clamped to
// [0, text.size()].
int Utf8CodepointOffset(StringPiece text, int index);

// The byte offset of every code point of the text, then the text's size.
std::vector<int> Utf8CodepointOffsets(StringPiece text);

// The code points of the text: the value of a well-formed sequence, U+FFFD
// for any other byte; UTF8StringToCodepoints' answer.
std::vector<char32> DecodeUtf8Codepoints(StringPiece text);

// True when some code point of the text is a Chinese letter or a Japanese
// kana letter.
bool ContainsChineseOrJapaneseLetter(StringPiece text);

// The text after the last kSentenceStart, with *found set to true; the whole
// text and false when it holds none. `found` may be null.
std::string SplitAtSentenceStart(StringPiece text, bool* found);

// False for the empty text. Otherwise, after dropping trailing ASCII white
// space bytes: true when nothing is left or the last character left is a
// word character (letter, mark, digit and the few joiners IsWordCharacter
// lists); false when the text ends with punctuation or another symbol.
bool EndsWithWordOrNothing(StringPiece text);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_TEXT_UTILS_H_

// Emoji tests: whether a code point is an emoji, a modifier base, a skin-tone
// modifier or a selector, whether a span's text counts as an emoji (and so as
// a separator), and whether a text is exactly one emoji.
//
// The tables are fixed: the emoji data of Unicode 9.0 (Emoji 3.0), as the
// system recognises it. Every code point from U+1F000 to U+1FFFF counts as an
// emoji without a lookup; below that the first table decides. No character of
// a later emoji version is listed.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_EMOJI_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_EMOJI_UTILS_H_

#include <cstdint>
#include <vector>

#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Code point tests.
bool IsEmojiCodepoint(char32 c);
bool IsEmojiModifierBase(char32 c);
// U+1F1E6 ("A") to U+1F1FF ("Z").
bool IsRegionalIndicator(char32 c);
// U+1F3FB to U+1F3FF.
bool IsSkinToneModifier(char32 c);
// The digits, "#" and "*".
bool IsKeycapBase(char32 c);
// U+20E0, U+20E3, U+FE0E, U+FE0F or a skin-tone modifier.
bool IsEmojiModifierOrSelector(char32 c);
// An emoji code point that is neither a modifier or selector nor a regional
// indicator.
bool IsEmojiBase(char32 c);

// Text tests over code points.
//
// True when the first code point, or the second when there are at least two,
// is an emoji code point (so "1" U+FE0F U+20E3 starts with an emoji).
bool StartsWithEmoji(const std::vector<char32>& codepoints);
// Exactly a keycap base and U+20E3, or a keycap base, U+FE0F and U+20E3.
bool IsKeycapSequence(const std::vector<char32>& codepoints);

// StartsWithEmoji of the text's code points: marks a span as an emoji.
bool IsEmoji(StringPiece text);
// True when the text is exactly one emoji: a keycap sequence, a listed flag
// pair, one emoji base (optionally with U+FE0E), or parts joined by U+200D
// each of which is an emoji base (optionally with U+FE0F) or a modifier base
// with a skin tone (optionally with U+FE0F between them).
bool IsSingleEmoji(StringPiece text);

namespace emoji_tables {
// Exposed for the tests of their sizes and order.
extern const char32 kEmojiBelow1F000[];
extern const int kEmojiBelow1F000Size;
extern const char32 kEmojiModifierBases[];
extern const int kEmojiModifierBasesSize;
// Pairs of letters A..Z as (first << 8) | second.
extern const uint16_t kFlagPairs[];
extern const int kFlagPairsSize;
}  // namespace emoji_tables

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TEXT_EMOJI_UTILS_H_

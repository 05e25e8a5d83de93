/*
 * Answers whether a code point or a UTF-8 text is an emoji, from range checks and binary searches
 * in three constant tables. The code point tests build on each other: IsEmojiBase takes what
 * IsEmojiCodepoint accepts and removes selectors, skin tones and regional indicators. The text
 * tests decode to code points first; IsEmoji looks at no more than the first two, while
 * IsSingleEmoji must account for the whole text. No state changes after the tables are built, so
 * calls may come in any order. The tables must stay in ascending order, since the lookups depend
 * on it.
 */
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

#include <algorithm>

#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace emoji_tables {
namespace {

// Puts the first letter in the high byte, so numeric order is order by first letter and then by
// second: Flag('U', 'S') is 0x5553, after Flag('U', 'M') at 0x554D and before Flag('U', 'Y') at
// 0x5559. IsFlagPair builds its search key in the same layout, so the two must change together.
constexpr uint16_t Flag(char first, char second) {
  return static_cast<uint16_t>((first << 8) | second);
}

}  // namespace

// Emoji code points below U+1F000 of Unicode 9.0 without the keycap bases,
// plus U+20E0, U+20E3 and U+FE0F.
const char32 kEmojiBelow1F000[] = {
    0x00A9, 0x00AE, 0x203C, 0x2049, 0x20E0, 0x20E3, 0x2122, 0x2139,
    0x2194, 0x2195, 0x2196, 0x2197, 0x2198, 0x2199, 0x21A9, 0x21AA,
    0x231A, 0x231B, 0x2328, 0x23CF, 0x23E9, 0x23EA, 0x23EB, 0x23EC,
    0x23ED, 0x23EE, 0x23EF, 0x23F0, 0x23F1, 0x23F2, 0x23F3, 0x23F8,
    0x23F9, 0x23FA, 0x24C2, 0x25AA, 0x25AB, 0x25B6, 0x25C0, 0x25FB,
    0x25FC, 0x25FD, 0x25FE, 0x2600, 0x2601, 0x2602, 0x2603, 0x2604,
    0x260E, 0x2611, 0x2614, 0x2615, 0x2618, 0x261D, 0x2620, 0x2622,
    0x2623, 0x2626, 0x262A, 0x262E, 0x262F, 0x2638, 0x2639, 0x263A,
    0x2648, 0x2649, 0x264A, 0x264B, 0x264C, 0x264D, 0x264E, 0x264F,
    0x2650, 0x2651, 0x2652, 0x2653, 0x2660, 0x2663, 0x2665, 0x2666,
    0x2668, 0x267B, 0x267F, 0x2692, 0x2693, 0x2694, 0x2696, 0x2697,
    0x2699, 0x269B, 0x269C, 0x26A0, 0x26A1, 0x26AA, 0x26AB, 0x26B0,
    0x26B1, 0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26C8, 0x26CE, 0x26CF,
    0x26D1, 0x26D3, 0x26D4, 0x26E9, 0x26EA, 0x26F0, 0x26F1, 0x26F2,
    0x26F3, 0x26F4, 0x26F5, 0x26F7, 0x26F8, 0x26F9, 0x26FA, 0x26FD,
    0x2702, 0x2705, 0x2708, 0x2709, 0x270A, 0x270B, 0x270C, 0x270D,
    0x270F, 0x2712, 0x2714, 0x2716, 0x271D, 0x2721, 0x2728, 0x2733,
    0x2734, 0x2744, 0x2747, 0x274C, 0x274E, 0x2753, 0x2754, 0x2755,
    0x2757, 0x2763, 0x2764, 0x2795, 0x2796, 0x2797, 0x27A1, 0x27B0,
    0x27BF, 0x2934, 0x2935, 0x2B05, 0x2B06, 0x2B07, 0x2B1B, 0x2B1C,
    0x2B50, 0x2B55, 0x3030, 0x303D, 0x3297, 0x3299, 0xFE0F,};
// The count has to be computed here, where the array's bound is known; the header declares the
// array without one, so sizeof would not compile for its users.
const int kEmojiBelow1F000Size = sizeof(kEmojiBelow1F000) / sizeof(kEmojiBelow1F000[0]);

// The code points that take a skin-tone modifier (Emoji_Modifier_Base, 9.0).
const char32 kEmojiModifierBases[] = {
    0x261D, 0x26F9, 0x270A, 0x270B, 0x270C, 0x270D,
    0x1F385, 0x1F3C3, 0x1F3C4, 0x1F3CA, 0x1F3CB, 0x1F442,
    0x1F443, 0x1F446, 0x1F447, 0x1F448, 0x1F449, 0x1F44A,
    0x1F44B, 0x1F44C, 0x1F44D, 0x1F44E, 0x1F44F, 0x1F450,
    0x1F466, 0x1F467, 0x1F468, 0x1F469, 0x1F46E, 0x1F470,
    0x1F471, 0x1F472, 0x1F473, 0x1F474, 0x1F475, 0x1F476,
    0x1F477, 0x1F478, 0x1F47C, 0x1F481, 0x1F482, 0x1F483,
    0x1F485, 0x1F486, 0x1F487, 0x1F4AA, 0x1F575, 0x1F57A,
    0x1F590, 0x1F595, 0x1F596, 0x1F645, 0x1F646, 0x1F647,
    0x1F64B, 0x1F64C, 0x1F64D, 0x1F64E, 0x1F64F, 0x1F6A3,
    0x1F6B4, 0x1F6B5, 0x1F6B6, 0x1F6C0, 0x1F918, 0x1F919,
    0x1F91A, 0x1F91B, 0x1F91C, 0x1F91D, 0x1F91E, 0x1F926,
    0x1F930, 0x1F933, 0x1F934, 0x1F935, 0x1F936, 0x1F937,
    0x1F938, 0x1F939, 0x1F93C, 0x1F93D, 0x1F93E,};
// Follows the table by itself when entries are added or removed, but the test of the sizes holds
// the expected count as a number.
const int kEmojiModifierBasesSize = sizeof(kEmojiModifierBases) / sizeof(kEmojiModifierBases[0]);

// Flag sequences of two regional indicators, by their letters.
const uint16_t kFlagPairs[] = {
    Flag('A', 'C'), Flag('A', 'D'), Flag('A', 'E'), Flag('A', 'F'), Flag('A', 'G'), Flag('A', 'I'), Flag('A', 'L'),
    Flag('A', 'M'), Flag('A', 'O'), Flag('A', 'Q'), Flag('A', 'R'), Flag('A', 'S'), Flag('A', 'T'), Flag('A', 'U'),
    Flag('A', 'W'), Flag('A', 'X'), Flag('A', 'Z'),
    Flag('B', 'A'), Flag('B', 'B'), Flag('B', 'D'), Flag('B', 'E'), Flag('B', 'F'), Flag('B', 'G'), Flag('B', 'H'),
    Flag('B', 'I'), Flag('B', 'J'), Flag('B', 'L'), Flag('B', 'M'), Flag('B', 'N'), Flag('B', 'O'), Flag('B', 'Q'),
    Flag('B', 'R'), Flag('B', 'S'), Flag('B', 'T'), Flag('B', 'V'), Flag('B', 'W'), Flag('B', 'Y'), Flag('B', 'Z'),
    Flag('C', 'A'), Flag('C', 'C'), Flag('C', 'D'), Flag('C', 'F'), Flag('C', 'G'), Flag('C', 'H'), Flag('C', 'I'),
    Flag('C', 'K'), Flag('C', 'L'), Flag('C', 'M'), Flag('C', 'N'), Flag('C', 'O'), Flag('C', 'P'), Flag('C', 'R'),
    Flag('C', 'U'), Flag('C', 'V'), Flag('C', 'W'), Flag('C', 'X'), Flag('C', 'Y'), Flag('C', 'Z'),
    Flag('D', 'E'), Flag('D', 'G'), Flag('D', 'J'), Flag('D', 'K'), Flag('D', 'M'), Flag('D', 'O'), Flag('D', 'Z'),
    Flag('E', 'A'), Flag('E', 'C'), Flag('E', 'E'), Flag('E', 'G'), Flag('E', 'H'), Flag('E', 'R'), Flag('E', 'S'),
    Flag('E', 'T'), Flag('E', 'U'),
    Flag('F', 'I'), Flag('F', 'J'), Flag('F', 'K'), Flag('F', 'M'), Flag('F', 'O'), Flag('F', 'R'),
    Flag('G', 'A'), Flag('G', 'B'), Flag('G', 'D'), Flag('G', 'E'), Flag('G', 'F'), Flag('G', 'G'), Flag('G', 'H'),
    Flag('G', 'I'), Flag('G', 'L'), Flag('G', 'M'), Flag('G', 'N'), Flag('G', 'P'), Flag('G', 'Q'), Flag('G', 'R'),
    Flag('G', 'S'), Flag('G', 'T'), Flag('G', 'U'), Flag('G', 'W'), Flag('G', 'Y'),
    Flag('H', 'K'), Flag('H', 'M'), Flag('H', 'N'), Flag('H', 'R'), Flag('H', 'T'), Flag('H', 'U'),
    Flag('I', 'C'), Flag('I', 'D'), Flag('I', 'E'), Flag('I', 'L'), Flag('I', 'M'), Flag('I', 'N'), Flag('I', 'O'),
    Flag('I', 'Q'), Flag('I', 'R'), Flag('I', 'S'), Flag('I', 'T'),
    Flag('J', 'E'), Flag('J', 'M'), Flag('J', 'O'), Flag('J', 'P'),
    Flag('K', 'E'), Flag('K', 'G'), Flag('K', 'H'), Flag('K', 'I'), Flag('K', 'M'), Flag('K', 'N'), Flag('K', 'P'),
    Flag('K', 'R'), Flag('K', 'W'), Flag('K', 'Y'), Flag('K', 'Z'),
    Flag('L', 'A'), Flag('L', 'B'), Flag('L', 'C'), Flag('L', 'I'), Flag('L', 'K'), Flag('L', 'R'), Flag('L', 'S'),
    Flag('L', 'T'), Flag('L', 'U'), Flag('L', 'V'), Flag('L', 'Y'),
    Flag('M', 'A'), Flag('M', 'C'), Flag('M', 'D'), Flag('M', 'E'), Flag('M', 'F'), Flag('M', 'G'), Flag('M', 'H'),
    Flag('M', 'K'), Flag('M', 'L'), Flag('M', 'M'), Flag('M', 'N'), Flag('M', 'O'), Flag('M', 'P'), Flag('M', 'Q'),
    Flag('M', 'R'), Flag('M', 'S'), Flag('M', 'T'), Flag('M', 'U'), Flag('M', 'V'), Flag('M', 'W'), Flag('M', 'X'),
    Flag('M', 'Y'), Flag('M', 'Z'),
    Flag('N', 'A'), Flag('N', 'C'), Flag('N', 'E'), Flag('N', 'F'), Flag('N', 'G'), Flag('N', 'I'), Flag('N', 'L'),
    Flag('N', 'O'), Flag('N', 'P'), Flag('N', 'R'), Flag('N', 'U'), Flag('N', 'Z'),
    Flag('O', 'M'),
    Flag('P', 'A'), Flag('P', 'E'), Flag('P', 'F'), Flag('P', 'G'), Flag('P', 'H'), Flag('P', 'K'), Flag('P', 'L'),
    Flag('P', 'M'), Flag('P', 'N'), Flag('P', 'R'), Flag('P', 'S'), Flag('P', 'T'), Flag('P', 'W'), Flag('P', 'Y'),
    Flag('Q', 'A'),
    Flag('R', 'E'), Flag('R', 'O'), Flag('R', 'S'), Flag('R', 'U'), Flag('R', 'W'),
    Flag('S', 'A'), Flag('S', 'B'), Flag('S', 'C'), Flag('S', 'D'), Flag('S', 'E'), Flag('S', 'G'), Flag('S', 'H'),
    Flag('S', 'I'), Flag('S', 'J'), Flag('S', 'K'), Flag('S', 'L'), Flag('S', 'M'), Flag('S', 'N'), Flag('S', 'O'),
    Flag('S', 'R'), Flag('S', 'S'), Flag('S', 'T'), Flag('S', 'V'), Flag('S', 'X'), Flag('S', 'Y'), Flag('S', 'Z'),
    Flag('T', 'A'), Flag('T', 'C'), Flag('T', 'D'), Flag('T', 'F'), Flag('T', 'G'), Flag('T', 'H'), Flag('T', 'J'),
    Flag('T', 'K'), Flag('T', 'L'), Flag('T', 'M'), Flag('T', 'N'), Flag('T', 'O'), Flag('T', 'R'), Flag('T', 'T'),
    Flag('T', 'V'), Flag('T', 'W'), Flag('T', 'Z'),
    Flag('U', 'A'), Flag('U', 'G'), Flag('U', 'M'), Flag('U', 'S'), Flag('U', 'Y'), Flag('U', 'Z'),
    Flag('V', 'A'), Flag('V', 'C'), Flag('V', 'E'), Flag('V', 'G'), Flag('V', 'I'), Flag('V', 'N'), Flag('V', 'U'),
    Flag('W', 'F'), Flag('W', 'S'),
    Flag('X', 'K'),
    Flag('Y', 'E'), Flag('Y', 'T'),
    Flag('Z', 'A'), Flag('Z', 'M'), Flag('Z', 'W'),};
// Counts entries, not bytes: each pair takes two bytes and sizeof is divided by that.
const int kFlagPairsSize = sizeof(kFlagPairs) / sizeof(kFlagPairs[0]);

}  // namespace emoji_tables

namespace {

constexpr char32 kKeycap = 0x20E3;
constexpr char32 kTextSelector = 0xFE0E;
constexpr char32 kEmojiSelector = 0xFE0F;
constexpr char32 kZeroWidthJoiner = 0x200D;
// Subtracted from a regional indicator to get its place in the alphabet; it must equal the lower
// bound in IsRegionalIndicator.
constexpr char32 kRegionalIndicatorA = 0x1F1E6;

// Requires the table to be sorted in ascending order; an entry out of place could make the search
// miss it or its neighbours. T is deduced from both the table and the value, so the two types must
// match exactly, which is why IsFlagPair narrows its key to uint16_t.
template <typename T>
bool Contains(const T* table, int size, T value) {
  return std::binary_search(table, table + size, value);
}

// Maps two regional indicators back to letters and looks the pair up. For U+1F1FA U+1F1F8 the
// offsets are 20 and 18, giving 'U' and 'S', so the key is 0x5553 and the table has it. Two
// indicators that form no listed pair, such as U and U (0x5555), are rejected.
bool IsFlagPair(char32 first, char32 second) {
  // Must come before the subtraction: char32 is unsigned, so a smaller code point would wrap
  // around, and the cast to 16 bits could then turn it into a listed pair.
  if (!IsRegionalIndicator(first) || !IsRegionalIndicator(second)) return false;
  const uint16_t pair = static_cast<uint16_t>(((first - kRegionalIndicatorA + 'A') << 8) |
                                              (second - kRegionalIndicatorA + 'A'));
  return Contains(emoji_tables::kFlagPairs, emoji_tables::kFlagPairsSize, pair);
}

// One part of a sequence joined by U+200D.
bool IsValidComponent(const char32* c, size_t n) {
  // The length alone selects the accepted forms. Length 0 reaches the default and fails, which is
  // how IsSingleEmoji rejects misplaced joiners, and no part may be longer than three code points.
  switch (n) {
    case 1:
      return IsEmojiBase(c[0]);
    case 2:
      // A selector may follow any emoji base, but a skin tone needs a modifier base: U+1F44B
      // U+1F3FD passes, U+1F600 U+1F3FD does not.
      return (IsEmojiBase(c[0]) && c[1] == kEmojiSelector) ||
             (IsEmojiModifierBase(c[0]) && IsSkinToneModifier(c[1]));
    case 3:
      // The selector is accepted only between base and tone; base, tone, selector fails because
      // c[1] is then the tone.
      return IsEmojiModifierBase(c[0]) && c[1] == kEmojiSelector && IsSkinToneModifier(c[2]);
    default:
      return false;
  }
}

}  // namespace

// Selectors, skin tones and regional indicators can pass too, so a true result does not mean that
// the code point stands as an emoji by itself; IsEmojiBase makes that distinction.
bool IsEmojiCodepoint(char32 c) {
  // Answers ASCII without a search. It holds only while U+00A9 is the smallest table entry.
  if (c < 0xA9) return false;  // below the first table entry
  return (c >= 0x1F000 && c <= 0x1FFFF) ||
         Contains(emoji_tables::kEmojiBelow1F000, emoji_tables::kEmojiBelow1F000Size, c);
}

bool IsEmojiModifierBase(char32 c) {
  return Contains(emoji_tables::kEmojiModifierBases, emoji_tables::kEmojiModifierBasesSize, c);
}

bool IsRegionalIndicator(char32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool IsSkinToneModifier(char32 c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// These are ASCII and so fail IsEmojiCodepoint; a keycap text is recognised through the code
// points that follow the base.
bool IsKeycapBase(char32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// U+FE0E belongs here although IsEmojiCodepoint rejects it, so this set is not a subset of the
// emoji code points.
bool IsEmojiModifierOrSelector(char32 c) {
  return c == 0x20E0 || c == kKeycap || c == kTextSelector || c == kEmojiSelector ||
         IsSkinToneModifier(c);
}

// Both exclusions are needed: U+20E0, U+20E3 and U+FE0F are in the table, and the skin tones and
// regional indicators lie in the range accepted without a lookup.
bool IsEmojiBase(char32 c) {
  return IsEmojiCodepoint(c) && !IsEmojiModifierOrSelector(c) && !IsRegionalIndicator(c);
}

// Looking at the second code point lets keycaps through, but also a letter followed by an emoji,
// so callers must not read true as "the text is an emoji".
bool StartsWithEmoji(const std::vector<char32>& codepoints) {
  if (codepoints.empty()) return false;
  return IsEmojiCodepoint(codepoints[0]) ||
         (codepoints.size() >= 2 && IsEmojiCodepoint(codepoints[1]));
}

// A base alone falls through to the last line and fails on its size. Anything after U+20E3 fails
// as well, since only sizes 2 and 3 can match.
bool IsKeycapSequence(const std::vector<char32>& codepoints) {
  if (codepoints.empty() || !IsKeycapBase(codepoints[0])) return false;
  if (codepoints.size() == 2) return codepoints[1] == kKeycap;
  return codepoints.size() == 3 && codepoints[1] == kEmojiSelector && codepoints[2] == kKeycap;
}

bool IsEmoji(StringPiece text) {
  // Every candidate of every decode is asked, and nearly all start with two
  // ASCII bytes: no emoji code point is ASCII, so those are answered
  // without decoding the text into a vector.
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // Has to precede the read of text[0].
  if (text.empty()) return false;
  // Two ASCII bytes are exactly the two code points that StartsWithEmoji would examine. If either
  // byte is not ASCII, as in "1" followed by U+20E3, the text has to be decoded. The size check
  // also keeps text[1] within a one-byte text.
  if (ascii(text[0]) && (text.size() == 1 || ascii(text[1]))) return false;
  return StartsWithEmoji(DecodeUtf8Codepoints(text));
}

bool IsSingleEmoji(StringPiece text) {
  const std::vector<char32> c = DecodeUtf8Codepoints(text);
  // Also rejects the empty text, so c[0] exists from here on.
  if (!StartsWithEmoji(c)) return false;
  // Keycaps and flags are decided before the loop, which would refuse them: neither a keycap base
  // nor a regional indicator is an emoji base.
  if (IsKeycapSequence(c)) return true;
  if (c.size() == 2 && IsFlagPair(c[0], c[1])) return true;
  if (c.size() == 1 && IsEmojiBase(c[0])) return true;
  // The text selector is accepted only here, for a whole text of two code points; IsValidComponent
  // knows only U+FE0F, so a joined part with U+FE0E fails.
  if (c.size() == 2 && IsEmojiBase(c[0]) && c[1] == kTextSelector) return true;
  // Parts between joiners; an empty part (leading, doubled or trailing
  // joiner) is not a valid component.
  size_t start = 0;
  // Runs one step past the end so that the last part, which no joiner closes, is checked too. The
  // end test comes first in the condition and keeps c[i] in range. For U+1F468 U+200D, i = 1
  // accepts the part of length 1 and sets start to 2; i = 2 then finds a part of length 0 and the
  // result is false.
  for (size_t i = 0; i <= c.size(); ++i) {
    if (i == c.size() || c[i] == kZeroWidthJoiner) {
      if (!IsValidComponent(c.data() + start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

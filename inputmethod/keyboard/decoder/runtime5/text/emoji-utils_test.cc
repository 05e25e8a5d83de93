/*
 * Checks the emoji tables and the functions built on them, from single code points up to whole
 * texts. The table test guards the sorted order that the binary searches need; the class tests
 * probe both sides of range limits and table entries. Texts are written as code points and encoded
 * by Text, so that IsEmoji and IsSingleEmoji get UTF-8 and their decoding is exercised as well.
 * One test compares the ASCII shortcut of IsEmoji with the plain definition on generated input.
 */
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Emoji texts are written as code points.
std::string Text(const std::vector<char32>& codepoints) { return CodepointsToUTF8(codepoints); }

// The sequence characters are defined again here because the constants in the implementation are
// in an unnamed namespace and cannot be reached.
constexpr char32 kZwj = 0x200D;
constexpr char32 kVs16 = 0xFE0F;
constexpr char32 kVs15 = 0xFE0E;
constexpr char32 kKeycap = 0x20E3;
constexpr char32 kWavingHand = 0x1F44B;  // a modifier base
constexpr char32 kGrinning = 0x1F600;    // an emoji that takes no skin tone
constexpr char32 kMediumSkin = 0x1F3FD;
constexpr char32 kMan = 0x1F468, kWoman = 0x1F469, kGirl = 0x1F467;
// U and S are 20 and 18 places after U+1F1E6, the indicator for A.
constexpr char32 kRegionalU = 0x1F1FA, kRegionalS = 0x1F1F8;

// The sizes are written as numbers so that an entry lost or added by accident shows up; a
// deliberate change of a table has to update them.
TEST(EmojiTablesTest, SizesAndOrder) {
  using namespace emoji_tables;
  EXPECT_EQ(kEmojiBelow1F000Size, 167);
  EXPECT_EQ(kEmojiModifierBasesSize, 83);
  EXPECT_EQ(kFlagPairsSize, 257);
  EXPECT_TRUE(std::is_sorted(kEmojiBelow1F000, kEmojiBelow1F000 + kEmojiBelow1F000Size));
  // is_sorted accepts equal neighbours, so the search for an adjacent equal pair is what rules out
  // duplicates; it returns the end when there is none.
  EXPECT_TRUE(std::adjacent_find(kEmojiBelow1F000, kEmojiBelow1F000 + kEmojiBelow1F000Size) ==
              kEmojiBelow1F000 + kEmojiBelow1F000Size);
  EXPECT_TRUE(std::is_sorted(kEmojiModifierBases, kEmojiModifierBases + kEmojiModifierBasesSize));
  EXPECT_TRUE(std::is_sorted(kFlagPairs, kFlagPairs + kFlagPairsSize));
  EXPECT_TRUE(std::adjacent_find(kFlagPairs, kFlagPairs + kFlagPairsSize) ==
              kFlagPairs + kFlagPairsSize);
  // Takes each pair apart again: 0x5553 gives 0x55 ('U') and 0x53 ('S'). A byte outside A to Z
  // could never match a key made from regional indicators.
  for (int i = 0; i < kFlagPairsSize; ++i) {
    EXPECT_GE(kFlagPairs[i] >> 8, 'A');
    EXPECT_LE(kFlagPairs[i] >> 8, 'Z');
    EXPECT_GE(kFlagPairs[i] & 0xFF, 'A');
    EXPECT_LE(kFlagPairs[i] & 0xFF, 'Z');
  }
  // IsEmojiCodepoint rejects everything below this value without a search, so a smaller first
  // entry would never be found.
  EXPECT_EQ(kEmojiBelow1F000[0], 0xA9);
  EXPECT_EQ(kEmojiBelow1F000[kEmojiBelow1F000Size - 1], 0xFE0F);
  EXPECT_EQ(kEmojiModifierBases[kEmojiModifierBasesSize - 1], 0x1F93E);
}

TEST(EmojiCodepointTest, Classes) {
  EXPECT_TRUE(IsEmojiCodepoint(0x1F000));
  EXPECT_TRUE(IsEmojiCodepoint(0x1FFFF));
  // The first code point past the range that is accepted without a lookup.
  EXPECT_FALSE(IsEmojiCodepoint(0x20000));
  EXPECT_TRUE(IsEmojiCodepoint(0x2764));  // heart
  // Directly after a listed entry, so this shows that the table is matched by exact value and not
  // by range.
  EXPECT_FALSE(IsEmojiCodepoint(0x2765));
  EXPECT_FALSE(IsEmojiCodepoint('1'));    // keycap bases are not listed
  // The two selectors differ: U+FE0F is in the table and U+FE0E is not, though
  // IsEmojiModifierOrSelector accepts both.
  EXPECT_TRUE(IsEmojiCodepoint(kVs16));
  EXPECT_FALSE(IsEmojiCodepoint(kVs15));
  EXPECT_TRUE(IsEmojiModifierBase(kWavingHand));
  EXPECT_TRUE(IsEmojiModifierBase(0x261D));
  EXPECT_FALSE(IsEmojiModifierBase(kGrinning));
  EXPECT_TRUE(IsKeycapBase('#'));
  EXPECT_TRUE(IsKeycapBase('*'));
  EXPECT_FALSE(IsKeycapBase('a'));
  EXPECT_TRUE(IsEmojiModifierOrSelector(kMediumSkin));
  EXPECT_TRUE(IsEmojiModifierOrSelector(kKeycap));
  EXPECT_TRUE(IsEmojiModifierOrSelector(0x20E0));
  // This and the next two are emoji code points, each removed from the bases for its own reason:
  // skin tone, regional indicator, selector.
  EXPECT_FALSE(IsEmojiBase(kMediumSkin));
  EXPECT_FALSE(IsEmojiBase(kRegionalU));
  EXPECT_FALSE(IsEmojiBase(kVs16));
  EXPECT_TRUE(IsEmojiBase(kGrinning));
  EXPECT_TRUE(IsRegionalIndicator(0x1F1E6));
  EXPECT_TRUE(IsRegionalIndicator(0x1F1FF));
  EXPECT_FALSE(IsRegionalIndicator(0x1F200));
}

TEST(EmojiTextTest, SpansMarkedAsEmoji) {
  EXPECT_FALSE(IsEmoji(""));
  EXPECT_FALSE(IsEmoji("1"));
  EXPECT_TRUE(IsEmoji(Text({'1', kVs16, kKeycap})));
  EXPECT_TRUE(IsEmoji(Text({'1', kKeycap})));  // U+20E3 is listed
  EXPECT_TRUE(IsEmoji(Text({kGrinning, 'a'})));
  EXPECT_TRUE(IsEmoji(Text({'a', kGrinning})));  // the second code point counts
  // The emoji is third here, beyond the two code points that are examined; the leading ASCII bytes
  // already settle the answer.
  EXPECT_FALSE(IsEmoji(Text({'a', 'b', kGrinning})));
}

// The answer for leading ASCII bytes is taken without decoding: it must be
// the definition's for every mix of ASCII (NUL and keycap bases included),
// emoji, selectors, other non-ASCII text and bytes that are not UTF-8.
TEST(EmojiTextTest, IsEmojiAgreesWithItsDefinition) {
  // The NUL is built with an explicit length because a "\0" literal would convert to an empty
  // string. The lone bytes at the end can land next to each other or next to whole characters,
  // which gives cut and invalid sequences.
  const std::vector<std::string> pieces = {
      "a", "1", "#", std::string(1, '\0'), " ", Text({kGrinning}), Text({kVs16}),
      Text({kKeycap}), Text({0xA9}), Text({0xE9}), Text({0x200B}), "\xF0", "\x9F", "\xFF"};
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // From 0 to 4 pieces, so the empty text and texts of one byte occur too.
    const int count = static_cast<int>(random() % 5);
    for (int j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
    // The right side is the definition without the shortcut. On a mismatch the text is printed in
    // escaped form, since it may not be readable.
    EXPECT_EQ(IsEmoji(text), StartsWithEmoji(DecodeUtf8Codepoints(text)))
        << "bytes: " << ::testing::PrintToString(text);
  }
}

TEST(EmojiTextTest, SingleEmoji) {
  struct Case {
    std::vector<char32> codepoints;
    bool single;
    const char* what;
  };
  // Rejected cases sit beside accepted ones that differ by little, such as US and UU, or a skin
  // tone after a modifier base and after another emoji.
  const Case cases[] = {
      {{'1'}, false, "a digit alone"},
      {{'1', kKeycap}, true, "keycap"},
      {{'1', kVs16, kKeycap}, true, "keycap with selector"},
      {{'#', kVs16, kKeycap}, true, "number sign keycap"},
      {{'1', kKeycap, kKeycap}, false, "keycap doubled"},
      {{kRegionalU, kRegionalS}, true, "flag US"},
      {{kRegionalU, kRegionalU}, false, "UU is no flag"},
      {{kRegionalU}, false, "a lone regional indicator"},
      {{kGrinning}, true, "base"},
      {{0x2764}, true, "base below U+1F000"},
      {{0x2764, kVs15}, true, "base with text selector"},
      {{0x2764, kVs16}, true, "base with emoji selector"},
      {{kWavingHand, kMediumSkin}, true, "waving hand with skin tone"},
      {{kWavingHand, kVs16, kMediumSkin}, true, "selector between base and tone"},
      {{kGrinning, kMediumSkin}, false, "skin tone after a non-base emoji"},
      {{kMan, kZwj, kWoman, kZwj, kGirl}, true, "family"},
      {{kMan, kMediumSkin, kZwj, kWoman, kVs16}, true, "toned and selected parts"},
      {{kMan, kZwj}, false, "base and a bare joiner"},
      {{kMan, kZwj, kZwj, kWoman}, false, "doubled joiner"},
      {{kGrinning, kGrinning}, false, "two emoji"},
      {{'a', kGrinning}, false, "letter before emoji"},
      {{kMediumSkin}, false, "a lone skin tone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSingleEmoji(Text(c.codepoints)), c.single) << c.what;
  }
  EXPECT_FALSE(IsSingleEmoji(""));
  // Three of the four bytes that encode an emoji such as U+1F600; whatever the decoder makes of
  // them must not pass as one.
  EXPECT_FALSE(IsSingleEmoji("\xF0\x9F\x98"));  // cut sequence
}

TEST(EmojiTextTest, KeycapSequence) {
  EXPECT_TRUE(IsKeycapSequence({'0', kKeycap}));
  EXPECT_TRUE(IsKeycapSequence({'*', kVs16, kKeycap}));
  // The right length with a selector in the last place: U+20E3 is required at the end.
  EXPECT_FALSE(IsKeycapSequence({'0', kVs16}));
  EXPECT_FALSE(IsKeycapSequence({'a', kKeycap}));
  EXPECT_FALSE(IsKeycapSequence({}));
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

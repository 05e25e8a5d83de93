/*
 * Checks the symbol helpers against small hand-made symbol tables in which every label is
 * distinct, so a wrong lookup shows up as a wrong number. One key table is shared by the
 * constructor tests, while the word table changes to select the current form, the legacy form or
 * neither. The remaining tests cover the marker predicates and the splitting of UTF-8 text into
 * labels.
 */
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

#include <android/log.h>

#include <algorithm>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Control keys 1-9, then typed keys from 10 on.
::fst::SymbolTable LiteralTestKeySymbols() {
  ::fst::SymbolTable keys;
  keys.AddSymbol("<eps>", 0);
  keys.AddSymbol("q", 3);  // a control key, even though it looks typed
  keys.AddSymbol("a", 10);
  keys.AddSymbol("b", 11);
  // Lies above the control range, so only the check on its name can exclude it.
  keys.AddSymbol("sil", 12);
  keys.AddSymbol("\xC3\xA9", 13);  // é
  keys.AddSymbol("z", 14);         // no literal symbol among the words
  return keys;
}

TEST(LiteralSymbolsTest, CurrentFormFindsMarkersAndLiteralLabels) {
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  // The literal is split because a hex escape takes in all hex digits that follow; "\x9Aa" would
  // be read as one escape.
  words.AddSymbol("\x9A" "a", 1);
  words.AddSymbol("\x9A" "b", 2);
  // Present among the words, so its absence from the result shows that the "sil" key was skipped,
  // not merely not found.
  words.AddSymbol("\x9A" "sil", 3);
  words.AddSymbol("\x9A\xC3\xA9", 4);
  words.AddSymbol("\x86", 5);
  words.AddSymbol("\x87", 6);
  words.AddSymbol("<OOV>", 7);  // ignored: byte 0x86 decides
  words.AddSymbol("___a", 8);
  // Would be picked up if key 3 were taken for a typed key.
  words.AddSymbol("\x9A" "q", 9);
  platform::LogCapture capture;
  // The key table is a temporary; that works because LiteralSymbols keeps labels and no reference
  // to either table.
  const LiteralSymbols literals(LiteralTestKeySymbols(), words);
  EXPECT_FALSE(literals.legacy());
  EXPECT_EQ(literals.prefix_length(), 1);
  EXPECT_EQ(literals.oov_begin_label(), 5);
  EXPECT_EQ(literals.oov_end_label(), 6);
  // Label 3 belongs to "sil", 8 to the legacy form and 9 to a control key. The key "z" has no
  // literal word, and its -1 must not stay in the set.
  EXPECT_THAT(literals.literal_labels(), UnorderedElementsAre(1, 2, 4));
  EXPECT_THAT(capture.entries(), IsEmpty());

  EXPECT_EQ(MakeLiteralSymbol(literals, "xy"), "\x9A" "xy");
  EXPECT_EQ(StripLiteralPrefix(literals, "\x9A" "xy"), "xy");
  EXPECT_EQ(StripLiteralPrefix(literals, ""), "");
  std::vector<std::string> strings = LiteralSymbolStrings(literals, words);
  // The strings come in the unordered set's order, so they need sorting first. std::string
  // compares bytes as unsigned, which puts 0xC3 after "b".
  std::sort(strings.begin(), strings.end());
  EXPECT_THAT(strings, ElementsAre("\x9A" "a", "\x9A" "b", "\x9A\xC3\xA9"));
}

TEST(LiteralSymbolsTest, LegacyFormWhenOnlyTheOldMarkersExist) {
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("<OOV>", 1);
  words.AddSymbol("___b", 2);
  words.AddSymbol("\x9A" "a", 3);  // the current form is not looked for
  platform::LogCapture capture;
  const LiteralSymbols literals(LiteralTestKeySymbols(), words);
  EXPECT_TRUE(literals.legacy());
  EXPECT_EQ(literals.prefix_length(), 3);
  EXPECT_EQ(literals.oov_begin_label(), 1);
  // A missing end marker leaves its label at -1 but does not change the form, which the begin
  // markers alone decide.
  EXPECT_EQ(literals.oov_end_label(), -1);
  EXPECT_THAT(literals.literal_labels(), UnorderedElementsAre(2));
  const auto entries = capture.entries();
  // Stops the test here if nothing was logged, since entries[0] is read next.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_WARN);
  EXPECT_THAT(entries[0].text, HasSubstr("LiteralSymbols uses legacy symbols"));

  EXPECT_EQ(MakeLiteralSymbol(literals, "xy"), "___xy");
  EXPECT_EQ(StripLiteralPrefix(literals, "___xy"), "xy");
  // Two bytes are shorter than the legacy prefix of three.
  EXPECT_EQ(StripLiteralPrefix(literals, "__"), "");
}

TEST(LiteralSymbolsTest, NeitherMarkerIsCurrentFormWithoutOovLabels) {
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("hello", 1);
  const LiteralSymbols literals(LiteralTestKeySymbols(), words);
  EXPECT_FALSE(literals.legacy());
  EXPECT_EQ(literals.oov_begin_label(), -1);
  EXPECT_EQ(literals.oov_end_label(), -1);
  EXPECT_THAT(literals.literal_labels(), IsEmpty());
}

TEST(MarkedSymbolsTest, CharacterAndLiteralSymbols) {
  // No split is needed here, because "x" is not a hex digit and ends the escape.
  EXPECT_EQ(MakeCharSymbol("x"), "\x99x");
  ::fst::SymbolTable table;
  table.AddSymbol("\x99x", 4);
  EXPECT_EQ(FindCharSymbol(table, "x"), 4);
  EXPECT_EQ(FindCharSymbol(table, "y"), -1);
  EXPECT_FALSE(HasCharClosureSymbol(table));
  table.AddSymbol("\x99[[closure]]", 5);
  EXPECT_TRUE(HasCharClosureSymbol(table));
  EXPECT_TRUE(IsCharClosureSymbol("\x99[[closure]]"));
  EXPECT_FALSE(IsCharClosureSymbol("[[closure]]"));
  // One byte too many: the match must be exact, not a prefix match.
  EXPECT_FALSE(IsCharClosureSymbol("\x99[[closure]]x"));

  // The marker alone counts, even with no text after it.
  EXPECT_TRUE(IsLiteralSymbol("\x9A"));
  EXPECT_TRUE(IsLiteralSymbol("\x9A" "abc"));
  EXPECT_FALSE(IsLiteralSymbol(""));
  EXPECT_FALSE(IsLiteralSymbol("___abc"));
}

TEST(CharacterLabelsTest, SplitsByLeadByteAndFailsOnAMissingCharacter) {
  ::fst::SymbolTable table;
  table.AddSymbol("a", 1);
  table.AddSymbol("\xC3\xA9", 2);          // é
  table.AddSymbol("\xE2\x82\xAC", 3);      // €
  table.AddSymbol("\xF0\x9F\x98\x80", 4);  // 😀
  table.AddSymbol("\xE2\x82", 5);          // a truncated €
  // Covers lead bytes for lengths 1, 2, 3, 4 and then 1 again, so a wrong length at one character
  // would misplace the ones after it.
  EXPECT_THAT(CharacterLabels("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a",
                              table),
              ElementsAre(1, 2, 3, 4, 1));
  EXPECT_THAT(CharacterLabels("", table), IsEmpty());
  // 0xE2 asks for three bytes but two are left; this pair has its own entry, so it yields 5.
  EXPECT_THAT(CharacterLabels("a\xE2\x82", table), ElementsAre(1, 5));
  // "a" has a label, but the missing "b" empties the whole result.
  EXPECT_THAT(CharacterLabels("ab", table), IsEmpty());
  // A lone lead byte at the end is looked up as it is, not read past.
  EXPECT_THAT(CharacterLabels("a\xF0", table), IsEmpty());
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

/*
 * Checks the class text parser, the expansion of definitions and the range reader, on good and on
 * malformed input. Expand and OnlyError carry most checks: the first expects success and returns
 * the characters, the second expects exactly one logged error and returns its text. The failure
 * cases start from a container that already holds an entry, to show that a refused input leaves it
 * alone.
 */
#include "research/handwriting/util/char_classes_util.h"

#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

std::vector<std::string> Expand(const std::string& definition) {
  std::vector<std::string> chars;
  EXPECT_TRUE(ExpandCharClassDefinition(definition, "any", &chars)) << definition;
  return chars;
}

// Both ends are included. `to` must be below the largest char value, or the loop condition could
// not become false.
std::vector<std::string> Letters(char from, char to) {
  std::vector<std::string> letters;
  for (char c = from; c <= to; ++c) letters.emplace_back(1, c);
  return letters;
}

// The one error line logged while `run` runs.
template <typename Run>
std::string OnlyError(Run run) {
  // The capture has to exist before `run` is called, or the error would not be in it.
  platform::LogCapture log;
  run();
  const auto entries = log.entries();
  EXPECT_EQ(entries.size(), 1u);
  if (entries.empty()) return "";
  EXPECT_EQ(entries[0].priority, 6);  // error
  return entries[0].text;
}

TEST(CharClassesTest, ParsesNamesAndDefinitions) {
  std::map<std::string, std::string> definitions;
  ASSERT_TRUE(ParseCharClassDefinitions(
      "# digits and vowels\ndigits [[30-39]]\n\nvowels aeiou\nempty\nr x\r\nvowels ou\n",
      &definitions));
  // A std::map is walked in key order, so the pairs are listed alphabetically and not in line
  // order.
  EXPECT_THAT(definitions, ElementsAre(Pair("digits", "[[30-39]]"), Pair("empty", ""),
                                       Pair("r", "x\r"), Pair("vowels", "ou")));
  EXPECT_THAT(Expand(definitions["digits"]), ElementsAreArray(Letters('0', '9')));
  EXPECT_THAT(Expand(definitions["empty"]), IsEmpty());

  std::map<std::string, std::string> three;
  // The last line needs no line break at its end.
  ASSERT_TRUE(ParseCharClassDefinitions("# c\ndigits [[30-39]]\nvowels aeiou", &three));
  ASSERT_EQ(three.size(), 2u);
  EXPECT_THAT(Expand(three["vowels"]), ElementsAre("a", "e", "i", "o", "u"));
  // Empty text is a success, and the two entries from before stay.
  ASSERT_TRUE(ParseCharClassDefinitions("", &three));
  EXPECT_EQ(three.size(), 2u);
}

TEST(CharClassesTest, BadLinesAreRefusedAndChangeNothing) {
  // In the first text a good line comes before the bad one; "a" must not reach the map even so.
  for (const char* text : {"a b\nname  def\nc d", "name def ", "x y z"}) {
    std::map<std::string, std::string> definitions = {{"kept", "k"}};
    // Starts as true, so that the false expected below can only come from the call.
    bool ok = true;
    const std::string error =
        OnlyError([&] { ok = ParseCharClassDefinitions(text, &definitions); });
    EXPECT_FALSE(ok) << text;
    EXPECT_THAT(error, HasSubstr("Bad line format "));
    EXPECT_THAT(definitions, ElementsAre(Pair("kept", "k")));
  }
}

TEST(CharClassesTest, ExpandsCharactersAndRanges) {
  std::vector<std::string> letters = Letters('A', 'Z');
  const std::vector<std::string> lower = Letters('a', 'z');
  letters.insert(letters.end(), lower.begin(), lower.end());
  EXPECT_THAT(Expand("[[41-5A]][[61-7A]]"), ElementsAreArray(letters));
  EXPECT_THAT(Expand("[[41]]"), ElementsAre("A"));
  // A range that runs downwards is accepted and stands for nothing.
  EXPECT_THAT(Expand("[[5A-41]]"), IsEmpty());
  EXPECT_THAT(Expand("[[0x41-0x43]]"), ElementsAre("A", "B", "C"));
  EXPECT_THAT(Expand("a[b"), ElementsAre("a", "[", "b"));
  // The outer dashes only yield empty pieces, which the split drops, so 41 is left alone.
  EXPECT_THAT(Expand("x[[-41-]]y"), ElementsAre("x", "A", "y"));
  EXPECT_THAT(Expand("aa]"), ElementsAre("a", "a", "]"));
  // Characters of two, three and four bytes: each must come out as one string, whether written
  // directly or as a range.
  EXPECT_THAT(Expand("\xC3\xA9[[20AC]]\xF0\x9F\x98\x80"),
              ElementsAre("\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"));
  // Surrogates are encoded as they are.
  EXPECT_THAT(Expand("[[D800]]"), ElementsAre("\xED\xA0\x80"));
  // The largest code point a range may reach.
  EXPECT_THAT(Expand("[[10FFFF]]"), ElementsAre("\xF4\x8F\xBF\xBF"));

  // Appends to what is there.
  std::vector<std::string> chars = {"z"};
  ASSERT_TRUE(ExpandCharClassDefinition("ab", "other", &chars));
  EXPECT_THAT(chars, ElementsAre("z", "a", "b"));
}

TEST(CharClassesTest, MalformedDefinitionsAppendNothing) {
  struct Case {
    const char* definition;
    const char* error;
  };
  // The numbers pick different checks. FFFFFFFF becomes -1, the same as no digits, so it fails as
  // a start or an end. 80000000 becomes negative but not -1, so it passes that test and fails the
  // bounds check. 10FFFE-110001 starts inside the code points and ends outside.
  const Case cases[] = {
      {"ab[[41]", "Char range not properly terminated"},
      {"[[41]x]", "Char range not properly terminated"},
      {"ab[[41", "Char range exceeds line end."},
      {"[[41-42-43]]", "Not a valid range: 41-42-43"},
      {"[[-]]", "Not a valid range: -"},
      {"[[]]", "Not a valid range: "},
      {"[[zz]]", "Invalid range start"},
      {"[[41-zz]]", "Invalid range end"},
      {"[[FFFFFFFF]]", "Invalid range start"},
      {"[[0-FFFFFFFF]]", "Invalid range end"},
      {"[[80000000-41]]", "Not a valid range: 80000000-41"},
      {"[[10FFFE-110001]]", "Not a valid range: 10FFFE-110001"},
      {"a\xC3", "Invalid UTF8 string: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> chars = {"kept"};
    bool ok = true;
    const std::string error =
        OnlyError([&] { ok = ExpandCharClassDefinition(c.definition, "x", &chars); });
    EXPECT_FALSE(ok) << c.definition;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.definition;
    EXPECT_THAT(chars, ElementsAre("kept")) << c.definition;
  }
}

TEST(CharClassesTest, RangeOffsetPointsAtTheFirstClosingBracket) {
  const std::vector<std::string> chars = {"x", "[", "[", "4", "1", "-", "4", "2", "]", "]", "y"};
  std::vector<std::string> out;
  // The range starts at index 1 and its first "]" is at index 8, hence 7.
  EXPECT_EQ(ParseCharRange(chars, 1, &out), 7);
  EXPECT_THAT(out, ElementsAre("A", "B"));
  // The "]" is the last element, so no second one can follow. `out` keeps what the call before
  // appended.
  EXPECT_EQ(ParseCharRange({"[", "[", "4", "1", "]"}, 0, &out), -1);
  EXPECT_THAT(out, ElementsAre("A", "B"));
}

}  // namespace
}  // namespace research_handwriting

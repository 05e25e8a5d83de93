#include "inputmethod/keyboard/decoder/runtime5/text/text-utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

TEST(CountUtf8CodepointsTest, StepsByLeadBytes) {
  struct Case {
    std::string bytes;
    int count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},            // été
      {"\xE2\x80\x8B", 1},                 // U+200B
      {"\xF0\x9F\x98\x80x", 2},            // U+1F600 x
      {std::string("a\0b", 3), 3},         // a NUL is a character
      {"\x80\x80", 2},                     // stray continuation bytes step one each
      {"a\xE2\x82", 2},                    // cut sequence counts once
      {"\xC3(", 1},                        // lead C3 swallows the next byte
      {"\xFF\xFF\xFF\xFF\xFF", 2},         // F nibble steps four bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountUtf8Codepoints(c.bytes), c.count) << testing::PrintToString(c.bytes);
    EXPECT_EQ(DecodeUtf8Codepoints(c.bytes).size(), static_cast<size_t>(c.count));
  }
  EXPECT_EQ(CountUtf8Codepoints(nullptr, 5), 0);
  EXPECT_EQ(CountUtf8Codepoints("abc", -1), 0);
}

TEST(CountUtf8CodepointsTest, OffsetsAndDecodingAgreeWithTheCount) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80z";
  EXPECT_EQ(CountUtf8Codepoints(text), 6);
  const int offsets[] = {0, 1, 3, 6, 10, 11, 12, 12, 12};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Utf8CodepointOffset(text, i), offsets[i]) << i;
  EXPECT_EQ(Utf8CodepointOffset(text, -3), 0);
  const std::vector<char32> expected = {'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD, 'z'};
  EXPECT_EQ(DecodeUtf8Codepoints(text), expected);
  // An overlong form and a surrogate take their lead's step and decode to
  // U+FFFD, never to a character.
  EXPECT_EQ(DecodeUtf8Codepoints("\xC0\x80"), std::vector<char32>{0xFFFD});
  EXPECT_EQ(DecodeUtf8Codepoints("\xF4\x90\x80\x80"), std::vector<char32>{0xFFFD});
}

TEST(ContainsChineseOrJapaneseLetterTest, Classes) {
  EXPECT_FALSE(ContainsChineseOrJapaneseLetter(""));
  EXPECT_FALSE(ContainsChineseOrJapaneseLetter("hello"));
  EXPECT_TRUE(ContainsChineseOrJapaneseLetter("a\xE4\xB8\xAD"));      // U+4E2D
  EXPECT_TRUE(ContainsChineseOrJapaneseLetter("\xE3\x81\x82"));       // U+3042 hiragana
  EXPECT_TRUE(ContainsChineseOrJapaneseLetter("\xE3\x82\xAB"));       // U+30AB katakana
  EXPECT_FALSE(ContainsChineseOrJapaneseLetter("\xEA\xB0\x80"));      // U+AC00 hangul
  EXPECT_FALSE(ContainsChineseOrJapaneseLetter("\xE3\x80\x82"));      // U+3002 full stop
  EXPECT_FALSE(ContainsChineseOrJapaneseLetter("\xE4\xB8"));          // cut sequence
}

TEST(SplitAtSentenceStartTest, TakesTheTextAfterTheLastMarker) {
  struct Case {
    std::string text;
    std::string rest;
    bool found;
  };
  const Case cases[] = {
      {"", "", false},
      {"hello world", "hello world", false},
      {"a<S>b", "b", true},
      {"<S>", "", true},
      {"<S> go", " go", true},
      {"x <S> one <S> two", " two", true},
      {"<S<S>>", ">", true},
      {"<s>", "<s>", false},
      {"S>", "S>", false},
  };
  for (const Case& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(SplitAtSentenceStart(c.text, &found), c.rest) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  EXPECT_EQ(SplitAtSentenceStart("a<S>b", nullptr), "b");
}

TEST(EndsWithWordOrNothingTest, LooksAtTheLastCharacterBeforeTrailingSpace) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {" ", true},
      {" \t\n", true},
      {"word", true},
      {"word  ", true},
      {"word.", false},
      {"word. ", false},
      {"caf\xC3\xA9", true},        // é
      {"\xD0\xB4\xD0\xB0 ", true},  // да
      {"42", true},
      {"hi!", false},
      {"x\xE2\x80\xA6", false},     // ellipsis
      {"\xF0\x9F\x98\x80", false},  // an emoji is not a word character
      {"ok\xC3", false},            // a cut sequence is no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsWithWordOrNothing(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

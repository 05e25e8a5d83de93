#include "inputmethod/keyboard/decoder/base/text-utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

TEST(CountUtf8CodepointsTest, CountsCharacters) {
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
  // An overlong form and a value above U+10FFFF decode to U+FFFD per byte,
  // never to a character.
  EXPECT_EQ(DecodeUtf8Codepoints("\xC0\x80"), (std::vector<char32>{0xFFFD, 0xFFFD}));
  EXPECT_EQ(DecodeUtf8Codepoints("\xF4\x90\x80\x80"), std::vector<char32>(4, 0xFFFD));
}

// Bytes that are not UTF-8: each counts one, as UTF8StringToCodepoints
// decodes them, and the offsets and the decoded code points step alike. (The
// lead-byte rule this replaced let a bad lead swallow the characters after
// it, "\xC3(" counting one; counting the bytes that are not continuation
// bytes gave "\x80\x80" no length at all.)
TEST(CountUtf8CodepointsTest, BadBytesCountOneEach) {
  struct Case {
    std::string bytes;
    int count;
    const char* what;
  };
  const Case cases[] = {
      {"\x80\x80", 2, "stray continuation bytes"},
      {"a\xE2\x82", 3, "a sequence cut short by the end, byte by byte"},
      {"\xE2\x82" "a", 3, "a sequence broken off by a letter"},
      {"\xC3(", 2, "a lead does not swallow the ASCII after it"},
      {"\xFF\xFF\xFF\xFF\xFF", 5, "bytes that start nothing"},
      {"\xC0\x80", 2, "an overlong form"},
      {"\xF4\x90\x80\x80", 4, "a value above U+10FFFF"},
      {"ab\xF0\x9F\x98", 5, "a four-byte sequence cut short"},
      {"\xF0\x9F\x98\x80\x80", 2, "a character, then a stray byte"},
      {"\xEF\xBF\xBD", 1, "a U+FFFD in the text is one character"},
      {"\xED\xA0\x80", 1, "an encoded surrogate decodes whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CountUtf8Codepoints(c.bytes), c.count);
    const std::vector<char32> decoded = UTF8StringToCodepoints(c.bytes);
    EXPECT_EQ(DecodeUtf8Codepoints(c.bytes), decoded);
    const std::vector<int> offsets = Utf8CodepointOffsets(c.bytes);
    ASSERT_EQ(offsets.size(), static_cast<size_t>(c.count) + 1);
    for (int i = 0; i <= c.count; ++i) EXPECT_EQ(Utf8CodepointOffset(c.bytes, i), offsets[i]);
    EXPECT_EQ(offsets.back(), static_cast<int>(c.bytes.size()));
  }
}

TEST(ZeroWidthSpaceTest, MarksTheEndOnlyWhole) {
  EXPECT_EQ(std::string(kZeroWidthSpace), CodepointsToUTF8({kZeroWidthSpaceCodepoint}));
  EXPECT_EQ(kZeroWidthSpaceBytes, 3u);
  struct Case {
    std::string text;
    bool ends;
  };
  const Case cases[] = {
      {"", false},           {"word", false},         {"word\xE2\x80\x8B", true},
      {"\xE2\x80\x8B", true}, {"\x80\x8B", false},     {"word\xE2\x80", false},
      {"a\xE2\x80\x8B" "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsWithZeroWidthSpace(c.text), c.ends) << testing::PrintToString(c.text);
  }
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
}  // namespace decoder
}  // namespace keyboard

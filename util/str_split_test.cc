/*
 * Compares the fields found with byte, string and space delimiters to expected lists, and uses
 * data pointers to tell views of the caller's text from views of a splitter's copy. The two Split
 * helpers turn views into strings so that the matchers can compare them by value.
 */
#include "util/str_split.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> Split(StringPiece text, char delimiter) {
  return StringVectorFromSlices(StrSplit(text, delimiter));
}

std::vector<std::string> Split(StringPiece text, StringPiece delimiter) {
  return StringVectorFromSlices(StrSplit(text, delimiter));
}

TEST(StrSplitTest, CharDelimiter) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},  // n delimiters give n + 1 pieces, also for n = 0
      {",", {"", ""}},
      {"abc", {"abc"}},
      {",a,", {"", "a", ""}},
      {"a,b,c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Split(c.text, ','), ElementsAreArray(c.pieces)) << c.text;
  }
}

TEST(StrSplitTest, SkipEmptyDropsEmptyFields) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {",,", {}},
      {"a,,b", {"a", "b"}},
      {",a,", {"a"}},
      {"abc", {"abc"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(StringVectorFromSlices(StrSplitSkipEmpty(c.text, ',')),
                ElementsAreArray(c.pieces))
        << c.text;
  }
  const std::string text = "x--y";
  const std::vector<StringPiece> pieces = StrSplitSkipEmpty(text, '-');
  ASSERT_EQ(pieces.size(), 2u);
  // The fields of "x--y" start at 0, 2 and 3; the empty one at 2 is dropped, and the kept "y"
  // still views byte 3 of text.
  EXPECT_EQ(pieces[1].data(), text.data() + 3);
}

TEST(StrSplitTest, PiecesPointIntoTheText) {
  const std::string text = "one two";
  const std::vector<StringPiece> pieces = StrSplit(text, ' ');
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].data(), text.data());
  EXPECT_EQ(pieces[1].data(), text.data() + 4);
}

TEST(StrSplitTest, StringDelimiter) {
  // The match at 4 takes the first two of three colons, and the third begins the last field.
  EXPECT_THAT(Split("a::b:::c", "::"), ElementsAre("a", "b", ":c"));
  EXPECT_THAT(Split("a;b", ";"), ElementsAre("a", "b"));
  EXPECT_THAT(Split("abab", "ab"), ElementsAre("", "", ""));
  // An empty delimiter makes every byte a field.
  EXPECT_THAT(Split("abc", ""), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Split("", ""), ElementsAre(""));
}

TEST(StrSplitTest, SpaceSplitterSplitsOnEverySpace) {
  // Four spaces give five fields; the tab is no delimiter and stays inside its field.
  StringSplitter splitter = MakeSpaceSplitter(" a  b\tc ");
  EXPECT_THAT(StringVectorFromSlices(StrSplit(splitter)),
              ElementsAre("", "a", "", "b\tc", ""));
}

TEST(StrSplitTest, ManyFieldsCrossBatches) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    if (i > 0) text += '|';
    text += std::to_string(i);
    expected.push_back(std::to_string(i));
  }
  EXPECT_THAT(Split(text, '|'), ElementsAreArray(expected));

  // 50 fields make three full batches of 16 and one of 2; the further call must give 0, which is
  // what StrSplit's loop stops on.
  StringSplitter splitter = MakeCharSplitter(text, '|');
  StringPiece batch[16];
  EXPECT_EQ(splitter.Next(batch, 16), 16);
  EXPECT_EQ(batch[15], "15");
  EXPECT_EQ(splitter.Next(batch, 16), 16);
  EXPECT_EQ(splitter.Next(batch, 16), 16);
  EXPECT_EQ(splitter.Next(batch, 16), 2);
  EXPECT_EQ(batch[1], "49");
  EXPECT_EQ(splitter.Next(batch, 16), 0);
}

TEST(StrSplitTest, SplitterKeepsItsOwnCopyOfAString) {
  std::string text = "left,right";
  // The std::string argument selects the overload that keeps a copy. Overwriting text with the
  // same number of bytes would show up in the pieces if they viewed it.
  StringSplitter splitter = MakeCharSplitter(std::string(text), ',');
  text.assign("xxxxxxxxxx");
  const std::vector<StringPiece> pieces = StrSplit(splitter);
  EXPECT_THAT(StringVectorFromSlices(pieces), ElementsAre("left", "right"));
  EXPECT_NE(pieces[0].data(), text.data());
}

}  // namespace

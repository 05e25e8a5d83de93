/*
 * Exercises StringPiece and its free functions on short literals, one behaviour to a test.
 * Searches are checked by position or by pointer into the searched buffer, so finding the right
 * bytes at the wrong place fails. The consuming and streaming tests carry one object through
 * several steps, and there the order of the lines matters.
 */
#include "util/stringpiece.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace {

TEST(StringPieceTest, NullAndEmpty) {
  StringPiece null_piece;
  EXPECT_EQ(null_piece.data(), nullptr);
  EXPECT_EQ(null_piece.size(), 0);
  EXPECT_TRUE(StringPiece(static_cast<const char*>(nullptr)).empty());
  EXPECT_EQ(StringPiece("x", -3).size(), 0);
  // Equality goes by the bytes, so a null pointer and a pointer to an empty literal compare equal.
  EXPECT_EQ(null_piece, StringPiece(""));
  EXPECT_EQ(StringFromPiece(nullptr, 5), "");
  EXPECT_EQ(StringFromPiece("abc", 2), "ab");
}

TEST(StringPieceTest, FindSubstring) {
  struct Case {
    const char* text;
    const char* needle;
    int pos;
    int expected;
  };
  // In "abcabc" a search for "bc" from 2 passes the match at 1 and gives 4; from 5 only "c" is
  // left, so -1. In "aab" the first 'a' is a false start. An empty needle at 3 in "abc" is already
  // outside the piece, while position 0 of an empty piece is accepted.
  const Case cases[] = {
      {"abcabc", "bc", 0, 1},   {"abcabc", "bc", 2, 4},  {"abcabc", "bc", 5, -1},
      {"abcabc", "abcabc", 0, 0}, {"abc", "abcd", 0, -1}, {"aab", "ab", 0, 1},
      {"abc", "", 0, 0},         {"abc", "", 2, 2},       {"abc", "", 3, -1},
      {"", "", 0, 0},            {"", "", 1, -1},         {"", "a", 0, -1},
      {"abc", "a", -1, -1},      {"abc", "c", 100, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringPiece(c.text).Find(StringPiece(c.needle), c.pos), c.expected)
        << c.text << " / " << c.needle << " @" << c.pos;
  }
}

TEST(StringPieceTest, FindAndRFindChar) {
  const StringPiece s("abcab");
  EXPECT_EQ(s.Find('b'), 1);
  EXPECT_EQ(s.Find('b', 2), 4);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.Find('a', 5), -1);
  EXPECT_EQ(s.Find('a', -1), -1);
  EXPECT_EQ(s.RFind('a'), 3);
  EXPECT_EQ(s.RFind('a', 2), 0);
  EXPECT_EQ(s.RFind('c', 1), -1);
  // A position beyond the end searches from the last byte.
  EXPECT_EQ(s.RFind('b', 1000), 4);
  EXPECT_EQ(s.RFind('a', -1), -1);
  // With no bytes there is no last position to start from, so the answer is -1 even with the
  // default position.
  EXPECT_EQ(StringPiece().RFind('a'), -1);
  // Bytes above 0x7F are found like any other.
  EXPECT_EQ(StringPiece("a\xe9z").Find('\xe9'), 1);
}

TEST(StringPieceTest, MemMatch) {
  // The first 'a', at offset 2, is followed by 'x', so a search for "ab" must go on past this
  // partial match to offset 4.
  const char text[] = "xxaxabxab";
  // sizeof counts the terminating NUL; without the subtraction n would be 10 instead of 9.
  const size_t n = sizeof(text) - 1;
  EXPECT_EQ(MemMatch(text, n, "ab", 2), text + 4);
  EXPECT_EQ(MemMatch(text, n, "xab", 3), text + 3);
  EXPECT_EQ(MemMatch(text, n, "b", 1), text + 5);
  EXPECT_EQ(MemMatch(text, n, "abc", 3), nullptr);
  EXPECT_EQ(MemMatch(text, n, "", 0), text);
  EXPECT_EQ(MemMatch(text, 2, "xxa", 3), nullptr);
  // The match must lie inside the given length.
  EXPECT_EQ(MemMatch(text, 5, "ab", 2), nullptr);
  // One byte more brings the 'b' at offset 5 into range, which completes the match.
  EXPECT_EQ(MemMatch(text, 6, "ab", 2), text + 4);
}

TEST(StringPieceTest, ConsumePrefixAndSuffix) {
  // The piece shrinks from "prefix.body.suffix" to "body.suffix" to "body"; the refused calls in
  // between must leave it as it was.
  StringPiece s("prefix.body.suffix");
  EXPECT_FALSE(ConsumePrefix(&s, "body"));
  EXPECT_TRUE(ConsumePrefix(&s, "prefix."));
  EXPECT_FALSE(ConsumeSuffix(&s, "body"));
  EXPECT_TRUE(ConsumeSuffix(&s, ".suffix"));
  EXPECT_EQ(s, "body");
  EXPECT_TRUE(ConsumePrefix(&s, ""));
  EXPECT_FALSE(ConsumePrefix(&s, "body and more"));
  EXPECT_EQ(s, "body");
}

TEST(StringPieceTest, CompareIsUnsignedByteOrder) {
  EXPECT_LT(StringPiece("a"), StringPiece("b"));
  EXPECT_LT(StringPiece("ab"), StringPiece("abc"));
  // As unsigned bytes 'z' is 0x7A and sorts before 0xE9; a signed comparison would take 0xE9 as
  // negative and reverse the order.
  EXPECT_LT(StringPiece("z"), StringPiece("\xe9"));
  // The explicit length keeps the NUL and the byte after it; the C string constructor would stop
  // at "ab".
  EXPECT_EQ(StringPiece("ab\0c", 4).compare(StringPiece("ab\0c", 4)), 0);
  EXPECT_NE(StringPiece("ab\0c", 4), StringPiece("ab\0d", 4));
}

TEST(StringPieceTest, SubstrClamps) {
  const StringPiece s("hello");
  EXPECT_EQ(s.substr(1, 3), "ell");
  EXPECT_EQ(s.substr(3), "lo");
  EXPECT_EQ(s.substr(9), "");
  // The position is clamped to 0 and the count of 2 still applies in full from there.
  EXPECT_EQ(s.substr(-2, 2), "he");
}

TEST(StringPieceTest, StreamOutputHonoursWidthAndAdjustment) {
  std::ostringstream out;
  out << '[' << StringPiece("ab") << ']';
  out.width(5);
  out << StringPiece("ab") << '|';
  out.fill('*');
  out.width(5);
  out << std::left << StringPiece("ab") << '|';
  // Width applies once and is reset.
  out.width(4);
  // Six bytes exceed the width of 4, so nothing is padded or cut, yet the width is used up and "g"
  // gets no padding.
  out << StringPiece("abcdef") << StringPiece("g") << '|';
  out.width(3);
  // An empty piece is still padded: the fill set earlier is in force, giving three stars.
  out << StringPiece() << '|';
  EXPECT_EQ(out.str(), "[ab]   ab|ab***|abcdefg|***|");
}

TEST(StringPieceTest, LongPaddingIsWrittenInFull) {
  std::ostringstream out;
  out.fill('.');
  out.width(100);
  out << std::right << StringPiece("x");
  EXPECT_EQ(out.str(), std::string(99, '.') + "x");
  EXPECT_EQ(out.width(), 0);
}

}  // namespace

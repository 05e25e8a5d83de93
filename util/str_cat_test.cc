/*
 * Checks that concatenation and appending join pieces in order, with empty pieces, embedded NUL
 * bytes and counts of zero or below, and that pieces may view the string being appended to.
 */
#include "util/str_cat.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(StrCatTest, Concat) {
  EXPECT_EQ(Concat2("ab", "cd"), "abcd");
  EXPECT_EQ(Concat3("a", "", "c"), "ac");
  EXPECT_EQ(Concat4("a", "b", StringPiece(), "d"), "abd");
  EXPECT_EQ(Concat2(StringPiece("a\0b", 3), "c"), std::string("a\0bc", 4));
  const StringPiece pieces[] = {"x", "yy", "zzz"};
  EXPECT_EQ(ConcatN(pieces, 3), "xyyzzz");
  EXPECT_EQ(ConcatN(pieces, 0), "");
  EXPECT_EQ(ConcatN(nullptr, -1), "");
}

TEST(StrCatTest, Append) {
  std::string s = "start:";
  AppendConcat2(&s, "a", "b");
  AppendConcat3(&s, "c", "", "d");
  EXPECT_EQ(s, "start:abcd");
}

TEST(StrCatTest, AppendPiecesOfItself) {
  // Long enough that growing the string moves its bytes.
  std::string s(40, 'x');
  s += "tail";
  const StringPiece whole(s);
  // `whole` views 44 bytes and its tail 4, so with the dash s grows from 44 to 93 bytes.
  AppendConcat3(&s, whole, "-", whole.substr(40));
  EXPECT_EQ(s, std::string(40, 'x') + "tail" + std::string(40, 'x') + "tail-tail");
}

}  // namespace

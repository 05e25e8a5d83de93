/*
 * Checks that ends recorded over several appends cut the text back into its characters, and that
 * bad bytes or a bad index are fatal.
 */
#include "util/utf8_indexed_string.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::vector<std::string> Chars(const UTF8IndexedString& s) {
  std::vector<std::string> chars;
  for (int i = 0; i < s.size(); ++i) chars.push_back(s.CharAt(i).ToString());
  return chars;
}

TEST(UTF8IndexedStringTest, RecordsEachCharacter) {
  UTF8IndexedString s;
  EXPECT_EQ(s.size(), 0);
  s.Append("", 0);
  EXPECT_EQ(s.size(), 0);
  const std::string first = "a\xC3\xA9";
  s.Append(first.data(), first.size());
  // Split before "b", which is itself a hex digit and would otherwise be read into the \xAC
  // escape.
  const std::string second = "\xF0\x9F\x98\x80\xE2\x82\xAC" "b";
  s.Append(second.data(), second.size());
  EXPECT_EQ(s.str(), first + second);
  EXPECT_EQ(Chars(s), (std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                                "\xE2\x82\xAC", "b"}));
}

TEST(UTF8IndexedStringDeathTest, InvalidTextIsFatal) {
  UTF8IndexedString s;
  const std::string cut = "ab\xE2\x82";
  EXPECT_DEATH(s.Append(cut.data(), cut.size()),
               "Check failed: UniLib::IsStructurallyValid\\(str, num_bytes\\) ");
  // Nothing was appended, so even index 0 is out of range.
  EXPECT_DEATH(s.CharAt(0), "Check failed");
}

}  // namespace

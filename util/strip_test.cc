/*
 * Runs one table of inputs through the three white space trimmers, then takes sets of bytes off a
 * single string step by step.
 */
#include "util/strip.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(StripTest, Whitespace) {
  struct Case {
    const char* in;
    const char* both;
    const char* leading;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b", "a b \t\n"},
      {"\v\f\r x", "x", "x"},
      {" \t\n\v\f\r ", "", ""},
      {"", "", ""},
      {"a", "a", "a"},
      // 0xA0 (a non-breaking space in Latin-1) and NUL are not white space.
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
  };
  for (const Case& c : cases) {
    std::string both = c.in;
    StripWhitespace(&both);
    EXPECT_EQ(both, c.both) << '"' << c.in << '"';
    std::string leading = c.in;
    StripLeadingWhitespace(&leading);
    EXPECT_EQ(leading, c.leading) << '"' << c.in << '"';

    const char* data = c.in;
    int length = static_cast<int>(std::string(c.in).size());
    // Both arguments are read and rewritten: data moves forward inside the same literal and length
    // shrinks, so no bytes are copied.
    StripWhitespacePiece(&data, &length);
    EXPECT_EQ(std::string(data, length), c.both);
    EXPECT_GE(data, c.in);
  }
}

TEST(StripTest, TrimChars) {
  // Each call works on what the last one left: "xyx" goes from the front, then "yx" from the back.
  std::string s = "xyxabcyx";
  EXPECT_EQ(TrimLeadingChars(&s, "xy"), 3);
  EXPECT_EQ(s, "abcyx");
  EXPECT_EQ(TrimTrailingChars(&s, "xy"), 2);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(TrimTrailingChars(&s, ""), 0);
  // The set is not a sequence: "cba" strips "abc" whole.
  EXPECT_EQ(TrimLeadingChars(&s, "cba"), 3);
  EXPECT_EQ(s, "");
  EXPECT_EQ(TrimLeadingChars(&s, "a"), 0);
}

}  // namespace

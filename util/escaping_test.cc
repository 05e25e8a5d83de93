#include "util/escaping.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(EscapingTest, Table) {
  struct Case {
    std::string in;
    bool use_hex;
    bool keep_high;
    const char* expected;
  };
  const Case cases[] = {
      {"a\tb\nc\rd", false, false, "a\\tb\\nc\\rd"},
      {"\"q\" 'q' \\", true, false, "\\\"q\\\" \\'q\\' \\\\"},
      {std::string("\0\x01\x7f", 3), false, false, "\\000\\001\\177"},
      {std::string("\0\x01\x7f", 3), true, false, "\\x00\\x01\\x7f"},
      // A hex digit right after a hex escape is escaped too, and so is the
      // digit after that escape; a non-digit ends the run.
      {"\x01" "a", true, false, "\\x01\\x61"},
      {"\x01" "abz0", true, false, "\\x01\\x61\\x62z0"},
      {"\x01" "F9", true, false, "\\x01\\x46\\x39"},
      {"\x01" "a", false, false, "\\001a"},  // octal escapes have a fixed length
      {"\x01\n" "a", true, false, "\\x01\\na"},
      {"\xc3\xa9", false, false, "\\303\\251"},
      {"\xc3\xa9", true, false, "\\xc3\\xa9"},
      {"\xc3\xa9", true, true, "\xc3\xa9"},
      {"\x01\xc3" "a", true, true, "\\x01\xc3" "a"},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeCString(c.in.data(), static_cast<int>(c.in.size()), c.use_hex, c.keep_high),
              c.expected);
  }
}

TEST(EscapingTest, HexForm) {
  const std::string in = "x\x01" "f\xff";
  EXPECT_EQ(HexEscapeCString(in.data(), static_cast<int>(in.size())), "x\\x01\\x66\\xff");
  EXPECT_EQ(HexEscapeCString("abc", -1), "");
}

}  // namespace

/*
 * Compares the table lookups with range tests written out independently, for each byte value, then
 * checks the in-place string conversion.
 */
#include "util/ascii_ctype.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// Each class against its definition by byte ranges, for all 256 bytes.
TEST(AsciiCtypeTest, ClassesOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, b from 128 up becomes negative here, so this also covers the unsigned
    // conversion that indexes the tables.
    const char c = static_cast<char>(b);
    const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool digit = b >= '0' && b <= '9';
    EXPECT_EQ(AsciiIsAlpha(c), alpha) << b;
    EXPECT_EQ(AsciiIsDigit(c), digit) << b;
    EXPECT_EQ(AsciiIsAlnum(c), alpha || digit) << b;
    EXPECT_EQ(AsciiIsSpace(c), (b >= 0x09 && b <= 0x0D) || b == 0x20) << b;
    EXPECT_EQ(AsciiIsBlank(c), b == 0x09 || b == 0x20) << b;
    EXPECT_EQ(AsciiIsPunct(c), (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) ||
                                    (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E))
        << b;
    EXPECT_EQ(AsciiIsCntrl(c), b <= 0x1F || b == 0x7F) << b;
    EXPECT_EQ(AsciiIsXDigit(c),
              digit || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f'))
        << b;
    EXPECT_EQ(AsciiToLower(c), (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(AsciiCtypeTest, LowerInPlaceLeavesOtherBytes) {
  // '@' and '[' are the direct neighbours of 'A' and 'Z', and the last letter is two bytes of
  // UTF-8 that must survive.
  std::string s = "AbC-Z@[\xc3\x89]";
  AsciiLowerInPlace(&s);
  EXPECT_EQ(s, "abc-z@[\xc3\x89]");
}

}  // namespace

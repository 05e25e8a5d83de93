/*
 * Checks both directions of the conjunct table: code points give their UTF-8 text, and each text
 * leads back to its code point.
 */
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"

#include "gtest/gtest.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

TEST(IndicConjunctsTest, PrivateUseCodePointsStandForConjuncts) {
  EXPECT_EQ(ConjunctText(0xF001), CodepointsToUTF8({0x091C, 0x094D, 0x091E}));
  EXPECT_EQ(ConjunctText(0xF000), CodepointsToUTF8({0x0915, 0x094D, 0x0937}));
  EXPECT_EQ(ConjunctText(0xF00A), CodepointsToUTF8({0x0DBB, 0x0DCA, 0x200D}));
  EXPECT_EQ(ConjunctText(0xF00D), CodepointsToUTF8({0x0B95, 0x0BCD, 0x0BB7}));
  // One below the first code point and one past the last of the 14 entries.
  EXPECT_EQ(ConjunctText(0xEFFF), "");
  EXPECT_EQ(ConjunctText(0xF00E), "");
  EXPECT_EQ(ConjunctText(-1), "");
}

TEST(IndicConjunctsTest, EveryConjunctMapsBackToItsCodePoint) {
  for (char32 c = kFirstConjunctCodePoint; c < kFirstConjunctCodePoint + kNumIndicConjuncts;
       ++c) {
    EXPECT_EQ(ConjunctCodePoint(ConjunctText(c)), c);
  }
  // The first two code points of the U+F001 entry do not match, as whole texts are compared.
  EXPECT_EQ(ConjunctCodePoint(CodepointsToUTF8({0x091C, 0x094D})), -1);
  EXPECT_EQ(ConjunctCodePoint(""), -1);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

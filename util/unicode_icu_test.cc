// The classes and case mappings against ICU's character properties, an
// independent reading of the Unicode Character Database, for every code
// point. ICU carries a newer Unicode version, so code points assigned after
// 9.0 must be in no class and map to themselves, and the general categories
// changed since 9.0 are taken back.

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <string>

#include "gtest/gtest.h"
#include "util/unicode_property.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace {

bool AssignedBy9(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] != 0 && (age[0] < 9 || (age[0] == 9 && age[1] == 0));
}

// General category in Unicode 9.0.
int8_t Category9(UChar32 c) {
  if ((c >= 0x10D0 && c <= 0x10FA) || (c >= 0x10FD && c <= 0x10FF)) return U_OTHER_LETTER;
  if (c == 0x111C9) return U_OTHER_PUNCTUATION;
  return u_charType(c);
}

bool IsWord9(UChar32 c) {
  const uint32_t mask = U_MASK(Category9(c));
  if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) return true;
  for (UChar32 extra : {0x2B, 0x5F, 0x200C, 0x200D, 0x309B, 0x309C, 0x30A0, 0xFF06, 0xFF0B,
                        0xFF3F}) {
    if (c == extra) return true;
  }
  return false;
}

std::string Utf8(UChar32 c) {
  char buffer[kMaxUTF8CharBytes];
  return std::string(buffer, EncodeUTF8Codepoint(c, buffer));
}

UChar32 Mapped9(UChar32 c, UChar32 target) { return AssignedBy9(target) ? target : c; }

TEST(UnicodeIcuTest, ClassesAndCaseMatchEveryCodePoint) {
  int checked = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    const bool assigned = AssignedBy9(c);
    const int8_t category = assigned ? Category9(c) : static_cast<int8_t>(U_UNASSIGNED);
    ASSERT_EQ(IsUpper(c), category == U_UPPERCASE_LETTER) << c;
    ASSERT_EQ(IsLower(c), category == U_LOWERCASE_LETTER) << c;
    ASSERT_EQ(IsTitle(c), category == U_TITLECASE_LETTER) << c;
    ASSERT_EQ(IsWordCharacter(c), assigned && IsWord9(c)) << c;
    ASSERT_EQ(IsWhitespace(c), assigned && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) << c;

    const std::string bytes = Utf8(c);
    const UChar32 lower = assigned ? Mapped9(c, u_tolower(c)) : c;
    const UChar32 upper = assigned ? Mapped9(c, u_toupper(c)) : c;
    const UChar32 title = assigned ? Mapped9(c, u_totitle(c)) : c;
    ASSERT_EQ(UTF8ToLower(bytes.data(), bytes.size()), Utf8(lower)) << c;
    ASSERT_EQ(UTF8ToUpper(bytes.data(), bytes.size()), Utf8(upper)) << c;
    ASSERT_EQ(UTF8ToTitle(bytes.data(), bytes.size()), Utf8(title)) << c;
    ++checked;
  }
  EXPECT_EQ(checked, 0x110000 - 0x800);
}

}  // namespace

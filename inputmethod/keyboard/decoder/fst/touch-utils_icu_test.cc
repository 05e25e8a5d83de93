// The generated folding tables against ICU, an independent reading of the
// Unicode Character Database: base letters against ICU's compatibility
// decomposition, lower case against its simple mappings cut to Unicode 6.0.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

namespace keyboard {
namespace decoder {
namespace {

bool AssignedBy6(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] != 0 && age[0] <= 6 && (age[0] < 6 || age[1] == 0);
}

UChar32 FirstOfNfkd(const icu::Normalizer2& nfkd, UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfkd.normalize(icu::UnicodeString(c), status);
  EXPECT_TRUE(U_SUCCESS(status));
  return decomposed.isEmpty() ? c : decomposed.char32At(0);
}

// Base letters the tables set apart from the decomposition: letters without
// one (Æ, Ð, Ø, ł, ...) and composed first characters that are kept.
const std::set<UChar32> kOverridden = {
    0x00C6, 0x00D0, 0x00D8, 0x00DE, 0x00DF, 0x00E6, 0x00F0, 0x00F8, 0x00FE, 0x0110,
    0x0111, 0x0131, 0x0141, 0x0142, 0x0181, 0x018A, 0x018F, 0x0198, 0x0199, 0x01B3,
    0x01B4, 0x01FE, 0x01FF, 0x0253, 0x0257, 0x0259, 0x0385, 0x0390, 0x03B0, 0x03D3,
    0x03D4, 0x0419, 0x0429, 0x042A, 0x0439, 0x0449, 0x044A, 0x0492, 0x0493, 0x0498,
    0x0499, 0x04A0, 0x04A1, 0x04A2, 0x04A3, 0x04A4, 0x04AA, 0x04AB, 0x04AE, 0x04AF,
    0x04BA, 0x04BB, 0x04D8, 0x04D9, 0x04E8, 0x04E9, 0x04EA, 0x04EB,
    0x1E9C, 0x1E9D, 0x1E9E, 0x1E9F, 0x1EFA, 0x1EFB, 0x1EFC, 0x1EFD, 0x1EFE, 0x1EFF,
};

TEST(FoldingIcuTest, BaseLetterTablesFollowTheDecomposition) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  std::set<UChar32> differing;
  for (UChar32 c = 0; c < 0x1F00; ++c) {
    if (c == 0x500) c = 0x1E00;
    if (!AssignedBy6(c)) continue;
    ++checked;
    if (CharToBaseLetter(c) != FirstOfNfkd(*nfkd, c)) differing.insert(c);
  }
  EXPECT_GT(checked, 1400);
  EXPECT_EQ(differing, kOverridden);
}

TEST(FoldingIcuTest, LowerCaseTableIsTheSixPointZeroSimpleMapping) {
  int mapped = 0;
  for (UChar32 c = 0xC0; c <= 0xFFFF; ++c) {
    const UChar32 lower = u_tolower(c);
    const bool in_table = lower != c && AssignedBy6(c) && AssignedBy6(lower);
    mapped += in_table;
    ASSERT_EQ(ToLowerUtf16(static_cast<uint16_t>(c)), in_table ? lower : c) << std::hex << c;
  }
  EXPECT_EQ(mapped, 972);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

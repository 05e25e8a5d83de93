// Compares the casers with ICU's full case mappings, a test-only oracle.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace {

using IcuCase = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// ICU works on UTF-16, so the code points are encoded to UTF-16 units, mapped, and decoded back
// for comparison as code points.
std::vector<char32> IcuMap(IcuCase map, const std::vector<char32>& in, const char* locale) {
  std::vector<UChar> source;
  for (const char32 c : in) {
    UChar units[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(units, length, 2, c, error);
    EXPECT_FALSE(error);
    source.insert(source.end(), units, units + length);
  }
  // A full mapping can triple the unit count: U+0390 upper-cases to U+0399 U+0308 U+0301, one unit
  // to three. The extra 8 keep the buffer non-empty for empty input.
  std::vector<UChar> target(source.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = map(target.data(), static_cast<int32_t>(target.size()), source.data(),
                             static_cast<int32_t>(source.size()), locale, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<char32> out;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U16_NEXT moves i itself, by two units for a surrogate pair, so the loop header has no
    // increment.
    U16_NEXT(target.data(), i, length, c);
    out.push_back(c);
  }
  return out;
}

bool AssignedBy9(char32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  // ICU reports version 0.0 for an unassigned code point, which the first test rejects; 9.0 passes
  // and 10.0 does not.
  return (age[0] != 0 || age[1] != 0) && (age[0] < 9 || (age[0] == 9 && age[1] == 0));
}

std::vector<char32> Decoded(const std::string& text) {
  std::vector<char32> codepoints;
  UTF8StringToCodepoints(text, &codepoints);
  return codepoints;
}

// Every code point of Unicode 9.0 alone. Mappings ICU gives in characters
// added since (Georgian Mtavruli) are newer than the tables and skipped.
TEST(CaserIcuTest, FullMappingsOfSingleCodePoints) {
  const BaseCaser caser;
  int compared = 0;
  for (char32 c = 0; c <= kMaxUnicodeCodepoint; ++c) {
    if (!IsValidCodepoint(c) || !AssignedBy9(c)) continue;
    const std::string text = CodepointsToUTF8(&c, 1);
    for (const bool upper : {false, true}) {
      const std::vector<char32> expected =
          IcuMap(upper ? u_strToUpper : u_strToLower, {c}, "");
      bool newer = false;
      for (const char32 e : expected) newer |= !AssignedBy9(e);
      // Skips this direction only; the code point's other mapping is still compared.
      if (newer) continue;
      ASSERT_EQ(Decoded(upper ? caser.ToUpper(text) : caser.ToLower(text)), expected)
          << std::hex << "U+" << c << (upper ? " upper" : " lower");
      ++compared;
    }
  }
  // Guards against the filters above skipping so much that the test passes without comparing
  // anything.
  EXPECT_GT(compared, 2 * 260000);
}

// Random texts over the letters and marks that the language rules look at.
TEST(CaserIcuTest, LanguageRulesOnRandomTexts) {
  // Sigma must stay out: ICU applies the final form under "lt" and "tr" too, while these two
  // casers always lower-case U+03A3 to U+03C3.
  const char32 alphabet[] = {'I', 'J', 'i', 'a', 'B', ' ', 0x012E, 0x00CC, 0x00CD,
                             0x0128, 0x0130, 0x0131, 0x0307, 0x0300, 0x0301, 0x0323,
                             0x0328, 0x00DF, 0x00C9};
  const LithuanianCaser lithuanian;
  const TurkishAzeriCaser turkish;
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::vector<char32> text(1 + random() % 6);
    for (char32& c : text) c = alphabet[random() % (sizeof(alphabet) / sizeof(alphabet[0]))];
    const std::string utf8 = CodepointsToUTF8(text);
    // Only lower case is compared for Lithuanian: its inherited ToUpper keeps U+0307 after i,
    // which ICU removes under "lt".
    ASSERT_EQ(Decoded(lithuanian.ToLower(utf8)), IcuMap(u_strToLower, text, "lt")) << utf8;
    ASSERT_EQ(Decoded(turkish.ToLower(utf8)), IcuMap(u_strToLower, text, "tr")) << utf8;
    ASSERT_EQ(Decoded(turkish.ToUpper(utf8)), IcuMap(u_strToUpper, text, "tr")) << utf8;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

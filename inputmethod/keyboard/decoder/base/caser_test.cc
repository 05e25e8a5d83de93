#include "inputmethod/keyboard/decoder/base/caser.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/case_tables.h"
#include "inputmethod/keyboard/decoder/base/caser_internal.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace {

std::string U(const std::vector<char32>& codepoints) { return CodepointsToUTF8(codepoints); }

struct Case {
  std::vector<char32> in;
  std::vector<char32> out;
};

void ExpectAll(const std::vector<Case>& cases,
               std::string (CaserInterface::*operation)(StringPiece) const,
               const CaserInterface& caser) {
  for (const Case& c : cases) {
    EXPECT_EQ((caser.*operation)(U(c.in)), U(c.out)) << "input " << U(c.in);
  }
}

TEST(CaseTablesTest, AreSortedAndConsistent) {
  int next = 0;
  for (int i = 0; i < kFullCaseMappingCount; ++i) {
    const FullCaseMapping& m = kFullCaseMappings[i];
    if (i > 0) {
      EXPECT_LT(kFullCaseMappings[i - 1].codepoint, m.codepoint);
    }
    EXPECT_EQ(m.first, next);
    next += m.lower_length + m.title_length + m.upper_length;
  }
  EXPECT_EQ(next, kFullCaseMappingCodepointCount);
  EXPECT_EQ(kFullCaseMappings[0].codepoint, 0x00DF);
  EXPECT_EQ(kFullCaseMappings[kFullCaseMappingCount - 1].codepoint, 0xFB17);
  EXPECT_EQ(kCombiningClassAbove[0], 0x0300);
  EXPECT_EQ(kCombiningClassAbove[kCombiningClassAboveCount - 1], 0x1D244);
  EXPECT_EQ(kCombiningClassOther[0], 0x0315);
  EXPECT_EQ(kCombiningClassOther[kCombiningClassOtherCount - 1], 0x1E8D6);
  for (int i = 1; i < kCombiningClassAboveCount; ++i) {
    EXPECT_LT(kCombiningClassAbove[i - 1], kCombiningClassAbove[i]);
  }
  for (int i = 1; i < kCombiningClassOtherCount; ++i) {
    EXPECT_LT(kCombiningClassOther[i - 1], kCombiningClassOther[i]);
  }
}

TEST(BaseCaserTest, LowerCase) {
  const BaseCaser caser;
  ExpectAll(
      {
          {{}, {}},
          {{'A', 'b', 'C', '1'}, {'a', 'b', 'c', '1'}},
          // Full mapping: İ keeps its dot as a combining mark.
          {{0x0130}, {0x0069, 0x0307}},
          {{0x00C0, 0x0416}, {0x00E0, 0x0436}},
          // Final sigma: a cased letter before, none after.
          {{0x039F, 0x0394, 0x039F, 0x03A3}, {0x03BF, 0x03B4, 0x03BF, 0x03C2}},
          {{0x03A3}, {0x03C3}},
          {{0x03A3, 0x0391}, {0x03C3, 0x03B1}},
          {{0x039F, 0x03A3, 0x0391}, {0x03BF, 0x03C3, 0x03B1}},
          // Characters that are not cased are looked past within a word...
          {{0x039F, 0x03A3, '.'}, {0x03BF, 0x03C2, '.'}},
          {{0x039F, '\'', 0x03A3}, {0x03BF, '\'', 0x03C2}},
          {{0x039F, 0x03A3, '!', 0x0391}, {0x03BF, 0x03C3, '!', 0x03B1}},
          // ...but white space ends it: each word ends in its own final form.
          {{0x039F, 0x03A3, ' ', 0x0391}, {0x03BF, 0x03C2, ' ', 0x03B1}},
          {{0x039F, 0x0394, 0x039F, 0x03A3, ' ', 0x0391, 0x03A3},
           {0x03BF, 0x03B4, 0x03BF, 0x03C2, ' ', 0x03B1, 0x03C2}},
          {{0x0391, ' ', 0x03A3}, {0x03B1, ' ', 0x03C3}},
          // Digits count as cased.
          {{'1', 0x03A3}, {'1', 0x03C2}},
          {{0x039F, 0x03A3, '1'}, {0x03BF, 0x03C3, '1'}},
      },
      &CaserInterface::ToLower, caser);
}

TEST(BaseCaserTest, UpperAndTitleCase) {
  const BaseCaser caser;
  ExpectAll(
      {
          {{0x00DF}, {0x0053, 0x0053}},
          {{'a', 0x00DF, 'c'}, {'A', 0x0053, 0x0053, 'C'}},
          {{0xFB00}, {0x0046, 0x0046}},
          {{0x0390}, {0x0399, 0x0308, 0x0301}},
          {{0x00E9, 0x03C3, 0x03C2}, {0x00C9, 0x03A3, 0x03A3}},
          {{'i'}, {'I'}},
      },
      &CaserInterface::ToUpper, caser);
  ExpectAll(
      {
          {{}, {}},
          {{0xFB00}, {0x0046, 0x0066}},
          {{0x00DF, 'x'}, {0x0053, 0x0073, 'x'}},
          {{'\'', 'a', 'b', 'c'}, {'\'', 'A', 'b', 'c'}},
          {{'1', 'a', 'b', 'c'}, {'1', 'a', 'b', 'c'}},
          {{' ', 'a', 'b', ' ', 'c'}, {' ', 'A', 'b', ' ', 'c'}},
          // Only the first cased character changes; the rest is copied.
          {{'a', 'B', 'C'}, {'A', 'B', 'C'}},
          // The title case of a digraph is its own form.
          {{0x01C6, 'a'}, {0x01C5, 'a'}},
          {{0x02B0, 'a'}, {0x02B0, 'a'}},
          {{'!', '?'}, {'!', '?'}},
      },
      &CaserInterface::ToTitle, caser);
}

TEST(BaseCaserTest, BadBytesBecomeReplacementCharacters) {
  const BaseCaser caser;
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(caser.ToLower("A\xFF" "B"), "a" + replacement + "b");
  EXPECT_EQ(caser.ToUpper("a\xC3"), "A" + replacement);
  EXPECT_EQ(caser.ToTitle("\x80z"), replacement + "Z");
  // An encoded surrogate is not a character.
  EXPECT_EQ(caser.ToUpper("\xED\xA0\x80" "a"), replacement + "A");
}

TEST(BaseCaserTest, CasedCharacters) {
  for (const char32 c : std::vector<char32>{'0', '9', 'a', 'Z', 0x01C5, 0x02B0, 0x02B8, 0x02C0, 0x02E4, 0x0345,
                         0x037A, 0x1D2C, 0x1D61, 0x2160, 0x217F, 0x24B6, 0x24E9}) {
    EXPECT_TRUE(BaseCaser::IsCased(c)) << c;
  }
  for (const char32 c : std::vector<char32>{' ', '\'', '.', 0x02B9, 0x02C2, 0x0300, 0x05D0, 0x4E00, 0x0660}) {
    EXPECT_FALSE(BaseCaser::IsCased(c)) << c;
  }
}

TEST(LithuanianCaserTest, KeepsTheDotUnderAccents) {
  const LithuanianCaser caser;
  ExpectAll(
      {
          {{0x0049, 0x0301}, {0x0069, 0x0307, 0x0301}},
          {{0x004A, 0x0300}, {0x006A, 0x0307, 0x0300}},
          {{0x012E, 0x0303}, {0x012F, 0x0307, 0x0303}},
          // A mark of another class between still counts; one of class 0
          // does not.
          {{0x0049, 0x0323, 0x0301}, {0x0069, 0x0307, 0x0323, 0x0301}},
          {{0x0049, 'a', 0x0301}, {0x0069, 'a', 0x0301}},
          {{0x0049}, {0x0069}},
          {{0x0049, 0x0323}, {0x0069, 0x0323}},
          {{0x00CC}, {0x0069, 0x0307, 0x0300}},
          {{0x00CD}, {0x0069, 0x0307, 0x0301}},
          {{0x0128}, {0x0069, 0x0307, 0x0303}},
          {{'L', 'T', 0x0130}, {'l', 't', 0x0069, 0x0307}},
          // Casing goes one code point at a time: no final sigma.
          {{0x039F, 0x03A3}, {0x03BF, 0x03C3}},
      },
      &CaserInterface::ToLower, caser);
  EXPECT_EQ(caser.ToUpper(U({'i', 0x0307, 0x00DF})), U({'I', 0x0307, 'S', 'S'}));
  EXPECT_EQ(caser.ToTitle(U({0x00DF})), U({'S', 's'}));
}

TEST(TurkishAzeriCaserTest, PairsDottedAndDotlessI) {
  const TurkishAzeriCaser caser;
  ExpectAll(
      {
          {{0x0049}, {0x0131}},
          {{0x0130}, {0x0069}},
          {{0x0049, 0x0307}, {0x0069}},
          {{0x0049, 0x0323, 0x0307}, {0x0069, 0x0323}},
          // A mark of class 230 or 0 in between keeps I dotless and the dot.
          {{0x0049, 0x0301, 0x0307}, {0x0131, 0x0301, 0x0307}},
          {{'a', 0x0307}, {'a', 0x0307}},
          {{0x0307}, {0x0307}},
          {{'K', 0x0049, 'R'}, {'k', 0x0131, 'r'}},
          {{0x039F, 0x03A3}, {0x03BF, 0x03C3}},
      },
      &CaserInterface::ToLower, caser);
  ExpectAll(
      {
          {{0x0069}, {0x0130}},
          {{0x0131}, {0x0049}},
          {{'k', 'i', 0x00DF}, {'K', 0x0130, 'S', 'S'}},
      },
      &CaserInterface::ToUpper, caser);
  ExpectAll(
      {
          {{'i', 'i'}, {0x0130, 'i'}},
          {{'\'', 'i'}, {'\'', 0x0130}},
          {{0x0131, 'i'}, {0x0049, 'i'}},
          {{0x00DF}, {'S', 's'}},
      },
      &CaserInterface::ToTitle, caser);
}

// Each operation of each caser beside its path over decoded code points,
// which every text that is not valid UTF-8 takes.
struct Operation {
  const char* name;
  std::string (*fast)(StringPiece);
  std::string (*decoded)(StringPiece);
};

const Operation kOperations[] = {
    {"base lower", [](StringPiece t) { return BaseCaser().ToLower(t); },
     &caser_internal::BaseLowerDecoded},
    {"base upper", [](StringPiece t) { return BaseCaser().ToUpper(t); },
     &caser_internal::BaseUpperDecoded},
    {"base title", [](StringPiece t) { return BaseCaser().ToTitle(t); },
     &caser_internal::BaseTitleDecoded},
    {"lithuanian lower", [](StringPiece t) { return LithuanianCaser().ToLower(t); },
     &caser_internal::LithuanianLowerDecoded},
    {"turkish lower", [](StringPiece t) { return TurkishAzeriCaser().ToLower(t); },
     &caser_internal::TurkishLowerDecoded},
    {"turkish upper", [](StringPiece t) { return TurkishAzeriCaser().ToUpper(t); },
     &caser_internal::TurkishUpperDecoded},
    {"turkish title", [](StringPiece t) { return TurkishAzeriCaser().ToTitle(t); },
     &caser_internal::TurkishTitleDecoded},
};

// Every code point of the planes that have case mappings (and a sample of
// the others), in runs of 32 consecutive ones, alone, and after a cased
// letter (where title case copies it).
TEST(CaserPathsTest, ValidTextAgreesWithTheDecodedPathOnEveryCodePoint) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    int mismatches = 0;
    for (char32 first = 0; first <= 0x10FFFF && mismatches < 5; first += first < 0x20000 ? 32 : 0x1001) {
      std::vector<char32> run;
      for (char32 c = first; c < first + 32 && c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) run.push_back(c);
      }
      const std::string text = U(run);
      if (op.fast(text) != op.decoded(text)) {
        ++mismatches;
        ADD_FAILURE() << "code points from U+" << std::hex << first;
      }
      for (const char32 c : run) {
        for (const std::string& short_text : {U({c}), U({'x', c})}) {
          if (op.fast(short_text) != op.decoded(short_text)) {
            ++mismatches;
            ADD_FAILURE() << "code point U+" << std::hex << c;
          }
        }
      }
    }
  }
}

// Texts made of the code points the rules look at (capital sigma and its
// neighbours, I and J with marks of every class, İ, dotted and dotless i,
// full mappings, white space), where the context decides the result.
TEST(CaserPathsTest, ValidTextAgreesWithTheDecodedPathInContext) {
  const char32 alphabet[] = {0x03A3, 0x03C3, 0x0391, 0x039F, 'a', 'B', '1', ' ', '\'', '.', 0x3000,
                             0x0049, 0x004A, 0x0069, 0x0131, 0x0130, 0x012E, 0x00CC, 0x00CD,
                             0x0128, 0x0307, 0x0301, 0x0323, 0x0300, 0x00DF, 0xFB00, 0x0390,
                             0x02B0, 0x4E2D, 0x1F600, 0x10400, 0x01C6, 0x0345};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::vector<char32> codepoints(rng() % 10);
    for (char32& c : codepoints) c = alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))];
    const std::string text = U(codepoints);
    for (const Operation& op : kOperations) {
      ASSERT_EQ(op.fast(text), op.decoded(text)) << op.name << " of " << text;
    }
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

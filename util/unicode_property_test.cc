/*
 * Checks the character classes of Unicode 9.0 from two sides: small tables of chosen code points,
 * and a walk over the whole code space that compares member totals. Code point functions, UTF-8
 * functions and the span methods of the shared property objects are asked about the same
 * characters and have to agree. Span results are byte counts, so the expected values are sums of
 * encoded lengths.
 */
#include "util/unicode_property.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/text_testing.h"
#include "util/utf8.h"

namespace {

using text_testing::U8;

TEST(UnicodePropertyTest, WhiteSpace) {
  struct Case {
    char32 c;
    bool white;
    bool horizontal;
  };
  // White but not horizontal are the characters that break or advance lines, such as 0x0B and
  // 0x2028. The last row lies outside the code space, one value negative and one above 0x10FFFF,
  // and both functions have to answer false for it.
  const Case cases[] = {
      {' ', true, true},        {'\t', true, true},      {'\n', true, false},
      {0x0B, true, false},      {'\r', true, false},     {0x85, true, false},
      {0xA0, true, true},       {0x1680, true, true},    {0x2000, true, true},
      {0x200A, true, true},     {0x2028, true, false},   {0x2029, true, false},
      {0x202F, true, true},     {0x205F, true, true},    {0x3000, true, true},
      {0x180E, false, false},   {0x200B, false, false},  {0xFEFF, false, false},
      {'a', false, false},      {0x1C, false, false},    {0, false, false},
      {-32, false, false},      {0x110020, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(IsWhitespace(c.c), c.white);
    EXPECT_EQ(IsHorizWhitespace(c.c), c.horizontal);
    // Only values that have an encoding can be tried as UTF-8. Zero is left out because its single
    // byte would be the terminator of the C string given to IsWhitespaceUTF8.
    if (IsValidCodepoint(c.c) && c.c != 0) {
      const std::string bytes = U8({c.c});
      EXPECT_EQ(IsWhitespaceUTF8(bytes.c_str()), c.white);
      EXPECT_EQ(GetWhitespaceProperty()->HasPropertyUTF8(bytes.data(), bytes.size()), c.white);
    }
  }
  // The characters take 1, 3, 1, 2, 1 and 1 bytes. White space therefore runs for 1 + 3 + 1 + 2 =
  // 7 bytes up to the 'x', while horizontal white space ends before 0x85, after 5. Backwards only
  // the last space counts.
  const std::string run = U8({' ', 0x3000, '\t', 0x85, 'x', ' '});
  EXPECT_EQ(SpanWhitespace(run.data(), run.size()), 7);
  EXPECT_EQ(GetWhitespaceProperty()->SpanNot(run.data(), run.size()), 0);
  EXPECT_EQ(GetWhitespaceProperty()->SpanBackwards(run.data(), run.size()), 1);
  EXPECT_EQ(GetHorizWhitespaceProperty()->Span(run.data(), run.size()), 5);
}

TEST(UnicodePropertyTest, ScriptLetters) {
  struct Case {
    char32 c;
    bool chinese, japanese, thai, cjk;
  };
  // In these rows cjk is true wherever chinese or japanese is, and also for 0xAC00 and 0x1100,
  // which belong to neither. Thai stays outside cjk. Pairs such as 0x9FD5 and 0x9FD6 pin the edge
  // of a range from both sides.
  const Case cases[] = {
      {0x4E2D, true, false, false, true},     // 中
      {0x9FD5, true, false, false, true},     // last URO ideograph of 9.0
      {0x9FD6, false, false, false, false},   // added later
      {0x3005, true, true, false, true},      // 々 is both
      {0x3007, true, false, false, true},
      {0x3105, true, false, false, true},     // Bopomofo
      {0x20000, true, false, false, true},    // Extension B
      {0x2CEA1, true, false, false, true},    // end of Extension E
      {0x3042, false, true, false, true},     // あ
      {0x30A2, false, true, false, true},     // ア
      {0x30FB, false, false, false, false},   // katakana middle dot
      {0xFF71, false, true, false, true},     // half-width ｱ
      {0x1B001, false, true, false, true},
      {0xAC00, false, false, false, true},    // 가
      {0x1100, false, false, false, true},
      {0x0E01, false, false, true, false},    // ก
      {0x0E3A, false, false, true, false},
      {0x0E3F, false, false, false, false},   // baht sign
      {0x0E4E, false, false, true, false},
      {0x0E50, false, false, false, false},   // Thai digit zero
      {'A', false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(IsChineseLetter(c.c), c.chinese);
    EXPECT_EQ(IsJapaneseLetter(c.c), c.japanese);
    EXPECT_EQ(GetThaiLetterProperty()->HasProperty(c.c), c.thai);
    EXPECT_EQ(IsCJKCharacter(c.c), c.cjk);
  }
  for (char32 c = 0; c < 128; ++c) EXPECT_FALSE(IsCJKCharacter(c)) << c;
}

TEST(UnicodePropertyTest, CaseAndWordCharacters) {
  struct Case {
    char32 c;
    bool upper, title, lower, word;
  };
  // The three case flags exclude one another, so 0x01C5 is title case only. Marks, digits and some
  // signs are word characters without having a case: '+' is one, '-' is not.
  const Case cases[] = {
      {'A', true, false, false, true},     {'z', false, false, true, true},
      {'5', false, false, false, true},    {'_', false, false, false, true},
      {'+', false, false, false, true},    {'-', false, false, false, false},
      {0xDF, false, false, true, true},    {0x01C5, false, true, false, true},
      {0x1E9E, true, false, false, true},  {0x10D0, false, false, false, true},  // Lo in 9.0
      {0x0301, false, false, false, true},  // combining acute
      {0x0660, false, false, false, true},  // Arabic-Indic zero
      {0x200C, false, false, false, true}, {0x200D, false, false, false, true},
      {0x30A0, false, false, false, true}, {0xFF3F, false, false, false, true},
      {0x10400, true, false, false, true}, {0x1E922, false, false, true, true},
      {0x111C9, false, false, false, false},  // a punctuation mark in 9.0
      {0x1F600, false, false, false, false}, {0x20AC, false, false, false, false},
      {0xD800, false, false, false, false}, {-10032, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(IsUpper(c.c), c.upper);
    EXPECT_EQ(IsTitle(c.c), c.title);
    EXPECT_EQ(IsLower(c.c), c.lower);
    EXPECT_EQ(IsWordCharacter(c.c), c.word);
    // Surrogates and negative values cannot be encoded, so they are tried as code points only. No
    // row holds zero, so the C string forms need no further guard.
    if (IsValidCodepoint(c.c)) {
      const std::string bytes = U8({c.c});
      EXPECT_EQ(IsUpperUTF8(bytes.c_str()), c.upper);
      EXPECT_EQ(IsLowerUTF8(bytes.c_str()), c.lower);
    }
  }
}

TEST(UnicodePropertyTest, Spans) {
  const UnicodeProperty* upper = GetUpperProperty();
  const std::string text = U8({'A', 0xC9, 0x0416, 0x10400, 'b', 'C'});
  // Bytes of the four leading capitals; with 'b' and 'C' the text is 11 bytes long.
  const int run = 1 + 2 + 2 + 4;
  EXPECT_EQ(upper->Span(text.data(), text.size()), run);
  EXPECT_EQ(upper->SpanRange(text.data(), text.data() + text.size()), text.data() + run);
  EXPECT_EQ(upper->SpanBackwards(text.data(), text.size()), 1);
  EXPECT_EQ(upper->SpanNot(text.data(), text.size()), 0);
  // Starting at 'b', the non-members end after one byte because 'C' is a member again.
  EXPECT_EQ(upper->SpanNot(text.data() + run, text.size() - run), 1);
  EXPECT_EQ(upper->SpanNotRange(text.data() + run, text.data() + text.size()),
            text.data() + run + 1);
  EXPECT_EQ(upper->Span(text.data(), 0), 0);
  EXPECT_EQ(upper->SpanBackwards(text.data(), 0), 0);
  // Leaving off the final 'C' makes 'b' the last character, and the capital before it ends the
  // backward span after 1 byte.
  EXPECT_EQ(GetLowerProperty()->SpanBackwards(text.data(), text.size() - 1), 1);

  // A span stops at a character cut by the end and at bad bytes.
  EXPECT_EQ(upper->Span(text.data(), 4), 3);
  // One whole ideograph gives 3 bytes; the two bytes after it are the start of another and add
  // nothing.
  EXPECT_EQ(GetChineseLetterProperty()->Span("\xE4\xB8\xAD\xE4\xB8", 5), 3);
  EXPECT_EQ(GetChineseLetterProperty()->SpanNot("ab\xE4\xB8\xAD", 5), 2);
  // C0 80 is an overlong form and no character at all, so it ends a span of non-members too
  // instead of being counted as one.
  EXPECT_EQ(GetJapaneseLetterProperty()->SpanNot("ab\xC0\x80", 4), 2);
  // Without a span-not machine the walk tests character by character.
  const std::string thai = U8({'x', 0x0E50, 0x0E01, 'y'});
  // The 'x' (1 byte) and the Thai digit 0x0E50 (3 bytes) are not letters, which gives 4; the
  // letter 0x0E01 ends the walk.
  EXPECT_EQ(GetThaiLetterProperty()->SpanNot(thai.data(), thai.size()), 4);
  // A character cut by the end counts as a non-member there.
  EXPECT_EQ(GetThaiLetterProperty()->SpanNot(thai.data(), 2), 2);

  UnicodeText unicode;
  unicode.CopyFromUTF8(text.data(), text.size());
  std::vector<bool> upper_at;
  for (auto it = unicode.begin(); it != unicode.end(); ++it) {
    upper_at.push_back(upper->HasPropertyAt(it));
  }
  // One answer per code point, six in all, although the text has 11 bytes: the iterator steps over
  // whole characters.
  EXPECT_EQ(upper_at, (std::vector<bool>{true, true, true, true, false, true}));
}

TEST(UnicodePropertyTest, MembershipNeverReadsPastTheCharacter) {
  // A lead byte followed by a NUL, or by fewer bytes than it announces.
  EXPECT_FALSE(IsUpperUTF8("\xD0"));
  // With no length given, the literal's own NUL is the third byte. It is no continuation byte, so
  // the lookup has to end there.
  EXPECT_FALSE(IsWhitespaceUTF8("\xE3\x80"));
  // All three bytes of U+3000 are in memory here; the length alone decides how many may be used.
  EXPECT_FALSE(GetWhitespaceProperty()->HasPropertyUTF8("\xE3\x80\x80", 2));
  EXPECT_TRUE(GetWhitespaceProperty()->HasPropertyUTF8("\xE3\x80\x80", 3));
  EXPECT_FALSE(GetWhitespaceProperty()->HasPropertyUTF8("\xE3\x80\x80", 0));
}

TEST(UnicodePropertyTest, SingletonsAreShared) {
  // Callers may keep and compare these pointers, since repeated calls return the same object.
  EXPECT_EQ(GetUpperProperty(), GetUpperProperty());
  EXPECT_NE(GetUpperProperty(), GetLowerProperty());
  // dynamic_cast yields null for another type, so this pins the concrete class behind the base
  // pointer.
  EXPECT_NE(dynamic_cast<const UpperProperty*>(GetUpperProperty()), nullptr);
  EXPECT_NE(dynamic_cast<const WhitespaceProperty*>(GetWhitespaceProperty()), nullptr);
}

// Every class has the member count of Unicode 9.0, and its membership table,
// span machine and span-not machine (or character walk) agree on every code
// point.
TEST(UnicodePropertyTest, MemberCountsAndMachinesAgree) {
  struct Class {
    const char* name;
    const UnicodeProperty* property;
    int members;
    // Left out of the initializers below, so it starts at 0 and is raised during the walk; the
    // array cannot be const for that reason.
    int counted = 0;
  };
  Class classes[] = {
      {"whitespace", GetWhitespaceProperty(), 25},
      {"horizontal whitespace", GetHorizWhitespaceProperty(), 18},
      {"chinese", GetChineseLetterProperty(), 81477},
      {"japanese", GetJapaneseLetterProperty(), 272},
      {"thai", GetThaiLetterProperty(), 73},
      {"upper", GetUpperProperty(), 1702},
      {"title", GetTitleProperty(), 31},
      {"lower", GetLowerProperty(), 2063},
  };
  int words = 0;
  int cjk = 0;
  char buffer[8];
  for (char32 c = 0; c <= kMaxUnicodeCodepoint; ++c) {
    // Surrogates, 0xD800 to 0xDFFF, have no UTF-8 form, so the walk jumps over them.
    if (c == 0xD800) c = 0xE000;
    const int length = EncodeUTF8Codepoint(c, buffer);
    for (Class& k : classes) {
      const bool member = k.property->HasProperty(c);
      k.counted += member;
      // The buffer holds exactly one character, so one of the two spans covers all of it and the
      // other is 0. ASSERT ends the test at the first mismatch, which keeps a broken table from
      // reporting failures for a vast number of code points.
      ASSERT_EQ(k.property->Span(buffer, length), member ? length : 0) << k.name << " " << c;
      ASSERT_EQ(k.property->SpanNot(buffer, length), member ? 0 : length) << k.name << " " << c;
    }
    words += IsWordCharacter(c);
    cjk += IsCJKCharacter(c);
  }
  // The totals catch a character that is wrong in all tables alike, which the comparison above
  // would not notice. Thai, for example, has 58 members in 0x0E01-0x0E3A and 15 in 0x0E40-0x0E4E,
  // together 73.
  for (const Class& k : classes) EXPECT_EQ(k.counted, k.members) << k.name;
  EXPECT_EQ(words, 120365);
  EXPECT_EQ(cjk, 93425);
}

}  // namespace

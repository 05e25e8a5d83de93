/*
 * Checks whole-buffer UTF-8 validity, repair and case conversion. Validity answers are held
 * against a table, a decoder that walks one character at a time, and the state machine run by
 * UTF8Scan, so independent implementations must agree on where the valid prefix ends. Repair and
 * case tests compare whole output strings, and two drive UTF8Replace directly to see where its
 * source and destination pointers stop. Random inputs come from generators with fixed seeds, so a
 * failing round comes back on the next run.
 */
#include "util/unilib.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "util/ascii_ctype.h"
#include "util/text_testing.h"
#include "util/unicode_tables.h"
#include "util/utf8.h"
#include "util/utf8_state_table.h"

namespace {

using text_testing::Bytes;
using text_testing::U8;

// Interchange validity is the stricter verdict, so a row with structural false must have
// interchange false too.
struct ValidityCase {
  std::string bytes;
  bool structural;
  bool interchange;
};

// Rows sit on both sides of a limit: ED 9F BF (U+D7FF) passes and ED A0 80, the first surrogate,
// fails; F4 90 80 80 fails because it would be U+110000. A new row must keep its verdict between
// ASCII letters, since the test also wraps it in them.
const ValidityCase kValidityCases[] = {
    {"", true, true},
    {"plain ascii text", true, true},
    // Every length boundary.
    {Bytes({0x7F}), true, false},
    {Bytes({0xC2, 0x80}), true, false},  // U+0080, a C1 control
    {Bytes({0xC2, 0x9F}), true, false},
    {Bytes({0xC2, 0xA0}), true, true},
    {Bytes({0xDF, 0xBF}), true, true},
    {Bytes({0xE0, 0xA0, 0x80}), true, true},
    {Bytes({0xED, 0x9F, 0xBF}), true, true},  // U+D7FF
    {Bytes({0xEE, 0x80, 0x80}), true, true},  // private use
    {Bytes({0xEF, 0xBF, 0xBD}), true, true},
    {Bytes({0xF0, 0x90, 0x80, 0x80}), true, true},
    {Bytes({0xF4, 0x8F, 0xBF, 0xBD}), true, true},
    {Bytes({0xCD, 0xB8}), true, true},  // unassigned U+0378
    // Controls: tab, line feed, form feed, carriage return are fine.
    {"\t\n\f\r", true, true},
    {Bytes({0x0B}), true, false},
    {std::string(1, '\0'), true, false},
    {Bytes({0x1F}), true, false},
    // Noncharacters.
    {Bytes({0xEF, 0xBF, 0xBE}), true, false},
    {Bytes({0xEF, 0xBF, 0xBF}), true, false},
    {Bytes({0xEF, 0xB7, 0x90}), true, false},  // U+FDD0
    {Bytes({0xEF, 0xB7, 0xAF}), true, false},  // U+FDEF
    {Bytes({0xEF, 0xB7, 0xB0}), true, true},   // U+FDF0
    {Bytes({0xF0, 0x9F, 0xBF, 0xBE}), true, false},  // U+1FFFE
    {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true, false},  // U+10FFFF
    // Not well formed.
    {Bytes({0xC0, 0x80}), false, false},
    {Bytes({0xC1, 0xBF}), false, false},
    {Bytes({0xE0, 0x9F, 0xBF}), false, false},
    {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), false, false},
    {Bytes({0xED, 0xA0, 0x80}), false, false},
    {Bytes({0xED, 0xBF, 0xBF}), false, false},
    {Bytes({0xF4, 0x90, 0x80, 0x80}), false, false},
    {Bytes({0xF5, 0x80, 0x80, 0x80}), false, false},
    {Bytes({0xFF}), false, false},
    {Bytes({0x80}), false, false},
    {Bytes({'a', 'b', 0xE2, 0x82}), false, false},  // cut short by the end
    {Bytes({0xE2, 0x82, 'a'}), false, false},
    {Bytes({0xC3}), false, false},
};

TEST(UniLibValidityTest, Cases) {
  for (const ValidityCase& c : kValidityCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(UniLib::IsStructurallyValid(c.bytes.data(), c.bytes.size()), c.structural);
    EXPECT_EQ(IsStructurallyValidUTF8Piece(c.bytes), c.structural);
    EXPECT_EQ(IsStructurallyValidUTF8Piece(c.bytes.data(), c.bytes.size()), c.structural);
    EXPECT_EQ(UniLib::IsInterchangeValid(c.bytes.data(), c.bytes.size()), c.interchange);
    // The same behind a run of ASCII long enough for the four-byte path, at
    // each alignment.
    for (int pad = 1; pad <= 9; ++pad) {
      // The trailing letters cannot complete a cut sequence, as y is no continuation byte, so E2
      // 82 stays invalid here.
      const std::string padded = std::string(pad, 'x') + c.bytes + "yz";
      EXPECT_EQ(UniLib::IsStructurallyValid(padded.data(), padded.size()), c.structural) << pad;
      // Padding only shifts the valid prefix found in the case itself. For a, b, E2, 82 that
      // prefix is 2, so a pad of 3 must give 5. A valid case runs on through the closing letters
      // to the full size.
      const int alone = UniLib::SpanInterchangeValid(c.bytes.data(), c.bytes.size());
      EXPECT_EQ(UniLib::SpanInterchangeValid(padded.data(), padded.size()),
                c.interchange ? static_cast<int>(padded.size()) : pad + alone)
          << pad;
    }
  }
}

TEST(UniLibValidityTest, SpanStopsAtTheCharacterStart) {
  // The literal is split because a hex escape swallows the hex digits after it, and c and d are
  // hex digits. U+000B is structurally valid but barred from interchange, so the span ends after
  // two letters.
  EXPECT_EQ(UniLib::SpanInterchangeValid("ab\x0b" "cd", 5), 2);
  const std::string cut = "\xC3\xA9\xE2\x82";
  EXPECT_EQ(UniLib::SpanInterchangeValid(cut.data(), cut.size()), 2);
  const std::string bad_middle = "\xC3\xA9\xE2\x82" "A";
  EXPECT_EQ(UniLib::SpanInterchangeValid(bad_middle.data(), bad_middle.size()), 2);
  EXPECT_EQ(UniLib::SpanInterchangeValid("abc", 0), 0);
  EXPECT_EQ(UniLib::SpanInterchangeValid("abc", -1), 0);
}

// Validity by decoding one character at a time, written apart from the
// state machines.
int ReferenceSpan(const std::string& s, bool interchange) {
  int pos = 0;
  while (pos < static_cast<int>(s.size())) {
    char32 c;
    int length;
    // Bad bytes come back as U+FFFD with length 0 or 1 and answer false; a real U+FFFD in the text
    // has length 3 and passes.
    if (!DecodeValidUTF8Codepoint(s.data() + pos, s.size() - pos, &c, &length)) break;
    // Surrogates need this second test because the decoder accepts them: ED A0 80 decodes to
    // U+D800 with length 3.
    if (!IsValidCodepoint(c)) break;
    if (interchange) {
      const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') ||
                           (c >= 0x7F && c <= 0x9F);
      // The mask drops the lowest bit and those above bit 15, which catches the last two code
      // points of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
      if (control || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) break;
    }
    // Advancing comes after the checks, so a break leaves pos on the first byte of the rejected
    // character.
    pos += length;
  }
  return pos;
}

TEST(UniLibValidityTest, AgreesWithDecodingOnRandomBytes) {
  // Bytes near every boundary, mostly ASCII so that the fast path runs.
  const int alphabet[] = {0x00, 0x09, 0x0B, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                          0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5,
                          0xFF, 0xB7, 0xBE, 0xBD};
  std::mt19937 rng(5);
  for (int round = 0; round < 40000; ++round) {
    std::string s(rng() % 24, '\0');
    for (char& c : s) {
      c = static_cast<char>(rng() % 3 != 0 ? 'a' + rng() % 26
                                           : alphabet[rng() % (sizeof(alphabet) / sizeof(int))]);
    }
    SCOPED_TRACE(testing::PrintToString(s));
    const int structural = ReferenceSpan(s, false);
    const int interchange = ReferenceSpan(s, true);
    ASSERT_EQ(UniLib::IsStructurallyValid(s.data(), s.size()), structural == int(s.size()));
    ASSERT_EQ(UniLib::IsInterchangeValid(s.data(), s.size()), interchange == int(s.size()));
    ASSERT_EQ(UniLib::SpanInterchangeValid(s.data(), s.size()), interchange);
    int consumed;
    UTF8Scan(unicode_tables::kStructurallyValid, s.data(), s.size(), &consumed);
    ASSERT_EQ(consumed, structural);
    ASSERT_EQ(UniLib::SpanStructurallyValid(s.data(), s.size()), structural);
  }
}

// The scan answers what the generated state machine answers, on every lead
// and second byte (the second byte's valid range depends on the lead) with
// continuation and other bytes after them, alone (where the end cuts them
// short) and inside runs of each character length, where other paths of the
// scan take them.
TEST(UniLibValidityTest, SpanMatchesTheStateMachineOnEveryLeadAndSecondByte) {
  const std::string contexts[][2] = {
      {"", "xyzw"},
      {"abcdefghij", ""},
      {U8({0xE9, 0xE9}), U8({0xE9})},
      {U8({0x4E2D, 0x6587}), U8({0x4E2D})},
      {U8({0x1F600, 0x1F44D}), U8({0x1F600})},
      {"a" + U8({0xE9, 0x4E2D, 0x1F600}), "abcdefghi"},
  };
  // 80 and BF are the ends of the continuation range, 7F and C0 the nearest bytes outside it.
  const int tails[] = {0x7F, 0x80, 0xBF, 0xC0};
  // Records a mismatch with its bytes and returns whether the spans agree. The caller asserts on
  // the result because gtest's ASSERT macros cannot be used in a function that returns a value.
  auto expect_same = [](const std::string& s) {
    int consumed;
    UTF8Scan(unicode_tables::kStructurallyValid, s.data(), s.size(), &consumed);
    const int span = UniLib::SpanStructurallyValid(s.data(), s.size());
    if (span != consumed) {
      ADD_FAILURE() << testing::PrintToString(s) << ": " << span << " instead of " << consumed;
    }
    return span == consumed;
  };
  int context = 0;
  for (int first = 0; first < 256; ++first) {
    ASSERT_TRUE(expect_same(Bytes({first})));
    for (int second = 0; second < 256; ++second) {
      ASSERT_TRUE(expect_same(Bytes({first, second})));
      for (int third : tails) {
        ASSERT_TRUE(expect_same(Bytes({first, second, third})));
        for (int fourth : tails) {
          const std::string core = Bytes({first, second, third, fourth});
          ASSERT_TRUE(expect_same(core));
          // The counter runs on across the loops, so cores take the six contexts in turn. A lead
          // and second byte pair has 16 cores and therefore meets each context at least twice,
          // without six times the work.
          const std::string* around = contexts[context++ % 6];
          ASSERT_TRUE(expect_same(around[0] + core + around[1]));
        }
      }
    }
  }
}

// A length of zero or below means empty text, which is valid. FF would fail if it were examined,
// so the last two checks show that the length is what decides.
TEST(UniLibValidityTest, SpanOfLengthsAtAndBelowZero) {
  EXPECT_EQ(UniLib::SpanStructurallyValid("abc", 0), 0);
  EXPECT_EQ(UniLib::SpanStructurallyValid("abc", -1), 0);
  EXPECT_TRUE(UniLib::IsStructurallyValid("\xFF", 0));
  EXPECT_TRUE(UniLib::IsStructurallyValid("\xFF", -1));
}

TEST(UniLibRepairTest, ReplaceInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Output has the same length as the input. In E2 82 A neither E2 nor 82 starts a well-formed
  // character, so each gives its own question mark and A is copied.
  const Case cases[] = {
      {"", ""},
      {"fine \xC3\xA9", "fine \xC3\xA9"},
      {Bytes({0xE2, 0x82, 'A'}), "??A"},
      {Bytes({'a', 0xC0, 0x80, 'b'}), "a??b"},
      {Bytes({0xED, 0xA0, 0x80}), "???"},
      {Bytes({'x', 0xE2, 0x82}), "x??"},
      {Bytes({0xF0, 0x9F, 0x98, 0x80, 0x80}), "\xF0\x9F\x98\x80?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(ReplaceInvalidUTF8(c.in, '?'), c.out);
    std::string in_place = c.in;
    if (!in_place.empty()) {
      UniLib::ReplaceInvalidBytes(&in_place[0], in_place.size(), '?', &in_place[0],
                                  in_place.size());
    }
    EXPECT_EQ(in_place, c.out);
  }
}

// Each statement runs in a child process that must die with a matching message. 1F and 7F are the
// neighbours of the accepted range 20 to 7E. E9 is negative where char is signed and 233 where it
// is not, and is refused either way.
TEST(UniLibRepairDeathTest, ReplaceInvalidBytesChecks) {
  char dst[8];
  EXPECT_DEATH(UniLib::ReplaceInvalidBytes("ab", 2, '\x1F', dst, sizeof(dst)),
               "Check failed: replace_char >= 0x20 && replace_char <= 0x7E ");
  EXPECT_DEATH(UniLib::ReplaceInvalidBytes("ab", 2, '\x7F', dst, sizeof(dst)),
               "replace_char >= 0x20");
  EXPECT_DEATH(UniLib::ReplaceInvalidBytes("ab", 2, static_cast<char>(0xE9), dst, sizeof(dst)),
               "replace_char >= 0x20");
  // One byte too few is enough to fail. The parentheses are escaped because the expected text is a
  // regular expression.
  EXPECT_DEATH(UniLib::ReplaceInvalidBytes("abc", 3, ' ', dst, 2),
               "Check failed: dst_bytes >= src_bytes \\(2 vs. 3\\)");
}

TEST(UniLibRepairTest, ConvertToInterchangeValid) {
  struct Case {
    std::string in;
    std::string out;
  };
  // ED A0 80 decodes, so it shrinks to one space, where ReplaceInvalidBytes gives three
  // replacements. C0 80 does not decode and gives one space per byte.
  const Case cases[] = {
      {"", ""},
      {"a\tb\n", "a\tb\n"},
      {Bytes({'a', 0x01, 'b'}), "a b"},
      {Bytes({'x', 0xEF, 0xBF, 0xBE, 'y'}), "x y"},  // one space for the character
      {Bytes({0xED, 0xA0, 0x80}), " "},             // a surrogate decodes
      {Bytes({0xC0, 0x80}), "  "},                  // one space per bad byte
      {Bytes({'a', 'b', 0xE2, 0x82}), "ab  "},
      {Bytes({0xC2, 0x85, 0xC3, 0xA9}), " \xC3\xA9"},
      {std::string("a\0b", 3), "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string buffer = c.in;
    // Text can shrink but not grow, so it fits in place. The case with EF BF BE between x and y
    // goes from 5 bytes to 3, and resize drops the leftover tail.
    buffer.resize(ConvertToInterchangeValid(&buffer[0], buffer.size()));
    EXPECT_EQ(buffer, c.out);
  }
}

TEST(UniLibCaseTest, Mappings) {
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
    std::string title;
  };
  // Title case maps each character by itself with no notion of words, so Hello becomes HELLO. In
  // these rows it differs from upper case only for the digraphs.
  const Case cases[] = {
      {"", "", "", ""},
      {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!", "HELLO, WORLD 42!"},
      // No multi-character mappings: ß stays, final sigma is not special.
      {"Straße", "straße", "STRAßE", "STRAßE"},
      {U8({0x03A3, 0x039F, 0x03A3}), U8({0x03C3, 0x03BF, 0x03C3}), U8({0x03A3, 0x039F, 0x03A3}),
       U8({0x03A3, 0x039F, 0x03A3})},
      // The digraphs: title case is the middle form.
      {U8({0x01C4, 0x01C5, 0x01C6}), U8({0x01C6, 0x01C6, 0x01C6}), U8({0x01C4, 0x01C4, 0x01C4}),
       U8({0x01C5, 0x01C5, 0x01C5})},
      // Length changes: U+0130 İ lowers to plain i; U+0131 ı uppers to I;
      // U+023A Ⱥ lowers to the three-byte U+2C65.
      {U8({0x0130, 0x0131, 0x023A}), U8({'i', 0x0131, 0x2C65}), U8({0x0130, 'I', 0x023A}),
       U8({0x0130, 'I', 0x023A})},
      // Cyrillic across a lead-byte change (U+0420 -> U+0440).
      {U8({0x0410, 0x0420, 0x0430, 0x0440}), U8({0x0430, 0x0440, 0x0430, 0x0440}),
       U8({0x0410, 0x0420, 0x0410, 0x0420}), U8({0x0410, 0x0420, 0x0410, 0x0420})},
      // Four-byte characters keep all their bytes (Deseret, Osage, Adlam).
      {U8({0x10400, 0x104B0, 0x1E900, 0x1F600}), U8({0x10428, 0x104D8, 0x1E922, 0x1F600}),
       U8({0x10400, 0x104B0, 0x1E900, 0x1F600}), U8({0x10400, 0x104B0, 0x1E900, 0x1F600})},
      {U8({0x10428, 0x104D8, 0x1E922}), U8({0x10428, 0x104D8, 0x1E922}),
       U8({0x10400, 0x104B0, 0x1E900}), U8({0x10400, 0x104B0, 0x1E900})},
      // Unicode 9.0: Georgian has no upper case yet and U+A7C4 no mapping.
      {U8({0x10D0, 0x10A0, 0xA7C4}), U8({0x10D0, 0x2D00, 0xA7C4}), U8({0x10D0, 0x10A0, 0xA7C4}),
       U8({0x10D0, 0x10A0, 0xA7C4})},
      // Characters without mappings, and text full of them.
      {"\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81", "\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81",
       "\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81", "\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81"},
      {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3),
       std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(UTF8ToLower(c.in.data(), c.in.size()), c.lower);
    EXPECT_EQ(UTF8ToLowerString(c.in), c.lower);
    EXPECT_EQ(UTF8ToUpper(c.in.data(), c.in.size()), c.upper);
    EXPECT_EQ(UTF8ToTitle(c.in.data(), c.in.size()), c.title);
  }
  EXPECT_EQ(UTF8ToLower(nullptr, 0), "");
  EXPECT_EQ(UTF8ToUpper("abc", -2), "");
}

TEST(UniLibCaseTest, AsciiRunsAtEveryAlignmentAndLength) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 0x80);
    // One round in three puts É before an existing byte, breaking the ASCII run at a random
    // offset.
    if (round % 3 == 0 && !s.empty()) s.insert(rng() % s.size(), "\xC3\x89");  // É
    std::string expected = s;
    // The expected text is built without the conversion under test: ASCII lowering, then É (C3 89)
    // swapped for é (C3 A9). At most one É was inserted and the other bytes are below 0x80, so one
    // find is enough.
    AsciiLowerInPlace(&expected);
    const size_t e_acute = expected.find("\xC3\x89");
    if (e_acute != std::string::npos) expected.replace(e_acute, 2, "\xC3\xA9");
    ASSERT_EQ(UTF8ToLower(s.data(), s.size()), expected) << testing::PrintToString(s);
  }
}

TEST(UniLibCaseTest, OutputGrowsPastTheFirstBuffer) {
  // Each of these grows by one byte: U+023A -> U+2C65 (lower), U+0250 ->
  // U+2C6F (upper and title). Hundreds of them overflow the first buffer
  // (input length + 32 or + 8) several times over.
  std::string lower_in, lower_out, upper_in, upper_out;
  // The lower case input grows from 900 bytes to 1200, the other from 600 to 900.
  for (int i = 0; i < 300; ++i) {
    lower_in += U8({0x023A, 'A'});
    lower_out += U8({0x2C65, 'a'});
    upper_in += U8({0x0250});
    upper_out += U8({0x2C6F});
  }
  EXPECT_EQ(UTF8ToLower(lower_in.data(), lower_in.size()), lower_out);
  EXPECT_EQ(UTF8ToUpper(upper_in.data(), upper_in.size()), upper_out);
  EXPECT_EQ(UTF8ToTitle(upper_in.data(), upper_in.size()), upper_out);
}

TEST(UniLibCaseTest, ReplaceStopsAtWholeCharactersWhenFull) {
  // The characters take 1, 2, 4 and 1 bytes, and their lower case 1, 3, 4 and 1. Each call
  // advances src and dst, so the next resumes where the last stopped, with a higher limit.
  const std::string in = U8({'a', 0x023A, 0x10400, 'B'});
  const char* src = in.data();
  char out[16];
  char* dst = out;
  // Room for "a" and two bytes: U+2C65 (three bytes) does not fit.
  EXPECT_EQ(UTF8Replace(unicode_tables::kToLower, nullptr, &src, in.data() + in.size(), &dst,
                        out + 3),
            kExitDstSpaceFull);
  // src must still point at U+023A: if it moved past a character that was not written, the resumed
  // call would lose that character.
  EXPECT_EQ(src, in.data() + 1);
  EXPECT_EQ(std::string(out, dst), "a");
  // With U+2C65 written, four of the six bytes are used, and the two left cannot hold the
  // four-byte U+10428.
  EXPECT_EQ(UTF8Replace(unicode_tables::kToLower, nullptr, &src, in.data() + in.size(), &dst,
                        out + 6),
            kExitDstSpaceFull);
  EXPECT_EQ(std::string(out, dst), U8({'a', 0x2C65}));
  EXPECT_EQ(UTF8Replace(unicode_tables::kToLower, nullptr, &src, in.data() + in.size(), &dst,
                        out + sizeof(out)),
            kExitOK);
  EXPECT_EQ(std::string(out, dst), U8({'a', 0x2C65, 0x10428, 'b'}));
}

TEST(UniLibCaseTest, RandomBytesGiveTheRepairedConversion) {
  platform::LogCapture log;
  std::mt19937 rng(23);
  for (int round = 0; round < 120; ++round) {
    std::string s(rng() % 16, '\0');
    for (char& c : s) {
      c = static_cast<char>(rng() % 3 == 0 ? 0x80 + rng() % 0x80 : 'A' + rng() % 26);
    }
    const std::string repaired = ReplaceInvalidUTF8(s, ' ');
    const std::string lower = UTF8ToLower(s.data(), s.size());
    EXPECT_TRUE(UniLib::IsStructurallyValid(lower.data(), lower.size()));
    // The repaired string is already valid, so equal results mean that conversion of the raw bytes
    // made the same one-space-per-bad-byte repair.
    EXPECT_EQ(lower, UTF8ToLower(repaired.data(), repaired.size()));
    EXPECT_EQ(UTF8ToUpper(s.data(), s.size()), UTF8ToUpper(repaired.data(), repaired.size()));
  }
}

// The walk is only given valid text, but stray bytes must not make it read
// outside the input or the table (checked under the address sanitizer).
TEST(UniLibCaseTest, ReplaceOnMalformedBytesStaysInBounds) {
  std::mt19937 rng(29);
  for (const UTF8StateMachine* machine :
       {&unicode_tables::kToLower, &unicode_tables::kToUpper, &unicode_tables::kToTitle}) {
    for (int round = 0; round < 3000; ++round) {
      // The vectors are sized exactly so that an access just past the end leaves the heap block
      // and the sanitizer can report it; a roomier fixed array would hide it.
      std::vector<char> in(1 + rng() % 12);
      for (char& c : in) c = static_cast<char>(rng() % 2 ? 0x80 + rng() % 0x80 : rng() % 0x100);
      std::vector<char> out(rng() % 20);
      const char* src = in.data();
      char* dst = out.data();
      const int exit = UTF8Replace(*machine, nullptr, &src, in.data() + in.size(), &dst,
                                   out.data() + out.size());
      // Malformed bytes have no exit code of their own here: the walk either finishes or runs out
      // of room.
      ASSERT_TRUE(exit == kExitOK || exit == kExitDstSpaceFull);
      ASSERT_LE(src, in.data() + in.size());
      ASSERT_LE(dst, out.data() + out.size());
    }
  }
}

TEST(UniLibCaseTest, InvalidInputIsLoggedWithoutItsBytesAndRepaired) {
  platform::LogCapture log;
  // The bytes at offsets 3, 5 and 6 are bad: C0 starts nothing, and E2 82 is cut short by the end.
  // Each becomes one space, and the log names only the first offset.
  const std::string in = Bytes({'P', 'a', 's', 0xC0, 'S', 0xE2, 0x82});
  EXPECT_EQ(UTF8ToLower(in.data(), in.size()), "pas s  ");
  EXPECT_EQ(UTF8ToUpper(in.data(), in.size()), "PAS S  ");
  EXPECT_EQ(UTF8ToTitle(in.data(), in.size()), "PAS S  ");
  const std::vector<platform::LogEntry> entries = log.entries();
  // One entry per conversion. A wrong count must stop the test, because with no entries the loop
  // below would pass without checking anything.
  ASSERT_EQ(entries.size(), 3u);
  for (const platform::LogEntry& entry : entries) {
    EXPECT_EQ(entry.priority, 6);  // error
    EXPECT_NE(entry.text.find("unilib.cc:"), std::string::npos) << entry.text;
    EXPECT_NE(entry.text.find("Invalid UTF-8: 7 bytes, first invalid byte at offset 3"),
              std::string::npos)
        << entry.text;
    // These look for the input in either form a message could carry it, plain letters or hex
    // escapes.
    EXPECT_EQ(entry.text.find("Pas"), std::string::npos);
    EXPECT_EQ(entry.text.find("\\x"), std::string::npos);
  }
}

}  // namespace

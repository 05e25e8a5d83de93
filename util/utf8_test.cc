/*
 * Pins down the UTF-8 decoders, encoders, converters and stepping helpers at the edges of each
 * length. One table of byte sequences drives both the unbounded decoder, which gets a NUL after
 * the bytes, and the bounded one, which gets their exact count. Elsewhere small tables pair input
 * with expected output, and a loop encodes and decodes the scalar values.
 */
#include "util/utf8.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/text_testing.h"

namespace {

using text_testing::Bytes;

constexpr char32 kFFFD = kUnicodeReplacementChar;

// A codepoint of kFFFD with length 1 marks a bad sequence; the literal U+FFFD has length 3.
struct DecodeCase {
  std::string bytes;
  char32 codepoint;  // of the unbounded decoder
  int length;
};

// Each length's lowest and highest value, the first value past each range
// written in the shorter form's overlong neighbour, and the bad leads.
const DecodeCase kDecodeCases[] = {
    {Bytes({0x00}), 0, 1},
    {Bytes({0x7F}), 0x7F, 1},
    {Bytes({0xC2, 0x80}), 0x80, 2},
    {Bytes({0xDF, 0xBF}), 0x7FF, 2},
    {Bytes({0xE0, 0xA0, 0x80}), 0x800, 3},
    {Bytes({0xEF, 0xBF, 0xBF}), 0xFFFF, 3},
    {Bytes({0xEF, 0xBF, 0xBD}), 0xFFFD, 3},
    {Bytes({0xF0, 0x90, 0x80, 0x80}), 0x10000, 4},
    {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF, 4},
    {Bytes({0xED, 0xA0, 0x80}), 0xD800, 3},  // surrogates decode
    {Bytes({0xED, 0xBF, 0xBF}), 0xDFFF, 3},
    {Bytes({0xC0, 0x80}), kFFFD, 1},  // overlong
    {Bytes({0xC1, 0xBF}), kFFFD, 1},
    {Bytes({0xE0, 0x9F, 0xBF}), kFFFD, 1},
    {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), kFFFD, 1},
    {Bytes({0xF4, 0x90, 0x80, 0x80}), kFFFD, 1},  // above U+10FFFF
    {Bytes({0xF5, 0x80, 0x80, 0x80}), kFFFD, 1},
    {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), kFFFD, 1},
    {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), kFFFD, 1},
    {Bytes({0xFF}), kFFFD, 1},
    {Bytes({0x80}), kFFFD, 1},  // stray continuation
    {Bytes({0xBF}), kFFFD, 1},
    {Bytes({0xC3, 0x41}), kFFFD, 1},  // lead without continuation
    {Bytes({0xE2, 0x82, 0x41}), kFFFD, 1},
    {Bytes({0xF0, 0x9F, 0x98, 0x41}), kFFFD, 1},
};

TEST(UTF8DecodeTest, Unbounded) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // A NUL after the bytes: the decoder must stop there for cut sequences.
    const std::string terminated = c.bytes + '\0';
    // No case expects -1, so a decoder that left cp unwritten would be noticed.
    char32 cp = -1;
    EXPECT_EQ(DecodeUTF8Codepoint(terminated.c_str(), &cp), c.length);
    EXPECT_EQ(cp, c.codepoint);
    EXPECT_EQ(ReadUTF8Codepoint(terminated.c_str(), &cp), c.length);
  }
  // A cut sequence before a NUL terminator.
  char32 cp;
  // The literal's own NUL stands where the third byte should be, so E2 counts as a bad byte of
  // length 1. The bounded decoder answers 0 for the same two bytes.
  EXPECT_EQ(DecodeUTF8Codepoint("\xE2\x82", &cp), 1);
  EXPECT_EQ(cp, kFFFD);
}

// No terminator is added here. Each entry is either complete or already wrong in the bytes it has,
// so the bounded decoder has no reason to answer 0 and must match the unbounded one.
TEST(UTF8DecodeTest, BoundedAgreesWhenAllBytesAreThere) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    char32 cp = -1;
    EXPECT_EQ(DecodeUTF8CodepointN(&cp, c.bytes.data(), c.bytes.size()), c.length);
    EXPECT_EQ(cp, c.codepoint);
  }
}

// Length 0 means that more bytes could still complete a character, length 1 that nothing could. E0
// A0 may go on to U+0800, but E0 80 can only be overlong, and F4 90 is already above U+10FFFF.
// Either way cp becomes U+FFFD.
TEST(UTF8DecodeTest, BoundedCutShort) {
  struct Case {
    std::string bytes;
    int length;
  };
  const Case cases[] = {
      {"", 0},
      {Bytes({0xC3}), 0},
      {Bytes({0xE2}), 0},
      {Bytes({0xE2, 0x82}), 0},
      {Bytes({0xE0, 0xA0}), 0},
      {Bytes({0xF0}), 0},
      {Bytes({0xF4}), 0},
      {Bytes({0xF0, 0x9F, 0x98}), 0},
      {Bytes({0xF4, 0x8F}), 0},
      // Prefixes that cannot become a character are bad bytes, not cut.
      {Bytes({0xE0, 0x80}), 1},
      {Bytes({0xF0, 0x80}), 1},
      {Bytes({0xF4, 0x90}), 1},
      {Bytes({0xF5}), 1},
      {Bytes({0xC0}), 1},
      {Bytes({0xE2, 0x41}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    char32 cp = -1;
    EXPECT_EQ(DecodeUTF8CodepointN(&cp, c.bytes.data(), c.bytes.size()), c.length);
    EXPECT_EQ(cp, kFFFD);
  }
  // Nothing beyond `available` is read: the byte after a cut stays unseen.
  const std::string two = Bytes({0xE2, 0x82, 0xAC});
  char32 cp;
  EXPECT_EQ(DecodeUTF8CodepointN(&cp, two.data(), 2), 0);
  EXPECT_EQ(DecodeUTF8CodepointN(&cp, two.data(), 3), 3);
  EXPECT_EQ(cp, 0x20AC);
  EXPECT_EQ(DecodeUTF8CodepointN(&cp, two.data(), -5), 0);
}

// The boolean settles what cp alone cannot: U+FFFD written out as EF BF BD is true with length 3,
// C0 80 is false with length 1, and the cut EF BF is false with length 0.
TEST(UTF8DecodeTest, ValidDecode) {
  char32 cp;
  int length;
  const std::string fffd = Bytes({0xEF, 0xBF, 0xBD});
  EXPECT_TRUE(DecodeValidUTF8Codepoint(fffd.data(), 3, &cp, &length));
  EXPECT_EQ(cp, kFFFD);
  EXPECT_EQ(length, 3);
  const std::string bad = Bytes({0xC0, 0x80});
  EXPECT_FALSE(DecodeValidUTF8Codepoint(bad.data(), 2, &cp, &length));
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(DecodeValidUTF8Codepoint(fffd.data(), 2, &cp, &length));
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(DecodeValidUTF8Codepoint("a", 1, &cp, &length));
  EXPECT_EQ(cp, 'a');
}

// The two encoders differ only for surrogates: EncodeUTF8Codepoint writes U+D800 as ED A0 80,
// EncodeUTF8CodepointOrReplacement writes U+FFFD. Negative values and those above U+10FFFF become
// U+FFFD in both.
TEST(UTF8EncodeTest, Forms) {
  struct Case {
    char32 codepoint;
    std::string plain;
    std::string or_replacement;
  };
  const std::string fffd = Bytes({0xEF, 0xBF, 0xBD});
  const Case cases[] = {
      {0, std::string(1, '\0'), std::string(1, '\0')},
      {0x7F, "\x7F", "\x7F"},
      {0x80, Bytes({0xC2, 0x80}), Bytes({0xC2, 0x80})},
      {0x7FF, Bytes({0xDF, 0xBF}), Bytes({0xDF, 0xBF})},
      {0x800, Bytes({0xE0, 0xA0, 0x80}), Bytes({0xE0, 0xA0, 0x80})},
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF}), Bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, Bytes({0xF0, 0x90, 0x80, 0x80}), Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {0xD800, Bytes({0xED, 0xA0, 0x80}), fffd},
      {0xDFFF, Bytes({0xED, 0xBF, 0xBF}), fffd},
      {0x110000, fffd, fffd},
      {-1, fffd, fffd},
      {INT32_MIN, fffd, fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepoint);
    char buffer[kMaxUTF8CharBytes];
    EXPECT_EQ(std::string(buffer, EncodeUTF8Codepoint(c.codepoint, buffer)), c.plain);
    EXPECT_EQ(std::string(buffer, EncodeUTF8CodepointOrReplacement(c.codepoint, buffer)),
              c.or_replacement);
  }
}

TEST(UTF8EncodeTest, RoundTripsEveryScalarValue) {
  char buffer[kMaxUTF8CharBytes];
  for (char32 c = 0; c <= kMaxUnicodeCodepoint; ++c) {
    // Jumps over the surrogates D800 to DFFF, which are not scalar values.
    if (c == 0xD800) c = 0xE000;
    const int length = EncodeUTF8Codepoint(c, buffer);
    char32 back;
    ASSERT_EQ(DecodeUTF8CodepointN(&back, buffer, length), length) << c;
    ASSERT_EQ(back, c);
  }
}

// Bad and cut input both cost one U+FFFD per bad byte, so E2 82 gives two. Surrogates come through
// as they are, and a NUL is an ordinary character.
TEST(UTF8CodepointsTest, ToCodepoints) {
  struct Case {
    std::string bytes;
    std::vector<char32> codepoints;
  };
  const Case cases[] = {
      {"", {}},
      {"a\xC3\xA9", {'a', 0xE9}},
      {Bytes({0xE2, 0x82}), {kFFFD, kFFFD}},  // cut short: one per byte
      {Bytes({0xC0, 0x80, 0x41}), {kFFFD, kFFFD, 'A'}},
      {Bytes({0xED, 0xA0, 0x80}), {0xD800}},
      {Bytes({0xEF, 0xBF, 0xBD, 0x62}), {kFFFD, 'b'}},  // a literal U+FFFD
      {Bytes({0xF0, 0x9F, 0x98, 0x80, 0x80}), {0x1F600, kFFFD}},
      {std::string("a\0b", 3), {'a', 0, 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<char32> got = {7, 7};  // replaced, not appended to
    UTF8ToCodepoints(c.bytes.data(), c.bytes.size(), &got);
    EXPECT_EQ(got, c.codepoints);
    UTF8StringToCodepoints(c.bytes, &got);
    EXPECT_EQ(got, c.codepoints);
    EXPECT_EQ(UTF8StringToCodepoints(c.bytes), c.codepoints);
    // The walk told to stop after k code points has read exactly the bytes
    // of those k: the lengths it reports step over the text as the decode does.
    for (size_t k = 0; k <= c.codepoints.size(); ++k) {
      std::vector<char32> walked;
      size_t bytes = 0;
      ForEachUTF8CodepointWhile(c.bytes.data(), c.bytes.size(), [&](char32 cp, int n) {
        // Refusing before anything is recorded leaves bytes at the sum of the k accepted lengths.
        // For "a" and C3 A9 with k = 1 that is 1, and decoding from there must give just E9. With
        // k at the full count the walk ends by itself.
        if (walked.size() == k) return false;
        walked.push_back(cp);
        bytes += n;
        return true;
      });
      EXPECT_EQ(walked, std::vector<char32>(c.codepoints.begin(), c.codepoints.begin() + k));
      std::vector<char32> rest;
      UTF8ToCodepoints(c.bytes.data() + bytes, c.bytes.size() - bytes, &rest);
      EXPECT_EQ(rest, std::vector<char32>(c.codepoints.begin() + k, c.codepoints.end())) << k;
    }
  }
}

// CodepointsToUTF8 replaces surrogates, as EncodeUTF8CodepointOrReplacement does, and each bad
// value yields its own U+FFFD. Counts of 0 and -1 give an empty string.
TEST(UTF8CodepointsTest, FromCodepoints) {
  EXPECT_EQ(CodepointsToUTF8({'a', 0xE9, 0x1F600}), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(CodepointsToUTF8({0xD800, 0x110000, -3}),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  const char32 one = 'x';
  EXPECT_EQ(CodepointsToUTF8(&one, 0), "");
  EXPECT_EQ(CodepointsToUTF8(&one, -1), "");
}

TEST(UTF8SteppingTest, AdvanceBackUpCount) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // The characters start at bytes 0, 1, 3, 6 and 10, and the text is 11 bytes long; the expected
  // offsets below follow from that.
  const char* s = text.c_str();
  EXPECT_EQ(AdvanceUTF8Chars(s, 0), s);
  EXPECT_EQ(AdvanceUTF8Chars(s, 1), s + 1);
  EXPECT_EQ(AdvanceUTF8Chars(s, 3), s + 6);
  EXPECT_EQ(AdvanceUTF8Chars(s, 4), s + 10);
  EXPECT_EQ(AdvanceUTF8Chars(s, 99), s + text.size());  // stops at the NUL
  // A NUL inside a character ends the walk there.
  const char cut[] = "\xE2\x82\0zz";
  // E2 announces three bytes, so a jump by that length alone would land past the NUL, on the first
  // z.
  EXPECT_EQ(AdvanceUTF8Chars(cut, 2), cut + 2);

  // Byte 9 is the last of the four that begin at 6; a pointer already at a start stays put.
  EXPECT_EQ(BackUpToUTF8CharStart(s, s + 9), s + 6);
  EXPECT_EQ(BackUpToUTF8CharStart(s, s + 6), s + 6);
  EXPECT_EQ(BackUpToUTF8CharStart(s + 4, s + 5), s + 4);  // never before begin

  EXPECT_EQ(UTF8CharCount(s, text.size()), 5);
  EXPECT_EQ(UTF8CharCount(s, 0), 0);
  EXPECT_EQ(UTF8CharCount(s, -4), 0);
  EXPECT_EQ(UTF8LeadByteLength('\x80'), 1);
  EXPECT_EQ(UTF8LeadByteLength('\xC3'), 2);
  EXPECT_EQ(UTF8LeadByteLength('\xF4'), 4);
}

}  // namespace

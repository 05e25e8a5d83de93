// UTF-8 code points: decoding and encoding with U+FFFD for bad input,
// stepping over characters, and conversion to and from code point vectors.
//
// Decoders without an end pointer are for buffers already known to be
// structurally valid (or NUL-terminated: they stop at the first byte that
// cannot continue a sequence, so they never read past a NUL). Bytes from
// outside go through the bounded forms that take the number of bytes
// available.

#ifndef UTIL_UTF8_H_
#define UTIL_UTF8_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/stringpiece.h"

// A code point. Signed so that callers can pass key codes and other ints;
// a negative value is treated as the unsigned value it converts to, i.e. as
// out of range.
using char32 = int32_t;

constexpr char32 kUnicodeReplacementChar = 0xFFFD;
constexpr char32 kMaxUnicodeCodepoint = 0x10FFFF;
constexpr int kMaxUTF8CharBytes = 4;

// Sequence length by the high nibble of a lead byte: 1 for 0x0-0xB (ASCII,
// and continuation bytes 0x80-0xBF when met as a lead), 2 for 0xC-0xD, 3 for
// 0xE, 4 for 0xF.
extern const uint8_t kUTF8LenTbl[16];

inline int UTF8LeadByteLength(char lead) {
  return kUTF8LenTbl[static_cast<unsigned char>(lead) >> 4];
}
inline bool IsUTF8ContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A Unicode scalar value: 0..0x10FFFF without the surrogates.
inline bool IsValidCodepoint(char32 c) {
  const uint32_t u = static_cast<uint32_t>(c);
  return u <= static_cast<uint32_t>(kMaxUnicodeCodepoint) && (u < 0xD800 || u > 0xDFFF);
}

// Decodes the character at p into *codepoint and answers its length: ASCII 1;
// two bytes with lead C2..DF; three bytes with lead E0..EF and a value of at
// least U+0800 (surrogates decode); four bytes with lead F0..F7 and a value
// in U+10000..10FFFF. Anything else gives U+FFFD and length 1.
int DecodeUTF8Codepoint(const char* p, char32* codepoint);
inline int ReadUTF8Codepoint(const char* p, char32* codepoint) {
  return DecodeUTF8Codepoint(p, codepoint);
}

// As DecodeUTF8Codepoint, reading nothing at or past p + available: a
// sequence cut short by the end (its bytes so far could still start a
// decodable character) gives U+FFFD and length 0, and so does available <= 0.
int DecodeUTF8CodepointN(char32* codepoint, const char* p, int available);

// The bounded decode, answering false when it gives U+FFFD with a length
// other than 3 (a literal U+FFFD in the text is valid). *length receives the
// decoded length either way.
bool DecodeValidUTF8Codepoint(const char* p, int available, char32* codepoint, int* length);

// Writes the UTF-8 bytes of codepoint to buffer (room for 4) and answers
// their count. Values above U+10FFFF (negative ones included) are written as
// U+FFFD; surrogates are encoded as they are.
int EncodeUTF8Codepoint(char32 codepoint, char* buffer);
// As EncodeUTF8Codepoint, but surrogates become U+FFFD too.
int EncodeUTF8CodepointOrReplacement(char32 codepoint, char* buffer);

// UTF-8 of the code points, each invalid one (surrogate, out of range) as
// U+FFFD. A negative count is taken as 0.
std::string CodepointsToUTF8(const char32* codepoints, int count);
std::string CodepointsToUTF8(const std::vector<char32>& codepoints);

// Replaces *codepoints with the code points of the bytes. Each bad byte, and
// each byte of a sequence cut short by the end, yields one U+FFFD; decoding
// resumes at the next byte.
void UTF8ToCodepoints(const char* p, int length, std::vector<char32>* codepoints);
// Calls fn(code point, byte length) for each code point as UTF8ToCodepoints
// decodes the bytes, until fn returns false; an ASCII byte is taken as it is,
// without a decode. For callers whose answer is settled before the text ends.
template <typename Fn>
void ForEachUTF8CodepointWhile(const char* p, int length, Fn fn) {
  const char* const end = p + (length > 0 ? length : 0);
  while (p < end) {
    char32 c = static_cast<unsigned char>(*p);
    int n = 1;
    if (c >= 0x80) {
      n = DecodeUTF8CodepointN(&c, p, static_cast<int>(end - p));
      if (c == kUnicodeReplacementChar && n != 3) n = 1;
    }
    if (!fn(c, n)) return;
    p += n;
  }
}
// The same over every code point.
template <typename Fn>
void ForEachUTF8Codepoint(const char* p, int length, Fn fn) {
  ForEachUTF8CodepointWhile(p, length, [&fn](char32 c, int n) {
    fn(c, n);
    return true;
  });
}
void UTF8StringToCodepoints(StringPiece text, std::vector<char32>* codepoints);
std::vector<char32> UTF8StringToCodepoints(StringPiece text);

// Advances over n characters by their lead bytes' lengths, never stepping
// onto or past a NUL byte (a NUL ends the walk, also inside a character).
const char* AdvanceUTF8Chars(const char* p, int n);

// Moves back from p over continuation bytes to the start of the character,
// never before begin.
const char* BackUpToUTF8CharStart(const char* begin, const char* p);

// Characters in the bytes, counted as the bytes that are not continuation
// bytes.
int UTF8CharCount(const char* p, int length);

#endif  // UTIL_UTF8_H_

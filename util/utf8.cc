#include "util/utf8.h"

namespace {

inline uint32_t Byte(const char* p, int i) { return static_cast<unsigned char>(p[i]); }
inline bool Continues(uint32_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, or 0 when no well-formed or
// decodable sequence starts with it (continuation bytes, C0, C1, F8..FF).
inline int SequenceLength(uint32_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

// Whether lead followed by second can still decode: E0 needs a second byte
// of A0 or above (no value below U+0800), F0 one of 90 or above (no value
// below U+10000), F4 one below 90 and F5..F7 none (nothing above U+10FFFF).
inline bool SecondByteFits(uint32_t lead, uint32_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second < 0x90;
    case 0xF5: case 0xF6: case 0xF7: return false;
    default: return true;
  }
}

inline char32 Value(const char* p, int length) {
  uint32_t v = Byte(p, 0) & (0x7F >> length);
  for (int i = 1; i < length; ++i) v = (v << 6) | (Byte(p, i) & 0x3F);
  return static_cast<char32>(v);
}

}  // namespace

const uint8_t kUTF8LenTbl[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};

int DecodeUTF8Codepoint(const char* p, char32* codepoint) {
  const uint32_t lead = Byte(p, 0);
  if (lead < 0x80) {
    *codepoint = static_cast<char32>(lead);
    return 1;
  }
  const int length = SequenceLength(lead);
  // Each byte is read only after the previous one continued the sequence,
  // so a NUL terminator ends the reading.
  for (int i = 1; i < length; ++i) {
    if (!Continues(Byte(p, i)) || (i == 1 && !SecondByteFits(lead, Byte(p, 1)))) {
      *codepoint = kUnicodeReplacementChar;
      return 1;
    }
  }
  if (length == 0) {
    *codepoint = kUnicodeReplacementChar;
    return 1;
  }
  *codepoint = Value(p, length);
  return length;
}

int DecodeUTF8CodepointN(char32* codepoint, const char* p, int available) {
  *codepoint = kUnicodeReplacementChar;
  if (available <= 0) return 0;
  const uint32_t lead = Byte(p, 0);
  if (lead < 0x80) {
    *codepoint = static_cast<char32>(lead);
    return 1;
  }
  const int length = SequenceLength(lead);
  // F5..F7 start nothing decodable whatever follows; other leads are cut
  // short when the end comes first.
  if (length == 0 || lead >= 0xF5) return 1;
  if (available > 1 && !SecondByteFits(lead, Byte(p, 1))) return 1;
  for (int i = 1; i < length; ++i) {
    if (i >= available) return 0;
    if (!Continues(Byte(p, i))) return 1;
  }
  *codepoint = Value(p, length);
  return length;
}

bool DecodeValidUTF8Codepoint(const char* p, int available, char32* codepoint, int* length) {
  *length = DecodeUTF8CodepointN(codepoint, p, available);
  return *codepoint != kUnicodeReplacementChar || *length == 3;
}

int EncodeUTF8Codepoint(char32 codepoint, char* buffer) {
  uint32_t u = static_cast<uint32_t>(codepoint);
  if (u > static_cast<uint32_t>(kMaxUnicodeCodepoint)) u = kUnicodeReplacementChar;
  if (u < 0x80) {
    buffer[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (u >> 6));
    buffer[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (u >> 12));
    buffer[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
  }
  buffer[0] = static_cast<char>(0xF0 | (u >> 18));
  buffer[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
  buffer[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  buffer[3] = static_cast<char>(0x80 | (u & 0x3F));
  return 4;
}

int EncodeUTF8CodepointOrReplacement(char32 codepoint, char* buffer) {
  return EncodeUTF8Codepoint(IsValidCodepoint(codepoint) ? codepoint : kUnicodeReplacementChar,
                             buffer);
}

std::string CodepointsToUTF8(const char32* codepoints, int count) {
  std::string out;
  if (count > 0) out.reserve(count);
  char buffer[kMaxUTF8CharBytes];
  for (int i = 0; i < count; ++i) {
    out.append(buffer, EncodeUTF8CodepointOrReplacement(codepoints[i], buffer));
  }
  return out;
}

std::string CodepointsToUTF8(const std::vector<char32>& codepoints) {
  return CodepointsToUTF8(codepoints.data(), static_cast<int>(codepoints.size()));
}

void UTF8ToCodepoints(const char* p, int length, std::vector<char32>* codepoints) {
  codepoints->clear();
  if (length <= 0) return;
  codepoints->reserve(length);
  ForEachUTF8Codepoint(p, length, [codepoints](char32 c, int) { codepoints->push_back(c); });
}

void UTF8StringToCodepoints(StringPiece text, std::vector<char32>* codepoints) {
  UTF8ToCodepoints(text.data(), text.size(), codepoints);
}

std::vector<char32> UTF8StringToCodepoints(StringPiece text) {
  std::vector<char32> codepoints;
  UTF8StringToCodepoints(text, &codepoints);
  return codepoints;
}

const char* AdvanceUTF8Chars(const char* p, int n) {
  for (int i = 0; i < n && *p != '\0'; ++i) {
    const int length = UTF8LeadByteLength(*p);
    ++p;
    for (int k = 1; k < length && *p != '\0'; ++k) ++p;
  }
  return p;
}

const char* BackUpToUTF8CharStart(const char* begin, const char* p) {
  while (p > begin && IsUTF8ContinuationByte(*p)) --p;
  return p;
}

int UTF8CharCount(const char* p, int length) {
  int count = 0;
  for (int i = 0; i < length; ++i) count += !IsUTF8ContinuationByte(p[i]);
  return count;
}

#include "util/unilib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "util/ascii_ctype.h"
#include "util/unicode_tables.h"
#include "util/utf8.h"
#include "util/utf8_state_table.h"

namespace UniLib {
namespace {

// Little-endian words, whatever the processor's order: the masks below put
// the first byte in the lowest bits.
inline uint32_t LoadLittle32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

inline bool AllAscii8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return (w & 0x8080808080808080ULL) == 0;
}

// The well-formed character at p, of which `available` (> 0) bytes remain:
// its length, or 0 when the bytes do not start one. The rules of the
// standard's table of well-formed byte sequences, one byte at a time; used
// where fewer than four bytes remain.
inline int WellFormedLength(const uint8_t* p, ptrdiff_t available) {
  const uint32_t lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong lead
  if (lead < 0xE0) return available >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3) return 0;
    const uint32_t low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
    const uint32_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    return p[1] >= low && p[1] <= high && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (available < 4) return 0;
    const uint32_t low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
    const uint32_t high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return p[1] >= low && p[1] <= high && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4
                                                                                          : 0;
  }
  return 0;
}

// The same tests on a little-endian word holding the character's bytes (and
// whatever follows), by masks rather than a walk, so that a run of
// characters of one length costs a load and a few compares per character
// with no chain of table lookups from byte to byte. Each answers whether w
// starts a well-formed character of that length.
inline bool IsTwoByte(uint32_t w) {
  // 110xxxxx 10xxxxxx, lead at least C2 (some of its bits 1-4 set).
  return (w & 0xC0E0) == 0x80C0 && (w & 0x1E) != 0;
}
inline bool IsThreeByte(uint32_t w) {
  // 1110xxxx 10xxxxxx 10xxxxxx; the lead's low nibble with bit 5 of the
  // second byte is 0 for an overlong form (E0 80-9F) and 0x200D for a
  // surrogate (ED A0-BF).
  const uint32_t t = w & 0x200F;
  return (w & 0xC0C0F0) == 0x8080E0 && t != 0 && t != 0x200D;
}
inline bool IsFourByte(uint32_t w) {
  // 11110xxx 10xxxxxx 10xxxxxx 10xxxxxx; the top five bits of the code
  // point (the lead's three, two of the second byte) lie in 1..16: not
  // overlong (F0 80-8F), not past U+10FFFF (F4 90-BF, F5-F7).
  const uint32_t plane = ((w & 0x07) << 2) | ((w >> 12) & 0x03);
  return (w & 0xC0C0C0F8) == 0x808080F0 && plane - 1 < 16;
}

}  // namespace

// Scripts keep to one character length for a run of characters (Greek and
// Cyrillic two bytes, most of Asia three, emoji four), so each length has
// its own loop that runs while the next character has that length too, and
// runs of ASCII go eight bytes at a time. The walk keeps no state from
// character to character beyond its position.
int SpanStructurallyValid(const char* s, int length) {
  if (length <= 0) return 0;
  const uint8_t* const begin = reinterpret_cast<const uint8_t*>(s);
  const uint8_t* const end = begin + length;
  const uint8_t* p = begin;
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      while (end - p >= 8 && AllAscii8(p)) p += 8;
      while (p != end && *p < 0x80) ++p;
      continue;
    }
    if (end - p < 4) {
      const int n = WellFormedLength(p, end - p);
      if (n == 0) break;
      p += n;
      continue;
    }
    uint32_t w = LoadLittle32(p);
    if (IsTwoByte(w)) {
      do {
        p += 2;
      } while (end - p >= 4 && IsTwoByte(w = LoadLittle32(p)));
    } else if (IsThreeByte(w)) {
      do {
        p += 3;
      } while (end - p >= 4 && IsThreeByte(w = LoadLittle32(p)));
    } else if (IsFourByte(w)) {
      do {
        p += 4;
      } while (end - p >= 4 && IsFourByte(w = LoadLittle32(p)));
    } else {
      break;
    }
  }
  return static_cast<int>(p - begin);
}

bool IsStructurallyValid(const char* s, int length) {
  return length <= 0 || SpanStructurallyValid(s, length) == length;
}

bool IsInterchangeValid(const char* s, int length) {
  int consumed;
  return UTF8Scan(unicode_tables::kInterchangeValid, s, length, &consumed) == kExitOK;
}

int SpanInterchangeValid(const char* s, int length) {
  int consumed;
  UTF8Scan(unicode_tables::kInterchangeValid, s, length, &consumed);
  return consumed;
}

void ReplaceInvalidBytes(const char* src, int src_bytes, char replace_char, char* dst,
                         int dst_bytes) {
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  CHECK_GE(dst_bytes, src_bytes);
  while (src_bytes > 0) {
    const int valid = SpanStructurallyValid(src, src_bytes);
    if (dst != src) std::memmove(dst, src, valid);
    src += valid;
    dst += valid;
    src_bytes -= valid;
    if (src_bytes > 0) {
      *dst++ = replace_char;
      ++src;
      --src_bytes;
    }
  }
}

}  // namespace UniLib

bool IsStructurallyValidUTF8Piece(StringPiece text) {
  return UniLib::IsStructurallyValid(text.data(), text.size());
}

std::string ReplaceInvalidUTF8(StringPiece text, char replace_char) {
  std::string out(text.size(), '\0');
  if (!text.empty()) {
    UniLib::ReplaceInvalidBytes(text.data(), text.size(), replace_char, &out[0], text.size());
  }
  return out;
}

int ConvertToInterchangeValid(char* buffer, int length) {
  char* out = buffer;
  const char* in = buffer;
  const char* const end = buffer + (length > 0 ? length : 0);
  while (in < end) {
    const int valid = UniLib::SpanInterchangeValid(in, static_cast<int>(end - in));
    if (out != in) std::memmove(out, in, valid);
    out += valid;
    in += valid;
    if (in == end) break;
    char32 c;
    int n;
    in += DecodeValidUTF8Codepoint(in, static_cast<int>(end - in), &c, &n) ? n : 1;
    *out++ = ' ';
  }
  return static_cast<int>(out - buffer);
}

namespace {

// Output room beyond the input's length, enough for the common case (few
// mappings change a character's length); the buffer grows by half when a
// conversion does not fit.
constexpr int kLowerSlack = 32;
constexpr int kUpperSlack = 8;

std::string ConvertValid(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                         const char* s, int length) {
  std::string out;
  UTF8AppendReplaced(machine, ascii_map, slack, s, length, &out);
  return out;
}

std::string Convert(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                    const char* s, int length) {
  if (length <= 0) return std::string();
  const int valid = UniLib::SpanStructurallyValid(s, length);
  if (valid != length) {
    // The text may be typed by the user (a password, say): log only where it
    // breaks.
    LOG(ERROR) << "Invalid UTF-8: " << length << " bytes, first invalid byte at offset "
               << valid;
    const std::string repaired = ReplaceInvalidUTF8(StringPiece(s, length), ' ');
    return ConvertValid(machine, ascii_map, slack, repaired.data(), length);
  }
  return ConvertValid(machine, ascii_map, slack, s, length);
}

}  // namespace

std::string UTF8ToLower(const char* s, int length) {
  return Convert(unicode_tables::kToLower, ascii_internal::kToLower.data(), kLowerSlack, s,
                 length);
}

std::string UTF8ToUpper(const char* s, int length) {
  return Convert(unicode_tables::kToUpper, nullptr, kUpperSlack, s, length);
}

std::string UTF8ToTitle(const char* s, int length) {
  return Convert(unicode_tables::kToTitle, nullptr, kUpperSlack, s, length);
}

std::string UTF8ToLowerString(StringPiece text) { return UTF8ToLower(text.data(), text.size()); }

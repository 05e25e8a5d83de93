// ASCII character classes and lower-casing through 256-entry tables. Bytes
// 0x80-0xFF belong to no class and are never changed; UTF-8 aware classes
// live with the Unicode tables.

#ifndef UTIL_ASCII_CTYPE_H_
#define UTIL_ASCII_CTYPE_H_

#include <array>
#include <cstdint>
#include <string>

namespace ascii_internal {

enum : uint8_t {
  kAlpha = 1 << 0,   // A-Z a-z
  kDigit = 1 << 1,   // 0-9
  kSpace = 1 << 2,   // 0x09-0x0D and 0x20
  kBlank = 1 << 3,   // 0x09 and 0x20
  kPunct = 1 << 4,   // 0x21-0x2F, 0x3A-0x40, 0x5B-0x60, 0x7B-0x7E
  kCntrl = 1 << 5,   // 0x00-0x1F and 0x7F
  kXDigit = 1 << 6,  // 0-9 A-F a-f
};

extern const std::array<uint8_t, 256> kPropertyBits;
extern const std::array<char, 256> kToLower;

inline bool Has(char c, uint8_t bits) {
  return (kPropertyBits[static_cast<unsigned char>(c)] & bits) != 0;
}

}  // namespace ascii_internal

inline bool AsciiIsAlpha(char c) { return ascii_internal::Has(c, ascii_internal::kAlpha); }
inline bool AsciiIsDigit(char c) { return ascii_internal::Has(c, ascii_internal::kDigit); }
inline bool AsciiIsAlnum(char c) {
  return ascii_internal::Has(c, ascii_internal::kAlpha | ascii_internal::kDigit);
}
inline bool AsciiIsSpace(char c) { return ascii_internal::Has(c, ascii_internal::kSpace); }
inline bool AsciiIsBlank(char c) { return ascii_internal::Has(c, ascii_internal::kBlank); }
inline bool AsciiIsPunct(char c) { return ascii_internal::Has(c, ascii_internal::kPunct); }
inline bool AsciiIsCntrl(char c) { return ascii_internal::Has(c, ascii_internal::kCntrl); }
inline bool AsciiIsXDigit(char c) { return ascii_internal::Has(c, ascii_internal::kXDigit); }
// The printable bytes 0x20-0x7E.
inline bool AsciiIsPrint(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
}

inline char AsciiToLower(char c) { return ascii_internal::kToLower[static_cast<unsigned char>(c)]; }

// Lower-cases A-Z in place; every other byte stays.
void AsciiLowerInPlace(std::string* s);

#endif  // UTIL_ASCII_CTYPE_H_

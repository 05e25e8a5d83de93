/*
 * Builds the class and lower-case tables at compile time, so lookups work even from other files'
 * static initialisers.
 */
#include "util/ascii_ctype.h"

#include <utility>

namespace ascii_internal {
namespace {

constexpr uint8_t PropertyBits(int c) {
  uint8_t bits = 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) bits |= kAlpha;
  // Two bits for a digit let the hex test stay a single lookup.
  if (c >= '0' && c <= '9') bits |= kDigit | kXDigit;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kXDigit;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) bits |= kSpace;
  if (c == 0x09 || c == 0x20) bits |= kBlank;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    bits |= kPunct;
  }
  if (c <= 0x1F || c == 0x7F) bits |= kCntrl;
  return bits;
}

constexpr char ToLower(int c) {
  // 'Q' is 81 and becomes 113, 'q'; bytes from 0x80 up keep their bit pattern through the cast.
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

template <size_t... I>
constexpr std::array<uint8_t, 256> MakePropertyBits(std::index_sequence<I...>) {
  return {{PropertyBits(static_cast<int>(I))...}};
}

template <size_t... I>
constexpr std::array<char, 256> MakeToLower(std::index_sequence<I...>) {
  return {{ToLower(static_cast<int>(I))...}};
}

}  // namespace

// The header's extern declarations give both tables external linkage, which constexpr alone would
// not.
constexpr std::array<uint8_t, 256> kPropertyBits = MakePropertyBits(std::make_index_sequence<256>());
constexpr std::array<char, 256> kToLower = MakeToLower(std::make_index_sequence<256>());

}  // namespace ascii_internal

void AsciiLowerInPlace(std::string* s) {
  for (char& c : *s) c = AsciiToLower(c);
}

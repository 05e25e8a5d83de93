/*
 * Turns byte strings into 32-bit values in two independent ways. Hash32String picks one of four
 * routines by length; the three for up to 24 bytes finish with Fmix, while the long one keeps
 * three running words and joins them at the end. Hash32StringWithSeed folds up to 12 bytes at a
 * time and carries its state through Mix. Sums and products wrap modulo 2^32, and the order of
 * steps is part of the result.
 */
#include "util/hash.h"

#include <cstring>

namespace {

constexpr uint32_t c1 = 0xCC9E2D51;
constexpr uint32_t c2 = 0x1B873593;
constexpr uint32_t kMurAdd = 0xE6546B64;

// Unaligned little-endian word at p, whatever the host's byte order.
inline uint32_t Fetch(const char* p) {
  // Unsigned bytes, or a high one would sign-extend over its neighbours. Bytes 01 02 03 04 give
  // 0x04030201.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Rotation to the right; shift is never 0 here.
inline uint32_t Rotate(uint32_t v, int shift) { return (v >> shift) | (v << (32 - shift)); }

// Each step can be undone, the multipliers being odd, so different inputs give different outputs.
inline uint32_t Fmix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6B;
  h ^= h >> 13;
  h *= 0xC2B2AE35;
  h ^= h >> 16;
  return h;
}

inline uint32_t Mur(uint32_t a, uint32_t h) {
  a *= c1;
  a = Rotate(a, 17);
  a *= c2;
  h ^= a;
  h = Rotate(h, 19);
  return h * 5 + kMurAdd;
}

uint32_t Hash0To4(const char* s, uint32_t n) {
  uint32_t b = 0;
  uint32_t c = 9;
  for (uint32_t i = 0; i < n; ++i) {
    // Byte 0xFF adds -1, that is 0xFFFFFFFF, and not 255.
    const signed char v = static_cast<signed char>(s[i]);
    b = b * c1 + static_cast<uint32_t>(static_cast<int32_t>(v));
    c ^= b;
  }
  return Fmix(Mur(b, Mur(n, c)));
}

uint32_t Hash5To12(const char* s, uint32_t n) {
  const uint32_t a = n + Fetch(s);
  const uint32_t b = n * 5 + Fetch(s + n - 4);
  // The offset is 0 for 5 to 7 bytes and 4 for 8 to 12, so the word never reaches past the end; at
  // 12 the three words cover all bytes.
  const uint32_t c = 9 + Fetch(s + ((n >> 1) & 4));
  const uint32_t d = n * 5;
  return Fmix(Mur(c, Mur(b, Mur(a, d))));
}

uint32_t Hash13To24(const char* s, uint32_t n) {
  // At 24 bytes the six words read bytes 0 to 23 once each; at 13 they overlap but still leave
  // none out.
  uint32_t a = Fetch(s + (n >> 1) - 4);
  const uint32_t b = Fetch(s + 4);
  const uint32_t c = Fetch(s + n - 8);
  const uint32_t d = Fetch(s + (n >> 1));
  const uint32_t e = Fetch(s);
  const uint32_t f = Fetch(s + n - 4);
  uint32_t h = d * c1 + n;
  a = Rotate(a, 12) + f;
  h = Mur(c, h) + a;
  a = Rotate(a, 3) + c;
  h = Mur(e, h) + a;
  a = Rotate(a + f, 12) + d;
  h = Mur(b, h) + a;
  return Fmix(h);
}

inline uint32_t Scramble(uint32_t w) { return Rotate(w * c1, 17) * c2; }

// Only the five words read from the end reach bytes past the last whole block.
uint32_t HashOver24(const char* s, size_t length) {
  const uint32_t n = static_cast<uint32_t>(length);
  uint32_t h = n;
  uint32_t g = c1 * n;
  uint32_t f = g;
  // These reads from the end must come before the loop, which advances s.
  h ^= Scramble(Fetch(s + length - 4));
  h = Rotate(h, 19) * 5 + kMurAdd;
  h ^= Scramble(Fetch(s + length - 16));
  h = Rotate(h, 19) * 5 + kMurAdd;
  g ^= Scramble(Fetch(s + length - 8));
  g = Rotate(g, 19) * 5 + kMurAdd;
  g ^= Scramble(Fetch(s + length - 12));
  g = Rotate(g, 19) * 5 + kMurAdd;
  f += Scramble(Fetch(s + length - 20));
  f = Rotate(f, 19) + 113;
  // Length 40 gives one block and 41 two: the last 20 bytes were read above, so a final whole
  // block is not taken again.
  for (size_t blocks = (length - 1) / 20; blocks != 0; --blocks, s += 20) {
    const uint32_t a = Fetch(s);
    const uint32_t b = Fetch(s + 4);
    const uint32_t c = Fetch(s + 8);
    const uint32_t d = Fetch(s + 12);
    const uint32_t e = Fetch(s + 16);
    h += a;
    g += b;
    f += c;
    h = Mur(d, h) + e;
    g = Mur(c, g) + a;
    f = Mur(b + e * c1, f) + d;
    f += g;
    g += f;
  }
  g = Rotate(g, 11) * c1;
  g = Rotate(g, 17) * c1;
  f = Rotate(f, 11) * c1;
  f = Rotate(f, 17) * c1;
  h = Rotate(h + g, 19) * 5 + kMurAdd;
  h = Rotate(h, 17) * c1;
  h = Rotate(h + f, 19) * 5 + kMurAdd;
  h = Rotate(h, 17) * c1;
  return h;
}

constexpr uint32_t kFoldMultipliers[16] = {
    0x10001, 0x10003, 0x10007, 0x1000F, 0x10015, 0x1001B, 0x1002B, 0x1002D,
    0x10033, 0x1003F, 0x10049, 0x10051, 0x1005D, 0x10061, 0x1006F, 0x10073,
};

// Folds at most 12 bytes, two at a time, into acc.
uint32_t Fold(const unsigned char* p, size_t count, uint32_t acc) {
  size_t i = 0;
  size_t j = 8;
  for (size_t k = 0; k < count; k += 2) {
    uint32_t pair = p[k];
    // With an odd count the last byte makes a pair of its own: 5 bytes are folded as 2, 2 and 1.
    if (k + 1 < count) pair += 256u * p[k + 1];
    acc = acc * kFoldMultipliers[i] ^ pair * kFoldMultipliers[j];
    i = (i + 1) % 16;
    j = (j + 1) % 16;
  }
  return acc;
}

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

}  // namespace

uint32_t Hash32String(const char* s, size_t length) {
  if (length <= 4) return Hash0To4(s, static_cast<uint32_t>(length));
  if (length <= 12) return Hash5To12(s, static_cast<uint32_t>(length));
  if (length <= 24) return Hash13To24(s, static_cast<uint32_t>(length));
  return HashOver24(s, length);
}

uint32_t Hash32StringWithSeed(const char* s, size_t length, uint32_t seed) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  uint32_t a = 0;
  uint32_t b = 0x12F905FF;
  uint32_t c = seed;
  // Leaves 1 to 12 bytes of a nonempty input: 12 bytes skip the loop, 25 go through it twice and
  // leave 1. b and c carry state between blocks, while a is made anew from c.
  while (length > 12) {
    a = Fold(p, 12, c);
    Mix(a, b, c);
    p += 12;
    length -= 12;
  }
  // An empty input folds nothing and is mixed once.
  if (length > 0) a = Fold(p, length, c);
  Mix(a, b, c);
  return c;
}

// 32-bit string hashes for in-memory hash tables keyed by strings. The values
// only place keys in tables: none is stored in a file or sent anywhere.

#ifndef UTIL_HASH_H_
#define UTIL_HASH_H_

#include <cstddef>
#include <cstdint>

#include "util/stringpiece.h"

// FarmHash's portable 32-bit hash (its "mk" variant) with seed 0. The same on
// every processor: bytes of the short-input class are taken as signed values
// whatever the signedness of char.
uint32_t Hash32String(const char* s, size_t length);

// Hash32String with its low byte XORed by 0x5B: the hash of the decoder
// runtime's and the handwriting recognizer's string-keyed maps.
inline uint32_t HashStringPiece(const char* s, size_t length) {
  return Hash32String(s, length) ^ 0x5B;
}
inline uint32_t HashStringPiece(StringPiece s) {
  return HashStringPiece(s.data(), static_cast<size_t>(s.size()));
}

// Pairs of bytes folded through a multiplier table, blocks mixed with the
// lookup2 mix; bytes are unsigned.
uint32_t Hash32StringWithSeed(const char* s, size_t length, uint32_t seed);

#endif  // UTIL_HASH_H_

/*
 * Encoding and parsing move seven bits per step; the bounded parser hands over to the unbounded
 * one whenever at least five bytes lie before the limit.
 */
#include "util/varint.h"

char* EncodeVarint32(char* buffer, uint32_t value) {
  unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
  while (value >= 0x80) {
    *p++ = static_cast<unsigned char>(value | 0x80);
    // 300 (0x12C) goes out as 0xAC, then 0x02.
    value >>= 7;
  }
  *p++ = static_cast<unsigned char>(value);
  return reinterpret_cast<char*>(p);
}

const char* ParseVarint32Slow(const char* p, uint32_t* value) {
  const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
  uint32_t result = 0;
  for (int shift = 0; shift < 28; shift += 7) {
    const uint32_t byte = *q++;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = result;
      return reinterpret_cast<const char*>(q);
    }
  }
  const uint32_t byte = *q++;
  // Four bytes gave 28 bits, so the fifth may bring only four: 15 fills bits 28 to 31, while 16
  // would not fit.
  if (byte > 15) return nullptr;
  *value = result | (byte << 28);
  return reinterpret_cast<const char*>(q);
}

const char* ParseVarint32WithLimit(const char* p, const char* limit, uint32_t* value) {
  if (p == nullptr || limit == nullptr || limit <= p) return nullptr;
  if (limit - p >= kMaxVarint32Bytes) return ParseVarint32Slow(p, value);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(limit);
  uint32_t result = 0;
  // Fewer than five bytes remain, so the varint must end inside them.
  for (int shift = 0; q < end; shift += 7) {
    const uint32_t byte = *q++;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = result;
      return reinterpret_cast<const char*>(q);
    }
  }
  // The bytes ran out first; *value keeps what it held, as it does after a fifth byte that is too
  // large.
  return nullptr;
}

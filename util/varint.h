// 32-bit varints: seven bits per byte, least significant group first, the top
// bit of each byte set when another byte follows. 1 to 5 bytes.

#ifndef UTIL_VARINT_H_
#define UTIL_VARINT_H_

#include <cstdint>

constexpr int kMaxVarint32Bytes = 5;

// Writes the varint of value at buffer (room for 5 bytes); answers the end of
// what was written.
char* EncodeVarint32(char* buffer, uint32_t value);

// Reads the varint at p into *value and answers the position after it, or
// null when a fifth byte is above 15 (too long for 32 bits). Reads up to five
// bytes without knowing where the buffer ends: only for bytes that were
// already checked to hold a complete varint (or at least five readable
// bytes). Callers normally take the single-byte case themselves; it is
// answered here too.
const char* ParseVarint32Slow(const char* p, uint32_t* value);

// The bounded form for bytes from outside (files, the application): reads the
// varint in [p, limit) into *value and answers the position after it, or null
// when the bytes end before the varint does or a fifth byte is above 15.
// Nothing at or past limit is read.
const char* ParseVarint32WithLimit(const char* p, const char* limit, uint32_t* value);

#endif  // UTIL_VARINT_H_

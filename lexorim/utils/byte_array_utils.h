// Big-endian unsigned integers of one to four bytes in raw byte arrays.
//
// These functions trust their caller with the bounds: `buffer` must hold the
// `size` bytes at `position`. Code reading bytes of outside origin goes
// through BufferWithExtendableBuffer, which checks positions first.

#ifndef LEXORIM_UTILS_BYTE_ARRAY_UTILS_H_
#define LEXORIM_UTILS_BYTE_ARRAY_UTILS_H_

#include <cstdint>

#include "base/logging.h"

namespace lexorim {

// The `size`-byte (1 to 4) big-endian value at `position`. Any other size
// ends the process ("size >= 1 && size <= 4").
inline uint32_t readUint(const uint8_t* buffer, int size, int position) {
  CHECK(size >= 1 && size <= 4);
  const uint8_t* p = buffer + position;
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// Writes the low `size` bytes (1 to 4) of `value` big-endian at *position and
// advances *position by `size`. Any other size ends the process.
inline void writeUintAndAdvancePosition(uint8_t* buffer, uint32_t value,
                                        int size, int* position) {
  CHECK(size >= 1 && size <= 4);
  uint8_t* p = buffer + *position;
  for (int i = size - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  *position += size;
}

}  // namespace lexorim

#endif  // LEXORIM_UTILS_BYTE_ARRAY_UTILS_H_

/*
 * Converts between unsigned integers and big-endian bytes, one byte per loop step.
 */
#include "lexorim/utils/byte_array_utils.h"

#include "base/logging.h"

namespace lexorim {

uint32_t readUint(const uint8_t* buffer, int size, int position) {
  CHECK(size >= 1 && size <= 4);
  const uint8_t* p = buffer + position;
  uint32_t value = 0;
  // Bytes 0x12, 0x34 give 0x12, then 0x1234.
  for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

void writeUintAndAdvancePosition(uint8_t* buffer, uint32_t value, int size,
                                 int* position) {
  CHECK(size >= 1 && size <= 4);
  uint8_t* p = buffer + *position;
  // Fills from the last byte backwards, because the lowest bits go last; bits above the given size
  // are dropped.
  for (int i = size - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  *position += size;
}

}  // namespace lexorim

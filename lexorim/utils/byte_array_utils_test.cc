/*
 * Checks the big-endian helpers by writing and reading back values of one to four bytes, comparing
 * the exact bytes and their neighbours. Sizes 0 and 5 must end the process.
 */
#include "lexorim/utils/byte_array_utils.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace lexorim {
namespace {

TEST(ByteArrayUtilsTest, BigEndianOfEverySize) {
  struct Case {
    int size;
    uint32_t value;
    uint8_t bytes[4];
  };
  const Case cases[] = {
      {1, 0xAB, {0xAB}},
      {2, 0xABCD, {0xAB, 0xCD}},
      {3, 0xABCDEF, {0xAB, 0xCD, 0xEF}},
      {4, 0x89ABCDEF, {0x89, 0xAB, 0xCD, 0xEF}},
  };
  for (const Case& c : cases) {
    // The value starts at index 1, so a guard byte of 0x55 remains on both sides. A 4-byte value
    // fills indexes 1 to 4 and leaves 0 and 5.
    uint8_t buffer[6] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    int position = 1;
    // Only the low `size` bytes are written.
    const uint32_t high = c.size < 4 ? 0xFF000000u : 0;
    // For sizes below 4 the top byte is set to 0xFF and must not appear in the output.
    writeUintAndAdvancePosition(buffer, c.value | high, c.size, &position);
    EXPECT_EQ(position, 1 + c.size);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(buffer[1 + i], c.bytes[i]) << c.size;
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[1 + c.size], 0x55);
    EXPECT_EQ(readUint(buffer, c.size, 1), c.value);
  }
}

TEST(ByteArrayUtilsDeathTest, SizeOutsideOneToFourIsFatal) {
  uint8_t buffer[8] = {};
  int position = 0;
  EXPECT_DEATH(readUint(buffer, 0, 0), "Check failed: size >= 1 && size <= 4");
  EXPECT_DEATH(readUint(buffer, 5, 0), "Check failed: size >= 1 && size <= 4");
  EXPECT_DEATH(writeUintAndAdvancePosition(buffer, 1, 5, &position),
               "Check failed: size >= 1 && size <= 4");
}

}  // namespace
}  // namespace lexorim

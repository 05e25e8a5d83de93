/*
 * Checks the block layout byte by byte and then the refusals of ReadFrame. Bodies are built by
 * BlockBodyWriter or given as plain strings, framed in memory through Framed, and read back from
 * aligned copies. The refusal cases each change or cut one good buffer, so a wrong result points
 * at a single field.
 */
#include "inputmethod/keyboard/lm/triemap/block-framing.h"

#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using testing::AlignedBuffer;
using testing::WriteToString;

std::string Framed(const std::string& body) {
  return WriteToString([&](FILE* file) {
    return WriteBlock(file, body, {"checksum", "size", "body"});
  });
}

TEST(BlockFramingTest, PartsTakeWholeUnits) {
  BlockBodyWriter writer;
  writer.AppendUint64(0x0102030405060708);
  writer.AppendLengthPrefixed("abc");
  writer.AppendPadded("", 0);
  const std::string& body = writer.body();
  // 16 bytes for the integer, 16 for the length 3 and 16 for the padded "abc"; the empty part adds
  // none.
  ASSERT_EQ(body.size(), 48u);
  EXPECT_EQ(body.substr(0, 16),
            std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string(8, '\0'));
  EXPECT_EQ(body.substr(16, 16), std::string("\x03", 1) + std::string(15, '\0'));
  EXPECT_EQ(body.substr(32), "abc" + std::string(13, '\0'));

  BlockBodyReader reader(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  uint64_t value = 0;
  ASSERT_TRUE(reader.TakeUint64(&value));
  EXPECT_EQ(value, 0x0102030405060708u);
  ASSERT_TRUE(reader.TakeUint64(&value));
  // One unit of 16 bytes remains, and 17 bytes would need two.
  EXPECT_FALSE(reader.Fits(17));
  EXPECT_TRUE(reader.Fits(16));
  // The refused take must not move the position, or the next one would miss "abc".
  EXPECT_EQ(reader.TakePadded(17), nullptr);
  const uint8_t* abc = reader.TakePadded(value);
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(abc), 3), "abc");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.TakeUint64(&value));
}

TEST(BlockFramingTest, FrameHoldsTheUnscrambledCrcAndTheSize) {
  const std::string body(32, 'x');
  const std::string block = Framed(body);
  ASSERT_EQ(block.size(), 64u);
  uint64_t checksum = 0, size = 0;
  for (int i = 7; i >= 0; --i) {
    checksum = checksum << 8 | static_cast<uint8_t>(block[i]);
    size = size << 8 | static_cast<uint8_t>(block[16 + i]);
  }
  EXPECT_EQ(checksum, BlockChecksum(body.data(), body.size()));
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(block.substr(8, 8), std::string(8, '\0'));
  EXPECT_EQ(block.substr(24, 8), std::string(8, '\0'));
  EXPECT_EQ(block.substr(32), body);
}

TEST(BlockFramingTest, FramesThatDoNotFitOrDoNotMatchAreRefused) {
  // The block starts at offset 3 and takes 32 + 16 bytes, so it ends at 51 of 55 and has bytes on
  // both sides.
  const std::string good = "pad" + Framed(std::string(16, 'y')) + "tail";
  struct Case {
    const char* what;
    std::string bytes;
    size_t position;
    FrameResult result;
  };
  std::string wrong_sum = good;
  wrong_sum[3] ^= 1;
  std::string flipped_body = good;
  // Offset 40 of the block is byte 8 of the body.
  flipped_body[3 + 40] ^= 0x80;
  std::string above_32_bits = good;
  // Byte 4 of the size field is worth 2^32, so the low half still reads 16.
  above_32_bits[3 + 16 + 4] = 1;
  std::string past_the_end = good;
  // After the header 55 - 3 - 32 = 20 bytes remain, so 21 is the smallest size that does not fit.
  past_the_end[3 + 16] = 16 + 5;
  std::string zero_fields = good;
  // Offsets 8 and 31 are the first byte of one zero field and the last byte of the other.
  zero_fields[3 + 8] = 7;
  zero_fields[3 + 31] = 9;
  const Case cases[] = {
      {"good", good, 3, FrameResult::kOk},
      {"zero fields are not read", zero_fields, 3, FrameResult::kOk},
      {"checksum", wrong_sum, 3, FrameResult::kChecksumMismatch},
      {"body", flipped_body, 3, FrameResult::kChecksumMismatch},
      {"size above 32 bits", above_32_bits, 3, FrameResult::kTooSmall},
      {"size past the end", past_the_end, 3, FrameResult::kTooSmall},
      {"framing cut", good.substr(0, 3 + 31), 3, FrameResult::kTooSmall},
      {"body cut", good.substr(0, 3 + 47), 3, FrameResult::kTooSmall},
      {"position past the end", good, good.size() + 1, FrameResult::kTooSmall},
  };
  for (const Case& c : cases) {
    AlignedBuffer buffer(c.bytes);
    const uint8_t* body = nullptr;
    size_t body_size = 0;
    EXPECT_EQ(ReadFrame(buffer.data(), buffer.size(), c.position, &body, &body_size),
              c.result)
        << c.what;
    if (c.result == FrameResult::kOk) {
      EXPECT_EQ(body, buffer.data() + c.position + 32) << c.what;
      EXPECT_EQ(body_size, 16u) << c.what;
    }
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

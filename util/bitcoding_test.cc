/*
 * Pins the bit layout of the encoder and decoder, and how they refuse bad input. Expected streams
 * are spelled out as bit strings or bytes, so an error shared by both sides cannot cancel out as
 * it could in the round trip. The remaining tests cover padding, truncated input, repeated table
 * setup and the fatal checks.
 */
#include "util/bitcoding.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

// The stream's bits in order, from the stored bytes.
std::string BitsOf(const uint8_t* bytes, size_t count, size_t bits) {
  std::string out;
  // Stops at `bits`, so a caller can leave the padding out.
  for (size_t k = 0; k < bits && k / 8 < count; ++k) {
    out += ((bytes[k / 8] >> (k % 8)) & 1) ? '1' : '0';
  }
  return out;
}

TEST(BitEncoderTest, GammaCodes) {
  struct Case {
    uint32_t value;
    std::string bits;
  };
  // 255 is the last value the table serves and 256 the first that is computed, so both paths of
  // PutGamma are covered.
  const Case cases[] = {
      {1, "0"},
      {2, "100"},
      {3, "101"},
      {5, "11010"},  // 1, 1, 0, then the low bits 01 least significant first
      {255, "111111101111111"},
      {256, "11111111000000000"},
      {0x80000001u, std::string(31, '1') + "01" + std::string(30, '0')},
  };
  for (const Case& c : cases) {
    uint8_t buffer[16] = {};
    BitEncoder encoder(buffer, sizeof(buffer));
    encoder.PutGamma(c.value);
    // Taken before the flush, which would count the padding too.
    const size_t bits = encoder.bit_count();
    encoder.FlushToByte(false);
    EXPECT_EQ(BitsOf(buffer, encoder.bytes_stored(), bits), c.bits) << c.value;
  }
}

TEST(BitEncoderTest, WordsAreLittleEndianAndCarryOver) {
  uint8_t buffer[16] = {};
  BitEncoder encoder(buffer, sizeof(buffer));
  encoder.PutBits(0xABCDE, 20);
  EXPECT_EQ(encoder.bytes_stored(), 0u);
  encoder.PutBits(0x12345, 20);  // crosses the first word
  EXPECT_EQ(encoder.bytes_stored(), 4u);
  // A width of 0 appends nothing, whatever the value holds.
  encoder.PutBits(0xFFFFFFFF, 0);
  encoder.PutBits(0xFFFFFFFF, 32);
  EXPECT_EQ(encoder.bytes_stored(), 8u);
  // 8 bits were left over from the first 40; with 32 more, one word is stored and 8 stay pending:
  // 64 + 8 = 72.
  EXPECT_EQ(encoder.bit_count(), 72u);
  encoder.FlushToByte(false);
  EXPECT_EQ(encoder.bytes_stored(), 9u);
  // 40 bits 0x12345ABCDE, then 32 one bits.
  EXPECT_THAT(std::vector<uint8_t>(buffer, buffer + 9),
              ElementsAre(0xDE, 0xBC, 0x5A, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF));
}

TEST(BitEncoderTest, FlushPadsWithTheFillBit) {
  for (bool fill : {false, true}) {
    uint8_t buffer[8] = {};
    BitEncoder encoder(buffer, sizeof(buffer));
    encoder.PutBits(0x5, 3);
    encoder.FlushToByte(fill);
    EXPECT_EQ(encoder.bytes_stored(), 1u);
    // The bits 101 fill the low end; five one-bits above them give 11111101, 0xFD.
    EXPECT_EQ(buffer[0], fill ? 0xFD : 0x05);
    // Already on a byte boundary: nothing is added.
    encoder.FlushToByte(fill);
    EXPECT_EQ(encoder.bytes_stored(), 1u);
    encoder.PutBits(0x3, 2);
    encoder.FlushToByte(fill);
    EXPECT_EQ(buffer[1], fill ? 0xFF : 0x03);
  }
}

TEST(BitCodingTest, GammaRoundTrip) {
  std::vector<uint32_t> values;
  for (uint32_t v = 1; v < 600; ++v) values.push_back(v);
  std::mt19937 rng(31);
  // The random shift varies the code lengths, and | 1 keeps the value at 1 or more, as PutGamma
  // requires.
  for (int i = 0; i < 500; ++i) values.push_back((rng() >> (rng() % 32)) | 1);
  values.push_back(0xFFFFFFFFu);
  // The longest code has 31 + 1 + 31 = 63 bits, so 8 bytes per value are enough.
  std::vector<uint8_t> buffer(8 * values.size() + 8);
  BitEncoder encoder(buffer.data(), buffer.size());
  for (uint32_t v : values) encoder.PutGamma(v);
  encoder.FlushToByte(true);

  BitDecoder decoder(buffer.data(), encoder.bytes_stored());
  for (uint32_t v : values) {
    uint32_t read = 0;
    ASSERT_TRUE(decoder.GetGamma(&read));
    EXPECT_EQ(read, v);
  }
  // Only one-bit padding is left: no complete code.
  uint32_t read = 0;
  EXPECT_FALSE(decoder.GetGamma(&read));
}

TEST(BitDecoderTest, RefusesTruncatedInput) {
  // 40 ones, so the gamma read fails on the limit of 31 and not for lack of bits.
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  BitDecoder decoder(ones, sizeof(ones));
  uint32_t value = 0;
  EXPECT_FALSE(decoder.GetGamma(&value));  // more than 31 leading ones
  // A refused read consumes nothing.
  EXPECT_FALSE(decoder.GetBits(33, &value));
  EXPECT_TRUE(decoder.GetBits(32, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // 32 of the 40 bits are gone; 9 is one too many, and the refusal leaves the last 8 readable.
  EXPECT_FALSE(decoder.GetBits(9, &value));
  EXPECT_TRUE(decoder.GetBits(8, &value));
  EXPECT_FALSE(decoder.GetBits(1, &value));

  const uint8_t five[] = {0x0B};  // 1, 1, 0, 1, 0: the code of 5
  BitDecoder complete(five, 1);
  EXPECT_TRUE(complete.GetGamma(&value));
  EXPECT_EQ(value, 5u);
  const uint8_t no_zero_bit[] = {0x7F, 0x00};  // seven ones, then (past the end) the rest
  // With length 1 the second byte is out of reach: the seven ones and the zero in bit 7 are read,
  // but the seven low bits are not there.
  BitDecoder truncated(no_zero_bit, 1);
  EXPECT_FALSE(truncated.GetGamma(&value));
  const uint8_t cut_low_bits[] = {0x1F};  // five ones, a zero, then 2 of 5 low bits
  BitDecoder cut(cut_low_bits, 1);
  EXPECT_FALSE(cut.GetGamma(&value));
}

TEST(BitCodingTest, TableInitialisationCanBeRepeated) {
  // The table was already built at load time, so this call does nothing and the code of 5 still
  // comes out as 0x0B.
  InitGammaCodeTable();
  uint8_t buffer[4] = {};
  BitEncoder encoder(buffer, sizeof(buffer));
  encoder.PutGamma(5);
  encoder.FlushToByte(false);
  EXPECT_EQ(buffer[0], 0x0B);
}

// EXPECT_DEATH runs each statement in a child process, so the aborts and writes there leave this
// one untouched.
TEST(BitCodingDeathTest, MisuseIsFatal) {
  uint8_t buffer[4] = {};
  EXPECT_DEATH(
      {
        BitEncoder encoder(buffer, sizeof(buffer));
        encoder.PutGamma(0);
      },
      "Check failed: value >= 1u");
  EXPECT_DEATH(
      {
        BitEncoder encoder(buffer, sizeof(buffer));
        encoder.PutBits(0, 33);
      },
      "Check failed: n <= 32");
  // 32 bits fill the 4 bytes exactly. The 33rd only becomes pending, so the failure comes at the
  // flush, when it has to be stored.
  EXPECT_DEATH(
      {
        BitEncoder encoder(buffer, sizeof(buffer));
        encoder.PutBits(1, 32);
        encoder.PutBits(1, 1);
        encoder.FlushToByte(false);
      },
      "buffer full");
}

}  // namespace

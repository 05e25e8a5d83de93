/*
 * Checks the register conversions against hand-worked values and, for offsets, by a round trip
 * over the whole 9-bit range. The tests share no fixture or state, so each can run alone.
 * Table-driven cases print their input on failure, which identifies the row that broke.
 */
#include "sensors/calibration/offset_registers.h"

#include <math.h>

#include "gtest/gtest.h"

namespace sensors {
namespace calibration {
namespace {

TEST(OffsetRegistersTest, TemperatureCounts) {
  const struct {
    int32_t count;
    float celsius;
  } cases[] = {
      {0x7F, 99.422f},   // 25 + 127 * 0.586
      {0x80, -50.008f},  // 25 - 128 * 0.586
      {0x00, 25.0f},
      {0xFF, 24.414f},   // the signed byte -1
      {0x09, 30.274f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(TemperatureFromCount(c.count), c.celsius, 1e-4) << c.count;
  }
  // Counts outside a byte follow the same formula without overflowing.
  EXPECT_TRUE(isfinite(TemperatureFromCount(INT32_MIN)));
  EXPECT_TRUE(isfinite(TemperatureFromCount(INT32_MAX)));
}

TEST(OffsetRegistersTest, OffsetAndGainEncodings) {
  // -10 is stored as 502 (0x1F6): 0x23 bits 7..2 = 0x36, 0x24 bits 2..0 = 7.
  OffsetRegisters minus_ten = EncodeOffset(-10, 0x02, 0xA8);
  EXPECT_EQ(minus_ten.low, 0xD8 | 0x02);
  EXPECT_EQ(minus_ten.high, 0xA8 | 0x07);
  EXPECT_EQ(DecodeOffset(minus_ten.low, minus_ten.high), -10);

  // Every offset reads back, and only the offset bits change.
  for (int offset = -256; offset <= 255; ++offset) {
    // Starting from all ones shows that the offset bits get cleared before being set; the second
    // pass, from all zeros, shows that no stray bit is set outside the field.
    OffsetRegisters r = EncodeOffset(offset, 0xFF, 0xFF);
    ASSERT_EQ(DecodeOffset(r.low, r.high), offset);
    ASSERT_EQ(r.low & 0x03, 0x03);
    ASSERT_EQ(r.high & 0xF8, 0xF8);
    r = EncodeOffset(offset, 0x00, 0x00);
    ASSERT_EQ(r.low & 0x03, 0);
    ASSERT_EQ(r.high & 0xF8, 0);
  }

  EXPECT_EQ(DecodeGain(0x00, 0x00), 0);
  // Low bits 7..5 give 7 and high bit 0 adds 8, making 15, the largest positive gain.
  EXPECT_EQ(DecodeGain(0xE0, 0x01), 15);
  // Raw 16 is the first value to wrap: 16 - 32 = -16.
  EXPECT_EQ(DecodeGain(0x00, 0x02), -16);
  EXPECT_EQ(DecodeGain(0xE0, 0x03), -1);
  EXPECT_EQ(DecodeGain(0x1F, 0xFC), 0);  // other bits ignored
}

// Covers both signs of each tie, values just short of a tie, both clamps and not-a-number, which
// fails both sign comparisons and so returns 0.
TEST(OffsetRegistersTest, UnitsRoundHalfAwayFromZero) {
  const struct {
    float units;
    int rounded;
  } cases[] = {
      {2.5f, 3}, {-2.5f, -3}, {2.4999f, 2}, {-2.4999f, -2}, {0.0f, 0},
      {0.49f, 0}, {-0.5f, -1}, {10.0f, 10}, {1e12f, INT32_MAX},
      {-1e12f, INT32_MIN}, {NAN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundOffsetUnits(c.units), c.rounded) << c.units;
  }
}

TEST(OffsetRegistersTest, UnitsFollowDirectionAndGain) {
  EXPECT_FLOAT_EQ(OffsetUnits(1, 0.625f, 0), 10.0f);
  EXPECT_FLOAT_EQ(OffsetUnits(-1, 0.625f, 0), -10.0f);
  EXPECT_FLOAT_EQ(OffsetUnits(1, 0.5f, -16), 16.0f);  // divisor 0.5
  // A gain of 16 lies just past what DecodeGain can return; the formula still holds, with divisor
  // 16 / 32 + 1 = 1.5.
  EXPECT_FLOAT_EQ(OffsetUnits(1, 0.5f, 16), 8.0f / 1.5f);
}

}  // namespace
}  // namespace calibration
}  // namespace sensors

/*
 * Unpacks signed fields split across two register bytes, and turns an offset in g into register
 * units. The float from OffsetUnits can go through RoundOffsetUnits to become the integer that
 * EncodeOffset merges into the current bytes. No function keeps state.
 */
#include "sensors/calibration/offset_registers.h"

#include <math.h>

#include "sensors/calibration/accelerometer.h"

namespace sensors {
namespace calibration {

float TemperatureFromCount(int32_t count) {
  int64_t c = count <= 127 ? int64_t{count} + 128 : int64_t{count} - 128;
  return static_cast<float>(25 + static_cast<double>(c - 128) * 0.586);
}

int DecodeOffset(uint8_t low, uint8_t high) {
  // The low byte's bits 7..2 are offset bits 5..0 and the high byte's bits 2..0 are bits 8..6; raw
  // 502 becomes 502 - 512 = -10.
  int offset = (low >> 2) | (high & 7) << 6;
  return offset > 255 ? offset - 512 : offset;
}

int DecodeGain(uint8_t low, uint8_t high) {
  int gain = (low >> 5) | (high & 3) << 3;
  return gain > 15 ? gain - 32 : gain;
}

OffsetRegisters EncodeOffset(int offset, uint8_t current_low,
                             uint8_t current_high) {
  int n = static_cast<int16_t>(offset);
  if (n < 0) n += 512;
  OffsetRegisters registers;
  registers.low = static_cast<uint8_t>(((n << 2) & 0xFF) |
                                       (current_low & kOffsetLowKeptBits));
  registers.high = static_cast<uint8_t>(((n >> 6) & 7) |
                                        (current_high & kOffsetHighKeptBits));
  return registers;
}

float OffsetUnits(int direction, float offset_g, int gain) {
  // Gains -16..15 give divisors 0.5 to 1.46875, never zero.
  float divisor = static_cast<float>(static_cast<double>(gain) / 32 + 1);
  return direction * offset_g * 16 / divisor;
}

int RoundOffsetUnits(float units) {
  float rounded;
  if (units > 0) {
    rounded = (10 * units + 5) / 10;
  } else if (units < 0) {
    rounded = (10 * units - 5) / 10;
  } else {
    return 0;  // also not-a-number
  }
  // Clamp before the cast: converting an out-of-range float to int is undefined.
  if (rounded >= 2147483647.0f) return 2147483647;
  if (rounded <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(rounded);
}

}  // namespace calibration
}  // namespace sensors

// Conversions between the chip's register and count encodings and the
// daemon's numbers.

#ifndef SENSORS_CALIBRATION_OFFSET_REGISTERS_H_
#define SENSORS_CALIBRATION_OFFSET_REGISTERS_H_

#include <stdint.h>

namespace sensors {
namespace calibration {

// Temperature in degrees Celsius of the driver's count: for counts 0..255
// the count read as a signed byte s gives 25 + 0.586 s.
float TemperatureFromCount(int32_t count);

// The 9-bit two's-complement offset (-256..255) held by registers 0x23/0x24.
int DecodeOffset(uint8_t low, uint8_t high);
// The 5-bit two's-complement gain (-16..15) held by registers 0x25/0x26.
int DecodeGain(uint8_t low, uint8_t high);

struct OffsetRegisters {
  uint8_t low;   // register 0x23
  uint8_t high;  // register 0x24
};
// Register values that hold `offset` (-256..255) and keep the other bits of
// the current values.
OffsetRegisters EncodeOffset(int offset, uint8_t current_low,
                             uint8_t current_high);

// Offset registers' units for an offset `offset_g` measured along the
// reported z axis, for a chip mounted in `direction` (1 or -1) with `gain`.
float OffsetUnits(int direction, float offset_g, int gain);

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3, 2.4999 gives 2.
// Values beyond the int range are clamped; not-a-number gives 0.
int RoundOffsetUnits(float units);

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_OFFSET_REGISTERS_H_

// The accelerometer driver's interface as the calibration daemon uses it:
// its device file, request codes, chip registers and the calibration data
// file.

#ifndef SENSORS_CALIBRATION_ACCELEROMETER_H_
#define SENSORS_CALIBRATION_ACCELEROMETER_H_

#include <stddef.h>
#include <stdint.h>

namespace sensors {
namespace calibration {

constexpr char kDevicePath[] = "/dev/gsensor";
constexpr char kDataFilePath[] = "/data/misc/lookupaoz.dat";

// The chip-information text starts with this name.
constexpr char kChipName[] = "TRV91QA Chip";
constexpr size_t kChipNameLength = 12;
constexpr size_t kChipInfoSize = 20;

// Request codes (type 0x85).
constexpr uint32_t kGetChipInfo = 0x80048502;     // 20-byte text out
constexpr uint32_t kGetStatus = 0x80048511;       // 16-bit status word out
constexpr uint32_t kGetRawData = 0x800c8512;      // x, y, z counts out
constexpr uint32_t kSetData = 0x400c8513;         // three int32 in
constexpr uint32_t kGetTemperature = 0x80048514;  // int32 count out
constexpr uint32_t kReadRegister = 0x80048519;    // RegisterRecord in and out
constexpr uint32_t kWriteRegister = 0x4004851a;   // RegisterRecord in
constexpr uint32_t GSENSOR_IOCTL_GET_LAYOUT = 0x80048521;  // int32 0..7 out

// Status bit: a new sample is ready.
constexpr uint16_t kStatusDataReady = 1u << 1;

// Registers. Offset and gain registers change only after the unlock value
// has been written to the unlock register.
constexpr uint8_t kUnlockRegister = 0x0E;
constexpr uint8_t kUnlockValue = 0x93;
constexpr uint8_t kOffsetLowRegister = 0x23;   // offset bits 5..0 in bits 7..2
constexpr uint8_t kOffsetHighRegister = 0x24;  // offset bits 8..6 in bits 2..0
constexpr uint8_t kGainLowRegister = 0x25;     // gain bits 2..0 in bits 7..5
constexpr uint8_t kGainHighRegister = 0x26;    // gain bits 4..3 in bits 1..0

// Bits of the offset registers that belong to something else and are kept.
constexpr uint8_t kOffsetLowKeptBits = 0x03;
constexpr uint8_t kOffsetHighKeptBits = 0xF8;

constexpr float kCountsPerG = 9807;

// Record of the register requests: the address goes in byte 0; reading
// returns the value there, writing takes the value from byte 1.
struct RegisterRecord {
  uint8_t address;
  uint8_t value;
  uint8_t unused[2];
};
static_assert(sizeof(RegisterRecord) == 4, "the driver reads four bytes");

// Mounting layouts 4..7 have the z axis reversed.
inline int DirectionOfLayout(int layout) {
  return layout >= 4 && layout <= 7 ? -1 : 1;
}

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_ACCELEROMETER_H_

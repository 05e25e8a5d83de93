// The calibration data file: the temperature of the last written offset and
// the two offset register values, as one text record "%f %f %f\r\n".

#ifndef SENSORS_CALIBRATION_AOZ_DATA_FILE_H_
#define SENSORS_CALIBRATION_AOZ_DATA_FILE_H_

#include <stdint.h>

#include <string>

namespace sensors {
namespace calibration {

struct AozData {
  float temperature = 0;    // degrees Celsius
  uint8_t offset_low = 0;   // register 0x23
  uint8_t offset_high = 0;  // register 0x24
};

enum class AozLoad {
  kLoaded,
  kOpenFailed,  // logged here
  kEmpty,       // logged here
  kMalformed,   // not three numbers, a non-finite temperature, or register
                // values that are not integers 0..255
};

// Reads the file at `path` (a device-layer path, platform/device.h): at most
// 49 bytes of text.
AozLoad LoadAOZData(const char* path, AozData* data);

// The file's text for `data`.
std::string FormatAOZData(const AozData& data);

// Replaces the file at `path` by a new one (private to the daemon) holding
// `data`: written beside it, flushed to the disk, then renamed over it, so a
// crash leaves the old file or the new one. Failures are logged; false then.
bool SaveAOZData(const char* path, const AozData& data);

// Removes the file at `path`.
void RemoveAOZData(const char* path);

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_AOZ_DATA_FILE_H_

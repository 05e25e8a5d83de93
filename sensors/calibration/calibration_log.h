// The daemon's messages: the Android log at error priority, without a tag.

#ifndef SENSORS_CALIBRATION_CALIBRATION_LOG_H_
#define SENSORS_CALIBRATION_CALIBRATION_LOG_H_

namespace sensors {
namespace calibration {

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_CALIBRATION_LOG_H_

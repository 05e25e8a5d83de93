// The accelerometer calibration daemon: polls the driver every 20 ms, feeds
// each sample to the zero-offset estimator, hands a corrected z back to the
// driver, and writes a new offset into the chip (and the data file) when the
// estimator has one and the temperature allows.

#ifndef SENSORS_CALIBRATION_CALIBRATION_DAEMON_H_
#define SENSORS_CALIBRATION_CALIBRATION_DAEMON_H_

#include <stdint.h>

#include "sensors/calibration/zero_offset_estimator.h"

namespace sensors {
namespace calibration {

class CalibrationDaemon {
 public:
  CalibrationDaemon() = default;
  // Closes the device.
  ~CalibrationDaemon();
  CalibrationDaemon(const CalibrationDaemon&) = delete;
  CalibrationDaemon& operator=(const CalibrationDaemon&) = delete;

  // Opens the device and checks that it is the expected chip. False (after
  // its log line, with the device closed) when the daemon must exit with -1.
  bool Open();

  // One pass of the polling loop, sleep included.
  void RunPass();

  // Open, then passes until the process is killed. Returns the exit status
  // only when Open fails.
  int Run();

  // Restores the saved offset when it still matches the chip: 1 when it was
  // written back, -1 otherwise.
  int StartSensor();

  // Writes the offset estimate `offset_g` at `temperature` into the chip and
  // the data file: 1 when written, 0 when the temperature is farther from
  // 25 degrees than that of the saved offset, -1 on failure.
  int AccAozHandle(float temperature, float offset_g);

  // Writes the held offset register values: 1, or -1 on failure.
  int WriteAOZReg();

  // Makes the estimator start from nothing on its next sample.
  void AccRestart();

  ZeroOffsetEstimator& estimator() { return estimator_; }
  int layout() const { return layout_; }
  float saved_temperature() const { return saved_temperature_; }

 private:
  // Each logs nothing and returns the request's result.
  int WriteRegister(uint8_t address, uint8_t value);
  int ReadRegister(uint8_t address, uint8_t* value);
  void LogBanner();

  int fd_ = -1;
  int layout_ = -1;
  float saved_temperature_ = 0;
  uint8_t held_low_ = 0;   // register 0x23 value to write
  uint8_t held_high_ = 0;  // register 0x24 value to write
  bool first_pass_ = true;
  uint16_t previous_status_ = 0;
  bool banner_logged_ = false;
  bool have_temperature_ = false;
  float temperature_ = 0;  // of the last good temperature reading
  ZeroOffsetEstimator estimator_;
  // Kept across passes: a step that returns early leaves it as it was.
  CalibrationResult result_;
};

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_CALIBRATION_DAEMON_H_

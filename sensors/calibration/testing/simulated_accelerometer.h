// A simulated accelerometer chip behind the driver's requests, for tests and
// the demo: a register file with the bits the daemon must keep preset, the
// chip-information text, the mounting layout, the status word, a scripted
// stream of samples whose z reading carries the offset error left by the
// chip's offset registers, a temperature, a record of every set-data value
// and register write, and failures injectable per request.

#ifndef SENSORS_CALIBRATION_TESTING_SIMULATED_ACCELEROMETER_H_
#define SENSORS_CALIBRATION_TESTING_SIMULATED_ACCELEROMETER_H_

#include <stdint.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/simulated_driver.h"
#include "sensors/calibration/testing/motion.h"

namespace sensors {
namespace calibration {
namespace testing {

struct ChipSettings {
  std::string chip_info = "TRV91QA Chip";
  int32_t layout = 0;
  // Offset the registers hold at power-up (-256..255) and the chip's z error
  // in g at that offset, along the reported z axis.
  int offset = 0;
  double offset_error_g = 0.05;
  int gain = 0;  // -16..15
  // Register bits that belong to something else than offset and gain.
  uint8_t offset_low_kept = 0x02;   // bits 1..0 of 0x23
  uint8_t offset_high_kept = 0xA8;  // bits 7..3 of 0x24
  double temperature_c = 25;
  // Status bits reported besides "sample ready".
  uint16_t status_extra = 0;
  // When the samples run out: hold the status request unanswered (a daemon
  // then idles until it is ended) instead of reporting no sample.
  bool hold_when_exhausted = false;
};

struct RegisterWrite {
  uint8_t address;
  uint8_t value;
  size_t samples_served = 0;  // when it was written; not compared
  bool operator==(const RegisterWrite& o) const {
    return address == o.address && value == o.value;
  }
};

class SimulatedAccelerometer : public platform::SimulatedDeviceInterface {
 public:
  explicit SimulatedAccelerometer(const ChipSettings& settings = ChipSettings());

  int Request(uint32_t request, std::vector<uint8_t>* record) override;
  void Opened() override { ++opens_; }
  void Closed() override { ++closes_; }

  // Samples served one per raw-data request, in g in the reported frame
  // before the offset error.
  void SetMotion(const std::vector<Acceleration>& samples);
  void AddMotion(const std::vector<Acceleration>& samples);
  // Makes `request` fail with `error` (positive errno) `times` times (-1:
  // until cleared). For register requests `address` limits it to one
  // register.
  void Fail(uint32_t request, int error, int times = -1, int address = -1);
  void ClearFailures() { failures_.clear(); }

  void set_temperature_count(int32_t count) { temperature_count_ = count; }
  void set_temperature(double celsius);
  void set_status_extra(uint16_t bits) { settings_.status_extra = bits; }
  void set_layout(int32_t layout) { settings_.layout = layout; }
  void set_register(uint8_t address, uint8_t value) { registers_[address] = value; }

  uint8_t register_value(uint8_t address) const { return registers_[address]; }
  // The 9-bit offset the registers hold now.
  int offset() const;
  // The offset (fractional) at which the z error vanishes.
  double true_offset() const { return true_offset_; }
  // The z error in g at the current registers.
  double offset_error_g() const;

  const std::vector<RegisterWrite>& register_writes() const { return writes_; }
  const std::vector<std::array<int32_t, 3>>& set_data() const { return set_data_; }
  size_t samples_served() const { return next_sample_; }
  size_t samples_total() const { return samples_.size(); }
  bool exhausted() const { return next_sample_ >= samples_.size(); }
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  // Requests answered, per code.
  int requests(uint32_t request) const;

 private:
  // The injected failure for this request, or 0.
  int TakeFailure(uint32_t request, int address);

  ChipSettings settings_;
  std::array<uint8_t, 256> registers_{};
  double true_offset_;
  int32_t temperature_count_ = 0;
  std::vector<Acceleration> samples_;
  size_t next_sample_ = 0;
  struct Failure {
    int error;
    int times;
  };
  std::map<std::pair<uint32_t, int>, Failure> failures_;
  std::vector<RegisterWrite> writes_;
  std::vector<std::array<int32_t, 3>> set_data_;
  std::map<uint32_t, int> counts_;
  int opens_ = 0;
  int closes_ = 0;
};

// The driver's temperature count for `celsius` (nearest step of 0.586).
int32_t TemperatureCount(double celsius);

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_TESTING_SIMULATED_ACCELEROMETER_H_

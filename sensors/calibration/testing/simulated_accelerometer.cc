/*
 * Answers the driver's requests from memory in place of a chip. Request() is the entry point: it
 * counts the request, lets a failure planted by Fail() cut it short, and otherwise reads or
 * changes the registers, the sample cursor or the logs. The z error is worked out from the
 * registers for each sample served, so a register write shows in the next reading. SetMotion() or
 * AddMotion() must supply samples before raw data can be read.
 */
#include "sensors/calibration/testing/simulated_accelerometer.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "platform/device_wire.h"

namespace sensors {
namespace calibration {
namespace testing {
namespace {

// The driver's interface, written out here on its own so that the simulation
// does not share a mistake with the code it tests.
constexpr uint32_t kChipInfo = 0x80048502;
constexpr uint32_t kStatus = 0x80048511;
constexpr uint32_t kRawData = 0x800c8512;
constexpr uint32_t kSetData = 0x400c8513;
constexpr uint32_t kTemperature = 0x80048514;
constexpr uint32_t kReadRegister = 0x80048519;
constexpr uint32_t kWriteRegister = 0x4004851a;
constexpr uint32_t kLayout = 0x80048521;

constexpr double kCountsPerG = 9807;

void PutInt32(int32_t value, uint8_t* out) {
  platform::device_wire::PutLE32(static_cast<uint32_t>(value), out);
}

int32_t Counts(double g) { return static_cast<int32_t>(lround(g * kCountsPerG)); }

}  // namespace

// Steps from 25 degrees, clamped to a signed byte and returned as its unsigned bit pattern: 24
// degrees is -1.7 steps, rounds to -2 and comes back as 254.
int32_t TemperatureCount(double celsius) {
  long step = lround((celsius - 25) / 0.586);
  if (step < -128) step = -128;
  if (step > 127) step = 127;
  return static_cast<int32_t>(step & 0xFF);
}

SimulatedAccelerometer::SimulatedAccelerometer(const ChipSettings& settings)
    : settings_(settings) {
  // Negative values become two's complement, 9 bits for the offset and 5 for the gain, each split
  // over two registers. Offset -3 is 509: its low six bits, 61, make 0x23 read 0xF6 and its top
  // three make 0x24 read 0xAF with the default kept bits.
  int n = settings.offset < 0 ? settings.offset + 512 : settings.offset;
  int g = settings.gain < 0 ? settings.gain + 32 : settings.gain;
  registers_[0x23] = static_cast<uint8_t>(((n & 0x3F) << 2) | (settings.offset_low_kept & 0x03));
  registers_[0x24] = static_cast<uint8_t>(((n >> 6) & 7) | (settings.offset_high_kept & 0xF8));
  registers_[0x25] = static_cast<uint8_t>(((g & 7) << 5) | 0x15);
  registers_[0x26] = static_cast<uint8_t>(((g >> 3) & 3) | 0xB4);
  // Offset units per g along z: 16 / (1 + gain / 32).
  true_offset_ = settings.offset -
                 settings.offset_error_g * 16 / (1 + settings.gain / 32.0);
  temperature_count_ = TemperatureCount(settings.temperature_c);
}

void SimulatedAccelerometer::set_temperature(double celsius) {
  temperature_count_ = TemperatureCount(celsius);
}

int SimulatedAccelerometer::offset() const {
  int n = (registers_[0x23] >> 2) | (registers_[0x24] & 7) << 6;
  return n > 255 ? n - 512 : n;
}

// Inverts the constructor's formula with the current registers. By default true_offset_ is -0.8,
// so offset 0 gives 0.8 / 16 = 0.05 g and writing -1 leaves -0.0125 g.
double SimulatedAccelerometer::offset_error_g() const {
  int g = (registers_[0x25] >> 5) | (registers_[0x26] & 3) << 3;
  if (g > 15) g -= 32;
  return (offset() - true_offset_) * (1 + g / 32.0) / 16;
}

void SimulatedAccelerometer::SetMotion(const std::vector<Acceleration>& samples) {
  samples_ = samples;
  next_sample_ = 0;
}

// Leaves the cursor where it is, so an exhausted stream resumes with the first added sample.
void SimulatedAccelerometer::AddMotion(const std::vector<Acceleration>& samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void SimulatedAccelerometer::Fail(uint32_t request, int error, int times,
                                  int address) {
  failures_[{request, address}] = Failure{error, times};
}

int SimulatedAccelerometer::TakeFailure(uint32_t request, int address) {
  // An entry for the exact register wins over the one for any address (-1). Spent entries stay at
  // zero and are passed over; a negative count is not decremented, so it lasts until cleared.
  for (int key : {address, -1}) {
    auto it = failures_.find({request, key});
    if (it == failures_.end() || it->second.times == 0) continue;
    if (it->second.times > 0) --it->second.times;
    return it->second.error;
  }
  return 0;
}

int SimulatedAccelerometer::requests(uint32_t request) const {
  auto it = counts_.find(request);
  return it == counts_.end() ? 0 : it->second;
}

int SimulatedAccelerometer::Request(uint32_t request,
                                    std::vector<uint8_t>* record) {
  // Counted before the failure lookup, so failed, held and unknown requests are included.
  ++counts_[request];
  int address = (request == kReadRegister || request == kWriteRegister) &&
                        !record->empty()
                    ? (*record)[0]
                    : -1;
  if (int error = TakeFailure(request, address)) return -error;
  uint8_t* data = record->data();
  switch (request) {
    case kChipInfo:
      memset(data, 0, record->size());
      memcpy(data, settings_.chip_info.data(),
             std::min(settings_.chip_info.size(), record->size()));
      return 0;
    case kStatus: {
      if (exhausted() && settings_.hold_when_exhausted) {
        return platform::kHoldReply;
      }
      uint16_t status = settings_.status_extra;
      if (!exhausted()) status |= 1u << 1;
      data[0] = static_cast<uint8_t>(status);
      data[1] = static_cast<uint8_t>(status >> 8);
      return 0;
    }
    case kRawData: {
      if (exhausted()) return -EAGAIN;
      Acceleration a = samples_[next_sample_++];
      // For layouts 4 to 7 the chip's error enters the reported z with its sign reversed.
      int direction = settings_.layout >= 4 && settings_.layout <= 7 ? -1 : 1;
      PutInt32(Counts(a.x), data);
      PutInt32(Counts(a.y), data + 4);
      PutInt32(Counts(a.z + direction * offset_error_g()), data + 8);
      return 0;
    }
    case kSetData: {
      std::array<int32_t, 3> values;
      for (int i = 0; i < 3; ++i) {
        values[i] = static_cast<int32_t>(platform::device_wire::GetLE32(data + 4 * i));
      }
      set_data_.push_back(values);
      return 0;
    }
    case kTemperature:
      PutInt32(temperature_count_, data);
      return 0;
    case kReadRegister:
      data[0] = registers_[data[0]];
      return 0;
    case kWriteRegister:
      // The cursor is logged too, so a test can tell after how many samples the write came.
      writes_.push_back(RegisterWrite{data[0], data[1], next_sample_});
      registers_[data[0]] = data[1];
      return 0;
    case kLayout:
      PutInt32(settings_.layout, data);
      return 0;
    default:
      return -ENOTTY;
  }
}

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

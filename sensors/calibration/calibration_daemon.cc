/*
 * Drives the accelerometer through ioctls on fd_, so Open has to succeed before any pass runs.
 * RunPass takes one sample from the driver to the estimator and back as a corrected z, and the
 * first nonzero sample also makes StartSensor try to restore a saved offset. A finished estimate
 * goes to AccAozHandle, which works out new register bytes and leaves them in held_low_ and
 * held_high_ for WriteAOZReg to send. saved_temperature_ belongs to the offset last restored or
 * written, and decides whether a later estimate may replace it.
 */
#include "sensors/calibration/calibration_daemon.h"

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "platform/clock.h"
#include "platform/device.h"
#include "sensors/calibration/accelerometer.h"
#include "sensors/calibration/aoz_data_file.h"
#include "sensors/calibration/calibration_log.h"
#include "sensors/calibration/offset_registers.h"

namespace sensors {
namespace calibration {
namespace {

constexpr int64_t kPassMicros = 20000;
// This pause replaces the usual rest of the pass after a failed raw-data request.
constexpr int64_t kRawDataRetryMicros = 50000;

// The set-data record's z: corrected g as a truncated count.
int32_t CountOf(float g) {
  // The limits are tested before the cast because converting an out-of-range float to int32_t is
  // undefined. The first test is negated so that NaN enters it too and becomes 0. 2147483647.0f is
  // rounded to 2147483648, so the second test catches each float that is too large.
  float counts = g * kCountsPerG;
  if (!(counts > -2147483648.0f)) return counts != counts ? 0 : INT32_MIN;
  if (counts >= 2147483647.0f) return INT32_MAX;
  return static_cast<int32_t>(counts);
}

}  // namespace

// fd_ is -1 until Open succeeds and again after a failed chip check, so a device is not closed
// twice.
CalibrationDaemon::~CalibrationDaemon() {
  if (fd_ >= 0) platform::DeviceClose(fd_);
}

int CalibrationDaemon::WriteRegister(uint8_t address, uint8_t value) {
  RegisterRecord record = {address, value, {0, 0}};
  return platform::DeviceIoctl(fd_, kWriteRegister, &record);
}

// The driver's answer is taken from the address field of the record, where the register number was
// sent. The copy is made even when the request fails, so callers must look at the result before
// they use *value.
int CalibrationDaemon::ReadRegister(uint8_t address, uint8_t* value) {
  RegisterRecord record = {address, 0, {0, 0}};
  int result = platform::DeviceIoctl(fd_, kReadRegister, &record);
  *value = record.address;
  return result;
}

void CalibrationDaemon::LogBanner() {
  LogError("tarvaoz TRV91QA zero-offset calibration, one pass per 20 ms\n");
}

bool CalibrationDaemon::Open() {
  fd_ = platform::DeviceOpen(kDevicePath, O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    LogError(" tarvex Open pointer device failed! %d\n", fd_);
    return false;
  }
  char info[kChipInfoSize];
  // Zeroed so that a short answer is compared with zeros behind it and not with leftover stack
  // bytes.
  memset(info, 0, sizeof(info));
  // Both failures are collected here to share one exit that logs, closes the device and resets
  // fd_.
  const char* failure = nullptr;
  if (platform::DeviceIoctl(fd_, kGetChipInfo, info) < 0) {
    failure = "tarvex read chip info fail\n";
  } else if (memcmp(info, kChipName, kChipNameLength) != 0) {
    failure = "tarvex current sensor is not trv91qa\n";
  }
  if (failure != nullptr) {
    LogError("%s", failure);
    platform::DeviceClose(fd_);
    fd_ = -1;
    return false;
  }
  LogError("tarvex current sensor is trv91qa\n");
  return true;
}

int CalibrationDaemon::Run() {
  if (!Open()) return -1;
  for (;;) RunPass();
}

void CalibrationDaemon::RunPass() {
  int64_t start = platform::NowMicros();
  uint16_t status = 0;
  // A failed request counts as "no data". The 0 is also remembered at the end of the pass, so the
  // next good status differs from it and restarts the estimator.
  if (platform::DeviceIoctl(fd_, kGetStatus, &status) < 0) status = 0;

  if (status & kStatusDataReady) {
    int32_t raw[3] = {0, 0, 0};
    if (platform::DeviceIoctl(fd_, kGetRawData, raw) < 0) {
      LogError(" tarvex tarvex pointer failed to get raw data !\n");
      platform::SleepMicros(kRawDataRetryMicros);
      // Leaving here skips both the rest of the 20 ms and the update of previous_status_, so the
      // next status is compared with that of an earlier pass.
      return;
    }
    int32_t count = 0;
    if (platform::DeviceIoctl(fd_, kGetTemperature, &count) < 0) {
      // The pass goes on with the last good temperature, if any.
      LogError(" tarvex tarvex pointer failed to get tempture !\n");
    } else {
      temperature_ = TemperatureFromCount(count);
      have_temperature_ = true;
    }

    // A sample of three zeros is dropped whole: it does not reach the estimator, sends no set-data
    // record and does not use up first_pass_.
    if (raw[0] != 0 || raw[1] != 0 || raw[2] != 0) {
      float x = raw[0] / kCountsPerG;
      float y = raw[1] / kCountsPerG;
      float z = raw[2] / kCountsPerG;
      // The restore waits for the first usable sample. The status comparison is left out on that
      // pass, as previous_status_ starts at 0 and would differ anyway.
      if (first_pass_) {
        first_pass_ = false;
        if (StartSensor() == 1) AccRestart();
      } else if (status != previous_status_) {
        // A restart requested here already applies to the sample handed to CalibrateStep below.
        AccRestart();
      }
      // CalibrateStep comes first in the condition because it must see each sample, with or
      // without a temperature. Once an offset is written, samples gathered under the old one no
      // longer fit, hence the restart.
      if (estimator_.CalibrateStep(x, y, z, &result_) == 2 && have_temperature_ &&
          AccAozHandle(temperature_, result_.new_offset) == 1) {
        AccRestart();
      }
      int32_t data[3] = {0, 0, CountOf(result_.corrected_z)};
      if (platform::DeviceIoctl(fd_, kSetData, data) < 0) {
        LogError(" tarvex acc set data failed!\n");
      }
    }
  }

  int64_t elapsed = platform::NowMicros() - start;
  // With 400 us of work the pass sleeps 19600 us. Work of 20 ms or more gets no sleep, and neither
  // does a clock that shows no progress or went backwards.
  if (elapsed >= 1 && elapsed <= kPassMicros - 1) {
    platform::SleepMicros(kPassMicros - elapsed);
  }
  previous_status_ = status;
}

int CalibrationDaemon::StartSensor() {
  LogBanner();
  LogError("tarvaoz StartSensor --- \n");
  int32_t layout = -1;
  if (platform::DeviceIoctl(fd_, GSENSOR_IOCTL_GET_LAYOUT, &layout) < 0) {
    LogError("tarvaoz  GSENSOR_IOCTL_GET_LAYOUT  ioctl failed\n");
  } else {
    // Only a successful request changes layout_, so it stays -1 while the layout is unknown.
    layout_ = layout;
  }
  LogError("tarvaoz layout = %d \n", layout_);
  if (layout_ > 7) {
    LogError("tarvaoz get sensor_layout failed\n");
    LogError("tarvaoz get layout fail\n");
  }
  estimator_.SetDefaultFaceUp(1);
  LogError("tarvaoz pass default_face_up to Brisolt.a --- default_face_up = %d\n", 1);

  AozData saved;
  if (LoadAOZData(kDataFilePath, &saved) != AozLoad::kLoaded) {
    LogError("tarvaoz StartSensor read aoz from file failed!!! \n");
    return -1;
  }
  LogError("tarvaoz StartSensor read aoz from aoz file succeed--- \n");
  LogError("tarvaoz StartSensor aoz T = %f\t AOZ_low = %d\t AOZ_high = %d\t\n",
           static_cast<double>(saved.temperature), saved.offset_low,
           saved.offset_high);

  // The unlock goes before the two reads, and the chain stops at the first request that fails,
  // with its code in result.
  int result = WriteRegister(kUnlockRegister, kUnlockValue);
  uint8_t live_low = 0;
  uint8_t live_high = 0;
  if (result < 0) {
    LogError("tarvaoz Write reg 0x0E fail result : %d\n", result);
  } else if ((result = ReadRegister(kOffsetLowRegister, &live_low)) < 0) {
    LogError("tarvaoz Read reg23 fail: %d\n", result);
  } else if ((result = ReadRegister(kOffsetHighRegister, &live_high)) < 0) {
    LogError("tarvaoz Read reg24 fail: %d\n", result);
  }
  // A failed request gives no verdict on the match, so the data file is left in place here.
  if (result < 0) {
    LogError("tarvaoz StartSensor can not match with saved para, delete saved file\n");
    return -1;
  }

  // Only the bits that an offset update carries over unchanged are compared; the offset bits may
  // differ. With a saved 0xDA and 0xAF these are 0x02 and 0xA8.
  if ((live_low & kOffsetLowKeptBits) == (saved.offset_low & kOffsetLowKeptBits) &&
      (live_high & kOffsetHighKeptBits) ==
          (saved.offset_high & kOffsetHighKeptBits)) {
    // WriteAOZReg takes its values from these two members, so they must be set before the call.
    held_low_ = saved.offset_low;
    held_high_ = saved.offset_high;
    if (WriteAOZReg() != 1) {
      LogError("tarvaoz StartSensor can not operate register\n");
      return -1;
    }
    // Only an offset that is in the chip gates later updates by its
    // temperature.
    saved_temperature_ = saved.temperature;
    return 1;
  }
  RemoveAOZData(kDataFilePath);
  LogError("tarvaoz StartSensor can not match with saved para, delete saved file\n");
  return -1;
}

int CalibrationDaemon::WriteAOZReg() {
  // The unlock precedes the offset writes, and the first failure ends the sequence before the next
  // register is touched.
  int result = WriteRegister(kUnlockRegister, kUnlockValue);
  if (result < 0) {
    LogError("tarvaoz Write reg 0x0E fail result : %d\n", result);
    return -1;
  }
  result = WriteRegister(kOffsetLowRegister, held_low_);
  if (result < 0) {
    LogError("tarvaoz Write reg23 fail result: %d\n", result);
    return -1;
  }
  result = WriteRegister(kOffsetHighRegister, held_high_);
  if (result < 0) {
    LogError("tarvaoz Write reg24 fail result: %d\n", result);
    return -1;
  }
  LogError("tarvaoz WriteAOZReg reg23 = 0x%x\t reg24 = 0x%x\t\n", held_low_,
           held_high_);
  return 1;
}

int CalibrationDaemon::AccAozHandle(float temperature, float offset_g) {
  LogError("tarvaoz AccAozHandle go into AccAozHandle\n");
  // Both ends are allowed: 0 and 50 degrees pass, 50.001 does not.
  if (temperature - 25 < -25 || temperature - 25 > 25) {
    LogError("tarvaoz AccAozHandle temperature = %f > 50 or < 0\n",
             static_cast<double>(temperature));
    return -1;
  }
  // Equal distances pass, so an offset saved at 30 degrees can be replaced at 20 but not at 36.
  // Before anything is saved the member is 0, which is 25 degrees away, so the whole allowed range
  // passes.
  if (fabsf(temperature - 25) > fabsf(saved_temperature_ - 25)) {
    LogError("tarvaoz AccAozHandle AbsValue(tmpr-25) >= AbsValue(preTmpr-25) "
             "tmpr = %f preTmpr =  %f\n",
             static_cast<double>(temperature),
             static_cast<double>(saved_temperature_));
    return 0;
  }
  LogError("tarvaoz AccAozHandle write aoz with offset = %f temperature = %f\n",
           static_cast<double>(offset_g), static_cast<double>(temperature));

  int direction = DirectionOfLayout(layout_);
  LogError("tarvaoz sensor_dir = %d sensor_layout= %d \n", direction, layout_);

  // ReadAOZReg.
  static const uint8_t kRegisters[4] = {kOffsetLowRegister, kOffsetHighRegister,
                                        kGainLowRegister, kGainHighRegister};
  // Indexed together with kRegisters: entry i is the message for a failed read of register i.
  static const char* const kReadFailures[4] = {
      "tarvaoz Read reg23 fail: %d\n", "tarvaoz Read reg24 fail: %d\n",
      "tarvaoz Read reg25 fail: %d\n", "tarvaoz Read reg26 fail: %d\n"};
  uint8_t values[4] = {0, 0, 0, 0};
  int result = WriteRegister(kUnlockRegister, kUnlockValue);
  if (result < 0) {
    LogError("tarvaoz Write reg 0x0E fail result : %d\n", result);
  } else {
    for (int i = 0; i < 4; ++i) {
      result = ReadRegister(kRegisters[i], &values[i]);
      if (result < 0) {
        LogError(kReadFailures[i], result);
        break;
      }
    }
  }
  if (result < 0) {
    LogError("tarvaoz AccAozHandle can not operate register\n");
    return -1;
  }
  int current = DecodeOffset(values[0], values[1]);
  int gain = DecodeGain(values[2], values[3]);
  LogError("tarvaoz ReadAOZReg AOZ_initial = %d\t AGZ_value = %d\t\n", current,
           gain);

  // GetAOZLowHigh.
  int64_t wanted = int64_t{current} -
                   RoundOffsetUnits(OffsetUnits(direction, offset_g, gain));
  // An estimate of 10 units moves offset 0 to -10. The difference is kept in 64 bits so the range
  // test below sees its true value: 250 minus -16 gives 266, which is stored as 255.
  int offset = static_cast<int>(wanted);
  if (wanted < -256 || wanted > 255) {
    // The register field has nine bits.
    offset = wanted < -256 ? -256 : 255;
    LogError("tarvaoz GetAOZLowHigh offset %lld out of range, using %d\n",
             static_cast<long long>(wanted), offset);
  }
  // The bytes just read are passed in so that their non-offset bits go back into the chip
  // unchanged.
  OffsetRegisters registers = EncodeOffset(offset, values[0], values[1]);
  held_low_ = registers.low;
  held_high_ = registers.high;
  LogError("tarvaoz GetAOZLowHigh AOZ_low = %d <-> 0x%0x AOZ_high = %d <-> 0x%0x\n",
           held_low_, held_low_, held_high_, held_high_);

  if (WriteAOZReg() != 1) {
    LogError("tarvaoz AccAozHandle can not operate register\n");
    return -1;
  }
  // Committed only now: a failed write must not raise the bar for the next.
  saved_temperature_ = temperature;

  // The result rests on the chip write alone: the offset is in effect by now, whether or not the
  // save works.
  AozData data;
  data.temperature = temperature;
  data.offset_low = held_low_;
  data.offset_high = held_high_;
  SaveAOZData(kDataFilePath, data);
  LogError("tarvaoz SaveAOZData tmpr = %f\t AOZ_low = %f\t AOZ_high = %f\t\n",
           static_cast<double>(temperature), static_cast<double>(held_low_),
           static_cast<double>(held_high_));
  return 1;
}

void CalibrationDaemon::AccRestart() {
  // The banner appears once per daemon object, before its first restart line.
  if (!banner_logged_) {
    banner_logged_ = true;
    LogError("tarvex TRV91QA offset estimator: restarts follow\n");
  }
  LogError("tarvex acc restart \n");
  estimator_.RequestRestart();
}

}  // namespace calibration
}  // namespace sensors

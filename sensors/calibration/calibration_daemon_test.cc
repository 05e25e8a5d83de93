/*
 * Runs the real CalibrationDaemon in the test process against a simulated chip, driver and clock.
 * The fixture leads device, clock and file access into a temporary directory, so a test first
 * calls StartChip, then OpenDaemon, and then either calls one daemon method or runs passes over a
 * scripted motion. Outcomes are read from the chip's registers and request counts, from the data
 * file and from the captured log. Tests that loop over cases drop daemon and driver after each
 * case, because StartChip replaces the chip they work with.
 */
#include "sensors/calibration/calibration_daemon.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/simulated_driver.h"
#include "sensors/calibration/accelerometer.h"
#include "sensors/calibration/testing/motion.h"
#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace sensors {
namespace calibration {
namespace {

using testing::ChipSettings;
using testing::kFaceDown;
using testing::kFaceUp;
using testing::MotionScript;
using testing::RegisterWrite;
using testing::SimulatedAccelerometer;

// Simulated time taken by one driver request, so a full pass of four requests costs 400 us of its
// 20 ms.
constexpr int64_t kRequestMicros = 100;

// The daemon in this process against a simulated chip and clock.
class CalibrationDaemonTest : public ::testing::Test {
 protected:
  // Both variables are set before a daemon exists, as its device, file and clock calls depend on
  // them. The misc folder is needed because the data file lives at /data/misc/lookupaoz.dat.
  void SetUp() override {
    setenv("NATIVE_DEVICE_ROOT", dir_.path().c_str(), 1);
    setenv("NATIVE_CLOCK_SOCKET", (dir_.path() + "/clock").c_str(), 1);
    ASSERT_EQ(mkdir((dir_.path() + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/data/misc").c_str(), 0755), 0);
    platform::SetLogStderrEcho(false);
  }
  // The daemon goes first: its destructor closes the device, which the driver must still be
  // serving. The variables are cleared last, so they hold for that close as well.
  void TearDown() override {
    daemon_.reset();
    driver_.reset();
    unsetenv("NATIVE_DEVICE_ROOT");
    unsetenv("NATIVE_CLOCK_SOCKET");
    platform::SetLogStderrEcho(true);
  }

  // Serves a chip with `settings` and makes a daemon (not opened yet).
  void StartChip(const ChipSettings& settings = ChipSettings(),
                 int64_t request_micros = kRequestMicros) {
    // The driver gets plain pointers to chip and clock, which stay owned by the fixture and have
    // to live as long as the driver uses them.
    chip_ = std::make_unique<SimulatedAccelerometer>(settings);
    clock_ = std::make_unique<platform::SimulatedClock>(1000000000000,
                                                        request_micros);
    driver_ = std::make_unique<platform::SimulatedDriver>(dir_.path());
    ASSERT_TRUE(driver_->AddDevice(kDevicePath, chip_.get()));
    ASSERT_TRUE(driver_->AddClock(dir_.path() + "/clock", clock_.get()));
    daemon_ = std::make_unique<CalibrationDaemon>();
  }

  void OpenDaemon() { ASSERT_TRUE(daemon_->Open()); }

  // Looks at the chip through the driver's Inspect and passes on what the callback returns. It
  // needs a driver, so StartChip has to come first.
  template <typename Look>
  auto Chip(Look look) -> decltype(look(std::declval<SimulatedAccelerometer&>())) {
    return driver_->Inspect([&] { return look(*chip_); });
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const platform::LogEntry& entry : log_.entries()) lines.push_back(entry.text);
    return lines;
  }
  // The whole line has to match, spaces and the closing newline included.
  bool Logged(const std::string& line) const {
    std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The host path of the file that the daemon knows as kDataFilePath.
  std::string DataFile() const { return dir_.path() + kDataFilePath; }
  // The stream closes at the end of the statement, so a StartSensor call that follows finds the
  // complete text.
  void PlantDataFile(const std::string& text) {
    std::ofstream(DataFile(), std::ios::binary) << text;
  }
  bool DataFileExists() const {
    struct stat st;
    return stat(DataFile().c_str(), &st) == 0;
  }

  platform::TempDir dir_;
  platform::LogCapture log_;
  // Members are destroyed in reverse order, so the daemon and the driver go before the clock and
  // the chip they use.
  std::unique_ptr<SimulatedAccelerometer> chip_;
  std::unique_ptr<platform::SimulatedClock> clock_;
  std::unique_ptr<platform::SimulatedDriver> driver_;
  std::unique_ptr<CalibrationDaemon> daemon_;
};

// Each outcome has to produce exactly one log line. A name that is too short fails like a wrong
// one, since twelve bytes are compared in any case.
TEST_F(CalibrationDaemonTest, OpenChecksTheChip) {
  const struct {
    const char* chip_info;
    bool fail_request;
    bool opens;
    const char* line;
  } cases[] = {
      {"TRV91QA Chip", false, true, "tarvex current sensor is trv91qa\n"},
      // Only the first 12 bytes are compared.
      {"TRV91QA Chip rev. 2", false, true, "tarvex current sensor is trv91qa\n"},
      {"TRV91QB Chip", false, false, "tarvex current sensor is not trv91qa\n"},
      {"TRV91QA", false, false, "tarvex current sensor is not trv91qa\n"},
      {"TRV91QA Chip", true, false, "tarvex read chip info fail\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip_info);
    ChipSettings settings;
    settings.chip_info = c.chip_info;
    StartChip(settings);
    // The failure is planted between StartChip and Open, because Open makes the chip-info request
    // itself.
    if (c.fail_request) Chip([](SimulatedAccelerometer& chip) { chip.Fail(kGetChipInfo, EIO); });
    log_.Clear();
    EXPECT_EQ(daemon_->Open(), c.opens);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    // A refused chip was already closed inside Open, an accepted one is closed by the destructor.
    // Both must add up to one close, which shows that fd_ was reset after a refusal.
    daemon_.reset();
    EXPECT_TRUE(driver_->WaitUntil([&] { return chip_->closes() == 1; },
                                   std::chrono::seconds(10)));
    driver_.reset();
  }

  // No device at all.
  daemon_ = std::make_unique<CalibrationDaemon>();
  log_.Clear();
  EXPECT_FALSE(daemon_->Open());
  EXPECT_EQ(Lines(), std::vector<std::string>{" tarvex Open pointer device failed! -1\n"});
}

// An estimate of 0.625 g is 10 offset units: from offset 0 the chip gets -10,
// stored as 502 (0x1F6) around the bits it keeps.
TEST_F(CalibrationDaemonTest, AccAozHandleWritesTheOffsetRegisters) {
  StartChip();
  OpenDaemon();
  log_.Clear();
  EXPECT_EQ(daemon_->AccAozHandle(25, 0.625f), 1);
  Chip([](SimulatedAccelerometer& chip) {
    EXPECT_EQ(chip.offset(), -10);
    // 502 is 1 1111 0110 in binary. Its low six bits, 110110, fill the upper six bits of register
    // 0x23 and give 0xD8; its top three, 111, are the low bits of 0x24 and give 0x07. The other
    // halves, 0x02 and 0xA8, were in the chip before.
    EXPECT_EQ(chip.register_value(0x23), 0xD8 | 0x02);
    EXPECT_EQ(chip.register_value(0x24), 0x07 | 0xA8);
    // The unlock pair appears twice: once before the four registers are read and once at the start
    // of WriteAOZReg.
    const std::vector<RegisterWrite> expected = {
        {0x0E, 0x93}, {0x0E, 0x93}, {0x23, 0xDA}, {0x24, 0xAF}};
    EXPECT_EQ(chip.register_writes(), expected);
    EXPECT_EQ(chip.requests(kReadRegister), 4);
  });
  // The file holds the same two bytes that went into the chip, 0xDA as 218 and 0xAF as 175.
  EXPECT_EQ(platform::ReadFileOrEmpty(DataFile()), "25.000000 218.000000 175.000000\r\n");
  const std::vector<std::string> expected = {
      "tarvaoz AccAozHandle go into AccAozHandle\n",
      "tarvaoz AccAozHandle write aoz with offset = 0.625000 temperature = 25.000000\n",
      "tarvaoz sensor_dir = 1 sensor_layout= -1 \n",
      "tarvaoz ReadAOZReg AOZ_initial = 0\t AGZ_value = 0\t\n",
      "tarvaoz GetAOZLowHigh AOZ_low = 218 <-> 0xda AOZ_high = 175 <-> 0xaf\n",
      "tarvaoz WriteAOZReg reg23 = 0xda\t reg24 = 0xaf\t\n",
      "tarvaoz SaveAOZData tmpr = 25.000000\t AOZ_low = 218.000000\t AOZ_high = 175.000000\t\n",
  };
  // The whole log is compared, so the order of the steps is fixed too: gate, direction, read,
  // encode, write, save.
  EXPECT_EQ(Lines(), expected);
  EXPECT_FLOAT_EQ(daemon_->saved_temperature(), 25);
}

// With gain 0 one g is 16 units, with gain -16 it is 32. The estimate in units is rounded, halves
// away from zero, and subtracted from the start value: 2.5f / 32 g is 2.5 units, rounds to 3 and
// takes 20 to 17.
TEST_F(CalibrationDaemonTest, TheCorrectionIsRoundedAndFollowsGainAndLayout) {
  const struct {
    int start;
    int gain;
    int layout;  // -1: not read
    float offset_g;
    int expected;
  } cases[] = {
      {0, 0, -1, 2.5f / 16, -3},      // d = 2.5 rounds to 3
      {0, 0, -1, -2.5f / 16, 3},      // d = -2.5 rounds to -3
      {0, 0, -1, 2.4999f / 16, -2},   // d = 2.4999 rounds to 2
      {20, -16, -1, 2.5f / 32, 17},   // gain -16 halves the divisor
      {0, 0, 4, 0.625f, 10},          // layout 4 reverses the sign
      {0, 0, 8, 0.625f, -10},         // out of range: no reversal
      {250, 0, -1, -1.0f, 255},       // 266 is clamped
      {-250, 0, -1, 1.0f, -256},      // -266 is clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ChipSettings settings;
    settings.offset = c.start;
    settings.gain = c.gain;
    // For -1 the chip still needs a valid layout, but StartSensor is not called, so the daemon's
    // own layout_ stays at -1.
    settings.layout = c.layout < 0 ? 0 : c.layout;
    StartChip(settings);
    OpenDaemon();
    // The update of the previous case left a data file in the shared directory. Its kept bits
    // match this chip, so StartSensor would restore it and return 1 instead of -1.
    unlink(DataFile().c_str());
    if (c.layout >= 0) {
      EXPECT_EQ(daemon_->StartSensor(), -1);  // reads the layout
    }
    log_.Clear();
    EXPECT_EQ(daemon_->AccAozHandle(25, c.offset_g), 1);
    Chip([&](SimulatedAccelerometer& chip) {
      EXPECT_EQ(chip.offset(), c.expected);
      // The bits beside the offset must come through each update unchanged, also when the offset
      // is clamped.
      EXPECT_EQ(chip.register_value(0x23) & 3, 0x02);
      EXPECT_EQ(chip.register_value(0x24) & 0xF8, 0xA8);
    });
    // -1 g is -16 units, and 250 minus -16 is 266. The line shows the value from before the clamp.
    if (c.start == 250) {
      EXPECT_TRUE(Logged("tarvaoz GetAOZLowHigh offset 266 out of range, using 255\n"));
    }
    // The direction falls back to 1, while the log still shows the layout as the driver gave it.
    if (c.layout == 8) {
      EXPECT_TRUE(Logged("tarvaoz sensor_dir = 1 sensor_layout= 8 \n"));
    }
    daemon_.reset();
    driver_.reset();
  }
}

TEST_F(CalibrationDaemonTest, LayoutsAboveSevenAreLoggedAndKept) {
  ChipSettings settings;
  settings.layout = 8;
  StartChip(settings);
  OpenDaemon();
  log_.Clear();
  // The -1 comes from the absent data file, not from the layout: the start goes on after
  // complaining about layout 8.
  EXPECT_EQ(daemon_->StartSensor(), -1);
  EXPECT_EQ(daemon_->layout(), 8);
  const std::vector<std::string> expected = {
      "tarvaoz TRV91QA zero-offset calibration, one pass per 20 ms\n",
      "tarvaoz StartSensor --- \n",
      "tarvaoz layout = 8 \n",
      "tarvaoz get sensor_layout failed\n",
      "tarvaoz get layout fail\n",
      "tarvaoz pass default_face_up to Brisolt.a --- default_face_up = 1\n",
      "tarvaoz LoadAOZData: fail to open /data/misc/lookupaoz.dat\n",
      "tarvaoz StartSensor read aoz from file failed!!! \n",
  };
  EXPECT_EQ(Lines(), expected);

  // A failed layout request keeps the layout unknown.
  StartChip();
  Chip([](SimulatedAccelerometer& chip) { chip.Fail(GSENSOR_IOCTL_GET_LAYOUT, EIO); });
  OpenDaemon();
  log_.Clear();
  daemon_->StartSensor();
  EXPECT_EQ(daemon_->layout(), -1);
  EXPECT_TRUE(Logged("tarvaoz  GSENSOR_IOCTL_GET_LAYOUT  ioctl failed\n"));
  EXPECT_TRUE(Logged("tarvaoz layout = -1 \n"));
}

// What counts is the distance from 25 degrees. After a save at 30, which is 5 away, 36 is 11 away
// and is refused with 0, while 20 is also 5 away and passes. With nothing saved, the limits 0 and
// 50 themselves still pass.
TEST_F(CalibrationDaemonTest, TheTemperatureGatesUpdates) {
  const struct {
    float saved;  // 0: nothing saved yet
    float temperature;
    int result;
  } cases[] = {
      {0, 0.0f, 1},     {0, 50.0f, 1},      {0, 50.001f, -1}, {0, -0.001f, -1},
      {0, 99.422f, -1}, {0, -50.008f, -1},  {30, 36.0f, 0},   {30, 20.0f, 1},
      {30, 30.0f, 1},   {30, 25.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.saved << " " << c.temperature);
    StartChip();
    OpenDaemon();
    if (c.saved != 0) {
      // The only way to set the saved temperature here is a real update, so it also leaves
      // register writes behind.
      ASSERT_EQ(daemon_->AccAozHandle(c.saved, 0.1f), 1);
    }
    // Counted after the preparing update, so that the check below sees only writes made by the
    // call under test.
    int writes = Chip([](SimulatedAccelerometer& chip) {
      return static_cast<int>(chip.register_writes().size());
    });
    log_.Clear();
    EXPECT_EQ(daemon_->AccAozHandle(c.temperature, 0.1f), c.result);
    // A refusal of either kind is decided before the unlock, so not even that write may reach the
    // chip.
    if (c.result != 1) {
      Chip([&](SimulatedAccelerometer& chip) {
        EXPECT_EQ(static_cast<int>(chip.register_writes().size()), writes);
      });
    }
    if (c.result == 0) {
      char line[200];
      snprintf(line, sizeof(line),
               "tarvaoz AccAozHandle AbsValue(tmpr-25) >= AbsValue(preTmpr-25) "
               "tmpr = %f preTmpr =  %f\n",
               c.temperature, c.saved);
      EXPECT_TRUE(Logged(line));
    }
    if (c.result == -1) {
      char line[200];
      snprintf(line, sizeof(line), "tarvaoz AccAozHandle temperature = %f > 50 or < 0\n",
               c.temperature);
      EXPECT_TRUE(Logged(line));
    }
    daemon_.reset();
    driver_.reset();
  }
}

// Each register access can fail: the failure is logged with the request's
// result, nothing is written after it, and the saved temperature and the
// data file stay as they were.
TEST_F(CalibrationDaemonTest, RegisterFailuresInAnUpdate) {
  const struct {
    uint32_t request;
    int address;
    const char* line;
    size_t writes;  // register writes that got through
  } cases[] = {
      {kWriteRegister, 0x0E, "tarvaoz Write reg 0x0E fail result : -1\n", 0},
      {kReadRegister, 0x23, "tarvaoz Read reg23 fail: -1\n", 1},
      {kReadRegister, 0x24, "tarvaoz Read reg24 fail: -1\n", 1},
      {kReadRegister, 0x25, "tarvaoz Read reg25 fail: -1\n", 1},
      {kReadRegister, 0x26, "tarvaoz Read reg26 fail: -1\n", 1},
      {kWriteRegister, 0x23, "tarvaoz Write reg23 fail result: -1\n", 2},
      {kWriteRegister, 0x24, "tarvaoz Write reg24 fail result: -1\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StartChip();
    OpenDaemon();
    // This gives the update something to lose: an offset in the chip, a data file and a saved
    // temperature of 30. The failing attempt at 20 degrees is equally far from 25, so it passes
    // the gate and gets as far as the registers.
    ASSERT_EQ(daemon_->AccAozHandle(30, 0.1f), 1);
    std::string saved = platform::ReadFileOrEmpty(DataFile());
    Chip([&](SimulatedAccelerometer& chip) {
      // The failure is tied to one register address, so the requests before it in the sequence
      // still work.
      chip.Fail(c.request, EIO, -1, c.address);
    });
    size_t before = Chip([](SimulatedAccelerometer& chip) {
      return chip.register_writes().size();
    });
    log_.Clear();
    // The different estimate, 0.5 g after 0.1 g, would change the data file if the failed update
    // were saved.
    EXPECT_EQ(daemon_->AccAozHandle(20, 0.5f), -1);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Lines().back(), "tarvaoz AccAozHandle can not operate register\n");
    // The counts follow the order of an update. A failed read comes after one unlock. A failed
    // write of 0x23 comes after two unlocks, and one of 0x24 after the write of 0x23 as well,
    // which makes three.
    Chip([&](SimulatedAccelerometer& chip) {
      EXPECT_EQ(chip.register_writes().size() - before, c.writes);
    });
    EXPECT_FLOAT_EQ(daemon_->saved_temperature(), 30);
    EXPECT_EQ(platform::ReadFileOrEmpty(DataFile()), saved);

    // The saved temperature still refers to the offset in the chip: an
    // update at 28 degrees (closer to 25 than 30 is) goes through.
    Chip([](SimulatedAccelerometer& chip) { chip.ClearFailures(); });
    EXPECT_EQ(daemon_->AccAozHandle(28, 0.1f), 1);
    daemon_.reset();
    driver_.reset();
  }
}

// The saved bytes carry an offset the chip does not have yet, so the check on chip.offset() shows
// that the restore wrote it and did not merely compare.
TEST_F(CalibrationDaemonTest, StartSensorRestoresAMatchingFile) {
  StartChip();
  OpenDaemon();
  // Offset -10 around the kept bits the chip has (0x02 and 0xA8).
  PlantDataFile("30.274000 218.000000 175.000000\r\n");
  log_.Clear();
  EXPECT_EQ(daemon_->StartSensor(), 1);
  Chip([](SimulatedAccelerometer& chip) {
    EXPECT_EQ(chip.offset(), -10);
    // The first unlock is for reading the live bytes, the second belongs to WriteAOZReg.
    const std::vector<RegisterWrite> expected = {
        {0x0E, 0x93}, {0x0E, 0x93}, {0x23, 0xDA}, {0x24, 0xAF}};
    EXPECT_EQ(chip.register_writes(), expected);
  });
  // The temperature comes from the file, not from a reading, and gates later updates as if the
  // offset had been measured in this run.
  EXPECT_FLOAT_EQ(daemon_->saved_temperature(), 30.274f);
  EXPECT_TRUE(Logged("tarvaoz StartSensor read aoz from aoz file succeed--- \n"));
  EXPECT_TRUE(Logged("tarvaoz StartSensor aoz T = 30.274000\t AOZ_low = 218\t AOZ_high = 175\t\n"));
  EXPECT_TRUE(DataFileExists());
}

TEST_F(CalibrationDaemonTest, StartSensorDeletesAFileThatNoLongerMatches) {
  ChipSettings settings;
  // The upper five bits of register 0x24 are compared: 0xAF in the file gives 0xA8, while this
  // chip has 0x50.
  settings.offset_high_kept = 0x50;  // differs from the file's 0xA8
  StartChip(settings);
  OpenDaemon();
  PlantDataFile("30.274000 218.000000 175.000000\r\n");
  log_.Clear();
  EXPECT_EQ(daemon_->StartSensor(), -1);
  EXPECT_FALSE(DataFileExists());
  EXPECT_EQ(Lines().back(),
            "tarvaoz StartSensor can not match with saved para, delete saved file\n");
  Chip([](SimulatedAccelerometer& chip) {
    EXPECT_EQ(chip.register_writes().size(), 1u);  // the unlock only
  });
  // Nothing was restored, so nothing gates the next update.
  EXPECT_FLOAT_EQ(daemon_->saved_temperature(), 0);
}

// Covers the ways a restore can end with -1 without a mismatch: no file, an empty or malformed
// one, or a register request that fails before or during the write. A planted file has to survive
// all of them.
TEST_F(CalibrationDaemonTest, StartSensorFailures) {
  const struct {
    const char* file;  // null: none
    uint32_t request;  // 0: no failure
    int address;
    std::vector<std::string> last_lines;
    bool file_stays;
  } cases[] = {
      {nullptr, 0, -1, {"tarvaoz StartSensor read aoz from file failed!!! \n"}, false},
      {"", 0, -1,
       {"tarvaoz LoadAOZData: data number <=0 \n",
        "tarvaoz StartSensor read aoz from file failed!!! \n"},
       true},
      {"30.0 218.0\r\n", 0, -1, {"tarvaoz StartSensor read aoz from file failed!!! \n"}, true},
      {"30.0 218.0 300.0\r\n", 0, -1,
       {"tarvaoz StartSensor read aoz from file failed!!! \n"}, true},
      {"30.274000 218.000000 175.000000\r\n", kWriteRegister, 0x0E,
       {"tarvaoz Write reg 0x0E fail result : -1\n",
        "tarvaoz StartSensor can not match with saved para, delete saved file\n"},
       true},
      {"30.274000 218.000000 175.000000\r\n", kReadRegister, 0x23,
       {"tarvaoz Read reg23 fail: -1\n",
        "tarvaoz StartSensor can not match with saved para, delete saved file\n"},
       true},
      {"30.274000 218.000000 175.000000\r\n", kReadRegister, 0x24,
       {"tarvaoz Read reg24 fail: -1\n",
        "tarvaoz StartSensor can not match with saved para, delete saved file\n"},
       true},
      {"30.274000 218.000000 175.000000\r\n", kWriteRegister, 0x24,
       {"tarvaoz Write reg24 fail result: -1\n",
        "tarvaoz StartSensor can not operate register\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_lines.front());
    StartChip();
    OpenDaemon();
    // The directory is shared by the cases, so a file that survived the one before would break the
    // case that wants none.
    unlink(DataFile().c_str());
    if (c.file != nullptr) PlantDataFile(c.file);
    if (c.request != 0) {
      Chip([&](SimulatedAccelerometer& chip) { chip.Fail(c.request, EIO, -1, c.address); });
    }
    log_.Clear();
    EXPECT_EQ(daemon_->StartSensor(), -1);
    std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), c.last_lines.size());
    // Only the tail is compared, as the banner and layout lines come first in each case.
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_lines.size(), lines.end()),
              c.last_lines);
    EXPECT_EQ(DataFileExists(), c.file_stays);
    // The temperature is taken over only after WriteAOZReg has succeeded, so a failure in its last
    // write must leave 0 as well.
    EXPECT_FLOAT_EQ(daemon_->saved_temperature(), 0);
    daemon_.reset();
    driver_.reset();
  }
}

// Passes take 20 ms: a pass sleeps what its own work left of them.
TEST_F(CalibrationDaemonTest, PassesSleepTheRestOfTwentyMilliseconds) {
  // A pass with a sample makes four requests. At 4000 us they take 16000 and leave 4000 to sleep,
  // at 4999 they take 19996 and leave 4, and at 5000 the 20 ms are used up. In the case without
  // samples the measured time is 0, which is below the smallest value that leads to a sleep.
  const struct {
    int64_t request_micros;
    bool samples;
    std::vector<int64_t> sleeps;
  } cases[] = {
      // Status, raw data, temperature, set data: 4 requests of 100 us.
      {100, true, {19600, 19600}},
      // Status only, taking no time: no sleep at all.
      {0, false, {}},
      // Work of 20 ms or more: no sleep.
      {5000, true, {}},
      {4000, true, {4000, 4000}},
      {4999, true, {20000 - 4 * 4999, 20000 - 4 * 4999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_micros);
    StartChip(ChipSettings(), c.request_micros);
    OpenDaemon();
    MotionScript script;
    script.Still(kFaceUp, 3);
    if (c.samples) Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
    // The first pass with a sample also restores: not counted here.
    daemon_->RunPass();
    // Remembers how many sleeps the first pass made, so that they can be cut off before the
    // comparison.
    int64_t first_sleeps = Chip([&](SimulatedAccelerometer&) {
      return static_cast<int64_t>(clock_->sleeps().size());
    });
    daemon_->RunPass();
    daemon_->RunPass();
    driver_->Inspect([&] {
      std::vector<int64_t> sleeps(clock_->sleeps().begin() + first_sleeps,
                                  clock_->sleeps().end());
      EXPECT_EQ(sleeps, c.sleeps);
    });
    daemon_.reset();
    driver_.reset();
  }
}

// The steps build on one another: each leaves behind the remembered status that the next one is
// compared with. The log is cleared before each step so that only its own lines count.
TEST_F(CalibrationDaemonTest, RequestFailuresDuringPasses) {
  StartChip();
  OpenDaemon();
  MotionScript script;
  script.Still(kFaceUp, 10);
  Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
  // The restore fails for lack of a data file, so the estimator is not restarted and the restart
  // banner is still to come.
  daemon_->RunPass();  // the first sample: restore attempt

  // A failed raw-data request: 50 ms pause, and the status of this pass is
  // not remembered.
  Chip([](SimulatedAccelerometer& chip) { chip.Fail(kGetRawData, EIO, 1); });
  log_.Clear();
  size_t sleeps = driver_->Inspect([&] { return clock_->sleeps().size(); });
  daemon_->RunPass();
  EXPECT_EQ(Lines(), std::vector<std::string>{" tarvex tarvex pointer failed to get raw data !\n"});
  driver_->Inspect([&] {
    // There is a single new sleep, the 50 ms one: the pass returns before it gets to the sleep for
    // the rest of the 20 ms.
    EXPECT_EQ(clock_->sleeps().size(), sleeps + 1);
    EXPECT_EQ(clock_->sleeps().back(), 50000);
  });

  // A failed status request counts as no sample; the next status then
  // differs from the remembered one and restarts the estimator.
  Chip([](SimulatedAccelerometer& chip) { chip.Fail(kGetStatus, EIO, 1); });
  log_.Clear();
  size_t served = Chip([](SimulatedAccelerometer& chip) { return chip.samples_served(); });
  daemon_->RunPass();
  EXPECT_TRUE(Lines().empty());
  // The failed status was read as "no data", so the pass must not have fetched a sample.
  EXPECT_EQ(Chip([](SimulatedAccelerometer& chip) { return chip.samples_served(); }), served);
  daemon_->RunPass();
  // This is the daemon's first restart, so the banner precedes it. The status change at the end of
  // the test logs the restart line alone.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "tarvex TRV91QA offset estimator: restarts follow\n",
                         "tarvex acc restart \n"}));

  // A failed set-data request is logged; the loop goes on.
  Chip([](SimulatedAccelerometer& chip) { chip.Fail(kSetData, EIO, 1); });
  log_.Clear();
  daemon_->RunPass();
  EXPECT_EQ(Lines(), std::vector<std::string>{" tarvex acc set data failed!\n"});
  log_.Clear();
  daemon_->RunPass();
  EXPECT_TRUE(Lines().empty());

  // A changed status word restarts the estimator.
  Chip([](SimulatedAccelerometer& chip) { chip.set_status_extra(0x10); });
  // The extra bit leaves the data-ready bit alone, so the sample is still read, but the word no
  // longer equals the remembered one.
  log_.Clear();
  daemon_->RunPass();
  EXPECT_EQ(Lines(), std::vector<std::string>{"tarvex acc restart \n"});
}

// A sample of three zero counts is fetched and then ignored, and it does not count as the first
// sample either.
TEST_F(CalibrationDaemonTest, AllZeroSamplesAreSkipped) {
  StartChip();
  OpenDaemon();
  Chip([](SimulatedAccelerometer& chip) {
    chip.SetMotion(std::vector<testing::Acceleration>(3, {0, 0, 0}));
  });
  ChipSettings settings;
  // Zero counts need a chip without offset error.
  driver_.reset();
  settings.offset_error_g = 0;
  StartChip(settings);
  OpenDaemon();
  Chip([](SimulatedAccelerometer& chip) {
    chip.SetMotion(std::vector<testing::Acceleration>(3, {0, 0, 0}));
  });
  log_.Clear();
  for (int i = 0; i < 3; ++i) daemon_->RunPass();
  Chip([](SimulatedAccelerometer& chip) {
    EXPECT_EQ(chip.samples_served(), 3u);
    // Three samples were served, yet no corrected z went back to the driver.
    EXPECT_TRUE(chip.set_data().empty());
    // The layout is requested only by StartSensor, so a count of 0 shows that the restore is still
    // waiting for a usable sample.
    EXPECT_EQ(chip.requests(GSENSOR_IOCTL_GET_LAYOUT), 0);  // no restore yet
  });
  EXPECT_TRUE(Lines().empty());
}

// Runs the daemon over `script` and returns the pass (1-based) of the first
// register update that leaves the chip within `units` of its true offset, or
// 0.
int RunUntilCalibrated(CalibrationDaemonTest* test, SimulatedAccelerometer* chip,
                       platform::SimulatedDriver* driver, CalibrationDaemon* daemon,
                       size_t passes, double units) {
  for (size_t pass = 1; pass <= passes; ++pass) {
    daemon->RunPass();
    // A write is required as well as a small error, otherwise a chip that starts close to its true
    // offset would count as calibrated before any update. The check follows each pass, so the
    // returned number is that of the pass that made the write.
    bool done = driver->Inspect([&] {
      return !chip->register_writes().empty() &&
             fabs(chip->offset() - chip->true_offset()) <= units;
    });
    if (done) return static_cast<int>(pass);
  }
  (void)test;
  return 0;
}

// A daemon started without a data file, on a device that lies still, is
// turned over and lies still again: the flip's estimate is written at once.
TEST_F(CalibrationDaemonTest, AFlipCalibratesAFreshDaemon) {
  // At 16 units per g the error of 0.25 g is 4 units. That is more than the 2 units tolerated
  // below, so the chip cannot pass with its offset left at 0.
  ChipSettings settings;
  settings.offset_error_g = 0.25;  // 4 offset units
  settings.temperature_c = 27;
  StartChip(settings);
  OpenDaemon();
  MotionScript script = testing::StillFlipStill(60, 200);
  Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
  int pass = RunUntilCalibrated(this, chip_.get(), driver_.get(), daemon_.get(),
                                script.samples().size(), 2);
  ASSERT_GT(pass, 0);
  // The script begins with 60 still samples and each pass takes one, so the flip starts after pass
  // 60.
  int after_flip = pass - 60;
  printf("flip path: written after pass %d, %d passes (%.2f s) after the flip began; "
         "offset %d, true %.1f\n",
         pass, after_flip, after_flip * 0.02,
         Chip([](SimulatedAccelerometer& chip) { return chip.offset(); }),
         chip_->true_offset());
  RecordProperty("flip_passes_after_flip", after_flip);
  EXPECT_LE(after_flip, 8 + 21 + 10);
  Chip([](SimulatedAccelerometer& chip) {
    // The same tolerance as above in g: 2 units of 1/16 g.
    EXPECT_NEAR(chip.offset_error_g(), 0, 2.0 / 16);
    EXPECT_EQ(chip.register_value(0x23) & 3, 0x02);
    EXPECT_EQ(chip.register_value(0x24) & 0xF8, 0xA8);
  });
  std::string saved = platform::ReadFileOrEmpty(DataFile());
  // The chip is set to 27 degrees, but the daemon gets the temperature as a whole count, and the
  // nearest reading is 26.757999. The ten characters compared include the space after the number.
  EXPECT_EQ(saved.compare(0, 10, "26.757999 "), 0) << saved;  // count 3
  // The start restored nothing, so it made no restart of its own; the written offset has to cause
  // one.
  EXPECT_TRUE(Logged("tarvex acc restart \n"));
}

// A daemon that restored an offset (which restarts the estimator, so there is
// no shortcut) needs the flip's estimate and four single-orientation ones.
TEST_F(CalibrationDaemonTest, OneFlipAndLongStillStretchesCalibrateARestoredDaemon) {
  ChipSettings settings;
  settings.offset_error_g = 0.25;
  StartChip(settings);
  OpenDaemon();
  // The file matches the chip: what it holds is restored as it is.
  PlantDataFile("25.000000 2.000000 168.000000\r\n");
  MotionScript script = testing::StillFlipStill(60, 2200);
  Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
  int pass = RunUntilCalibrated(this, chip_.get(), driver_.get(), daemon_.get(),
                                script.samples().size(), 2);
  ASSERT_GT(pass, 0);
  EXPECT_TRUE(Logged("tarvaoz StartSensor read aoz from aoz file succeed--- \n"));
  int after_flip = pass - 60;
  printf("single-orientation path: written after pass %d, %d passes (%.2f s) after "
         "the flip began; offset %d, true %.1f\n",
         pass, after_flip, after_flip * 0.02,
         Chip([](SimulatedAccelerometer& chip) { return chip.offset(); }),
         chip_->true_offset());
  RecordProperty("single_orientation_passes_after_flip", after_flip);
  // The lower bound of 2000 passes shows that the quick route of a fresh daemon was not taken
  // after the restore.
  EXPECT_GT(after_flip, 4 * 500);
  Chip([](SimulatedAccelerometer& chip) { EXPECT_NEAR(chip.offset_error_g(), 0, 2.0 / 16); });
}

// An estimate reaches AccAozHandle only once some temperature has been read. The first half never
// gets one, the second gets one and then loses the sensor.
TEST_F(CalibrationDaemonTest, WithoutATemperatureNoOffsetIsWritten) {
  ChipSettings settings;
  settings.offset_error_g = 0.25;
  settings.temperature_c = 30;
  MotionScript script = testing::StillFlipStill(60, 100);
  // No temperature ever: the estimate is reported but not written.
  StartChip(settings);
  OpenDaemon();
  Chip([&](SimulatedAccelerometer& chip) {
    chip.SetMotion(script.samples());
    // The samples still arrive and the estimator still runs; only the gate on have_temperature_
    // holds the write back.
    chip.Fail(kGetTemperature, EIO);
  });
  for (size_t i = 0; i < script.samples().size(); ++i) daemon_->RunPass();
  Chip([](SimulatedAccelerometer& chip) { EXPECT_TRUE(chip.register_writes().empty()); });
  EXPECT_TRUE(Logged(" tarvex tarvex pointer failed to get tempture !\n"));
  EXPECT_FALSE(DataFileExists());
  // Dropped before the second StartChip, which replaces the chip that both still use.
  daemon_.reset();
  driver_.reset();

  // One good reading first: later passes use it.
  StartChip(settings);
  OpenDaemon();
  Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
  daemon_->RunPass();
  // Set after the first pass, so have_temperature_ is already true and temperature_ keeps that one
  // reading for the remaining passes.
  Chip([](SimulatedAccelerometer& chip) { chip.Fail(kGetTemperature, EIO); });
  // Starts at 1 because the pass above has used the first sample.
  for (size_t i = 1; i < script.samples().size(); ++i) daemon_->RunPass();
  std::string saved = platform::ReadFileOrEmpty(DataFile());
  // The setting of 30 degrees reads as 30.274 in whole counts, and this value can only come from
  // the first pass.
  EXPECT_EQ(saved.compare(0, 10, "30.274000 "), 0) << saved;
}

// Each pass with a sample sends one record, whose x and y are 0 and whose z is the estimator's
// corrected value in truncated counts.
TEST_F(CalibrationDaemonTest, TheSetDataStreamCarriesTheCorrectedZ) {
  StartChip();
  OpenDaemon();
  MotionScript script(0);
  script.Still(kFaceUp, 25);
  Chip([&](SimulatedAccelerometer& chip) { chip.SetMotion(script.samples()); });
  for (int i = 0; i < 25; ++i) daemon_->RunPass();
  Chip([](SimulatedAccelerometer& chip) {
    // One record for each of the 25 passes, the first included: the pass that tries the restore
    // sends its z as well.
    ASSERT_EQ(chip.set_data().size(), 25u);
    for (size_t i = 0; i < 25; ++i) {
      EXPECT_EQ(chip.set_data()[i][0], 0);
      EXPECT_EQ(chip.set_data()[i][1], 0);
    }
    // A flat device reads 1.05 g: corrected to 1 g before the window is
    // full, then nudged by 0.05 of its distance from 1 g.
    EXPECT_EQ(chip.set_data()[0][2], 9807);
    // Index 18 is the nineteenth sample, the last before the window of 20 is full.
    EXPECT_EQ(chip.set_data()[18][2], 9807);
    // 1 g is 9807 counts, and 1.0025 times that is 9831.5, which is cut to 9831 rather than
    // rounded up.
    EXPECT_EQ(chip.set_data()[19][2], 9831);  // (1 + 0.05 * 0.05) g
  });
}

}  // namespace
}  // namespace calibration
}  // namespace sensors

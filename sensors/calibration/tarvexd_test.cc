// The real tarvexd program against a simulated chip and clock under a
// temporary root.

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/testing/simulated_driver.h"
#include "sensors/calibration/testing/motion.h"
#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace sensors {
namespace calibration {
namespace {

using testing::ChipSettings;
using testing::MotionScript;
using testing::RegisterWrite;
using testing::SimulatedAccelerometer;

constexpr auto kPatience = std::chrono::seconds(120);

class TarvexdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_.path() + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/data/misc").c_str(), 0755), 0);
    settings_.offset_error_g = 0.25;  // four offset units
    settings_.temperature_c = 27;
    settings_.hold_when_exhausted = true;
  }

  // Powers the chip up and serves it.
  void PowerUp(const MotionScript& script) {
    driver_.reset();
    chip_ = std::make_unique<SimulatedAccelerometer>(settings_);
    chip_->SetMotion(script.samples());
    clock_ = std::make_unique<platform::SimulatedClock>(1000000000000, 100);
    driver_ = std::make_unique<platform::SimulatedDriver>(dir_.path());
    ASSERT_TRUE(driver_->AddDevice("/dev/gsensor", chip_.get()));
    ASSERT_TRUE(driver_->AddClock(dir_.path() + "/clock", clock_.get()));
  }

  bool StartDaemon(platform::ChildProcess* daemon, const std::string& log) {
    return daemon->Start(platform::ProgramCommand(TARVEXD_PROGRAM),
                         {"NATIVE_DEVICE_ROOT=" + dir_.path(),
                          "NATIVE_CLOCK_SOCKET=" + dir_.path() + "/clock"},
                         dir_.path() + "/" + log);
  }

  // Runs the daemon until it has handled every sample of the chip and waits
  // for the next one, then ends it by its process id.
  void RunDaemonOverScript(const std::string& log) {
    platform::ChildProcess daemon;
    ASSERT_TRUE(StartDaemon(&daemon, log));
    size_t total = chip_->samples_total();
    bool done = driver_->WaitUntil(
        [&] { return chip_->set_data().size() == total; }, kPatience);
    ASSERT_TRUE(done) << platform::ReadFileOrEmpty(dir_.path() + "/" + log);
    ASSERT_TRUE(daemon.Kill(SIGTERM));
    int status = 0;
    ASSERT_TRUE(daemon.Wait(60000, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(driver_->WaitUntil([&] { return chip_->closes() == 1; }, kPatience));
  }

  template <typename Look>
  auto Chip(Look look) -> decltype(look(std::declval<SimulatedAccelerometer&>())) {
    return driver_->Inspect([&] { return look(*chip_); });
  }

  platform::TempDir dir_;
  ChipSettings settings_;
  std::unique_ptr<SimulatedAccelerometer> chip_;
  std::unique_ptr<platform::SimulatedClock> clock_;
  std::unique_ptr<platform::SimulatedDriver> driver_;
};

TEST_F(TarvexdTest, CalibratesOnAFlipAndRestoresAfterARestart) {
  // Lying still, turned over, still again.
  MotionScript script = testing::StillFlipStill(60, 100);
  PowerUp(script);
  RunDaemonOverScript("first.log");

  std::string saved;
  Chip([&](SimulatedAccelerometer& chip) {
    // One update: unlock and read four registers, then unlock and write the
    // two offset registers, keeping their other bits.
    const std::vector<RegisterWrite>& writes = chip.register_writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], (RegisterWrite{0x0E, 0x93}));
    EXPECT_EQ(writes[1], (RegisterWrite{0x0E, 0x93}));
    EXPECT_EQ(writes[2].address, 0x23);
    EXPECT_EQ(writes[3].address, 0x24);
    EXPECT_EQ(writes[2].value & 0x03, 0x02);
    EXPECT_EQ(writes[3].value & 0xF8, 0xA8);
    EXPECT_LE(fabs(chip.offset() - chip.true_offset()), 2);
    char expected[64];
    snprintf(expected, sizeof(expected), "26.757999 %d.000000 %d.000000\r\n",
             writes[2].value, writes[3].value);
    saved = expected;

    // One set-data record per sample: 0, 0 and the corrected z, which is
    // about 1 g face up and -1 g face down (give or take the 0.05 g nudge
    // toward the reading's whole g).
    ASSERT_EQ(chip.set_data().size(), script.samples().size());
    for (const auto& record : chip.set_data()) {
      EXPECT_EQ(record[0], 0);
      EXPECT_EQ(record[1], 0);
    }
    EXPECT_NEAR(chip.set_data()[10][2], 9807, 600);
    EXPECT_NEAR(chip.set_data().back()[2], -9807, 600);
  });
  EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/data/misc/lookupaoz.dat"), saved);
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/data/misc/lookupaoz.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = platform::ReadFileOrEmpty(dir_.path() + "/first.log");
  EXPECT_NE(log.find("E/: tarvex current sensor is trv91qa\n"), std::string::npos);
  EXPECT_NE(log.find("E/: tarvaoz StartSensor read aoz from file failed!!! \n"),
            std::string::npos);
  EXPECT_NE(log.find("E/: tarvaoz WriteAOZReg reg23 = "), std::string::npos);

  // The phone restarts: the chip powers up with its factory offset, and the
  // daemon writes the saved one back on its first sample.
  MotionScript still;
  still.Still(testing::kFaceUp, 30);
  PowerUp(still);
  RunDaemonOverScript("second.log");
  Chip([&](SimulatedAccelerometer& chip) {
    const std::vector<RegisterWrite>& writes = chip.register_writes();
    // Unlock to compare the kept bits, unlock and write the saved values.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], (RegisterWrite{0x0E, 0x93}));
    EXPECT_EQ(writes[1], (RegisterWrite{0x0E, 0x93}));
    EXPECT_EQ(writes[2].address, 0x23);
    EXPECT_EQ(writes[3].address, 0x24);
    EXPECT_EQ(writes[2].value, chip.register_value(0x23));
    EXPECT_LE(fabs(chip.offset() - chip.true_offset()), 2);
  });
  log = platform::ReadFileOrEmpty(dir_.path() + "/second.log");
  EXPECT_NE(log.find("E/: tarvaoz StartSensor read aoz from aoz file succeed--- \n"),
            std::string::npos);
  EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/data/misc/lookupaoz.dat"), saved);
}

TEST_F(TarvexdTest, ExitsWhenTheDeviceIsMissingOrNotTheChip) {
  // No device under the root.
  {
    platform::ChildProcess daemon;
    ASSERT_TRUE(StartDaemon(&daemon, "missing.log"));
    int status = 0;
    ASSERT_TRUE(daemon.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/missing.log"),
              "E/:  tarvex Open pointer device failed! -1\n");
  }
  // Another chip.
  settings_.chip_info = "TRV88 Chip";
  PowerUp(MotionScript());
  platform::ChildProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon, "other.log"));
  int status = 0;
  ASSERT_TRUE(daemon.Wait(60000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/other.log"),
            "E/: tarvex current sensor is not trv91qa\n");
  EXPECT_TRUE(driver_->WaitUntil([&] { return chip_->closes() == 1; }, kPatience));
}

}  // namespace
}  // namespace calibration
}  // namespace sensors

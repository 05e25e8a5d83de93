// The real tarvexd program against a simulated chip and clock under a
// temporary root.

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "sensors/calibration/testing/daemon_run.h"
#include "sensors/calibration/testing/motion.h"
#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace sensors {
namespace calibration {
namespace {

using testing::ChipSettings;
using testing::DaemonRun;
using testing::MotionScript;
using testing::RegisterWrite;
using testing::SimulatedAccelerometer;

class TarvexdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_.path() + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/data/misc").c_str(), 0755), 0);
    settings_.offset_error_g = 0.25;  // four offset units
    settings_.temperature_c = 27;
    settings_.hold_when_exhausted = true;
  }

  // Powers a chip up with `script` and runs the daemon over it.
  DaemonRun Run(const MotionScript& script) {
    chip_ = std::make_unique<SimulatedAccelerometer>(settings_);
    chip_->SetMotion(script.samples());
    return testing::RunDaemonOverScript(TARVEXD_PROGRAM, dir_.path(), chip_.get());
  }

  std::string DataFile() const { return dir_.path() + "/data/misc/lookupaoz.dat"; }

  platform::TempDir dir_;
  ChipSettings settings_;
  std::unique_ptr<SimulatedAccelerometer> chip_;
};

TEST_F(TarvexdTest, CalibratesOnAFlipAndRestoresAfterARestart) {
  // Lying still, turned over, still again.
  MotionScript script = testing::StillFlipStill(60, 100);
  DaemonRun run = Run(script);
  ASSERT_TRUE(run.finished) << run.failure << "\n" << run.output;
  EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGTERM);

  // One update: unlock and read four registers, then unlock and write the two
  // offset registers, keeping their other bits.
  const std::vector<RegisterWrite> writes = chip_->register_writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], (RegisterWrite{0x0E, 0x93}));
  EXPECT_EQ(writes[1], (RegisterWrite{0x0E, 0x93}));
  EXPECT_EQ(writes[2].address, 0x23);
  EXPECT_EQ(writes[3].address, 0x24);
  EXPECT_EQ(writes[2].value & 0x03, 0x02);
  EXPECT_EQ(writes[3].value & 0xF8, 0xA8);
  EXPECT_GT(writes[3].samples_served, 68u);  // after the flip
  EXPECT_LE(fabs(chip_->offset() - chip_->true_offset()), 2);
  char saved[64];
  snprintf(saved, sizeof(saved), "26.757999 %d.000000 %d.000000\r\n", writes[2].value,
           writes[3].value);
  EXPECT_EQ(platform::ReadFileOrEmpty(DataFile()), saved);
  struct stat st;
  ASSERT_EQ(stat(DataFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One set-data record per sample: 0, 0 and the corrected z, which is about
  // 1 g face up and -1 g face down (give or take the 0.05 g nudge toward the
  // reading's whole g).
  ASSERT_EQ(chip_->set_data().size(), script.samples().size());
  for (const auto& record : chip_->set_data()) {
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 0);
  }
  EXPECT_NEAR(chip_->set_data()[10][2], 9807, 600);
  EXPECT_NEAR(chip_->set_data().back()[2], -9807, 600);
  // Lying still face down once the offset is written, every value handed
  // back is -1 g within the nudge of what the offset's last unit leaves
  // (0.01 g), as face up is 1 g.
  const auto& handed = chip_->set_data();
  for (size_t i = handed.size() - 20; i < handed.size(); ++i) {
    EXPECT_NEAR(handed[i][2], -9807, 98) << "sample " << i;
  }

  EXPECT_NE(run.output.find("E/: tarvex current sensor is trv91qa\n"), std::string::npos);
  EXPECT_NE(run.output.find("E/: tarvaoz StartSensor read aoz from file failed!!! \n"),
            std::string::npos);
  EXPECT_NE(run.output.find("E/: tarvaoz WriteAOZReg reg23 = "), std::string::npos);

  // The phone restarts: the chip powers up with its factory offset, and the
  // daemon writes the saved one back on its first sample.
  MotionScript still;
  still.Still(testing::kFaceUp, 30);
  run = Run(still);
  ASSERT_TRUE(run.finished) << run.failure << "\n" << run.output;
  // Unlock to compare the kept bits, unlock and write the saved values.
  const std::vector<RegisterWrite> restored = {
      {0x0E, 0x93}, {0x0E, 0x93}, writes[2], writes[3]};
  EXPECT_EQ(chip_->register_writes(), restored);
  EXPECT_EQ(chip_->register_writes()[3].samples_served, 1u);
  EXPECT_LE(fabs(chip_->offset() - chip_->true_offset()), 2);
  EXPECT_NE(run.output.find("E/: tarvaoz StartSensor read aoz from aoz file succeed--- \n"),
            std::string::npos);
  EXPECT_EQ(platform::ReadFileOrEmpty(DataFile()), saved);
}

TEST_F(TarvexdTest, ExitsWhenTheDeviceIsMissingOrNotTheChip) {
  // No device under the root.
  {
    platform::ChildProcess daemon;
    ASSERT_TRUE(daemon.Start(platform::ProgramCommand(TARVEXD_PROGRAM),
                             {"NATIVE_DEVICE_ROOT=" + dir_.path()},
                             dir_.path() + "/missing.out"));
    int status = 0;
    ASSERT_TRUE(daemon.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/missing.out"),
              "E/:  tarvex Open pointer device failed! -1\n");
  }
  // Another chip.
  settings_.chip_info = "TRV88 Chip";
  DaemonRun run = Run(MotionScript());
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.failure, "the program exited by itself");
  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 255);
  EXPECT_EQ(run.output, "E/: tarvex current sensor is not trv91qa\n");
  EXPECT_EQ(chip_->closes(), 1);
}

}  // namespace
}  // namespace calibration
}  // namespace sensors

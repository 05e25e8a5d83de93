// Runs this build's device programs against simulated drivers under a
// temporary root and shows what they did (used by scripts/demo).
//
//   simulated_devices calibration <tarvexd>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "sensors/calibration/testing/daemon_run.h"
#include "sensors/calibration/testing/motion.h"
#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace {

using sensors::calibration::testing::ChipSettings;
using sensors::calibration::testing::DaemonRun;
using sensors::calibration::testing::MotionScript;
using sensors::calibration::testing::RegisterWrite;
using sensors::calibration::testing::SimulatedAccelerometer;

void ShowOffsetWrite(const SimulatedAccelerometer& chip, const char* what) {
  const std::vector<RegisterWrite>& writes = chip.register_writes();
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i].address != 0x23 || writes[i + 1].address != 0x24) continue;
    printf("     sample %zu: %s: 0x23=0x%02x 0x24=0x%02x\n", writes[i + 1].samples_served,
           what, writes[i].value, writes[i + 1].value);
  }
  printf("     chip offset now %d (true offset %.1f), z error %.3f g\n", chip.offset(),
         chip.true_offset(), chip.offset_error_g());
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int Calibration(const std::string& program) {
  printf("== tarvexd: a short simulated calibration run\n");
  platform::TempDir root;
  mkdir((root.path() + "/data").c_str(), 0755);
  mkdir((root.path() + "/data/misc").c_str(), 0755);
  std::string data_file = root.path() + "/data/misc/lookupaoz.dat";

  ChipSettings settings;
  settings.offset_error_g = 0.25;
  settings.temperature_c = 27;
  settings.hold_when_exhausted = true;
  printf("   simulated TRV91QA: z reads %.2f g too high, about %.0f degrees C\n",
         settings.offset_error_g, settings.temperature_c);

  SimulatedAccelerometer first(settings);
  MotionScript flip = sensors::calibration::testing::StillFlipStill(60, 100);
  first.SetMotion(flip.samples());
  printf("   run 1, no data file: 60 samples still face up, turned over in 8, "
         "100 still face down\n");
  DaemonRun run = sensors::calibration::testing::RunDaemonOverScript(program, root.path(),
                                                                     &first);
  if (!run.finished) {
    printf("   failed: %s\n%s", run.failure.c_str(), run.output.c_str());
    return 1;
  }
  ShowOffsetWrite(first, "offset registers written");
  printf("     data file: %s\n", Trimmed(platform::ReadFileOrEmpty(data_file)).c_str());
  const auto& set_data = first.set_data();
  printf("     corrected z handed back: %.3f g face up, %.3f g face down\n",
         set_data[40][2] / 9807.0, set_data.back()[2] / 9807.0);
  bool calibrated = fabs(first.offset() - first.true_offset()) <= 2;

  SimulatedAccelerometer second(settings);
  MotionScript still;
  still.Still(sensors::calibration::testing::kFaceUp, 30);
  second.SetMotion(still.samples());
  printf("   run 2, after a restart (the chip powers up uncalibrated): 30 samples face up\n");
  run = sensors::calibration::testing::RunDaemonOverScript(program, root.path(), &second);
  if (!run.finished) {
    printf("   failed: %s\n%s", run.failure.c_str(), run.output.c_str());
    return 1;
  }
  ShowOffsetWrite(second, "saved offset restored");
  bool restored = second.offset() == first.offset();
  if (!calibrated || !restored) {
    printf("   the chip was not calibrated as expected\n");
    return 1;
  }
  return 0;
}

int Usage() {
  fprintf(stderr, "usage: simulated_devices calibration <tarvexd>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "calibration") == 0) return Calibration(argv[2]);
  return Usage();
}

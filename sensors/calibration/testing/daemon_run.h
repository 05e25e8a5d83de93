// Runs the tarvexd program against a simulated chip and clock, for the
// end-to-end tests and the demo.

#ifndef SENSORS_CALIBRATION_TESTING_DAEMON_RUN_H_
#define SENSORS_CALIBRATION_TESTING_DAEMON_RUN_H_

#include <chrono>
#include <string>

#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace sensors {
namespace calibration {
namespace testing {

struct DaemonRun {
  bool finished = false;  // every sample handled, then ended by its pid
  int wait_status = 0;    // of the ended program
  std::string output;     // its standard output and standard error
  std::string failure;    // what went wrong when not finished
};

// Serves `chip` at "/dev/gsensor" under `root` (which must hold the data
// file's folder) with a simulated clock, runs `program` (through the build's
// emulator if any) until it has sent set-data for every sample and waits for
// the next one, then ends it with SIGTERM. A program that exits by itself
// ends the run as well (over no sample, that is all a run waits for). `chip`
// should hold its status request when its samples run out, and is left as
// the program left it.
DaemonRun RunDaemonOverScript(const std::string& program, const std::string& root,
                              SimulatedAccelerometer* chip,
                              std::chrono::seconds patience = std::chrono::seconds(120));

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_TESTING_DAEMON_RUN_H_

/*
 * Starts the program with its device root and clock socket pointing at simulated ones, then polls
 * until the chip has a set-data record for each sample, the program exits or patience runs out.
 * Only the first outcome leads to SIGTERM and can set finished; the others leave a failure text.
 * Output is collected in all three cases.
 */
#include "sensors/calibration/testing/daemon_run.h"

#include <signal.h>
#include <sys/wait.h>

#include "platform/testing/child_process.h"
#include "platform/testing/simulated_driver.h"

namespace sensors {
namespace calibration {
namespace testing {

DaemonRun RunDaemonOverScript(const std::string& program, const std::string& root,
                              SimulatedAccelerometer* chip,
                              std::chrono::seconds patience) {
  DaemonRun run;
  std::string clock_path = root + "/clock";
  std::string output_path = root + "/tarvexd.out";
  // Declared before the driver, which is given its address, so the clock is destroyed after it.
  platform::SimulatedClock clock(1000000000000, 100);
  platform::SimulatedDriver driver(root);
  if (!driver.AddDevice("/dev/gsensor", chip) || !driver.AddClock(clock_path, &clock)) {
    run.failure = "cannot serve the simulated chip under " + root;
    return run;
  }
  platform::ChildProcess daemon;
  if (!daemon.Start(platform::ProgramCommand(program),
                    {"NATIVE_DEVICE_ROOT=" + root, "NATIVE_CLOCK_SOCKET=" + clock_path},
                    output_path)) {
    run.failure = "cannot start " + program;
    return run;
  }
  size_t total = chip->samples_total();
  // The chip may already count closes from earlier, so the wait after SIGTERM looks for an
  // increase over this value, not for a fixed number.
  int closes = driver.Inspect([&] { return chip->closes(); });
  auto deadline = std::chrono::steady_clock::now() + patience;
  bool handled = false;
  bool exited = false;
  while (!handled && !exited && std::chrono::steady_clock::now() < deadline) {
    // Waiting in 50 ms slices lets the loop notice an early exit and the deadline. Without the
    // total > 0 test, an empty script would count as handled at once, as 0 >= 0.
    handled = driver.WaitUntil(
        [&] { return total > 0 && chip->set_data().size() >= total; },
                               std::chrono::milliseconds(50));
    if (!handled && daemon.Wait(0, &run.wait_status)) exited = true;
  }
  if (handled) {
    daemon.Kill(SIGTERM);
    if (daemon.Wait(60000, &run.wait_status)) {
      run.finished = true;
      // The device is closed by the end of the process.
      driver.WaitUntil([&] { return chip->closes() > closes; },
                       std::chrono::seconds(10));
    } else {
      run.failure = "the program did not end on SIGTERM";
    }
  } else if (exited) {
    run.failure = "the program exited by itself";
  } else {
    run.failure = "the program did not handle every sample in time";
  }
  run.output = platform::ReadFileOrEmpty(output_path);
  return run;
}

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

// Runs this build's device programs against simulated drivers under a
// temporary root and shows what they did (used by scripts/demo), or serves
// the operator drivers to a test that drives them itself.
//
//   simulated_devices calibration <tarvexd>
//   simulated_devices operator <ksv_tovra_operator>
//   simulated_devices serve-operator <root>
//
// serve-operator creates the display manager, modem control and bootloader
// environment devices under <root>, prints "ready", then answers one line per
// command read from standard input until it ends:
//   result <device> <n>   later requests return n (-errno fails them)
//   remove <device>       the device disappears (open descriptors stay)
//   add <device>          it comes back
//   state <device>        "opens O closes C requests R last <code> <int32>"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_wire.h"
#include "platform/testing/child_process.h"
#include "platform/testing/recording_device.h"
#include "platform/testing/simulated_driver.h"
#include "sensors/calibration/testing/daemon_run.h"
#include "sensors/calibration/testing/motion.h"
#include "sensors/calibration/testing/simulated_accelerometer.h"

namespace {

using sensors::calibration::testing::ChipSettings;
using sensors::calibration::testing::DaemonRun;
using sensors::calibration::testing::MotionScript;
using sensors::calibration::testing::RegisterWrite;
using sensors::calibration::testing::SimulatedAccelerometer;

// Lists each place where a write to 0x23 is followed directly by one to 0x24, the two halves of
// one offset, then the offset the chip ended up with. Other register writes are passed over; if
// there is no such pair, only the final state is printed.
void ShowOffsetWrite(const SimulatedAccelerometer& chip, const char* what) {
  const std::vector<RegisterWrite>& writes = chip.register_writes();
  // Written as i + 1 < size so that an empty list ends at once; size() - 1 would wrap round to a
  // huge number.
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i].address != 0x23 || writes[i + 1].address != 0x24) continue;
    printf("     sample %zu: %s: 0x23=0x%02x 0x24=0x%02x\n", writes[i + 1].samples_served,
           what, writes[i].value, writes[i + 1].value);
  }
  printf("     the chip's 9-bit offset is now %d (the simulated chip's ideal value is %.1f),\n"
         "       so z reads %.3f g off\n",
         chip.offset(), chip.true_offset(), chip.offset_error_g());
}

// Strips line ends only, so "27 18 1\r\n" becomes "27 18 1" while blanks at the end stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs the daemon twice over the same root. The first run starts without a data file and must
// calibrate; the second gets a new chip and must end at the same offset. The chips are separate
// objects, so only the files under root link the runs. Returns 0 when both hold, otherwise 1.
int Calibration(const std::string& program) {
  printf("== tarvexd: a short simulated calibration run\n");
  platform::TempDir root;
  // mkdir makes one level at a time, so the parent has to come first. The data file itself is not
  // created, which is what makes run 1 a first start.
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
  const std::string record = Trimmed(platform::ReadFileOrEmpty(data_file));
  float temperature = 0, low = 0, high = 0;
  // The record is three numbers in text: temperature, then the two register values. "27 18 1"
  // would print as 27.0 degrees, 0x12 and 0x01. A record with fewer numbers is reported as
  // unreadable but does not by itself fail the run.
  if (sscanf(record.c_str(), "%f %f %f", &temperature, &low, &high) == 3) {
    printf("     data file %s: \"%s\" = written at %.1f degrees C,\n"
           "       registers 0x23=0x%02x and 0x24=0x%02x, restored at the next start\n",
           "/data/misc/lookupaoz.dat", record.c_str(), temperature,
           static_cast<unsigned>(low), static_cast<unsigned>(high));
  } else {
    printf("     data file %s: unreadable: \"%s\"\n", "/data/misc/lookupaoz.dat", record.c_str());
  }
  // What the daemon hands the system (in 1/1000 m/s^2): face up is +1 g,
  // face down -1 g, once the offset is right.
  const auto& set_data = first.set_data();
  // 9807 is 1 g in these units, so a raw value of 9807 prints as 1.000. Index 40 lies within the
  // 60 samples before the turn, and the last sample within the 100 after it.
  printf("     z handed to the system: %.3f g face up (sample 40, before the offset was\n"
         "       written), %.3f g face down (the last sample, after it)\n",
         set_data[40][2] / 9807.0, set_data.back()[2] / 9807.0);
  // Within two steps of the ideal counts as calibrated: for an ideal of 10.4, offsets 9 to 12
  // pass. The result is kept and judged after run 2, so that both runs are shown even when this
  // one missed.
  bool calibrated = fabs(first.offset() - first.true_offset()) <= 2;

  // Same settings, so the same error in z, but none of the first chip's registers.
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
  // Exact, unlike the tolerance above: a restored offset is the saved one, with nothing measured
  // again.
  bool restored = second.offset() == first.offset();
  if (!calibrated || !restored) {
    printf("   the chip was not calibrated as expected\n");
    return 1;
  }
  return 0;
}

// Each path is both the name used in serve-operator's commands and, appended to the root, the
// place of the device's socket. Operator adds only the last two.
const char* const kOperatorDevices[] = {"/dev/ksv_disp_mgr", "/dev/qlri_ioctl4",
                                        "/proc/lk_env"};

// Lays out properties as files and devices as sockets under a temporary root, runs the program
// once against them, then reports what reached the devices and what became of the control
// property. Returns 0 only if everything checked at the end holds.
int Operator(const std::string& program) {
  printf("== ksv_tovra_operator: one operator configuration applied to simulated devices\n");
  platform::TempDir root;
  std::string properties = root.path() + "/properties";
  std::string devices = root.path() + "/devices";
  mkdir(properties.c_str(), 0755);
  mkdir(devices.c_str(), 0755);
  // The temporary stream closes at the end of the statement, so the value is on disk before the
  // program starts.
  std::ofstream(properties + "/persist.operator.optr") << "OPKV01";
  std::ofstream(properties + "/persist.ksv_tovra_cfg_ctrl") << "7";
  printf("   properties: persist.operator.optr=OPKV01 persist.ksv_tovra_cfg_ctrl=7\n");

  // Declared outside the block because the driver holds plain pointers to them: they must outlive
  // it, and their requests are read after it has gone.
  platform::RecordingDevice environment;
  platform::RecordingDevice modem;
  int status = -1;
  std::string output_path = root.path() + "/output";
  {
    platform::SimulatedDriver driver(devices);
    if (!driver.AddDevice("/proc/lk_env", &environment) ||
        !driver.AddDevice("/dev/qlri_ioctl4", &modem)) {
      printf("   cannot serve the simulated devices\n");
      return 1;
    }
    platform::ChildProcess tool;
    // The two variables point the program at the temporary folders. Wait is reached only if Start
    // succeeded, so a failed start leaves status at -1.
    if (!tool.Start(platform::ProgramCommand(program),
                    {"NATIVE_PROPERTY_ROOT=" + properties, "NATIVE_DEVICE_ROOT=" + devices},
                    output_path) ||
        !tool.Wait(120000, &status)) {
      printf("   cannot run %s\n", program.c_str());
      return 1;
    }
  }
  // WEXITSTATUS has a meaning only after a normal exit; a program ended by a signal counts as
  // failed and is shown below as -1.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (const auto& request : environment.requests()) {
    std::string name, value;
    int32_t name_size, value_size;
    // A record that does not decode is left out of the listing but still counts in the number of
    // requests checked at the end. The two sizes are filled in because the decoder returns them;
    // nothing here uses them.
    if (platform::device_wire::DecodeNamedValue(request.record, &name, &name_size, &value,
                                                &value_size)) {
      printf("   bootloader environment written: %s=%s\n", name.c_str(), value.c_str());
    }
  }
  for (const auto& request : modem.requests()) {
    printf("   modem control: request 0x%x (reset)\n", request.code);
  }
  // Read as it stands, without Trimmed, so the comparison with "3" below also fails on a trailing
  // newline.
  std::string state = platform::ReadFileOrEmpty(properties + "/persist.ksv_tovra_cfg_ctrl");
  printf("   persist.ksv_tovra_cfg_ctrl is now %s\n", state.c_str());
  printf("   exit status %d; its log (every line at priority E, successes too, as the\n"
         "   system's own tool logs them):\n",
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::istringstream log(platform::ReadFileOrEmpty(output_path));
  for (std::string line; std::getline(log, line);) printf("     %s\n", line.c_str());
  // Exactly one request per device: a repeated write or a second reset fails the run just as a
  // missing one does. The control property must have moved from 7 to 3.
  ok = ok && environment.requests().size() == 1 && modem.requests().size() == 1 &&
       state == "3";
  if (!ok) printf("   the configuration was not applied as expected\n");
  return ok ? 0 : 1;
}

// Sets up all the operator devices, then answers each input line with one output line, so a client
// can write a command and wait for its reply.
int ServeOperator(const std::string& root) {
  // Declared before the driver, so it is destroyed after it; the driver keeps plain pointers to
  // these devices until then.
  std::map<std::string, std::unique_ptr<platform::RecordingDevice>> devices;
  platform::SimulatedDriver driver(root);
  for (const char* path : kOperatorDevices) {
    // A socket left by an earlier run would stop a new one being made.
    struct stat st;
    std::string socket_path = root + path;
    // lstat does not follow links, and only a socket is removed; an ordinary file at that path is
    // left alone.
    if (lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      unlink(socket_path.c_str());
    }
    devices[path] = std::make_unique<platform::RecordingDevice>();
    if (!driver.AddDevice(path, devices[path].get())) {
      fprintf(stderr, "simulated_devices: cannot serve %s\n", socket_path.c_str());
      return 1;
    }
  }
  // std::endl flushes, here and in the replies; a client reading through a pipe would otherwise
  // wait for text still in the buffer.
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, path;
    words >> command >> path;
    // The device is looked up before the command is examined, so a line without a path, even an
    // empty one, is answered as an unknown device.
    auto device = devices.find(path);
    if (device == devices.end()) {
      std::cout << "error: unknown device" << std::endl;
      continue;
    }
    platform::RecordingDevice* d = device->second.get();
    if (command == "result") {
      // Stays 0 if the number is missing or unreadable, so "result <device>" alone sets 0.
      int result = 0;
      words >> result;
      // The driver is serving this same object meanwhile, so changes to it, like the reading in
      // state, go through Inspect.
      driver.Inspect([&] { d->SetResult(result); });
      std::cout << "ok" << std::endl;
    } else if (command == "remove") {
      // Only the driver lets go of the device; the object stays in the map, and add hands the same
      // one back.
      driver.RemoveDevice(path);
      std::cout << "ok" << std::endl;
    } else if (command == "add") {
      std::cout << (driver.AddDevice(path, d) ? "ok" : "error: cannot add") << std::endl;
    } else if (command == "state") {
      // The text is built inside Inspect, so its counts and last request belong to one moment, and
      // printed after it returns.
      std::cout << driver.Inspect([&] {
        std::ostringstream state;
        state << "opens " << d->opens() << " closes " << d->closes() << " requests "
              << d->requests().size() << " last ";
        // back() needs at least one request. "- -" stands in for the code and the value, so the
        // reply keeps the same number of words.
        if (d->requests().empty()) {
          state << "- -";
        } else {
          // std::dec matters: without it the int32 would also print in hex. A code of 0x10 with
          // the value 16 gives "0x10 16".
          state << "0x" << std::hex << d->requests().back().code << std::dec << " "
                << platform::RecordInt32(d->requests().back().record);
        }
        return state.str();
      }) << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
  return 0;
}

// Exit status 2 marks a wrong command line, apart from the 1 that the modes return when a run
// fails.
int Usage() {
  fprintf(stderr,
          "usage: simulated_devices calibration <tarvexd>\n"
          "       simulated_devices operator <ksv_tovra_operator>\n"
          "       simulated_devices serve-operator <root>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Each mode takes exactly one argument, so a missing or extra one falls through to the usage
  // text.
  if (argc == 3 && strcmp(argv[1], "calibration") == 0) return Calibration(argv[2]);
  if (argc == 3 && strcmp(argv[1], "operator") == 0) return Operator(argv[2]);
  if (argc == 3 && strcmp(argv[1], "serve-operator") == 0) return ServeOperator(argv[2]);
  return Usage();
}

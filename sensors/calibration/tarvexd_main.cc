// tarvexd: keeps the accelerometer's zero offset calibrated against
// temperature. Started once by the system; runs until it is killed.

#include "sensors/calibration/calibration_daemon.h"

int main() {
  sensors::calibration::CalibrationDaemon daemon;
  return daemon.Run();
}

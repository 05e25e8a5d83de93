// The calibration data file survives crashes and may be damaged: any bytes.
// Loading must answer loaded, empty or malformed, and only in-range values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sensors/calibration/aoz_data_file.h"
#include "tools/fuzzing/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = nl_fuzzing::WriteScratchFile(data, size);
  sensors::calibration::AozData loaded;
  if (sensors::calibration::LoadAOZData(path.c_str(), &loaded) ==
          sensors::calibration::AozLoad::kLoaded &&
      !(loaded.temperature == loaded.temperature)) {
    std::abort();  // a loaded temperature is a number
  }
  return 0;
}

// Damaged sample files: the reader answers false or a file the harness can
// use, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "tools/typing/sample_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  typing::SampleFile file;
  std::string error;
  if (typing::ParseSampleFile(StringPiece(reinterpret_cast<const char*>(data), size), &file,
                              &error)) {
    for (const typing::Sample& sample : file.samples) {
      // What the harness does with every sample.
      const keyboard::decoder::TouchData touch_data = typing::TouchDataOf(sample);
      CHECK_EQ(touch_data.SerializeAsString().size() > 0 || sample.touch_data().empty(), true);
    }
  } else {
    CHECK(!error.empty());
  }
  return 0;
}

// The playground engine's command lines: any bytes parse to one command
// within its bounds or to an error, and any decoder text becomes one JSON
// string.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "tools/playground/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  playground::Command command;
  std::string error;
  if (playground::ParseCommand(line, &command, &error)) {
    CHECK_LE(command.trace.size(), static_cast<size_t>(playground::kMaxGesturePoints));
    CHECK(command.noise >= 0 && command.noise <= 1);
  } else {
    CHECK(!error.empty());
  }
  const std::string json = playground::JsonString(line);
  CHECK_GE(json.size(), 2u);
  CHECK_EQ(json.front(), '"');
  CHECK_EQ(json.back(), '"');
  for (const char c : json) CHECK(static_cast<unsigned char>(c) >= 0x20);
  return 0;
}

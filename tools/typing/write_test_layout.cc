// Writes the typing tools' test layout (test_layout.h) as a serialized
// KeyboardLayout, the form typing_simulate reads.

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/typing/test_layout.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_FILE\n", argv[0]);
    return 2;
  }
  const std::string bytes = typing::QwertyTestLayout().SerializeAsString();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out ? 0 : 1;
}

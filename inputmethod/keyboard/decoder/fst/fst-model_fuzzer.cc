// Fuzz target: a packed model file's header and parameters part, as
// ReadPackedParams and ReadContentVersion read them from any file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputmethod/keyboard/decoder/fst/fst-model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One scratch file per process, removed at exit.
  struct ScratchFile {
    ScratchFile() {
      char name[] = "/tmp/fst-model-fuzz-XXXXXX";
      const int fd = mkstemp(name);
      if (fd < 0) abort();
      close(fd);
      path = name;
    }
    ~ScratchFile() { unlink(path.c_str()); }
    std::string path;
  };
  static const ScratchFile scratch;
  const std::string* const path = &scratch.path;
  FILE* file = fopen(path->c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  keyboard::decoder::fst::FstModelParams params;
  keyboard::decoder::fst::FstModel::ReadPackedParams(*path, &params);
  keyboard::decoder::fst::FstModel::ReadContentVersion(*path);
  return 0;
}

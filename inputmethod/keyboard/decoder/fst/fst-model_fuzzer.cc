// Fuzz target: a packed model file, as ReadPackedParams, ReadContentVersion
// and LoadFromFile read it from any file.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputmethod/keyboard/decoder/fst/fst-model.h"

namespace {

// A private folder for the file and the accumulator caches a load writes
// beside it; emptied after every input and removed at exit.
struct FuzzScratchDir {
  FuzzScratchDir() {
    char name[] = "/tmp/fst-model-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    dir = name;
    path = dir + "/model.dict";
  }
  ~FuzzScratchDir() {
    Empty();
    rmdir(dir.c_str());
  }
  void Empty() const {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(folder);
  }
  std::string dir;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzScratchDir scratch;
  const std::string& path = scratch.path;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  keyboard::decoder::fst::FstModelParams params;
  keyboard::decoder::fst::FstModel::ReadPackedParams(path, &params);
  keyboard::decoder::fst::FstModel::ReadContentVersion(path);
  keyboard::decoder::fst::FstModel::LoadFromFile(path);
  scratch.Empty();
  return 0;
}

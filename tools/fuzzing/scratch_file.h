// For fuzz targets whose reader takes a path: the input's bytes in one
// scratch file per process, rewritten for every input and removed at exit.

#ifndef TOOLS_FUZZING_SCRATCH_FILE_H_
#define TOOLS_FUZZING_SCRATCH_FILE_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace nl_fuzzing {

// The path of the scratch file, now holding the `size` bytes at `data`.
inline const std::string& WriteScratchFile(const uint8_t* data, size_t size) {
  struct ScratchFile {
    ScratchFile() {
      const char* tmp = std::getenv("TMPDIR");
      std::string name = std::string(tmp != nullptr ? tmp : "/tmp") + "/nl-fuzz-XXXXXX";
      const int fd = mkstemp(&name[0]);
      if (fd < 0) std::abort();
      close(fd);
      path = name;
    }
    ~ScratchFile() { unlink(path.c_str()); }
    std::string path;
  };
  static const ScratchFile scratch;
  FILE* file = std::fopen(scratch.path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return scratch.path;
}

}  // namespace nl_fuzzing

#endif  // TOOLS_FUZZING_SCRATCH_FILE_H_

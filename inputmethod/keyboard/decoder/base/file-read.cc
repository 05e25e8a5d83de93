#include "inputmethod/keyboard/decoder/base/file-read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace keyboard {
namespace decoder {

BoundedFileRead ReadBoundedRegularFile(const std::string& path, int64_t max_bytes) {
  BoundedFileRead result;
  // Non-blocking, so that a FIFO under the name cannot stall the caller in
  // open(); it is refused as not regular below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = errno;
    result.outcome =
        result.error == ENOENT ? BoundedFileRead::kAbsent : BoundedFileRead::kCannotOpen;
    return result;
  }
  struct stat info;
  // A file that cannot be examined may read fine later: not the same as one
  // that is no regular file.
  if (fstat(fd, &info) != 0) {
    result.error = errno;
    result.outcome = BoundedFileRead::kCannotStat;
    close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.outcome = BoundedFileRead::kNotRegularFile;
    close(fd);
    return result;
  }
  result.size = static_cast<int64_t>(info.st_size);
  if (result.size > max_bytes) {
    result.outcome = BoundedFileRead::kTooLarge;
    close(fd);
    return result;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    result.outcome = BoundedFileRead::kCannotStream;
    close(fd);
    return result;
  }
  result.bytes.resize(static_cast<size_t>(result.size));
  const size_t got =
      result.bytes.empty() ? 0 : fread(&result.bytes[0], 1, result.bytes.size(), file);
  fclose(file);
  if (got != result.bytes.size()) {
    result.bytes.clear();
    result.outcome = BoundedFileRead::kShortRead;
    return result;
  }
  result.outcome = BoundedFileRead::kRead;
  return result;
}

}  // namespace decoder
}  // namespace keyboard

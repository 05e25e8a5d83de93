#include "base/strerror.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace base {
namespace {

constexpr size_t kBufferSize = 100;

// strerror_r comes in two shapes, told apart here by its return type.
// POSIX (XSI): an int, 0 on success, else an error number, or -1 with the
// error in errno (older C libraries). Returns 0 or the error.
[[maybe_unused]] int StrErrorResult(int result, char* /*buffer*/) {
  if (result < 0) return errno != 0 ? errno : -1;
  return result;
}

// GNU: a pointer to the text, which may be a static string rather than the
// buffer; never fails.
[[maybe_unused]] int StrErrorResult(char* text, char* buffer) {
  if (text == nullptr) return -1;
  if (text != buffer) {
    strncpy(buffer, text, kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
  }
  return 0;
}

}  // namespace

std::string StrError(int errnum) {
  const int saved_errno = errno;
  errno = 0;
  char buffer[kBufferSize];
  buffer[0] = '\0';
  const int error =
      StrErrorResult(strerror_r(errnum, buffer, sizeof(buffer)), buffer);
  if (error != 0 || buffer[0] == '\0') {
    snprintf(buffer, sizeof(buffer), "Unknown error %d", errnum);
  }
  buffer[kBufferSize - 1] = '\0';
  errno = saved_errno;
  return buffer;
}

}  // namespace base

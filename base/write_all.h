// Writing a whole buffer to a descriptor.
//
// Header-only, and with nothing but system calls, so that the platform
// substitutes beneath base (the log and the system properties) and code
// running in a signal handler share the one loop.

#ifndef BASE_WRITE_ALL_H_
#define BASE_WRITE_ALL_H_

#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace base {

// Calls `write_some(pointer, count)`, a callable with write(2)'s contract
// (bytes written, or -1 with errno set), until all `size` bytes of `data`
// are written, and returns true; a call interrupted by a signal is
// repeated. Returns false with errno set on an error, and on a call that
// wrote nothing (errno EIO): repeating it could loop for ever. `*written`,
// when given, receives the bytes written either way. Allocates nothing and
// takes no lock: safe in a signal handler when `write_some` is.
template <class WriteSome>
bool WriteAllWith(WriteSome&& write_some, const void* data, size_t size,
                  size_t* written = nullptr) {
  const char* next = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = write_some(next + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ok;
}

// WriteAllWith over write(2) on `fd`.
inline bool WriteAll(int fd, const void* data, size_t size,
                     size_t* written = nullptr) {
  return WriteAllWith(
      [fd](const char* p, size_t n) { return ::write(fd, p, n); }, data, size,
      written);
}

// WriteAllWith over send(2) on the socket `fd`, without SIGPIPE when the
// peer has gone (the send fails with EPIPE instead).
inline bool SendAll(int fd, const void* data, size_t size,
                    size_t* written = nullptr) {
  return WriteAllWith(
      [fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); },
      data, size, written);
}

}  // namespace base

#endif  // BASE_WRITE_ALL_H_

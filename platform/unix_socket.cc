/*
 * Opens stream sockets at filesystem paths, either connected as a client or bound and listening as
 * a server. Both public functions create the descriptor first and hand WithAddress a lambda that
 * makes the system calls, so only WithAddress deals with path length. Failures come back as -1
 * with errno from the step that failed, and the descriptor passes to the caller only on success.
 */
#include "platform/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// Runs `call` with an address for `path`. When the path does not fit, the
// address names the socket through /proc/self/fd and the folder's
// descriptor, which stays open for the call.
template <typename Call>
int WithAddress(const std::string& path, Call call) {
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // Strictly less, so the terminating NUL copied below also fits.
  if (path.size() < sizeof(address.sun_path)) {
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return call(address);
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // For "/name" the text before the slash is empty, so the root is named explicitly.
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return -1;
  int length = snprintf(address.sun_path, sizeof(address.sun_path),
                        "/proc/self/fd/%d/%s", folder_fd,
                        path.c_str() + slash + 1);
  int result;
  // snprintf returns the length it needed without the NUL, so a length equal to the buffer size
  // already means truncation.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    result = -1;
  } else {
    result = call(address);
  }
  // close may overwrite errno, which the caller reads after -1.
  int saved = errno;
  close(folder_fd);
  errno = saved;
  return result;
}

}  // namespace

int ConnectUnixSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = WithAddress(path, [fd](const sockaddr_un& address) {
    int r;
    do {
      r = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address));
    } while (r < 0 && errno == EINTR);
    return r;
  });
  if (result < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int ListenUnixSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = WithAddress(path, [fd](const sockaddr_un& address) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
             sizeof(address)) < 0) {
      return -1;
    }
    return listen(fd, 16);
  });
  if (result < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace platform

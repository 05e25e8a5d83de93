// Unix stream sockets named by a path, for the simulated drivers and clock
// of host builds. Paths longer than a socket address holds (temporary folders
// of build trees often are) are reached through the folder's descriptor.

#ifndef PLATFORM_UNIX_SOCKET_H_
#define PLATFORM_UNIX_SOCKET_H_

#include <string>

namespace platform {

// A connected, close-on-exec socket, or -1 with errno set.
int ConnectUnixSocket(const std::string& path);

// A close-on-exec socket listening at `path` (which must not exist yet), or
// -1 with errno set.
int ListenUnixSocket(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_UNIX_SOCKET_H_

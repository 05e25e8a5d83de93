// Device files, and the data files kept beside them, as the daemons and tools
// open them: open, ioctl and close.
//
// On Android these are the plain system calls and nothing else. In every
// other build, when the environment variable NATIVE_DEVICE_ROOT names a
// directory, each absolute path is looked up under that directory instead. A
// Unix socket found there stands for a device: ioctl requests on its
// descriptor are carried to the simulated driver listening on it
// (platform/device_wire.h). Any other file there is opened as it is. Without
// the variable, paths are used as given.

#ifndef PLATFORM_DEVICE_H_
#define PLATFORM_DEVICE_H_

#include <fcntl.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#if defined(__ANDROID__)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(__ANDROID__)

inline std::string DevicePath(const char* path) { return path; }
inline int DeviceOpen(const char* path, int flags, mode_t mode = 0) {
  return ::open(path, flags, mode);
}
inline int DeviceIoctl(int fd, uint32_t request, void* argument) {
  return ::ioctl(fd, request, argument);
}
inline int DeviceClose(int fd) { return ::close(fd); }

#else

// The path that file calls (rename, unlink, stat) must use for `path`.
std::string DevicePath(const char* path);

// open(2) on DevicePath(path); a simulated device is connected instead.
// Returns a descriptor, or -1 with errno set.
int DeviceOpen(const char* path, int flags, mode_t mode = 0);

// ioctl(2). On a simulated device the request must be one the device layer
// knows (device_wire.cc); an unknown one fails with ENOTTY. Returns the
// driver's result, or -1 with errno set.
int DeviceIoctl(int fd, uint32_t request, void* argument);

// close(2).
int DeviceClose(int fd);

#endif

}  // namespace platform

#endif  // PLATFORM_DEVICE_H_

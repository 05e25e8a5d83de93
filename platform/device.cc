// Host side of the device layer: paths under NATIVE_DEVICE_ROOT, and ioctl
// requests on simulated devices carried over their sockets.

#include "platform/device.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/device_wire.h"
#include "platform/unix_socket.h"

namespace platform {
namespace {

constexpr char kRootVariable[] = "NATIVE_DEVICE_ROOT";

// Open simulated devices. Each has its own lock, so one thread's request
// never interleaves with another's on the same connection.
std::mutex& DevicesMutex() {
  // The mutex and the map below are allocated once and never deleted, so a thread still running at
  // process exit cannot meet a destroyed one.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::map<int, std::shared_ptr<std::mutex>>& Devices() {
  static auto* devices = new std::map<int, std::shared_ptr<std::mutex>>;
  return *devices;
}

// Hands back a shared pointer rather than a reference, so the lock outlives its map entry if
// DeviceClose erases that while a request is under way. Null sends DeviceIoctl to the real ioctl.
std::shared_ptr<std::mutex> SimulatedDevice(int fd) {
  std::lock_guard<std::mutex> lock(DevicesMutex());
  auto it = Devices().find(fd);
  return it == Devices().end() ? nullptr : it->second;
}

const char* Root() {
  const char* root = getenv(kRootVariable);
  return root != nullptr && root[0] != '\0' ? root : nullptr;
}

bool Marshal(const device_wire::RequestSpec& spec, const void* argument,
             std::vector<uint8_t>* payload) {
  using device_wire::Direction;
  if (spec.kind == device_wire::RecordKind::kNamedValue) {
    if (argument == nullptr) return false;
    return device_wire::EncodeNamedValue(
        *static_cast<const DeviceNamedValue*>(argument), payload);
  }
  payload->assign(spec.size, 0);
  // Tested before the pointer, so a request without a record may pass a null argument.
  if (spec.size == 0) return true;
  if (argument == nullptr) return false;
  if (spec.direction == Direction::kIn || spec.direction == Direction::kInOut) {
    memcpy(payload->data(), argument, spec.size);
  }
  return true;
}

}  // namespace

std::string DevicePath(const char* path) {
  if (path == nullptr) return std::string();
  const char* root = Root();
  // With root "/tmp/r", "/dev/gsensor" becomes "/tmp/r/dev/gsensor"; a relative path stays as it
  // is.
  if (root == nullptr || path[0] != '/') return path;
  return std::string(root) + path;
}

int DeviceOpen(const char* path, int flags, mode_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::string mapped = DevicePath(path);
  struct stat st;
  // A failed stat is not reported here: the plain open below then sets errno. For a socket, flags
  // and mode are not used.
  if (Root() != nullptr && stat(mapped.c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode)) {
    int fd = ConnectUnixSocket(mapped);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(DevicesMutex());
    Devices()[fd] = std::make_shared<std::mutex>();
    return fd;
  }
  return ::open(mapped.c_str(), flags, mode);
}

int DeviceIoctl(int fd, uint32_t request, void* argument) {
  std::shared_ptr<std::mutex> device = SimulatedDevice(fd);
  if (device == nullptr) return ::ioctl(fd, request, argument);

  const device_wire::RequestSpec* spec = device_wire::FindRequest(request);
  if (spec == nullptr) {
    errno = ENOTTY;
    return -1;
  }
  std::vector<uint8_t> payload;
  if (!Marshal(*spec, argument, &payload)) {
    // A named value that was passed but could not be encoded is a bad value; every other failure
    // is a null argument.
    errno = spec->kind == device_wire::RecordKind::kNamedValue && argument
                ? EINVAL
                : EFAULT;
    return -1;
  }
  int32_t result = 0;
  int32_t error = 0;
  std::vector<uint8_t> reply;
  {
    // Held from the write until the reply is read. Replies carry no request code, so only their
    // order ties them to requests.
    std::lock_guard<std::mutex> lock(*device);
    if (!device_wire::WriteRequest(fd, request, payload) ||
        !device_wire::ReadReply(fd, &result, &error, &reply)) {
      // The simulated driver went away: as a device that was removed.
      errno = ENODEV;
      return -1;
    }
  }
  if (result < 0) {
    // A driver that fails without a positive error number still leaves a non-zero errno.
    errno = error > 0 ? error : EIO;
    return -1;
  }
  if ((spec->direction == device_wire::Direction::kOut ||
       spec->direction == device_wire::Direction::kInOut) &&
      spec->kind == device_wire::RecordKind::kPlain && spec->size > 0) {
    // The copy below writes spec->size bytes to the caller, so the reply must hold exactly that
    // many.
    if (reply.size() != spec->size) {
      errno = EIO;
      return -1;
    }
    memcpy(argument, reply.data(), spec->size);
  }
  return result;
}

int DeviceClose(int fd) {
  {
    std::lock_guard<std::mutex> lock(DevicesMutex());
    // Erased before the close: once closed, the number may go to another thread's DeviceOpen,
    // whose new entry would then be lost.
    Devices().erase(fd);
  }
  return ::close(fd);
}

}  // namespace platform

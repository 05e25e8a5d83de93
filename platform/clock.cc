// Host side of the clock: the real clock, or the simulated one named by
// NATIVE_CLOCK_SOCKET.

#include "platform/clock.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/device_wire.h"
#include "platform/unix_socket.h"

namespace platform {
namespace {

constexpr char kClockVariable[] = "NATIVE_CLOCK_SOCKET";

struct RemoteClock {
  std::mutex mu;
  std::string path;  // what NATIVE_CLOCK_SOCKET named when last looked at
  int fd = -1;       // connection to it; -1 when none (tried again next call)
};

RemoteClock& Remote() {
  static RemoteClock* clock = new RemoteClock;
  return *clock;
}

void PutLE64(int64_t value, std::vector<uint8_t>* out) {
  out->resize(8);
  uint64_t bits = static_cast<uint64_t>(value);
  device_wire::PutLE32(static_cast<uint32_t>(bits), out->data());
  device_wire::PutLE32(static_cast<uint32_t>(bits >> 32), out->data() + 4);
}

int64_t GetLE64(const std::vector<uint8_t>& in) {
  uint64_t bits = device_wire::GetLE32(in.data()) |
                  static_cast<uint64_t>(device_wire::GetLE32(in.data() + 4))
                      << 32;
  return static_cast<int64_t>(bits);
}

// Sends one clock request. False when there is no simulated clock (or it has
// gone), and the caller uses the real clock.
bool AskRemote(uint32_t request, int64_t argument, int64_t* answer) {
  RemoteClock& remote = Remote();
  std::lock_guard<std::mutex> lock(remote.mu);
  const char* variable = getenv(kClockVariable);
  std::string path = variable != nullptr ? variable : "";
  if (path != remote.path && remote.fd >= 0) {
    close(remote.fd);
    remote.fd = -1;
  }
  remote.path = path;
  if (remote.fd < 0 && !path.empty()) {
    int saved_errno = errno;
    remote.fd = ConnectUnixSocket(path);
    errno = saved_errno;
  }
  if (remote.fd < 0) return false;
  std::vector<uint8_t> payload;
  PutLE64(argument, &payload);
  int32_t result = 0;
  int32_t error = 0;
  std::vector<uint8_t> reply;
  int saved_errno = errno;
  bool ok = device_wire::WriteRequest(remote.fd, request, payload) &&
            device_wire::ReadReply(remote.fd, &result, &error, &reply) &&
            result >= 0 && reply.size() == 8;
  errno = saved_errno;
  if (!ok) {
    close(remote.fd);
    remote.fd = -1;
    return false;
  }
  *answer = GetLE64(reply);
  return true;
}

}  // namespace

int64_t NowMicros() {
  int64_t now;
  if (AskRemote(device_wire::kClockNow, 0, &now)) return now;
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void SleepMicros(int64_t micros) {
  if (micros <= 0) return;
  int64_t ignored;
  if (AskRemote(device_wire::kClockSleep, micros, &ignored)) return;
  timespec request{static_cast<time_t>(micros / 1000000),
                   static_cast<long>(micros % 1000000) * 1000};
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

}  // namespace platform

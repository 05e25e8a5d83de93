/*
 * Serves simulated devices and a clock over Unix sockets from one thread, which polls a wake pipe,
 * the listening sockets and the open connections. Adding or removing a device changes listeners_
 * under mu_ and then writes to the pipe, so that the thread rebuilds its poll set. Bytes from a
 * connection pass through its parser to the device's Request, which runs under mu_; the reply is
 * written after the lock is released. Each such event notifies changed_, on which WaitUntil and
 * RemoveDevice wait.
 */
#include "platform/testing/simulated_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/device_wire.h"
#include "platform/unix_socket.h"

namespace platform {

SimulatedClock::SimulatedClock(int64_t start_micros,
                               int64_t micros_per_device_request)
    : now_(start_micros), per_request_(micros_per_device_request) {}

// The record is one 64-bit count of microseconds, low half first: 5000000000 travels as 705032704
// and then 1. A sleep does not wait in real time; it moves now_ forward and replies with the new
// time.
int SimulatedClock::Request(uint32_t request, std::vector<uint8_t>* record) {
  if (record->size() != 8) return -EINVAL;
  auto put = [record](int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    device_wire::PutLE32(static_cast<uint32_t>(bits), record->data());
    device_wire::PutLE32(static_cast<uint32_t>(bits >> 32), record->data() + 4);
  };
  switch (request) {
    case device_wire::kClockNow:
      put(now_);
      return 0;
    case device_wire::kClockSleep: {
      uint64_t bits =
          device_wire::GetLE32(record->data()) |
          static_cast<uint64_t>(device_wire::GetLE32(record->data() + 4)) << 32;
      int64_t micros = static_cast<int64_t>(bits);
      // A negative sleep would turn the clock back.
      if (micros < 0) return -EINVAL;
      sleeps_.push_back(micros);
      now_ += micros;
      put(now_);
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

// Used by the serving thread alone, until the destructor has joined it. Each connection has its
// own parser, since requests may arrive in pieces.
struct SimulatedDriver::Connection {
  int fd;
  SimulatedDeviceInterface* device;
  bool is_clock;
  device_wire::RequestParser parser;
};

namespace {

// Creates every missing folder of `path` up to its last component.
bool MakeParents(const std::string& path) {
  // The search starts at 1 to skip the leading slash: "/r/dev/x" makes "/r" and "/r/dev" but not
  // "/r/dev/x", which is left for the socket.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

SimulatedDriver::SimulatedDriver(std::string root) : root_(std::move(root)) {
  // Non-blocking at both ends: Wake must not stall on a full pipe, and the draining loop in Serve
  // ends when the pipe is empty.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Serve(); });
}

// The flag is set before the wake so that the thread sees it on its next round. After the join
// nothing else uses the lists, so they are closed without the lock. Devices get no Closed() call
// for connections still open here.
SimulatedDriver::~SimulatedDriver() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  for (auto& connection : connections_) close(connection->fd);
  for (Listener& listener : listeners_) {
    close(listener.fd);
    unlink(listener.socket_path.c_str());
  }
  close(wake_[0]);
  close(wake_[1]);
}

bool SimulatedDriver::AddDevice(const std::string& path,
                                SimulatedDeviceInterface* device) {
  return AddListener(root_ + path, device, false);
}

bool SimulatedDriver::AddClock(const std::string& socket_path,
                               SimulatedClock* clock) {
  if (!AddListener(socket_path, clock, true)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = clock;
  return true;
}

bool SimulatedDriver::AddListener(const std::string& socket_path,
                                  SimulatedDeviceInterface* device,
                                  bool is_clock) {
  if (!MakeParents(socket_path)) return false;
  int fd = ListenUnixSocket(socket_path);
  if (fd < 0) return false;
  // If a client gives up between poll and accept4, accept4 must return at once and not block the
  // only serving thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(mu_);
    listeners_.push_back(Listener{fd, socket_path, device, is_clock});
  }
  // A poll already under way does not know the new socket; this makes the thread start over with
  // it.
  Wake();
  return true;
}

// Marks the listener by clearing its device, then waits for the serving thread to erase it.
// Calling this from a device's own Request would deadlock, since that runs on the serving thread
// with mu_ held. An unknown path returns at once.
void SimulatedDriver::RemoveDevice(const std::string& path) {
  std::string socket_path = root_ + path;
  auto listed = [&] {
    for (const Listener& listener : listeners_) {
      if (listener.socket_path == socket_path) return true;
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(mu_);
  for (Listener& listener : listeners_) {
    if (listener.socket_path == socket_path && listener.device != nullptr) {
      unlink(socket_path.c_str());
      // The serving thread closes it, so the descriptor cannot be reused
      // while it still polls it.
      listener.device = nullptr;
    }
  }
  Wake();
  changed_.wait(lock, [&] { return !listed(); });
}

bool SimulatedDriver::WaitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // done runs with mu_ held, so it must not call Inspect, which takes the same lock.
  return changed_.wait_for(lock, timeout, done);
}

void SimulatedDriver::Wake() {
  char byte = 1;
  // A write that fails because the pipe is full loses nothing, as the bytes already there will
  // wake the poll.
  ssize_t ignored = write(wake_[1], &byte, 1);
  (void)ignored;
}

void SimulatedDriver::Serve() {
  std::vector<pollfd> fds;
  std::vector<Listener> listeners;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // Partitioned, not overwritten as remove_if may do, because the tail must still hold the
      // descriptors to close.
      auto removed = std::stable_partition(
          listeners_.begin(), listeners_.end(),
          [](const Listener& listener) { return listener.device != nullptr; });
      for (auto it = removed; it != listeners_.end(); ++it) close(it->fd);
      // Waiters cannot recheck their condition until mu_ is released, by which time the erase is
      // done.
      if (removed != listeners_.end()) changed_.notify_all();
      listeners_.erase(removed, listeners_.end());
      // The copy lets poll run without the lock and keeps indexes matching fds while other threads
      // add listeners.
      listeners = listeners_;
    }
    fds.clear();
    // Slot 0 is the wake pipe, then come the listeners, then the connections: with 2 listeners,
    // connection 0 is fds[3].
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    for (const Listener& listener : listeners) {
      fds.push_back(pollfd{listener.fd, POLLIN, 0});
    }
    for (const auto& connection : connections_) {
      fds.push_back(pollfd{connection->fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      char buffer[64];
      while (read(wake_[0], buffer, sizeof(buffer)) > 0) {
      }
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (fds[1 + i].revents == 0) continue;
      int fd = accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->device = listeners[i].device;
      connection->is_clock = listeners[i].is_clock;
      {
        std::lock_guard<std::mutex> lock(mu_);
        connection->device->Opened();
      }
      changed_.notify_all();
      connections_.push_back(std::move(connection));
    }
    size_t first_connection = 1 + listeners.size();
    // Connections accepted in this round were appended to connections_ but have no slot in fds, so
    // only the polled ones are counted: 4 slots with 1 listener give 2.
    size_t polled = fds.size() - first_connection;
    // Erasing inside the loop would shift connections_ against fds, so closing is put off until
    // the loop is done.
    std::vector<Connection*> closed;
    for (size_t i = 0; i < polled; ++i) {
      if (fds[first_connection + i].revents == 0) continue;
      Connection* connection = connections_[i].get();
      if (!Handle(connection)) closed.push_back(connection);
    }
    for (Connection* connection : closed) {
      close(connection->fd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        connection->device->Closed();
      }
      changed_.notify_all();
      connections_.erase(
          std::find_if(connections_.begin(), connections_.end(),
                       [connection](const std::unique_ptr<Connection>& c) {
                         return c.get() == connection;
                       }));
    }
  }
}

bool SimulatedDriver::Handle(Connection* connection) {
  uint8_t buffer[4096];
  ssize_t n = read(connection->fd, buffer, sizeof(buffer));
  // Nothing to read yet is no reason to close; end of stream and other errors are, on the next
  // line.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  connection->parser.Append(buffer, static_cast<size_t>(n));
  uint32_t request;
  std::vector<uint8_t> record;
  bool malformed = false;
  while (connection->parser.Next(&request, &record, &malformed)) {
    int result;
    {
      // Covers the request and its clock cost together, so a test looking under the lock does not
      // see one without the other.
      std::lock_guard<std::mutex> lock(mu_);
      result = connection->device->Request(request, &record);
      if (!connection->is_clock && clock_ != nullptr) {
        clock_->Advance(clock_->micros_per_device_request());
      }
    }
    changed_.notify_all();
    // Must come before the sign test: kHoldReply is INT_MIN, which would pass for an error and
    // cannot be negated in an int.
    if (result == kHoldReply) continue;
    // A failure such as -EINVAL is sent as result -1, errno EINVAL and an empty record.
    bool ok = result >= 0
                  ? device_wire::WriteReply(connection->fd, result, 0, record)
                  : device_wire::WriteReply(connection->fd, -1, -result, {});
    if (!ok) return false;
  }
  // Requests parsed ahead of the malformed one have been handled by now; only then is the
  // connection given up.
  return !malformed;
}

}  // namespace platform

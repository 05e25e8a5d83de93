// Simulated drivers for tests: devices served under a root folder, where the
// device layer of a program run with NATIVE_DEVICE_ROOT pointing at that
// folder finds them (platform/device.h), and a clock that such a program
// reads and sleeps on through NATIVE_CLOCK_SOCKET (platform/clock.h).
//
// One thread serves every connection. Devices run on that thread under the
// driver's lock; tests look at a device's state with Inspect or WaitUntil,
// which hold the same lock.

#ifndef PLATFORM_TESTING_SIMULATED_DRIVER_H_
#define PLATFORM_TESTING_SIMULATED_DRIVER_H_

#include <limits.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Returned by a device to leave the caller waiting for a reply until the
// driver stops (a program that should idle until the test ends it).
constexpr int kHoldReply = INT_MIN;

class SimulatedDeviceInterface {
 public:
  virtual ~SimulatedDeviceInterface() = default;

  // One request on an open descriptor. `record` holds the request's record as
  // the caller passed it (named values flattened, device_wire.h), or zeroes
  // of its size for a request that only carries data out; what the device
  // leaves there is what the caller receives. Returns the request's result:
  // zero or more as it is; -errno makes the caller's call fail with that
  // errno; kHoldReply sends nothing.
  virtual int Request(uint32_t request, std::vector<uint8_t>* record) = 0;

  // A descriptor was opened on the device, or closed (also by the death of
  // the process that held it).
  virtual void Opened() {}
  virtual void Closed() {}
};

// A clock that moves only when asked: by the sleeps of the program under
// test, and by a fixed cost for every device request served (so a program
// that measures its own work sees it take time).
class SimulatedClock : public SimulatedDeviceInterface {
 public:
  explicit SimulatedClock(int64_t start_micros = 1000000000000,
                          int64_t micros_per_device_request = 0);

  int Request(uint32_t request, std::vector<uint8_t>* record) override;

  void Advance(int64_t micros) { now_ += micros; }
  int64_t now() const { return now_; }
  int64_t micros_per_device_request() const { return per_request_; }
  // Every sleep asked for, in order.
  const std::vector<int64_t>& sleeps() const { return sleeps_; }

 private:
  int64_t now_;
  int64_t per_request_;
  std::vector<int64_t> sleeps_;
};

class SimulatedDriver {
 public:
  // Serves devices under `root` (an existing folder).
  explicit SimulatedDriver(std::string root);
  // Stops serving: every connection is closed and every socket removed.
  ~SimulatedDriver();
  SimulatedDriver(const SimulatedDriver&) = delete;
  SimulatedDriver& operator=(const SimulatedDriver&) = delete;

  const std::string& root() const { return root_; }

  // Serves `device` (not owned; it must outlive the driver or its removal)
  // at root + `path`, creating the folders on the way. False when the socket
  // cannot be made.
  bool AddDevice(const std::string& path, SimulatedDeviceInterface* device);
  // Takes the device away (its socket is gone when this returns): new opens
  // fail as for a missing file. Descriptors already open keep being served.
  void RemoveDevice(const std::string& path);

  // Serves `clock` at the absolute `socket_path` (the value to give
  // NATIVE_CLOCK_SOCKET). Every device request served advances it by its
  // per-request cost.
  bool AddClock(const std::string& socket_path, SimulatedClock* clock);

  // Runs `look` under the driver's lock.
  template <typename Look>
  auto Inspect(Look look) -> decltype(look()) {
    std::lock_guard<std::mutex> lock(mu_);
    return look();
  }

  // Waits until `done` (evaluated under the lock after every event) holds.
  // False on timeout.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout);

 private:
  struct Listener {
    int fd;
    std::string socket_path;
    SimulatedDeviceInterface* device;
    bool is_clock;
  };
  struct Connection;

  bool AddListener(const std::string& socket_path,
                   SimulatedDeviceInterface* device, bool is_clock);
  void Serve();
  void Wake();
  // Handles what arrived on `connection`; false when it is to be closed.
  bool Handle(Connection* connection);

  const std::string root_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Listener> listeners_;               // guarded by mu_
  std::vector<std::unique_ptr<Connection>> connections_;  // serving thread
  SimulatedClock* clock_ = nullptr;               // guarded by mu_
  bool stopping_ = false;                         // guarded by mu_
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_SIMULATED_DRIVER_H_

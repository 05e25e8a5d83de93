// A simulated device that remembers every request and answers with a result
// set per request code, for drivers whose behaviour is only their answer
// (modem control, display manager, bootloader environment).

#ifndef PLATFORM_TESTING_RECORDING_DEVICE_H_
#define PLATFORM_TESTING_RECORDING_DEVICE_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "platform/testing/simulated_driver.h"

namespace platform {

class RecordingDevice : public SimulatedDeviceInterface {
 public:
  struct Request {
    uint32_t code;
    std::vector<uint8_t> record;  // as the caller sent it
  };

  int Request(uint32_t code, std::vector<uint8_t>* record) override;
  void Opened() override { ++opens_; }
  void Closed() override { ++closes_; }

  // The result of later requests with `code` (zero or more as it is; -errno
  // fails them), or of every code without a result of its own.
  void SetResult(uint32_t code, int result) { results_[code] = result; }
  void SetResult(int result) { default_result_ = result; }
  // Bytes that requests carrying data out find in their record.
  void SetReply(std::vector<uint8_t> bytes) { reply_ = std::move(bytes); }

  const std::vector<struct Request>& requests() const { return requests_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int open_descriptors() const { return opens_ - closes_; }

 private:
  std::map<uint32_t, int> results_;
  int default_result_ = 0;
  std::vector<uint8_t> reply_;
  std::vector<struct Request> requests_;
  int opens_ = 0;
  int closes_ = 0;
};

// The int32 at the start of a record (little-endian), or 0 when shorter.
int32_t RecordInt32(const std::vector<uint8_t>& record);

}  // namespace platform

#endif  // PLATFORM_TESTING_RECORDING_DEVICE_H_

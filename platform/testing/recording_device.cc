/*
 * Answers a request from what the test set beforehand, after keeping a copy of what the caller
 * sent.
 */
#include "platform/testing/recording_device.h"

#include "platform/device_wire.h"

namespace platform {

int RecordingDevice::Request(uint32_t code, std::vector<uint8_t>* record) {
  // Copied before the reply overwrites the record, whose size stays as it was.
  requests_.push_back({code, *record});
  for (size_t i = 0; i < record->size() && i < reply_.size(); ++i) {
    (*record)[i] = reply_[i];
  }
  auto it = results_.find(code);
  return it != results_.end() ? it->second : default_result_;
}

int32_t RecordInt32(const std::vector<uint8_t>& record) {
  if (record.size() < 4) return 0;
  return static_cast<int32_t>(device_wire::GetLE32(record.data()));
}

}  // namespace platform

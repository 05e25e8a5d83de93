// Test helpers shared by the tests of the dynamic language models and their
// back ends and their fuzz targets: the status events recorded, error lines
// logged, blocks written to memory and read back from aligned copies.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_TESTING_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_TESTING_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"
#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace testing {

// The DYNAMIC_LM_ERROR values recorded since the last call, in order.
inline std::vector<int> TakeLmStatuses() {
  namespace metrics = decoder::metrics;
  metrics::MetricsManager* manager = metrics::GetOrCreateMetricsManager();
  manager->Enable();
  // Something to take, so that the take never waits.
  manager->AddIntegerHistogramEvent(metrics::METRIC_UNKNOWN, 0);
  const metrics::MetricsInfo info = manager->TakeMetricsInfo();
  std::vector<int> statuses;
  for (const auto& event : info.integer_histogram_event()) {
    if (event.metric() == metrics::DYNAMIC_LM_ERROR) {
      statuses.push_back(event.value());
    }
  }
  return statuses;
}

// Whether a captured line contains `text`.
inline bool Logged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// What `write(file)` writes, or "<failed>".
template <typename WriteFn>
std::string WriteToString(WriteFn write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  const bool ok = write(file);
  fclose(file);
  std::string bytes(data, size);
  free(data);
  return ok ? bytes : "<failed>";
}

// A 16-byte aligned copy of bytes that stays alive while anything read from
// it is used.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(const std::string& bytes)
      : words_(bytes.size() / 16 + 1), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  struct alignas(16) Unit {
    uint8_t bytes[16];
  };
  std::vector<Unit> words_;
  size_t size_;
};

// The bytes after a block header (all of them when there is no whole
// header), framed anew with a matching checksum. Fuzz targets read these
// too: most damaged blocks stop at the checksum, and these reach the
// body's own checks.
inline std::string FramedWithChecksum(const uint8_t* data, size_t size) {
  const size_t skip = size >= 32 ? 32 : 0;
  std::string framed;
  auto put = [&framed](uint64_t value) {
    for (int i = 0; i < 8; ++i) framed.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(triemap::BlockChecksum(data + skip, size - skip));
  put(0);
  put(size - skip);
  put(0);
  framed.append(reinterpret_cast<const char*>(data) + skip, size - skip);
  return framed;
}

}  // namespace testing
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_TESTING_H_

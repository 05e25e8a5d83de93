// The process-wide collector of usage and health events. Decoder code adds
// events from any thread (also while holding runtime locks: the manager's
// mutex is a leaf); the application fetches them in one MetricsInfo from a
// thread of its own that waits until there is something to fetch.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_METRICS_METRICS_MANAGER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_METRICS_METRICS_MANAGER_H_

#include <cstdint>

#include "base/mutex.h"
#include "proto/metrics.pb.h"

namespace keyboard {
namespace decoder {
namespace metrics {

class MetricsManager {
 public:
  // Events held at once, all kinds together; later ones are dropped until
  // the next take.
  static constexpr int32_t kMaxEvents = 1000;

  // Disabled and empty. The process uses the one GetOrCreateMetricsManager
  // returns; separate instances are for tests.
  MetricsManager() = default;
  virtual ~MetricsManager() = default;

  MetricsManager(const MetricsManager&) = delete;
  MetricsManager& operator=(const MetricsManager&) = delete;

  // Starts collecting, for good: nothing disables the manager again.
  void Enable();

  // Appends an event unless the manager is disabled or full, in which case
  // the event is dropped without a trace. Wakes every waiting taker.
  void AddIntegerHistogramEvent(MetricId metric, int32_t value);
  void AddLongHistogramEvent(MetricId metric, int64_t value);

  // Every event collected since the last take, each kind in the order added.
  // Blocks until there is at least one. Called before Enable, it logs
  // "Metrics logging is not enabled" at error severity and keeps waiting
  // until the manager is enabled and holds an event.
  MetricsInfo TakeMetricsInfo();

 private:
  // Counts an added event and wakes the takers; mutex_ is held.
  void EventAdded();

  base::Mutex mutex_;
  bool enabled_ = false;
  MetricsInfo info_;
  int32_t event_count_ = 0;
  base::CondVar event_added_;
};

// The process-wide manager, created on first call and never destroyed.
MetricsManager* GetOrCreateMetricsManager();

}  // namespace metrics
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_METRICS_METRICS_MANAGER_H_

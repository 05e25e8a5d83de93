#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace metrics {

void MetricsManager::Enable() {
  base::MutexLock lock(&mutex_);
  enabled_ = true;
}

void MetricsManager::AddIntegerHistogramEvent(MetricId metric, int32_t value) {
  base::MutexLock lock(&mutex_);
  if (!enabled_ || event_count_ >= kMaxEvents) return;
  IntegerHistogramEvent* event = info_.add_integer_histogram_event();
  event->set_metric(metric);
  event->set_value(value);
  EventAdded();
}

void MetricsManager::AddLongHistogramEvent(MetricId metric, int64_t value) {
  base::MutexLock lock(&mutex_);
  if (!enabled_ || event_count_ >= kMaxEvents) return;
  LongHistogramEvent* event = info_.add_long_histogram_event();
  event->set_metric(metric);
  event->set_value(value);
  EventAdded();
}

void MetricsManager::EventAdded() {
  ++event_count_;
  event_added_.SignalAll();
}

MetricsInfo MetricsManager::TakeMetricsInfo() {
  base::MutexLock lock(&mutex_);
  // A taker that comes before the library is initialised (or after an
  // initialisation that failed) waits rather than ending the process: the
  // application's metrics thread must not take the keyboard down.
  if (!enabled_) LOG(ERROR) << "Metrics logging is not enabled";
  while (!enabled_ || event_count_ == 0) event_added_.Wait(&mutex_);
  MetricsInfo taken;
  taken.Swap(&info_);
  event_count_ = 0;
  return taken;
}

MetricsManager* GetOrCreateMetricsManager() {
  static MetricsManager* const manager = new MetricsManager;
  return manager;
}

}  // namespace metrics
}  // namespace decoder
}  // namespace keyboard

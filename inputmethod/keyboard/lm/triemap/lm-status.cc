/*
 * Hands a status to the shared metrics manager, with the enum's number as the event value.
 */
#include "inputmethod/keyboard/lm/triemap/lm-status.h"

#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"

namespace keyboard {
namespace lm {

void RecordLmStatus(LmStatus status) {
  decoder::metrics::GetOrCreateMetricsManager()->AddIntegerHistogramEvent(
      decoder::metrics::DYNAMIC_LM_ERROR, static_cast<int>(status));
}

}  // namespace lm
}  // namespace keyboard

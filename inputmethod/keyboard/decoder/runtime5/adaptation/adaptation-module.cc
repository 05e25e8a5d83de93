/*
 * Keeps event counts in a map from decoder id to a fixed array indexed by event type. An id gets
 * its zeroed array with its first increment; exporting and reading never add one.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-module.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

StatsCounter::StatsCounter() { counts_.max_load_factor(1.0f); }

StatsCounter::~StatsCounter() = default;

void StatsCounter::Increment(int32_t decoder_id, int type) {
  if (type < 0 || type >= kStatTypes) type = 0;
  // For an id already present, emplace leaves its array alone and returns it, so one expression
  // serves both the first and later counts.
  ++counts_.emplace(decoder_id, std::array<int32_t, kStatTypes>{}).first->second[type];
}

void StatsCounter::ExportTo(int32_t decoder_id, AdaptationStatsPerLocale* stats) const {
  const auto found = counts_.find(decoder_id);
  if (found == counts_.end()) return;
  for (int type = 0; type < kStatTypes; ++type) {
    if (found->second[type] == 0) continue;
    AdaptationStatsCounter* counter = stats->add_counters();
    counter->set_type(static_cast<AdaptationStatType>(type));
    counter->set_count(found->second[type]);
  }
}

int32_t StatsCounter::Count(int32_t decoder_id, int type) const {
  const auto found = counts_.find(decoder_id);
  if (found == counts_.end() || type < 0 || type >= kStatTypes) return 0;
  return found->second[type];
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

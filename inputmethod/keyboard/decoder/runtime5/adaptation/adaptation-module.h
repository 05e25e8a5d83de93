// The rules that turn one judged span into a change of one decoder
// parameter, and the per-call event counts they and the learner keep.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_MODULE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_MODULE_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "proto/decoder-adaptation.pb.h"
#include "proto/decoder-evaluation.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

// Event counts of one learn call, per decoder id and AdaptationStatType.
class StatsCounter {
 public:
  static constexpr int kStatTypes = 20;

  StatsCounter();
  virtual ~StatsCounter();
  StatsCounter(StatsCounter&&) = default;
  StatsCounter& operator=(StatsCounter&&) = default;

  // A type outside 0..19 is counted under 0.
  void Increment(int32_t decoder_id, int type);
  // Appends one counter per non-zero count of `decoder_id`, in increasing
  // type order; nothing for an id never counted.
  void ExportTo(int32_t decoder_id, AdaptationStatsPerLocale* stats) const;
  // 0 for an id or type never counted.
  int32_t Count(int32_t decoder_id, int type) const;

 private:
  std::unordered_map<int32_t, std::array<int32_t, kStatTypes>> counts_;
};

class AdaptationModule {
 public:
  virtual ~AdaptationModule() = default;

  virtual std::string GetName() const = 0;
  // Writes the module's values into `params`.
  virtual void ApplyToParams(DecoderAdaptationParams* params) const = 0;
  // Writes the module's state into `state`, so that a module built again
  // from it carries on where this one stopped.
  virtual void SaveState(AdaptationState* state) const = 0;
  // Adapts to one judged span. `info` is what the span has contributed so
  // far: only the difference to it is applied, and it is updated.
  virtual void Update(const SpanEvaluation& evaluation, AdaptationInfo* info,
                      StatsCounter* counter) = 0;
  // Writes the module's current values into the call's statistics.
  virtual void FillInfo(AdaptationStatsPerLocale* stats) const = 0;
};

// min when value < min, max when value > max, else value (a NaN stays).
inline float ClampAdaptedValue(float value, float min, float max) {
  if (value > max) return max;
  if (value < min) return min;
  return value;
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_MODULE_H_

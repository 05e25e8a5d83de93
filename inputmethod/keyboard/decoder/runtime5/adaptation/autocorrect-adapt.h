// Moves a language's autocorrection penalty after missed autocorrections
// (up) and bad ones (down), within the settings' bounds.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_AUTOCORRECT_ADAPT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_AUTOCORRECT_ADAPT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-module.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class AutocorrectionAdaptation : public AdaptationModule {
 public:
  // Null when the module is not enabled or its settings are invalid (a
  // negative step, bounds the wrong way round: logged). A state never
  // seeded starts from the base parameters' penalty.
  static std::unique_ptr<AdaptationModule> Create(int32_t decoder_id,
                                                  const DecoderAdaptationParams& base_params,
                                                  const AdaptationSettings& settings,
                                                  const AdaptationState& state);

  std::string GetName() const override;
  void ApplyToParams(DecoderAdaptationParams* params) const override;
  void SaveState(AdaptationState* state) const override;
  void Update(const SpanEvaluation& evaluation, AdaptationInfo* info,
              StatsCounter* counter) override;
  void FillInfo(AdaptationStatsPerLocale* stats) const override;

  float penalty() const { return state_.penalty(); }

 private:
  AutocorrectionAdaptation(int32_t decoder_id, const AutocorrectionAdaptationState& state,
                           const AutocorrectionAdaptationSettings& settings);

  // True when the span is one this module may learn from.
  bool IsEligible(const SpanEvaluation& evaluation) const;

  const int32_t decoder_id_;
  AutocorrectionAdaptationState state_;
  const AutocorrectionAdaptationSettings settings_;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_AUTOCORRECT_ADAPT_H_

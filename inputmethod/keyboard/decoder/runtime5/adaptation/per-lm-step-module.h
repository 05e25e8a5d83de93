// Per language model of a language, a scale (LmScaleAdaptation) or an
// out-of-vocabulary cost (OovCostAdaptation) moved by fixed steps after the
// decoder ranked a wrong candidate above the text the user kept. LM ids 0
// and 1 are never adapted; LM 1 is the reference the others are judged
// against.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_PER_LM_STEP_MODULE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_PER_LM_STEP_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-module.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class PerLmStepModule : public AdaptationModule {
 public:
  // Which of the parallel fields of the messages a module reads and writes.
  struct Fields {
    AdaptationStatType evaluated;
    AdaptationStatType eligible;
    AdaptationStatType changed;
    const StepAdaptationSettings& (AdaptationSettings::*settings)() const;
    const PerLmStepAdaptationState& (AdaptationState::*state)() const;
    PerLmStepAdaptationState* (AdaptationState::*mutable_state)();
    float (LmAdaptationParams::*param)() const;
    void (LmAdaptationParams::*set_param)(float);
    PerLmAdaptationInfo* (AdaptationInfo::*mutable_info)();
    PerLmValue* (AdaptationStatsPerLocale::*add_stat)();
  };

  void ApplyToParams(DecoderAdaptationParams* params) const override;
  // Values of LM ids the decoder no longer has are kept in the state.
  void SaveState(AdaptationState* state) const override;
  void Update(const SpanEvaluation& evaluation, AdaptationInfo* info,
              StatsCounter* counter) override;
  void FillInfo(AdaptationStatsPerLocale* stats) const override;

  // The wanted change of LM i's value from the scores the wrong and the
  // kept candidate got from LM i and from LM 1.
  virtual float ComputeStep(float wrong_score, float wrong_lm1_score, float kept_score,
                            float kept_lm1_score) const = 0;

  // Value by LM id, in increasing id order.
  const std::map<int32_t, float>& values() const { return values_; }

 protected:
  // Seeds the values from the base parameters, then from the stored state.
  PerLmStepModule(const Fields& fields, int32_t decoder_id,
                  const DecoderAdaptationParams& base_params,
                  const StepAdaptationSettings& settings, const AdaptationState& state);

  // False when `settings` are not enabled or invalid (logged).
  static bool AcceptsSettings(const StepAdaptationSettings& settings);

  float learning_step() const { return settings_.learning_step(); }

 private:
  // False, changing nothing, for an LM id without a value.
  bool AddToValue(int32_t lm_id, float amount);

  const Fields fields_;
  const int32_t decoder_id_;
  std::map<int32_t, float> values_;
  const StepAdaptationSettings settings_;
};

class LmScaleAdaptation : public PerLmStepModule {
 public:
  static std::unique_ptr<AdaptationModule> Create(int32_t decoder_id,
                                                  const DecoderAdaptationParams& base_params,
                                                  const AdaptationSettings& settings,
                                                  const AdaptationState& state);
  std::string GetName() const override;
  // Lower the scale of an LM that favoured the wrong candidate over the
  // reference LM, raise it for one that favoured the kept candidate. A
  // score of exactly 0 means the LM did not score the candidate.
  float ComputeStep(float wrong_score, float wrong_lm1_score, float kept_score,
                    float kept_lm1_score) const override;

 private:
  using PerLmStepModule::PerLmStepModule;
};

class OovCostAdaptation : public PerLmStepModule {
 public:
  static std::unique_ptr<AdaptationModule> Create(int32_t decoder_id,
                                                  const DecoderAdaptationParams& base_params,
                                                  const AdaptationSettings& settings,
                                                  const AdaptationState& state);
  std::string GetName() const override;
  // Raise the cost of words only LM i knows when such a word won wrongly,
  // lower it when such a word was kept but lost.
  float ComputeStep(float wrong_score, float wrong_lm1_score, float kept_score,
                    float kept_lm1_score) const override;

 private:
  using PerLmStepModule::PerLmStepModule;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_PER_LM_STEP_MODULE_H_

// The adaptation learner: per loaded language, it tunes the autocorrection
// penalty and per-LM scales and out-of-vocabulary costs from what the user
// keeps of the decoder's output, pushes changed parameters into the
// language's decoder and keeps the learned state in files.
//
// Every operation takes the learner's mutex, so calls from the wrapper (any
// Java thread) and from the streaming decoder (under its own mutex) do not
// overlap. Lock order: the streaming decoder's mutex, this mutex, the
// per-language decoder's lock (reached through the callback). Nothing calls
// into the learner while its mutex is held.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-callback-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-module.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/span-evaluator.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/state-store.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class AdaptationLearner : public AdaptationLearnerInterface,
                          private SpanEvaluationCallbackInterface {
 public:
  // Owns `state_store`; `language_utils` (not owned) folds texts when spans
  // are judged.
  AdaptationLearner(std::unique_ptr<StateStoreInterface> state_store,
                    const LanguageUtilsInterface* language_utils);
  ~AdaptationLearner() override;

  AdaptationLearner(const AdaptationLearner&) = delete;
  AdaptationLearner& operator=(const AdaptationLearner&) = delete;

  // Settings equal to those in force (autocorrection_step and
  // max_score_difference aside) change nothing; others rebuild the modules
  // of every language.
  void SetAdaptationSettings(const AdaptationSettings& settings) override;
  // An empty locale forgets the decoder id's language. Otherwise the
  // language starts from its stored state (reset when it was learned for
  // another decoder signature) and replaces any language of the decoder
  // id; the answer is the state's load result. A replaced language's
  // changes are saved first, as FlushToDisk would save them; when that
  // save fails and the same language is loaded again, it starts from the
  // replaced one's state (kept for the next flush).
  bool LoadLocale(const std::string& locale, int32_t decoder_id,
                  const DecoderAdaptationParams& base_params,
                  AdaptationCallbackInterface* callback) override;
  // Saves the state of each language that changed since its last
  // successful save. A failed save is tried again by the next flush.
  bool FlushToDisk() override;
  AdaptationStats LearnFromContextChange(const InputContext& old_context,
                                         InputContext* new_context) override;
  // 5 when some language has a module, else 0.
  int32_t ActiveModuleFlags() const override;
  AdaptationDebugState GetDebugState() const override;

 private:
  struct LocaleAdaptation {
    std::string locale;
    int32_t decoder_id = 0;
    AdaptationCallbackInterface* callback = nullptr;
    std::vector<std::unique_ptr<AdaptationModule>> modules;
    AdaptationState current_state;
    AdaptationState saved_state;
    DecoderAdaptationParams adapted_params;
    DecoderAdaptationParams base_params;
  };

  // Runs under mutex_, held by LearnFromContextChange.
  void OnSpanEvaluated(const SpanEvaluation& evaluation, AdaptationInfo* info,
                       StatsCounter* counter) override;

  void RebuildModules(LocaleAdaptation* locale);
  // True when the adapted parameters changed (the callback got them).
  bool UpdateAdaptedParams(LocaleAdaptation* locale);
  bool HasModulesLocked() const;
  // Saves the language's state when it differs from what was last saved;
  // false when that save failed.
  bool SaveIfChangedLocked(LocaleAdaptation* locale);

  mutable base::Mutex mutex_;
  const std::unique_ptr<StateStoreInterface> state_store_;
  const std::unique_ptr<InputContextEvaluatorInterface> evaluator_;
  AdaptationSettings settings_;
  std::unordered_map<int32_t, std::unique_ptr<LocaleAdaptation>> locales_;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_H_

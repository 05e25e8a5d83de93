/*
 * Keeps one record per loaded decoder, holding its base parameters, its learned state and the
 * modules that do the learning. A context change is judged span by span, the judgements come back
 * through OnSpanEvaluated to the modules of the decoder concerned, and the modules then turn the
 * base parameters into adapted ones that go to the decoder's callback when they differ from the
 * last. Learned values live in the modules until SaveState copies them into the record, so this
 * has to happen before modules are dropped or a state is written. One mutex covers all of it,
 * callbacks included.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/autocorrect-adapt.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/per-lm-step-module.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

namespace {

// Reported as a whole as soon as one module exists; it does not depend on which modules those are.
constexpr int32_t kActiveModuleFlags = 5;

// The comparison is exact, so the smallest change of a setting causes the modules to be rebuilt.
bool SameStepSettings(const StepAdaptationSettings& a, const StepAdaptationSettings& b) {
  return a.enabled() == b.enabled() && a.learning_step() == b.learning_step() &&
         a.min_penalty() == b.min_penalty() && a.max_penalty() == b.max_penalty();
}

// autocorrection_step is read by nothing and max_score_difference is left
// out on purpose: changing either alone keeps the modules as they are.
bool SameAdaptationSettings(const AdaptationSettings& a, const AdaptationSettings& b) {
  const AutocorrectionAdaptationSettings& x = a.autocorrection();
  const AutocorrectionAdaptationSettings& y = b.autocorrection();
  return x.enabled() == y.enabled() &&
         x.bad_autocorrection_step() == y.bad_autocorrection_step() &&
         x.missed_autocorrection_step() == y.missed_autocorrection_step() &&
         x.min_penalty() == y.min_penalty() && x.max_penalty() == y.max_penalty() &&
         SameStepSettings(a.lm_scale(), b.lm_scale()) &&
         SameStepSettings(a.oov_cost(), b.oov_cost());
}

// Entries are compared by position: the same language models in another order count as a change
// and are sent to the decoder again.
bool SameAdaptationParams(const DecoderAdaptationParams& a, const DecoderAdaptationParams& b) {
  if (a.decoder_signature() != b.decoder_signature() ||
      a.autocorrection_penalty() != b.autocorrection_penalty() ||
      a.lm_params_size() != b.lm_params_size()) {
    return false;
  }
  for (int i = 0; i < a.lm_params_size(); ++i) {
    const LmAdaptationParams& x = a.lm_params(i);
    const LmAdaptationParams& y = b.lm_params(i);
    if (x.lm_id() != y.lm_id() || x.lm_scale() != y.lm_scale() || x.oov_cost() != y.oov_cost()) {
      return false;
    }
  }
  return true;
}

// Like the parameters, values are compared in order, so a mere reordering leads to a write.
bool SamePerLmValues(const PerLmStepAdaptationState& a, const PerLmStepAdaptationState& b) {
  if (a.values_size() != b.values_size()) return false;
  for (int i = 0; i < a.values_size(); ++i) {
    if (a.values(i).lm_id() != b.values(i).lm_id() || a.values(i).value() != b.values(i).value()) {
      return false;
    }
  }
  return true;
}

// `initialized` takes no part: a state that differs only there holds
// nothing new worth a write.
bool SameAdaptationState(const AdaptationState& a, const AdaptationState& b) {
  return a.decoder_signature() == b.decoder_signature() &&
         a.autocorrection().penalty() == b.autocorrection().penalty() &&
         SamePerLmValues(a.lm_scale(), b.lm_scale()) && SamePerLmValues(a.oov_cost(), b.oov_cost());
}

void AddStatsCounter(AdaptationStatType type, AdaptationStatsPerLocale* stats) {
  AdaptationStatsCounter* counter = stats->add_counters();
  counter->set_type(type);
  counter->set_count(1);
}

}  // namespace

// The check looks at the member because the parameter has already been moved from when the body
// runs.
AdaptationLearner::AdaptationLearner(std::unique_ptr<StateStoreInterface> state_store,
                                     const LanguageUtilsInterface* language_utils)
    : state_store_(std::move(state_store)),
      evaluator_(std::make_unique<InputContextEvaluator>(
          std::make_unique<SpanEvaluatorFactory>(language_utils))) {
  CHECK_NOTNULL(state_store_.get());
  locales_.max_load_factor(1.0f);
}

AdaptationLearner::~AdaptationLearner() = default;

void AdaptationLearner::SetAdaptationSettings(const AdaptationSettings& settings) {
  base::MutexLock lock(&mutex_);
  // Returns before storing, so a change in the ignored fields alone does not show in GetDebugState
  // either.
  if (SameAdaptationSettings(settings, settings_)) return;
  settings_ = settings;
  for (auto& entry : locales_) RebuildModules(entry.second.get());
}

// Replaces a language's modules with ones made for the current settings and sends out the
// parameters that result. The caller holds mutex_ or, as in LoadLocale, has a record that is not
// yet in the map.
void AdaptationLearner::RebuildModules(LocaleAdaptation* locale) {
  // The new modules start from current_state, so what the old ones have learned must be copied
  // there before they are destroyed.
  for (const auto& module : locale->modules) module->SaveState(&locale->current_state);
  while (!locale->modules.empty()) locale->modules.pop_back();
  using Factory = std::unique_ptr<AdaptationModule> (*)(int32_t, const DecoderAdaptationParams&,
                                                         const AdaptationSettings&,
                                                         const AdaptationState&);
  // This order is also the one in which the modules later save, apply their values and see
  // evaluations.
  for (Factory factory : {&AutocorrectionAdaptation::Create, &LmScaleAdaptation::Create,
                          &OovCostAdaptation::Create}) {
    std::unique_ptr<AdaptationModule> module =
        factory(locale->decoder_id, locale->base_params, settings_, locale->current_state);
    // A factory may answer null, and that module is then left out; a language can end up with no
    // modules at all.
    if (module != nullptr) locale->modules.push_back(std::move(module));
  }
  // Needed even without modules: parameters adapted earlier then go back to the base ones and the
  // decoder has to hear of it.
  UpdateAdaptedParams(locale);
}

bool AdaptationLearner::UpdateAdaptedParams(LocaleAdaptation* locale) {
  // Starts from the base each time, so the modules' adjustments replace the earlier ones and do
  // not add up from call to call.
  DecoderAdaptationParams params = locale->base_params;
  for (const auto& module : locale->modules) module->ApplyToParams(&params);
  if (SameAdaptationParams(params, locale->adapted_params)) return false;
  // Stored before the callback runs, as the next comparison is made against what was last sent.
  // The result is true for a change even when there is no callback.
  locale->adapted_params = std::move(params);
  if (locale->callback != nullptr) locale->callback->ApplyAdaptationParams(locale->adapted_params);
  return true;
}

bool AdaptationLearner::LoadLocale(const std::string& locale, int32_t decoder_id,
                                   const DecoderAdaptationParams& base_params,
                                   AdaptationCallbackInterface* callback) {
  base::MutexLock lock(&mutex_);
  // What the replaced language learned since its last flush would go with
  // it: it reaches its file first, and when that fails a reload of the same
  // language starts from it in memory.
  bool carried = false;
  AdaptationState replaced_state;
  auto replaced = locales_.find(decoder_id);
  // The save is tried for whatever language held this decoder id; the name is compared only after
  // a failure, since a different language cannot go on from this state.
  if (replaced != locales_.end() && !SaveIfChangedLocked(replaced->second.get()) &&
      replaced->second->locale == locale) {
    carried = true;
    replaced_state = replaced->second->current_state;
  }
  if (locale.empty()) {
    LOG(WARNING) << "Cannot load empty locale.";
    // The slot is emptied only now, after the save above, so that unloading a language this way
    // still writes what it learned.
    locales_.erase(decoder_id);
    return false;
  }
  AdaptationState state;
  // A failed load does not stop the language from being installed; it goes on with the state at
  // hand and only the returned value tells the caller.
  const bool loaded = state_store_->Load(locale, &state);
  // Stands for what the file holds. A carried state therefore differs from it, and the next flush
  // tries the write that failed before.
  AdaptationState saved_state = state;
  if (carried) state = replaced_state;
  // Values learned under another signature belong to a different decoder model. With 7 in the
  // state and 9 in the base parameters, all of it is dropped and the empty state is marked 9.
  if (state.decoder_signature() != base_params.decoder_signature()) {
    state.Clear();
    state.set_decoder_signature(base_params.decoder_signature());
  }
  // Treated the same way, so that dropping outdated values does not in itself count as a change to
  // be written over the file.
  if (saved_state.decoder_signature() != base_params.decoder_signature()) {
    saved_state.Clear();
    saved_state.set_decoder_signature(base_params.decoder_signature());
  }
  auto adaptation = std::make_unique<LocaleAdaptation>();
  adaptation->locale = locale;
  adaptation->decoder_id = decoder_id;
  adaptation->callback = callback;
  adaptation->current_state = std::move(state);
  adaptation->saved_state = std::move(saved_state);
  // The decoder already runs with its own parameters, so starting from them means the callback is
  // called only if the modules change something.
  adaptation->adapted_params = base_params;
  adaptation->base_params = base_params;
  RebuildModules(adaptation.get());
  // Destroys the record that held this id before, which is why its state was saved or copied at
  // the top.
  locales_[decoder_id] = std::move(adaptation);
  return loaded;
}

bool AdaptationLearner::FlushToDisk() {
  base::MutexLock lock(&mutex_);
  if (locales_.empty()) {
    LOG(WARNING) << "Flushing to disk while no locale is loaded.";
    return false;
  }
  bool saved_all = true;
  for (auto& entry : locales_) {
    // Goes on after a failure, so one language that cannot be written does not keep the others
    // from their files.
    if (!SaveIfChangedLocked(entry.second.get())) saved_all = false;
  }
  return saved_all;
}

bool AdaptationLearner::SaveIfChangedLocked(LocaleAdaptation* locale) {
  // Without this the comparison would use the state from the last save or rebuild and miss what
  // the modules learned since.
  for (const auto& module : locale->modules) module->SaveState(&locale->current_state);
  if (SameAdaptationState(locale->current_state, locale->saved_state)) return true;
  // The saved copy follows the file: after a failed save it still
  // differs, and the next flush writes again.
  if (!state_store_->Save(locale->locale, locale->current_state)) return false;
  locale->saved_state = locale->current_state;
  return true;
}

bool AdaptationLearner::HasModulesLocked() const {
  for (const auto& entry : locales_) {
    if (!entry.second->modules.empty()) return true;
  }
  return false;
}

AdaptationStats AdaptationLearner::LearnFromContextChange(const InputContext& old_context,
                                                          InputContext* new_context) {
  base::MutexLock lock(&mutex_);
  AdaptationStats stats;
  // With nothing to learn the spans are not judged at all: the stats are empty and the new context
  // is left as it came.
  if (!HasModulesLocked()) return stats;
  // Passing this lets the evaluator report to OnSpanEvaluated while mutex_ is held. All modules
  // have learned from the change before the loop below works out parameters, so each decoder gets
  // at most one update.
  const StatsCounter counter = evaluator_->EvaluateChange(old_context, new_context, this);
  for (auto& entry : locales_) {
    LocaleAdaptation* locale = entry.second.get();
    AdaptationStatsPerLocale* per_locale = stats.add_locales();
    per_locale->set_locale(locale->locale);
    for (const auto& module : locale->modules) module->FillInfo(per_locale);
    counter.ExportTo(locale->decoder_id, per_locale);
    // Added for every loaded language, also for one without modules, as long as another language
    // has some.
    AddStatsCounter(STAT_LOCALE_ACTIVE, per_locale);
    if (locale->decoder_id == 0) AddStatsCounter(STAT_NO_DECODER_ID, per_locale);
    if (UpdateAdaptedParams(locale)) AddStatsCounter(STAT_PARAMS_APPLIED, per_locale);
  }
  return stats;
}

void AdaptationLearner::OnSpanEvaluated(const SpanEvaluation& evaluation, AdaptationInfo* info,
                                        StatsCounter* counter) {
  // Does not lock by itself: it runs inside LearnFromContextChange, which already holds the mutex.
  mutex_.AssertHeld();
  const auto found = locales_.find(evaluation.span_info().decoder_id());
  // A span may name a decoder that is not loaded here; nothing is learned from it.
  if (found == locales_.end()) return;
  for (const auto& module : found->second->modules) module->Update(evaluation, info, counter);
}

int32_t AdaptationLearner::ActiveModuleFlags() const {
  base::MutexLock lock(&mutex_);
  return HasModulesLocked() ? kActiveModuleFlags : 0;
}

// Copies everything under the lock, so settings, module names and parameters all belong to the
// same moment.
AdaptationDebugState AdaptationLearner::GetDebugState() const {
  base::MutexLock lock(&mutex_);
  AdaptationDebugState state;
  *state.mutable_settings() = settings_;
  for (const auto& entry : locales_) {
    const LocaleAdaptation& locale = *entry.second;
    AdaptationDebugStatePerLocale* per_locale = state.add_locales();
    per_locale->set_locale(locale.locale);
    for (const auto& module : locale.modules) per_locale->add_module_names(module->GetName());
    *per_locale->mutable_base_params() = locale.base_params;
    *per_locale->mutable_adapted_params() = locale.adapted_params;
  }
  return state;
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

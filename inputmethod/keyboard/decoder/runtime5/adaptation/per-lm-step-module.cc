/*
 * Turns the evaluation of a span into small steps on one value per language model, and takes them
 * back when a later evaluation no longer supports them. The factories refuse unusable settings
 * before the constructor seeds the values. Update asks the subclass's ComputeStep which change the
 * span should stand for and applies only the difference from what AdaptationInfo already records.
 * A table of member pointers per subclass lets the shared code handle scales and costs alike.
 * ApplyToParams, SaveState and FillInfo copy the values out.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/per-lm-step-module.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

namespace {

// What a candidate's score list reads as past its end.
constexpr float kMissingLmScore = std::numeric_limits<float>::lowest();

// The first LM id a module adapts: 0 and 1 only serve as references.
constexpr int kFirstAdaptedLmId = 2;

// Walks one candidate's (or one record's) masked list alongside the LM ids.
class PerLmMaskedList {
 public:
  // Keeps a reference to the values, so the message that owns them must outlive this object and
  // stay unchanged while it is read.
  PerLmMaskedList(uint32_t mask, const google::protobuf::RepeatedField<float>& values,
             float past_end)
      : mask_(mask), values_(values), past_end_(past_end) {}

  // Judged by the mask alone: a list with bits left but no values left is not empty and yields
  // past_end.
  bool empty() const { return mask_ == 0; }
  // The entry of LM id `bit` when the mask has it (past_end when the list
  // is exhausted), else 0; the bit is taken out of the mask.
  float Take(int bit) {
    // The unsigned 1 keeps the shift well defined for bit 31.
    const uint32_t flag = uint32_t{1} << bit;
    if ((mask_ & flag) == 0) return 0;
    mask_ &= ~flag;
    // Values are stored densely, one per set bit, so bits must be taken in increasing order with
    // none skipped. With bits 2 and 3 set and the single value -3, Take(2) gives -3 and Take(3)
    // gives past_end.
    return next_ < values_.size() ? values_.Get(next_++) : past_end_;
  }

 private:
  uint32_t mask_;
  const google::protobuf::RepeatedField<float>& values_;
  const float past_end_;
  int next_ = 0;
};

}  // namespace

// Base values go in first and stored ones overwrite them, so learned values win. A stored LM id
// that the base parameters lack gets an entry too.
PerLmStepModule::PerLmStepModule(const Fields& fields, int32_t decoder_id,
                                 const DecoderAdaptationParams& base_params,
                                 const StepAdaptationSettings& settings,
                                 const AdaptationState& state)
    : fields_(fields), decoder_id_(decoder_id), settings_(settings) {
  const float min = settings_.min_penalty();
  const float max = settings_.max_penalty();
  for (const LmAdaptationParams& lm : base_params.lm_params()) {
    values_[lm.lm_id()] = ClampAdaptedValue((lm.*fields_.param)(), min, max);
  }
  // Stored values that are not numbers would reach the decoder's scores:
  // the base value stays.
  for (const PerLmValue& stored : (state.*fields_.state)().values()) {
    if (std::isfinite(stored.value())) {
      values_[stored.lm_id()] = ClampAdaptedValue(stored.value(), min, max);
    }
  }
}

// Runs before construction, so a module never exists with a negative step. Disabled settings are
// refused without a log entry; a step of 0 and equal bounds are accepted.
bool PerLmStepModule::AcceptsSettings(const StepAdaptationSettings& settings) {
  if (!settings.enabled()) return false;
  if (settings.learning_step() < 0) {
    LOG(ERROR) << "The learning step is not supposed to be negative.";
    return false;
  }
  if (settings.min_penalty() > settings.max_penalty()) {
    LOG(ERROR) << "Invalid per LM step adaptation settings. "
               << "The min penalty is greater than the max penalty. (" << settings.min_penalty()
               << ":" << settings.max_penalty() << ")";
    return false;
  }
  return true;
}

// Overwrites entries already in the params and adds none. An LM without a value here keeps the
// number it came with.
void PerLmStepModule::ApplyToParams(DecoderAdaptationParams* params) const {
  for (LmAdaptationParams& lm : *params->mutable_lm_params()) {
    const auto found = values_.find(lm.lm_id());
    if (found != values_.end()) (lm.*fields_.set_param)(found->second);
  }
}

void PerLmStepModule::SaveState(AdaptationState* state) const {
  // The old list is read first and this module's values go on top. An old list of 2:1.0 and 7:0.5
  // with an own value 2:1.2 becomes 2:1.2 and 7:0.5.
  std::map<int32_t, float> merged;
  PerLmStepAdaptationState* list = (state->*fields_.mutable_state)();
  for (const PerLmValue& stored : list->values()) merged[stored.lm_id()] = stored.value();
  for (const auto& value : values_) merged[value.first] = value.second;
  // Must come after the merge, which reads this list. Refilling from the map leaves one entry per
  // id, in increasing order.
  list->clear_values();
  for (const auto& value : merged) {
    PerLmValue* entry = list->add_values();
    entry->set_lm_id(value.first);
    entry->set_value(value.second);
  }
}

void PerLmStepModule::FillInfo(AdaptationStatsPerLocale* stats) const {
  for (const auto& value : values_) {
    // Appends to whatever the stats already hold, so filling the same message twice would list
    // each LM twice.
    PerLmValue* entry = (stats->*fields_.add_stat)();
    entry->set_lm_id(value.first);
    entry->set_value(value.second);
  }
}

bool PerLmStepModule::AddToValue(int32_t lm_id, float amount) {
  const auto found = values_.find(lm_id);
  if (found == values_.end()) return false;
  // Clamping can swallow part or all of the amount; the result is true even then.
  found->second =
      ClampAdaptedValue(found->second + amount, settings_.min_penalty(), settings_.max_penalty());
  return true;
}

// The info is input as well as output: it holds the changes this span has already caused. With a
// step of 0.1, a first evaluation wants 0.1 against a record of 0 and moves the value; repeating
// it finds a difference of 0 and moves nothing.
void PerLmStepModule::Update(const SpanEvaluation& evaluation, AdaptationInfo* info,
                             StatsCounter* counter) {
  PerLmAdaptationInfo* own = (info->*fields_.mutable_info)();
  // Counted ahead of the early returns, so ineligible spans are included.
  counter->Increment(decoder_id_, fields_.evaluated);

  const CandidateEvaluation& applied = evaluation.applied_candidate();
  // The top candidate is the wrong one only if it scored strictly higher than the applied
  // candidate; on a tie or an empty list the applied one is used.
  const CandidateEvaluation& wrong =
      evaluation.candidates_size() > 0 && evaluation.candidates(0).score() > applied.score()
          ? evaluation.candidates(0)
          : applied;
  // Remains the default message when no candidate matches the final text, and the
  // matches_final_text test below then makes the span ineligible.
  const CandidateEvaluation* kept = &CandidateEvaluation::default_instance();
  if (applied.matches_final_text()) {
    kept = &applied;
  } else {
    for (const CandidateEvaluation& candidate : evaluation.candidates()) {
      if (candidate.matches_final_text()) {
        kept = &candidate;
        break;
      }
    }
  }
  // The strict score comparison also rules out the case where the wrong and the kept candidate are
  // the same one.
  const bool eligible = evaluation.span_info().decoder_id() == decoder_id_ &&
                        wrong.decoder_id() == decoder_id_ && kept->decoder_id() == decoder_id_ &&
                        wrong.score() > kept->score() && wrong.score() < 0 &&
                        kept->matches_final_text() &&
                        evaluation.final_span_info().span_type() != AUTOCORRECTED_WORD;
  if (eligible) {
    counter->Increment(decoder_id_, fields_.eligible);
  } else if (own->lm_mask() == 0) {
    return;
  }
  // Half a step: what the span already stands for is not applied twice.
  const float dead_band = 0.5f * settings_.learning_step();
  // Reached with a step of 0, where rounding alone would pass the comparisons below. The existing
  // record is left as it is.
  if (dead_band == 0) return;

  // Built apart from the old record because previous_list still reads that one during the loop.
  PerLmAdaptationInfo updated;
  PerLmMaskedList previous_list(static_cast<uint32_t>(own->lm_mask()), own->applied_changes(), 0);
  // A score missing from the list reads as extremely low and not as 0, since ComputeStep takes 0
  // to mean that the LM gave no score.
  PerLmMaskedList wrong_list(static_cast<uint32_t>(wrong.lm_mask()), wrong.lm_scores(),
                        kMissingLmScore);
  PerLmMaskedList kept_list(static_cast<uint32_t>(kept->lm_mask()), kept->lm_scores(),
                       kMissingLmScore);
  float wrong_lm1 = 0;
  float kept_lm1 = 0;
  bool changed = false;
  uint32_t recorded_mask = 0;
  // Ids must go upwards: LM 1's scores have to be known before the first adapted id needs them.
  for (int i = 0; i < 32 && !(previous_list.empty() && wrong_list.empty() && kept_list.empty());
       ++i) {
    // All three lists are advanced for every id, the reference LMs included, or later values would
    // be matched to the wrong LM.
    const float previous = previous_list.Take(i);
    const float wrong_score = wrong_list.Take(i);
    const float kept_score = kept_list.Take(i);
    if (i == 1 && eligible) {
      wrong_lm1 = wrong_score;
      kept_lm1 = kept_score;
    }
    const float wanted = eligible && i >= kFirstAdaptedLmId
                             ? ComputeStep(wrong_score, wrong_lm1, kept_score, kept_lm1)
                             : 0;
    const float difference = wanted - previous;
    // Within the dead band the value stays put and the record takes the wanted change.
    float applied_change = wanted;
    // Records for the reference LMs, or ones that are not numbers, can only
    // come from outside (a parsed context): they never move a value.
    if (std::fabs(difference) > dead_band) {
      // AddToValue comes last so that it runs only for an adaptable id and a finite difference.
      if (i >= kFirstAdaptedLmId && std::isfinite(difference) && AddToValue(i, difference)) {
        changed = true;
      } else {
        // Nothing was applied, so nothing may be recorded; otherwise a later evaluation would take
        // back a change that never happened.
        applied_change = 0;
      }
    }
    if (std::fabs(applied_change) > dead_band) {
      // The bit and its entry are added together, which keeps the list in the order Take expects.
      recorded_mask |= uint32_t{1} << i;
      updated.add_applied_changes(applied_change);
    }
  }
  // Counts the span once, however many LMs moved.
  if (changed) counter->Increment(decoder_id_, fields_.changed);
  updated.set_lm_mask(static_cast<int32_t>(recorded_mask));
  *own = std::move(updated);
}

namespace {

// The entries follow the declaration order of Fields. The three stat types share one type, so
// swapping them would still compile and count under the wrong name. The static table lives as long
// as the program, so handing out a reference is fine.
const PerLmStepModule::Fields& LmScaleFields() {
  static const PerLmStepModule::Fields fields = {
      STAT_LM_SCALE_EVALUATED,
      STAT_LM_SCALE_ELIGIBLE,
      STAT_LM_SCALE_CHANGED,
      &AdaptationSettings::lm_scale,
      &AdaptationState::lm_scale,
      &AdaptationState::mutable_lm_scale,
      &LmAdaptationParams::lm_scale,
      &LmAdaptationParams::set_lm_scale,
      &AdaptationInfo::mutable_lm_scale,
      &AdaptationStatsPerLocale::add_lm_scales,
  };
  return fields;
}

// Uses its own state and info fields, so cost changes are recorded apart from scale changes for
// the same span.
const PerLmStepModule::Fields& OovCostFields() {
  static const PerLmStepModule::Fields fields = {
      STAT_OOV_COST_EVALUATED,
      STAT_OOV_COST_ELIGIBLE,
      STAT_OOV_COST_CHANGED,
      &AdaptationSettings::oov_cost,
      &AdaptationState::oov_cost,
      &AdaptationState::mutable_oov_cost,
      &LmAdaptationParams::oov_cost,
      &LmAdaptationParams::set_oov_cost,
      &AdaptationInfo::mutable_oov_cost,
      &AdaptationStatsPerLocale::add_oov_costs,
  };
  return fields;
}

}  // namespace

std::unique_ptr<AdaptationModule> LmScaleAdaptation::Create(
    int32_t decoder_id, const DecoderAdaptationParams& base_params,
    const AdaptationSettings& settings, const AdaptationState& state) {
  const Fields& fields = LmScaleFields();
  const StepAdaptationSettings& own = (settings.*fields.settings)();
  if (!AcceptsSettings(own)) return nullptr;
  // The inherited constructor is not public, so std::make_unique could not call it.
  return std::unique_ptr<AdaptationModule>(
      new LmScaleAdaptation(fields, decoder_id, base_params, own, state));
}

std::string LmScaleAdaptation::GetName() const { return "LM Scale"; }

// With wrong at -1 against -2 from LM 1, and kept at -4, the LM favoured the wrong candidate and
// the step is negative. The strict comparisons let at most one branch apply, and equal scores give
// 0.
float LmScaleAdaptation::ComputeStep(float wrong_score, float wrong_lm1_score, float kept_score,
                                     float kept_lm1_score) const {
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  // An LM that did not score a candidate must rank below any real score, whereas a raw 0 would
  // beat the negative ones. If neither was scored, both are minus infinity and no step results.
  if (wrong_score == 0) wrong_score = minus_infinity;
  if (kept_score == 0) kept_score = minus_infinity;
  if (wrong_score >= wrong_lm1_score && wrong_score > kept_score) return -learning_step();
  if (kept_score >= kept_lm1_score && kept_score > wrong_score) return learning_step();
  return 0;
}

std::unique_ptr<AdaptationModule> OovCostAdaptation::Create(
    int32_t decoder_id, const DecoderAdaptationParams& base_params,
    const AdaptationSettings& settings, const AdaptationState& state) {
  const Fields& fields = OovCostFields();
  const StepAdaptationSettings& own = (settings.*fields.settings)();
  if (!AcceptsSettings(own)) return nullptr;
  return std::unique_ptr<AdaptationModule>(
      new OovCostAdaptation(fields, decoder_id, base_params, own, state));
}

std::string OovCostAdaptation::GetName() const { return "OOV Cost"; }

// A 0 from LM 1 beside a nonzero score here marks a word only this LM knows. Wrong at -5 with 0
// from LM 1, and kept at -3 with -2 from LM 1, gives a positive step. When both words are known
// only here, they cancel out and give 0.
float OovCostAdaptation::ComputeStep(float wrong_score, float wrong_lm1_score, float kept_score,
                                     float kept_lm1_score) const {
  const bool wrong_only_here = wrong_lm1_score == 0 && wrong_score != 0;
  const bool kept_only_here = kept_lm1_score == 0 && kept_score != 0;
  if (wrong_only_here && !kept_only_here) return learning_step();
  if (kept_only_here && !wrong_only_here) return -learning_step();
  return 0;
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

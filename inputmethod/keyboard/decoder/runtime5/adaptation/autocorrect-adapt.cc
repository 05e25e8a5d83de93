/*
 * Learns the autocorrection penalty of one decoder from judged spans. Create checks the settings,
 * then seeds the penalty from the stored state or the base parameters and clamps it. Update works
 * out the total change a span should stand for and applies only what differs from the span's own
 * record, so judging a span again does not add up. The other methods copy the current penalty or
 * state into messages for the decoder, the store and the statistics.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/autocorrect-adapt.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

// A null result means that there is no module: either the feature is disabled or a setting is
// invalid, and the latter is logged.
std::unique_ptr<AdaptationModule> AutocorrectionAdaptation::Create(
    int32_t decoder_id, const DecoderAdaptationParams& base_params,
    const AdaptationSettings& settings, const AdaptationState& state) {
  const AutocorrectionAdaptationSettings& own = settings.autocorrection();
  if (!own.enabled()) return nullptr;
  if (own.bad_autocorrection_step() < 0) {
    LOG(ERROR) << "The bad_autocorrection_step should not be negative.";
    return nullptr;
  }
  if (own.missed_autocorrection_step() < 0) {
    LOG(ERROR) << "The missed_autocorrection_step should not be negative.";
    return nullptr;
  }
  if (own.min_penalty() > own.max_penalty()) {
    LOG(ERROR) << "Invalid autocorrection adaptation settings. "
               << "The min penalty is greater than the max penalty. (" << own.min_penalty()
               << ":" << own.max_penalty() << ")";
    return nullptr;
  }
  AutocorrectionAdaptationState seeded = state.autocorrection();
  // A stored penalty that is not a number would reach the decoder's
  // scores: such a state counts as never seeded.
  if (!seeded.initialized() || !std::isfinite(seeded.penalty())) {
    LOG(WARNING) << "Autocorrection adaptation state was empty.";
    seeded.set_penalty(base_params.autocorrection_penalty());
    seeded.set_initialized(true);
  }
  // Applies to stored and base values alike, so narrower settings take effect at once: a stored
  // 4.0 with a maximum of 3.0 starts at 3.0.
  seeded.set_penalty(ClampAdaptedValue(seeded.penalty(), own.min_penalty(), own.max_penalty()));
  return std::unique_ptr<AdaptationModule>(
      new AutocorrectionAdaptation(decoder_id, seeded, own));
}

AutocorrectionAdaptation::AutocorrectionAdaptation(
    int32_t decoder_id, const AutocorrectionAdaptationState& state,
    const AutocorrectionAdaptationSettings& settings)
    : decoder_id_(decoder_id), state_(state), settings_(settings) {}

std::string AutocorrectionAdaptation::GetName() const { return "Autocorrection"; }

void AutocorrectionAdaptation::ApplyToParams(DecoderAdaptationParams* params) const {
  params->set_autocorrection_penalty(state_.penalty());
}

// Copies the whole state including its initialized flag, so that a module created from it resumes
// at this penalty and is not seeded again.
void AutocorrectionAdaptation::SaveState(AdaptationState* state) const {
  *state->mutable_autocorrection() = state_;
}

void AutocorrectionAdaptation::FillInfo(AdaptationStatsPerLocale* stats) const {
  stats->set_autocorrection_penalty(state_.penalty());
}

// Accepts only spans where autocorrecting was a real choice for this decoder: the applied
// candidate has no LM behind it, the top candidate qualifies, and both come from the span's
// decoder. The size check has to precede the access to the first candidate.
bool AutocorrectionAdaptation::IsEligible(const SpanEvaluation& evaluation) const {
  const SpanInfo& span = evaluation.span_info();
  if (span.decoder_id() != decoder_id_ || span.has_prior_span()) return false;
  if (!evaluation.has_applied_candidate()) return false;
  const CandidateEvaluation& applied = evaluation.applied_candidate();
  if (applied.lm_mask() != 0 || applied.decoder_id() != span.decoder_id()) return false;
  if (evaluation.candidates_size() == 0) return false;
  const CandidateEvaluation& top = evaluation.candidates(0);
  if (!top.qualifies_for_autocorrection() || top.decoder_id() != span.decoder_id()) return false;
  const FinalSpanInfo& final_span = evaluation.final_span_info();
  return final_span.shares_text_with_final() && final_span.span_type() != AUTOCORRECTED_WORD;
}

void AutocorrectionAdaptation::Update(const SpanEvaluation& evaluation, AdaptationInfo* info,
                                      StatsCounter* counter) {
  AutocorrectionAdaptationInfo* own = info->mutable_autocorrection();
  counter->Increment(decoder_id_, STAT_AUTOCORRECTION_EVALUATED);
  // The total this span should contribute, not an increment. It stays 0 for an ineligible or
  // neutral outcome, which takes back a step recorded earlier: with 0.1 on record the difference
  // becomes -0.1.
  float wanted = 0;
  if (IsEligible(evaluation)) {
    counter->Increment(decoder_id_, STAT_AUTOCORRECTION_ELIGIBLE);
    const CandidateEvaluation& top = evaluation.candidates(0);
    const CandidateEvaluation& applied = evaluation.applied_candidate();
    if (top.matches_final_text() && !top.is_autocorrection()) {
      wanted = settings_.missed_autocorrection_step();
    } else if (!top.matches_final_text() && top.is_autocorrection() &&
               applied.matches_final_text()) {
      wanted = -settings_.bad_autocorrection_step();
    }
    // A limit of 0 turns the gap check off. With scores -2 and -3 the gap is 1, so a limit of 1
    // lets the step through and a limit of 0.5 cancels it.
    if (wanted != 0 && settings_.max_score_difference() > 0) {
      if (std::fabs(top.score() - applied.score()) > settings_.max_score_difference()) {
        counter->Increment(decoder_id_, STAT_AUTOCORRECTION_SCORE_GAP_TOO_LARGE);
        wanted = 0;
      } else {
        counter->Increment(decoder_id_, STAT_AUTOCORRECTION_SCORE_GAP_OK);
      }
    }
  }
  // Half a step: a span judged again with the same outcome, or with a
  // difference smaller than any step, leaves the penalty alone.
  const float dead_band =
      0.5f * std::min(settings_.bad_autocorrection_step(), settings_.missed_autocorrection_step());
  // Reached when either step is 0: the penalty and the record then stay as they are, though the
  // counters above have been updated.
  if (dead_band == 0) return;
  const float difference = wanted - own->applied_change();
  // A record that is not a number came from outside (a parsed context):
  // it must not turn the penalty into one for good.
  if (!std::isfinite(difference) || std::fabs(difference) < dead_band) return;
  own->set_applied_change(wanted);
  const float before = state_.penalty();
  state_.set_penalty(
      ClampAdaptedValue(before + difference, settings_.min_penalty(), settings_.max_penalty()));
  // Clamping can swallow the whole move, for instance a raise when the penalty is already at the
  // maximum; that is counted separately from a real change.
  if (state_.penalty() != before) {
    counter->Increment(decoder_id_, difference > 0 ? STAT_AUTOCORRECTION_PENALTY_RAISED
                                                   : STAT_AUTOCORRECTION_PENALTY_LOWERED);
  } else {
    counter->Increment(decoder_id_, STAT_AUTOCORRECTION_PENALTY_AT_BOUND);
  }
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

/*
 * Checks how the autocorrection penalty is seeded, bounded, moved and saved, by building modules
 * and feeding them hand-made span evaluations. The helpers supply a base case, an enabled module
 * with a seeded penalty and a span it may learn from, which the cases then edit. Results are read
 * back through the decoder parameters, the AdaptationInfo record and the StatsCounter. The
 * AdaptationInfo given to Update is both input and output, so a test that evaluates a span again
 * has to pass the same one. The last test covers StatsCounter by itself.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/autocorrect-adapt.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {
namespace {

using ::testing::HasSubstr;

// The cases about another decoder use id 2, so this must stay different from 2.
constexpr int32_t kAutocorrectTestDecoder = 1;

// Only the enabled flag is set, so the steps and bounds are the messages' defaults. The tests
// below rely on a default step of 0.1 in both directions.
AdaptationSettings EnabledAutocorrectionSettings() {
  AdaptationSettings settings;
  settings.mutable_autocorrection()->set_enabled(true);
  return settings;
}

// This penalty counts only when the stored state gives none that can be used; the factory test
// tells the two apart with 7 here and 4 in the state.
DecoderAdaptationParams AutocorrectBaseParams(float penalty) {
  DecoderAdaptationParams params;
  params.set_autocorrection_penalty(penalty);
  return params;
}

// Both fields are needed: the initialized flag is what marks the penalty as a stored one rather
// than a message default.
AdaptationState SeededAutocorrectionState(float penalty) {
  AdaptationState state;
  state.mutable_autocorrection()->set_penalty(penalty);
  state.mutable_autocorrection()->set_initialized(true);
  return state;
}

// A span the module may learn from: the literal was applied, the top
// candidate qualified for autocorrection; `top_matches` and
// `top_was_autocorrection` say which of the two the user kept.
SpanEvaluation AutocorrectEvaluation(bool top_matches, bool top_was_autocorrection) {
  SpanEvaluation evaluation;
  evaluation.mutable_span_info()->set_decoder_id(kAutocorrectTestDecoder);
  CandidateEvaluation* applied = evaluation.mutable_applied_candidate();
  applied->set_decoder_id(kAutocorrectTestDecoder);
  // Exactly one of the two candidates matches the final text, so a single flag decides which one
  // the user kept.
  applied->set_matches_final_text(!top_matches);
  // With the top candidate at -1 the score gap is 1, which the score gap cases bracket with limits
  // of 0.5 and 1.5.
  applied->set_score(-2);
  CandidateEvaluation* top = evaluation.add_candidates();
  top->set_decoder_id(kAutocorrectTestDecoder);
  top->set_qualifies_for_autocorrection(true);
  top->set_matches_final_text(top_matches);
  top->set_is_autocorrection(top_was_autocorrection);
  top->set_score(-1);
  // Sharing text with the final span and not being autocorrected there are both conditions for
  // learning; the eligibility cases break them one at a time.
  evaluation.mutable_final_span_info()->set_shares_text_with_final(true);
  evaluation.mutable_final_span_info()->set_span_type(TYPED_WORD);
  return evaluation;
}

std::unique_ptr<AdaptationModule> MakeAutocorrection(const AdaptationSettings& settings,
                                                     float penalty) {
  // The base penalty of 0 differs from the seeded penalties used here, so a module that ignored
  // its state would show up in the results.
  auto module = AutocorrectionAdaptation::Create(
      kAutocorrectTestDecoder, AutocorrectBaseParams(0), settings,
      SeededAutocorrectionState(penalty));
  // This expectation does not stop the test, so a null module is still returned and the caller
  // would dereference it. Pass only settings that the factory accepts.
  EXPECT_NE(module, nullptr);
  return module;
}

// Goes through ApplyToParams because the factory returns the base type, which does not offer
// penalty(). This also checks the value the decoder would receive.
float PenaltyOf(const AdaptationModule& module) {
  DecoderAdaptationParams params;
  module.ApplyToParams(&params);
  return params.autocorrection_penalty();
}

// Follows one span through three evaluations. Starting at 1.0, the miss adds 0.1 and records it;
// the repeat wants the same 0.1 and adds nothing; once the outcome is gone the recorded 0.1 is
// taken off again, which gives 1.0.
TEST(AutocorrectionAdaptationTest, MissedAutocorrectionRaisesOnceAndIsTakenBackWhenItVanishes) {
  auto module = MakeAutocorrection(EnabledAutocorrectionSettings(), 1.0f);
  // Declared outside the loop because it carries the applied change from one evaluation of the
  // span to the next. A fresh one per step would make the repeat count as a new miss.
  AdaptationInfo info;
  const SpanEvaluation missed = AutocorrectEvaluation(true, false);
  const struct {
    const char* step;
    SpanEvaluation evaluation;
    float penalty;
    float applied_change;
    AdaptationStatType counted;
  } steps[] = {
      {"missed", missed, 1.1f, 0.1f, STAT_AUTOCORRECTION_PENALTY_RAISED},
      {"same span again", missed, 1.1f, 0.1f, STAT_UNKNOWN},
      // The top candidate no longer qualifies: the span stands for nothing.
      {"outcome gone",
       [&missed] {
         // Edits a copy, since the first two steps need the unedited span.
         SpanEvaluation gone = missed;
         gone.mutable_candidates(0)->set_qualifies_for_autocorrection(false);
         return gone;
       }(),
       1.0f, 0.0f, STAT_AUTOCORRECTION_PENALTY_LOWERED},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    // A new counter per step makes the expected counts those of a single Update.
    StatsCounter counter;
    module->Update(step.evaluation, &info, &counter);
    EXPECT_FLOAT_EQ(PenaltyOf(*module), step.penalty);
    EXPECT_FLOAT_EQ(info.autocorrection().applied_change(), step.applied_change);
    EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, STAT_AUTOCORRECTION_EVALUATED), 1);
    // At most one of the three outcomes is counted per update. STAT_UNKNOWN in the table equals
    // none of them, so that step expects 0 for all three.
    for (int type : {STAT_AUTOCORRECTION_PENALTY_RAISED, STAT_AUTOCORRECTION_PENALTY_LOWERED,
                     STAT_AUTOCORRECTION_PENALTY_AT_BOUND}) {
      EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, type), type == step.counted ? 1 : 0)
          << "type " << type;
    }
  }
}

// Each case edits the base span or the settings and runs one update on a new module at penalty 5.
// Eligibility and change are checked apart, because a span can be eligible and still move nothing,
// as with a kept autocorrection.
TEST(AutocorrectionAdaptationTest, OutcomesAndEligibility) {
  using Edit = std::function<void(SpanEvaluation*, AdaptationSettings*)>;
  const Edit none = [](SpanEvaluation*, AdaptationSettings*) {};
  const struct {
    const char* name;
    bool top_matches;
    bool top_was_autocorrection;
    Edit edit;
    // Serves as both the expected move of the penalty and the expected record. The two agree
    // because the record starts empty and no case here reaches a bound.
    float change;
    bool eligible;
    std::vector<int> also_counted;
  } cases[] = {
      {"missed autocorrection", true, false, none, 0.1f, true, {}},
      {"bad autocorrection", false, true, none, -0.1f, true, {}},
      {"kept autocorrection", true, true, none, 0, true, {}},
      {"own step sizes", true, false,
       [](SpanEvaluation*, AdaptationSettings* s) {
         // The two steps differ so that using the wrong one would show: a miss must add 0.4, not
         // 0.3.
         s->mutable_autocorrection()->set_missed_autocorrection_step(0.4f);
         s->mutable_autocorrection()->set_bad_autocorrection_step(0.3f);
       },
       0.4f, true, {}},
      {"another decoder's span", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) { e->mutable_span_info()->set_decoder_id(2); },
       0, false, {}},
      {"span with a prior version", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         // Everything else still describes a missed autocorrection, so the prior version alone
         // makes the span ineligible.
         e->mutable_span_info()->set_has_prior_span(true);
       },
       0, false, {}},
      {"no applied candidate", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) { e->clear_applied_candidate(); }, 0, false,
       {}},
      {"applied candidate scored by LMs", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         // Any nonzero mask would do for this case; the base span leaves it at 0, meaning no LM
         // scores.
         e->mutable_applied_candidate()->set_lm_mask(4);
       },
       0, false, {}},
      {"applied candidate from another decoder", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         e->mutable_applied_candidate()->set_decoder_id(2);
       },
       0, false, {}},
      {"no other candidate", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) { e->clear_candidates(); }, 0, false, {}},
      {"top candidate from another decoder", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         // Here the span and the applied candidate still belong to the tested decoder; only the
         // top candidate does not.
         e->mutable_candidates(0)->set_decoder_id(2);
       },
       0, false, {}},
      {"final span shares no text", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         e->mutable_final_span_info()->set_shares_text_with_final(false);
       },
       0, false, {}},
      {"final span autocorrected", true, false,
       [](SpanEvaluation* e, AdaptationSettings*) {
         e->mutable_final_span_info()->set_span_type(AUTOCORRECTED_WORD);
       },
       0, false, {}},
      {"score gap too large", true, false,
       [](SpanEvaluation*, AdaptationSettings* s) {
         // The gap is -1 - (-2) = 1, above 0.5. The span still counts as eligible, because the gap
         // is judged separately and only stops the change.
         s->mutable_autocorrection()->set_max_score_difference(0.5f);
       },
       0, true, {STAT_AUTOCORRECTION_SCORE_GAP_TOO_LARGE}},
      {"score gap small enough", true, false,
       [](SpanEvaluation*, AdaptationSettings* s) {
         // The same gap of 1 lies within 1.5, so the usual 0.1 is added.
         s->mutable_autocorrection()->set_max_score_difference(1.5f);
       },
       0.1f, true, {STAT_AUTOCORRECTION_SCORE_GAP_OK, STAT_AUTOCORRECTION_PENALTY_RAISED}},
      // A dead band of 0 would let any rounding move the penalty: nothing
      // moves it.
      {"bad step 0", true, false,
       [](SpanEvaluation*, AdaptationSettings* s) {
         // The outcome is a miss, whose own step is not 0, yet the penalty must stay at 5: a zero
         // bad step alone holds it still.
         s->mutable_autocorrection()->set_bad_autocorrection_step(0);
       },
       0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptationSettings settings = EnabledAutocorrectionSettings();
    SpanEvaluation evaluation = AutocorrectEvaluation(c.top_matches, c.top_was_autocorrection);
    // Must run before the module is made, since the module receives its settings at creation.
    c.edit(&evaluation, &settings);
    auto module = MakeAutocorrection(settings, 5.0f);
    AdaptationInfo info;
    StatsCounter counter;
    module->Update(evaluation, &info, &counter);
    EXPECT_FLOAT_EQ(PenaltyOf(*module), 5.0f + c.change);
    EXPECT_FLOAT_EQ(info.autocorrection().applied_change(), c.change);
    // Expected for ineligible spans too, where the record is present but holds a change of 0.
    EXPECT_TRUE(info.has_autocorrection());
    EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, STAT_AUTOCORRECTION_EVALUATED), 1);
    EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, STAT_AUTOCORRECTION_ELIGIBLE),
              c.eligible ? 1 : 0);
    for (int type : c.also_counted) {
      EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, type), 1) << "type " << type;
    }
  }
}

// A miss at penalty 3 with a maximum of 3 wants 3.1 and stays at 3. The record still holds the
// full 0.1, and the update counts as at bound instead of raised.
TEST(AutocorrectionAdaptationTest, PenaltyAtItsBoundRecordsTheChangeAndCountsAtBound) {
  AdaptationSettings settings = EnabledAutocorrectionSettings();
  settings.mutable_autocorrection()->set_max_penalty(3.0f);
  auto module = MakeAutocorrection(settings, 3.0f);
  AdaptationInfo info;
  StatsCounter counter;
  module->Update(AutocorrectEvaluation(true, false), &info, &counter);
  EXPECT_FLOAT_EQ(PenaltyOf(*module), 3.0f);
  EXPECT_FLOAT_EQ(info.autocorrection().applied_change(), 0.1f);
  EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, STAT_AUTOCORRECTION_PENALTY_AT_BOUND), 1);
  EXPECT_EQ(counter.Count(kAutocorrectTestDecoder, STAT_AUTOCORRECTION_PENALTY_RAISED), 0);
}

TEST(AutocorrectionAdaptationTest, ForeignRecordThatIsNotANumberLeavesThePenalty) {
  auto module = MakeAutocorrection(EnabledAutocorrectionSettings(), 1.0f);
  AdaptationInfo info;
  // Stands in for a record read from outside. Arithmetic with it gives NaN again, which must not
  // reach the penalty.
  info.mutable_autocorrection()->set_applied_change(std::numeric_limits<float>::quiet_NaN());
  StatsCounter counter;
  module->Update(AutocorrectEvaluation(true, false), &info, &counter);
  // EXPECT_FLOAT_EQ fails when either side is NaN, so this also proves that the penalty is still a
  // number.
  EXPECT_FLOAT_EQ(PenaltyOf(*module), 1.0f);
}

// Covers the choice between stored and base penalty, the clamping of either one, and the settings
// that yield no module. The base penalty is 7 in every case.
TEST(AutocorrectionAdaptationTest, FactorySeedsClampsAndRefusesInvalidSettings) {
  const struct {
    const char* name;
    std::function<void(AutocorrectionAdaptationSettings*)> edit;
    bool seeded;
    float stored_penalty;
    float penalty;  // < 0: no module
    // Empty means that nothing may be logged; otherwise exactly one entry must contain this text.
    std::string log;
  } cases[] = {
      {"stored penalty", [](AutocorrectionAdaptationSettings*) {}, true, 4.0f, 4.0f, ""},
      {"unseeded state takes the base penalty", [](AutocorrectionAdaptationSettings*) {}, false,
       0, 7.0f, "Autocorrection adaptation state was empty."},
      {"stored penalty not a number", [](AutocorrectionAdaptationSettings*) {}, true,
       std::numeric_limits<float>::quiet_NaN(), 7.0f,
       "Autocorrection adaptation state was empty."},
      {"stored penalty above the bound",
       [](AutocorrectionAdaptationSettings* s) { s->set_max_penalty(3.0f); }, true, 4.0f, 3.0f,
       ""},
      {"base penalty below the bound",
       [](AutocorrectionAdaptationSettings* s) { s->set_min_penalty(8.0f); }, false, 0, 8.0f,
       "Autocorrection adaptation state was empty."},
      {"disabled", [](AutocorrectionAdaptationSettings* s) { s->set_enabled(false); }, true,
       4.0f, -1, ""},
      {"negative bad step",
       [](AutocorrectionAdaptationSettings* s) { s->set_bad_autocorrection_step(-0.1f); }, true,
       4.0f, -1, "The bad_autocorrection_step should not be negative."},
      {"negative missed step",
       [](AutocorrectionAdaptationSettings* s) { s->set_missed_autocorrection_step(-0.1f); },
       true, 4.0f, -1, "The missed_autocorrection_step should not be negative."},
      {"bounds the wrong way round",
       [](AutocorrectionAdaptationSettings* s) {
         // The bounds appear in the expected message as a stream prints them, 5 and 2.5.
         s->set_min_penalty(5);
         s->set_max_penalty(2.5f);
       },
       true, 4.0f, -1,
       "Invalid autocorrection adaptation settings. The min penalty is greater than the max "
       "penalty. (5:2.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptationSettings settings = EnabledAutocorrectionSettings();
    c.edit(settings.mutable_autocorrection());
    AdaptationState state;
    // Without a seed the state stays a default message, and the case's stored_penalty is not used.
    if (c.seeded) state = SeededAutocorrectionState(c.stored_penalty);
    // Has to exist before Create runs, because the messages under test are logged during that
    // call.
    platform::LogCapture log;
    auto module = AutocorrectionAdaptation::Create(kAutocorrectTestDecoder,
                                                   AutocorrectBaseParams(7.0f), settings, state);
    if (c.log.empty()) {
      EXPECT_TRUE(log.entries().empty());
    } else {
      // Asserted rather than expected, as the next line reads the first entry.
      ASSERT_EQ(log.entries().size(), 1u);
      EXPECT_THAT(log.entries()[0].text, HasSubstr(c.log));
    }
    // The cases without a module end here, before anything dereferences it.
    if (c.penalty < 0) {
      EXPECT_EQ(module, nullptr);
      continue;
    }
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetName(), "Autocorrection");
    EXPECT_FLOAT_EQ(PenaltyOf(*module), c.penalty);
    AdaptationState saved;
    module->SaveState(&saved);
    EXPECT_FLOAT_EQ(saved.autocorrection().penalty(), c.penalty);
    // Holds for modules seeded from the base penalty as well, so the saved state counts as seeded
    // the next time it is loaded.
    EXPECT_TRUE(saved.autocorrection().initialized());
    AdaptationStatsPerLocale stats;
    module->FillInfo(&stats);
    EXPECT_FLOAT_EQ(stats.autocorrection_penalty(), c.penalty);
  }
}

// Repeated increments add up in one exported entry, and the entries of one decoder do not appear
// under another.
TEST(StatsCounterTest, CountsPerDecoderAndExportsNonZeroTypesInOrder) {
  StatsCounter counter;
  counter.Increment(1, STAT_SPAN_EVALUATED);
  counter.Increment(1, STAT_LM_SCALE_CHANGED);
  counter.Increment(1, STAT_SPAN_EVALUATED);
  counter.Increment(2, 20);  // out of range: counted under 0
  // Together with the increment of type 20 this gives a count of 2 under STAT_UNKNOWN, so bad
  // types are gathered and not dropped.
  counter.Increment(2, -1);
  AdaptationStatsPerLocale one;
  counter.ExportTo(1, &one);
  ASSERT_EQ(one.counters_size(), 2);
  EXPECT_EQ(one.counters(0).type(), STAT_SPAN_EVALUATED);
  EXPECT_EQ(one.counters(0).count(), 2);
  EXPECT_EQ(one.counters(1).type(), STAT_LM_SCALE_CHANGED);
  EXPECT_EQ(one.counters(1).count(), 1);
  AdaptationStatsPerLocale two;
  counter.ExportTo(2, &two);
  ASSERT_EQ(two.counters_size(), 1);
  EXPECT_EQ(two.counters(0).type(), STAT_UNKNOWN);
  EXPECT_EQ(two.counters(0).count(), 2);
  AdaptationStatsPerLocale unknown;
  // Exporting a decoder that was never counted adds no entries.
  counter.ExportTo(3, &unknown);
  EXPECT_EQ(unknown.counters_size(), 0);
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

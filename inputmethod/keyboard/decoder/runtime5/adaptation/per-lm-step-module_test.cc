/*
 * Checks the LM scale and OOV cost modules through the type they share, PerLmStepModule. A factory
 * builds a module from four base LMs, the settings and an optional saved state; the tests then ask
 * it for a step, have it write its values out, or hand it span evaluations through Update. Update
 * both reads and rewrites the AdaptationInfo record it is given, so the test that calls it
 * repeatedly keeps one record across the calls and depends on their order.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/per-lm-step-module.h"

#include <cmath>
#include <limits>
#include <map>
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

constexpr int32_t kPerLmTestDecoder = 1;
constexpr float kPerLmTestStep = 0.5f;

using ModuleFactory = std::unique_ptr<AdaptationModule> (*)(int32_t,
                                                             const DecoderAdaptationParams&,
                                                             const AdaptationSettings&,
                                                             const AdaptationState&);

// LMs 0 to 3, each with scale 1 + id and cost 10 + id.
DecoderAdaptationParams PerLmBaseParams() {
  DecoderAdaptationParams params;
  for (int id = 0; id < 4; ++id) {
    LmAdaptationParams* lm = params.add_lm_params();
    lm->set_lm_id(id);
    lm->set_lm_scale(1.0f + id);
    lm->set_oov_cost(10.0f + id);
  }
  return params;
}

// Both steps get the same values, so one settings object serves either factory. The base values, 1
// to 4 and 10 to 13, lie well inside the bounds, so clamping shows up only where a test stores an
// extreme value or narrows the bounds.
AdaptationSettings PerLmSettings(float learning_step = kPerLmTestStep) {
  AdaptationSettings settings;
  for (StepAdaptationSettings* step : {settings.mutable_lm_scale(), settings.mutable_oov_cost()}) {
    step->set_enabled(true);
    step->set_learning_step(learning_step);
    step->set_min_penalty(-100);
    step->set_max_penalty(100);
  }
  return settings;
}

// The static_cast is unchecked, so the factory must yield a PerLmStepModule or null; null passes
// through the cast and callers can test for it.
std::unique_ptr<PerLmStepModule> MakePerLm(ModuleFactory factory, const AdaptationSettings& settings,
                                           const AdaptationState& state = AdaptationState()) {
  std::unique_ptr<AdaptationModule> module =
      factory(kPerLmTestDecoder, PerLmBaseParams(), settings, state);
  return std::unique_ptr<PerLmStepModule>(static_cast<PerLmStepModule*>(module.release()));
}

// Scores belong to the set bits of the mask from the lowest up: mask 0b110 with {-5, -3} gives LM
// 1 -5 and LM 2 -3. A list shorter than the mask is allowed, and one case below depends on it.
void SetScores(CandidateEvaluation* candidate, int32_t mask, std::vector<float> scores) {
  candidate->set_lm_mask(mask);
  candidate->clear_lm_scores();
  for (float score : scores) candidate->add_lm_scores(score);
}

// The decoder ranked `wrong` (score -1) above the applied literal the user
// kept (score -2).
SpanEvaluation PerLmEvaluation(int32_t wrong_mask, std::vector<float> wrong_scores,
                               int32_t kept_mask, std::vector<float> kept_scores) {
  SpanEvaluation evaluation;
  evaluation.mutable_span_info()->set_decoder_id(kPerLmTestDecoder);
  CandidateEvaluation* kept = evaluation.mutable_applied_candidate();
  kept->set_decoder_id(kPerLmTestDecoder);
  kept->set_matches_final_text(true);
  kept->set_score(-2);
  SetScores(kept, kept_mask, kept_scores);
  CandidateEvaluation* wrong = evaluation.add_candidates();
  wrong->set_decoder_id(kPerLmTestDecoder);
  wrong->set_score(-1);
  SetScores(wrong, wrong_mask, wrong_scores);
  evaluation.mutable_final_span_info()->set_span_type(TYPED_WORD);
  return evaluation;
}

TEST(PerLmStepModuleTest, StepRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float s = kPerLmTestStep;
  // Scores of the tuned LM and of LM 1, the reference, for the wrong word and then the kept one.
  // In the first scale row the LM favours the wrong word by 1 (-3 against -4) while LM 1 favours
  // the kept one by 1 (-5 against -4), so the scale steps down by 0.5.
  const struct {
    ModuleFactory factory;
    float wrong, wrong_lm1, kept, kept_lm1;
    float step;
  } cases[] = {
      // Scale: lower an LM that preferred the wrong word at least as much as
      // the reference, raise one that preferred the kept word.
      {&LmScaleAdaptation::Create, -3, -5, -4, -4, -s},
      {&LmScaleAdaptation::Create, -6, -5, -4, -5, s},
      {&LmScaleAdaptation::Create, 0, -5, -4, -5, s},  // 0: the LM did not score it
      {&LmScaleAdaptation::Create, -3, -5, 0, -5, -s},
      {&LmScaleAdaptation::Create, 0, -5, 0, -5, 0},
      {&LmScaleAdaptation::Create, -3, -3, -3, -3, 0},
      // Any comparison with a NaN fails.
      {&LmScaleAdaptation::Create, nan, -5, -4, -5, 0},
      {&LmScaleAdaptation::Create, -3, -5, nan, -5, 0},
      // Cost: words only this LM knows (no reference score).
      {&OovCostAdaptation::Create, -2, 0, -3, -1, s},
      {&OovCostAdaptation::Create, -2, -1, -3, 0, -s},
      {&OovCostAdaptation::Create, -2, 0, -3, 0, 0},
      {&OovCostAdaptation::Create, 0, 0, -3, -1, 0},
      {&OovCostAdaptation::Create, -2, -1, -3, -1, 0},
  };
  // In the first cost row LM 1 scored the kept word but not the wrong one, so the cost rises by
  // 0.5; with LM 1's scores the other way round it falls by 0.5. If LM 1 scored both words or
  // neither, the step is 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wrong << " " << c.wrong_lm1 << " " << c.kept << " "
                                      << c.kept_lm1);
    auto module = MakePerLm(c.factory, PerLmSettings());
    // A NaN step would fail here as well, since NaN equals nothing, so the NaN rows demand a real
    // 0.
    EXPECT_FLOAT_EQ(module->ComputeStep(c.wrong, c.wrong_lm1, c.kept, c.kept_lm1), c.step);
  }
}

TEST(PerLmStepModuleTest, FactorySeedsFromBaseThenStateAndRefusesInvalidSettings) {
  AdaptationState state;
  PerLmValue* stored = state.mutable_lm_scale()->add_values();
  stored->set_lm_id(2);
  stored->set_value(7.5f);
  stored = state.mutable_lm_scale()->add_values();
  stored->set_lm_id(9);  // an LM the decoder no longer has
  stored->set_value(-300);
  stored = state.mutable_lm_scale()->add_values();
  stored->set_lm_id(3);  // not a number: the base value stays
  stored->set_value(std::numeric_limits<float>::quiet_NaN());

  auto scale = MakePerLm(&LmScaleAdaptation::Create, PerLmSettings(), state);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->GetName(), "LM Scale");
  EXPECT_THAT(scale->values(),
              ElementsAre(Pair(0, 1.0f), Pair(1, 2.0f), Pair(2, 7.5f), Pair(3, 4.0f),
                          Pair(9, -100.0f)));
  // The state lists scales only, so the base costs must come through unchanged: a module reads its
  // own list and ignores the other's.
  auto cost = MakePerLm(&OovCostAdaptation::Create, PerLmSettings(), state);
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(cost->GetName(), "OOV Cost");
  EXPECT_THAT(cost->values(),
              ElementsAre(Pair(0, 10.0f), Pair(1, 11.0f), Pair(2, 12.0f), Pair(3, 13.0f)));

  // Clamping covers base and stored values alike. With bounds 1.5 to 3.5, base 1 becomes 1.5 and
  // base 4 becomes 3.5, stored 7.5 becomes 3.5 and stored -300 becomes 1.5; base 2 already fits.
  AdaptationSettings narrow = PerLmSettings();
  narrow.mutable_lm_scale()->set_min_penalty(1.5f);
  narrow.mutable_lm_scale()->set_max_penalty(3.5f);
  EXPECT_THAT(MakePerLm(&LmScaleAdaptation::Create, narrow, state)->values(),
              ElementsAre(Pair(0, 1.5f), Pair(1, 2.0f), Pair(2, 3.5f), Pair(3, 3.5f),
                          Pair(9, 1.5f)));

  const struct {
    const char* name;
    void (*edit)(StepAdaptationSettings*);
    std::string log;
  } refused[] = {
      {"disabled", [](StepAdaptationSettings* s) { s->set_enabled(false); }, ""},
      {"negative step", [](StepAdaptationSettings* s) { s->set_learning_step(-0.5f); },
       "The learning step is not supposed to be negative."},
      {"bounds the wrong way round",
       [](StepAdaptationSettings* s) {
         s->set_min_penalty(2);
         s->set_max_penalty(1.5f);
       },
       "Invalid per LM step adaptation settings. The min penalty is greater than the max "
       "penalty. (2:1.5)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    for (ModuleFactory factory : {&LmScaleAdaptation::Create, &OovCostAdaptation::Create}) {
      AdaptationSettings settings = PerLmSettings();
      c.edit(settings.mutable_lm_scale());
      c.edit(settings.mutable_oov_cost());
      platform::LogCapture log;
      EXPECT_EQ(factory(kPerLmTestDecoder, PerLmBaseParams(), settings, state), nullptr);
      // Switching a step off is an ordinary setting and is refused silently, while bad numbers
      // must leave exactly one entry.
      if (c.log.empty()) {
        EXPECT_TRUE(log.entries().empty());
      } else {
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_THAT(log.entries()[0].text, HasSubstr(c.log));
      }
    }
  }
}

TEST(PerLmStepModuleTest, ParamsStateAndStatisticsCarryEveryValue) {
  AdaptationState state;
  // The ids arrive out of order, yet the saved list below must come out sorted. The module now
  // holds 52 for LM 2, 59 for LM 9 and base costs for the rest.
  for (int id : {9, 2}) {
    PerLmValue* stored = state.mutable_oov_cost()->add_values();
    stored->set_lm_id(id);
    stored->set_value(50.0f + id);
  }
  auto cost = MakePerLm(&OovCostAdaptation::Create, PerLmSettings(), state);

  DecoderAdaptationParams params = PerLmBaseParams();
  params.add_lm_params()->set_lm_id(5);  // no value: left as it is
  cost->ApplyToParams(&params);
  EXPECT_FLOAT_EQ(params.lm_params(2).oov_cost(), 52.0f);
  EXPECT_FLOAT_EQ(params.lm_params(2).lm_scale(), 3.0f);
  EXPECT_FALSE(params.lm_params(4).has_oov_cost());

  // A previous list is merged in increasing id order; the module's values
  // win and stale ids stay.
  AdaptationState saved;
  for (int id : {7, 3}) {
    PerLmValue* previous = saved.mutable_oov_cost()->add_values();
    previous->set_lm_id(id);
    previous->set_value(-1);
  }
  // LM 3 is in both lists, so its old -1 gives way to 13; LM 7 is only in the previous list and
  // keeps -1; LM 9 is only in the module and is added.
  cost->SaveState(&saved);
  std::vector<std::pair<int32_t, float>> listed;
  for (const PerLmValue& value : saved.oov_cost().values()) {
    listed.emplace_back(value.lm_id(), value.value());
  }
  EXPECT_THAT(listed, ElementsAre(Pair(0, 10.0f), Pair(1, 11.0f), Pair(2, 52.0f), Pair(3, 13.0f),
                                  Pair(7, -1.0f), Pair(9, 59.0f)));
  EXPECT_EQ(saved.lm_scale().values_size(), 0);

  AdaptationStatsPerLocale stats;
  cost->FillInfo(&stats);
  // Four base LMs and LM 9. LM 7 was in the saved list alone, and merging did not bring it into
  // the module.
  ASSERT_EQ(stats.oov_costs_size(), 5);
  EXPECT_EQ(stats.oov_costs(4).lm_id(), 9);
  EXPECT_EQ(stats.lm_scales_size(), 0);
}

TEST(PerLmStepModuleTest, UpdateAppliesTheDifferenceOnceAndTakesItBack) {
  auto scale = MakePerLm(&LmScaleAdaptation::Create, PerLmSettings());
  // LM 1 (the reference) and LM 2 scored both words; LM 2 preferred the
  // wrong one: its scale goes down, LM 0 and 1 never move.
  const SpanEvaluation wrong_ranked =
      PerLmEvaluation(0b111, {-9, -5, -3}, 0b111, {-9, -4, -4});
  // One record serves the three Update calls: it holds what the span has already contributed, and
  // Update applies the gap between that and the new step.
  AdaptationInfo info;
  StatsCounter counter;
  scale->Update(wrong_ranked, &info, &counter);
  // LM 2 rates the wrong word 1 above the kept one and LM 1 rates it 1 below, so LM 2 goes from
  // 3.0 to 2.5. LM 3 has no mask bit, hence no scores and no step.
  EXPECT_THAT(scale->values(),
              ElementsAre(Pair(0, 1.0f), Pair(1, 2.0f), Pair(2, 2.5f), Pair(3, 4.0f)));
  // The mask marks the changed LMs and the list holds one change per set bit, so 0b100 with one
  // entry means that LM 2 moved by -0.5.
  EXPECT_EQ(info.lm_scale().lm_mask(), 0b100);
  EXPECT_THAT(info.lm_scale().applied_changes(), ElementsAre(-kPerLmTestStep));
  EXPECT_FALSE(info.has_oov_cost());
  EXPECT_EQ(counter.Count(kPerLmTestDecoder, STAT_LM_SCALE_EVALUATED), 1);
  EXPECT_EQ(counter.Count(kPerLmTestDecoder, STAT_LM_SCALE_ELIGIBLE), 1);
  EXPECT_EQ(counter.Count(kPerLmTestDecoder, STAT_LM_SCALE_CHANGED), 1);

  StatsCounter again;
  // The same evaluation asks for -0.5 again, the record already holds -0.5, and the difference is
  // 0: judging a span twice must not add up.
  scale->Update(wrong_ranked, &info, &again);
  EXPECT_FLOAT_EQ(scale->values().at(2), 2.5f);
  EXPECT_EQ(info.lm_scale().lm_mask(), 0b100);
  EXPECT_EQ(again.Count(kPerLmTestDecoder, STAT_LM_SCALE_CHANGED), 0);

  // The user's text changed: the span no longer qualifies, the change is
  // taken back and the record emptied.
  SpanEvaluation gone = wrong_ranked;
  // An ineligible span asks for 0. With -0.5 on record the difference is +0.5, which brings LM 2
  // back from 2.5 to 3.0.
  gone.mutable_applied_candidate()->set_matches_final_text(false);
  StatsCounter back;
  scale->Update(gone, &info, &back);
  EXPECT_FLOAT_EQ(scale->values().at(2), 3.0f);
  EXPECT_EQ(info.lm_scale().lm_mask(), 0);
  EXPECT_EQ(info.lm_scale().applied_changes_size(), 0);
  // Undoing counts as a change although the span is no longer eligible, so the two counts part
  // here.
  EXPECT_EQ(back.Count(kPerLmTestDecoder, STAT_LM_SCALE_ELIGIBLE), 0);
  EXPECT_EQ(back.Count(kPerLmTestDecoder, STAT_LM_SCALE_CHANGED), 1);
}

TEST(PerLmStepModuleTest, UpdateCases) {
  const float lowest = std::numeric_limits<float>::lowest();
  const struct {
    const char* name;
    ModuleFactory factory;
    float learning_step;
    SpanEvaluation evaluation;
    AdaptationInfo previous;
    std::map<int32_t, float> changes;  // by LM id, from the base values
    // Describes the span, not the outcome: with learning step 0 the span still counts as eligible
    // and moves nothing.
    bool eligible;
  } cases[] = {
      // The kept word's list stops after LM 1: its LM 2 score reads as the
      // lowest float, so LM 2 preferred the wrong word.
      {"kept scores shorter than the mask", &LmScaleAdaptation::Create, kPerLmTestStep,
       PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4}), AdaptationInfo(), {{2, -kPerLmTestStep}},
       true},
      {"kept scores complete", &LmScaleAdaptation::Create, kPerLmTestStep,
       PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4, -1}), AdaptationInfo(),
       {{2, kPerLmTestStep}}, true},
      {"lowest float given outright", &LmScaleAdaptation::Create, kPerLmTestStep,
       PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4, lowest}), AdaptationInfo(),
       {{2, -kPerLmTestStep}}, true},
      {"wrong word known only to LM 3", &OovCostAdaptation::Create, kPerLmTestStep,
       PerLmEvaluation(0b1000, {-3}, 0b10, {-4}), AdaptationInfo(), {{3, kPerLmTestStep}},
       true},
      {"learning step 0", &LmScaleAdaptation::Create, 0,
       PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4}), AdaptationInfo(), {}, true},
      {"wrong word not negative", &LmScaleAdaptation::Create, kPerLmTestStep,
       [] {
         SpanEvaluation e = PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4});
         // 0.5 still ranks above the kept word's -2, so the sign of the score is what rules the
         // span out.
         e.mutable_candidates(0)->set_score(0.5f);
         return e;
       }(),
       AdaptationInfo(), {}, false},
      {"another decoder's candidate", &LmScaleAdaptation::Create, kPerLmTestStep,
       [] {
         SpanEvaluation e = PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4});
         e.mutable_candidates(0)->set_decoder_id(2);
         return e;
       }(),
       AdaptationInfo(), {}, false},
      {"final span autocorrected", &LmScaleAdaptation::Create, kPerLmTestStep,
       [] {
         SpanEvaluation e = PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4});
         e.mutable_final_span_info()->set_span_type(AUTOCORRECTED_WORD);
         return e;
       }(),
       AdaptationInfo(), {}, false},
      // The applied word ranked first: nothing wrong to learn from.
      {"applied word on top", &LmScaleAdaptation::Create, kPerLmTestStep,
       [] {
         SpanEvaluation e = PerLmEvaluation(0b110, {-5, -3}, 0b110, {-4});
         e.mutable_candidates(0)->set_score(-3);
         return e;
       }(),
       AdaptationInfo(), {}, false},
      // Records for the reference LMs, or for LMs without a value, only
      // come from outside: they move nothing and are dropped.
      {"foreign record of reference LMs and an unknown LM", &LmScaleAdaptation::Create,
       kPerLmTestStep, PerLmEvaluation(0, {}, 0, {}),
       [] {
         AdaptationInfo info;
         // Bits 0, 1 and 6, matching the three changes. The span asks for 0, so taking the record
         // back at face value would shift LM 0 and LM 1 by -5.
         info.mutable_lm_scale()->set_lm_mask(0b1000011);
         for (float change : {5.0f, 5.0f, 5.0f}) info.mutable_lm_scale()->add_applied_changes(change);
         return info;
       }(),
       {}, true},
      {"foreign record that is not a number", &LmScaleAdaptation::Create, kPerLmTestStep,
       PerLmEvaluation(0, {}, 0, {}),
       [] {
         AdaptationInfo info;
         info.mutable_lm_scale()->set_lm_mask(0b100);
         // Subtracting NaN would turn LM 2's scale into NaN for good, so the entry must be
         // ignored.
         info.mutable_lm_scale()->add_applied_changes(std::numeric_limits<float>::quiet_NaN());
         return info;
       }(),
       {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = MakePerLm(c.factory, PerLmSettings(c.learning_step));
    const std::map<int32_t, float> before = module->values();
    AdaptationInfo info = c.previous;
    StatsCounter counter;
    module->Update(c.evaluation, &info, &counter);
    // before.at() throws for an id that was absent earlier, so an LM added by a foreign record,
    // such as LM 6, cannot pass unnoticed.
    for (const auto& value : module->values()) {
      const auto change = c.changes.find(value.first);
      EXPECT_FLOAT_EQ(value.second,
                      before.at(value.first) + (change == c.changes.end() ? 0 : change->second))
          << "LM " << value.first;
    }
    const bool scale = c.factory == &LmScaleAdaptation::Create;
    const PerLmAdaptationInfo& record = scale ? info.lm_scale() : info.oov_cost();
    int32_t mask = 0;
    // A change expected for LM 2 gives 1 << 2, or 0b100. No expected changes give 0, so foreign
    // records must have been emptied.
    for (const auto& change : c.changes) mask |= 1 << change.first;
    EXPECT_EQ(record.lm_mask(), mask);
    EXPECT_EQ(counter.Count(kPerLmTestDecoder,
                            scale ? STAT_LM_SCALE_ELIGIBLE : STAT_OOV_COST_ELIGIBLE),
              c.eligible ? 1 : 0);
    EXPECT_EQ(counter.Count(kPerLmTestDecoder, scale ? STAT_LM_SCALE_CHANGED : STAT_OOV_COST_CHANGED),
              c.changes.empty() ? 0 : 1);
  }
}

TEST(PerLmStepModuleTest, LearningStepZeroStillReportsItsValues) {
  // Zero passes the check that refuses negative steps: the module exists and reports its values,
  // such as 1 + 3 = 4 for LM 3, though it cannot move them.
  auto scale = MakePerLm(&LmScaleAdaptation::Create, PerLmSettings(0));
  ASSERT_NE(scale, nullptr);
  AdaptationStatsPerLocale stats;
  scale->FillInfo(&stats);
  ASSERT_EQ(stats.lm_scales_size(), 4);
  EXPECT_FLOAT_EQ(stats.lm_scales(3).value(), 4.0f);
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

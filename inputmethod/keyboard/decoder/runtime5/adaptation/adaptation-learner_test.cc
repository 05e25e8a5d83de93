/*
 * Exercises AdaptationLearner end to end: settings and a language go in, a changed input context
 * is judged, and the checks look at the returned statistics, the parameters pushed to the
 * callback, the debug state and the stored states. Learning needs both SetAdaptationSettings and
 * LoadLocale beforehand, in either order, because modules exist only for a loaded language with
 * enabled settings. The state store is a map in memory whose contents stay with the test, since
 * the learner owns the store object itself. Most numbers follow from one scenario: a base penalty
 * of 1.0 raised by one missed autocorrection to 1.1.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// States kept in memory; saves can be made to fail.
class InMemoryStateStore : public StateStoreInterface {
 public:
  // Lives outside the store because the learner takes ownership of the store object, while the
  // test still has to inspect and edit the data. It must outlive the learner. Tests touch the
  // fields without the mutex, which works only while no other thread uses the learner.
  struct Shared {
    std::mutex mutex;
    std::map<std::string, AdaptationState> files;
    std::vector<std::string> saves;
    bool save_succeeds = true;
  };
  explicit InMemoryStateStore(Shared* shared) : shared_(shared) {}

  bool Load(const std::string& language, AdaptationState* state) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Cleared before the lookup, so a language without a file yields an empty state and not
    // whatever the caller had in the message.
    state->Clear();
    const auto found = shared_->files.find(language);
    if (found == shared_->files.end()) return false;
    *state = found->second;
    return true;
  }
  bool Save(const std::string& language, const AdaptationState& state) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Recorded before the outcome is decided, so the list counts attempts: a failed save followed
    // by a retry shows up as two entries, while the map changes only on success.
    shared_->saves.push_back(language);
    if (!shared_->save_succeeds) return false;
    shared_->files[language] = state;
    return true;
  }

 private:
  Shared* const shared_;
};

class RecordingAdaptationCallback : public AdaptationCallbackInterface {
 public:
  void ApplyAdaptationParams(const DecoderAdaptationParams& params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    applied_.push_back(params);
  }
  // Returns a copy made under the lock, so a caller can look through it while another thread may
  // still append. References into the result die with the temporary, so keep values, not
  // references.
  std::vector<DecoderAdaptationParams> applied() {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }

 private:
  std::mutex mutex_;
  std::vector<DecoderAdaptationParams> applied_;
};

// Leaves the autocorrection steps at the message's defaults; the expected change of 0.1 for a
// missed autocorrection comes from there. The bounds of -10 and 10 are wide enough to leave the
// base scale 1.0 and cost 5.0 unclamped.
AdaptationSettings AllModulesSettings() {
  AdaptationSettings settings;
  settings.mutable_autocorrection()->set_enabled(true);
  for (StepAdaptationSettings* step : {settings.mutable_lm_scale(), settings.mutable_oov_cost()}) {
    step->set_enabled(true);
    step->set_learning_step(0.5f);
    step->set_min_penalty(-10);
    step->set_max_penalty(10);
  }
  return settings;
}

// Three LMs with ids 0 to 2, which is why the statistics are expected to carry three scales and
// three costs. Tests vary only the signature, to imitate a changed decoder model.
DecoderAdaptationParams LearnerBaseParams(const std::string& signature) {
  DecoderAdaptationParams params;
  params.set_decoder_signature(signature);
  params.set_autocorrection_penalty(1.0f);
  for (int id = 0; id < 3; ++id) {
    LmAdaptationParams* lm = params.add_lm_params();
    lm->set_lm_id(id);
    lm->set_lm_scale(1.0f);
    lm->set_oov_cost(5.0f);
  }
  return params;
}

// The decoder id is fixed at 1 to match the id that the tests load "en" under; the autocorrection
// module ignores a span whose candidates come from another decoder.
DecodedCandidate LearnerCandidate(CandidateType type, const std::string& text, float score,
                                  bool qualifies) {
  DecodedCandidate candidate;
  candidate.set_type(type);
  candidate.set_text(text);
  candidate.set_score(score);
  candidate.set_decoder_id(1);
  candidate.set_qualifies_for_autocorrection(qualifies);
  return candidate;
}

// The user typed "helo", was offered "hello" without an autocorrection and
// ended with "hello": a missed autocorrection of decoder 1.
InputContext MissedAutocorrectionContext() {
  // Only "hello" qualifies for autocorrection, and it also equals the final text, which is the
  // combination that asks for a raised penalty. Its score of -2 beats the literal's -3.
  InputContext context = ContextFromNotation("[hello]{c1 d1} [ ]{s c2} [|]");
  TextSpan* word = context.mutable_spans(0);
  *word->add_candidates() = LearnerCandidate(LITERAL, "helo", -3, false);
  *word->add_candidates() = LearnerCandidate(LETTERS_AND_DIGITS, "hello", -2, true);
  return context;
}

// Keeps the reported order, so ElementsAre on the result also checks that counters come in
// increasing type order and that no unexpected counter is present.
std::vector<std::pair<int, int>> CountersOf(const AdaptationStatsPerLocale& stats) {
  std::vector<std::pair<int, int>> counters;
  for (const AdaptationStatsCounter& counter : stats.counters()) {
    counters.emplace_back(counter.type(), counter.count());
  }
  return counters;
}

class AdaptationLearnerTest : public ::testing::Test {
 protected:
  AdaptationLearnerTest()
      : learner_(std::make_unique<InMemoryStateStore>(&store_), &language_utils_) {}

  // Declaration order matters here: language_utils_ is given a pointer to decoding_context_, and
  // learner_ holds pointers to the store data, the language utils and, after a load, the callback.
  // Declared last, it is destroyed first.
  DecodingContext decoding_context_;
  LanguageUtils language_utils_{TestLanguageParams("en"), &decoding_context_};
  InMemoryStateStore::Shared store_;
  RecordingAdaptationCallback callback_;
  AdaptationLearner learner_;
};

TEST_F(AdaptationLearnerTest, WithoutModulesNothingIsJudged) {
  // False because the store holds no file for "en"; the language is loaded all the same.
  EXPECT_FALSE(learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_));
  EXPECT_EQ(learner_.ActiveModuleFlags(), 0);
  InputContext context = MissedAutocorrectionContext();
  const InputContext before = context;
  const AdaptationStats stats = learner_.LearnFromContextChange(InputContext(), &context);
  // A size of zero means that no field is set at all, so not even an entry for the loaded language
  // is reported.
  EXPECT_EQ(stats.ByteSizeLong(), 0u);
  EXPECT_EQ(context.SerializeAsString(), before.SerializeAsString());
  EXPECT_TRUE(callback_.applied().empty());
}

TEST_F(AdaptationLearnerTest, MissedAutocorrectionRaisesThePenaltyOnceAndReportsIt) {
  learner_.SetAdaptationSettings(AllModulesSettings());
  // With the settings already in force, the load itself builds the modules. They are seeded with
  // the base values, so nothing differs from what the decoder has and the callback stays silent.
  ASSERT_FALSE(learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_));
  EXPECT_EQ(learner_.ActiveModuleFlags(), 5);
  // Building the modules changed nothing yet.
  EXPECT_TRUE(callback_.applied().empty());

  InputContext context = MissedAutocorrectionContext();
  // Against an empty old context the span counts as changed, so it is judged.
  const AdaptationStats stats = learner_.LearnFromContextChange(InputContext(), &context);
  ASSERT_EQ(stats.locales_size(), 1);
  const AdaptationStatsPerLocale& en = stats.locales(0);
  EXPECT_EQ(en.locale(), "en");
  EXPECT_FLOAT_EQ(en.autocorrection_penalty(), 1.1f);
  EXPECT_EQ(en.lm_scales_size(), 3);
  EXPECT_EQ(en.oov_costs_size(), 3);
  // The per-LM modules looked at the span too, but only the autocorrection penalty moved: there is
  // one raise and one application of parameters.
  EXPECT_THAT(CountersOf(en),
              ElementsAre(Pair(STAT_SPAN_EVALUATED, 1), Pair(STAT_SPAN_FIRST_EVALUATED, 1),
                          Pair(STAT_AUTOCORRECTION_ELIGIBLE, 1),
                          Pair(STAT_AUTOCORRECTION_EVALUATED, 1),
                          Pair(STAT_LM_SCALE_EVALUATED, 1), Pair(STAT_OOV_COST_EVALUATED, 1),
                          Pair(STAT_AUTOCORRECTION_PENALTY_RAISED, 1),
                          Pair(STAT_LOCALE_ACTIVE, 1), Pair(STAT_PARAMS_APPLIED, 1)));
  ASSERT_EQ(callback_.applied().size(), 1u);
  EXPECT_FLOAT_EQ(callback_.applied()[0].autocorrection_penalty(), 1.1f);
  EXPECT_EQ(callback_.applied()[0].decoder_signature(), "sig");
  // The span remembers what it stands for.
  EXPECT_TRUE(context.spans(0).adaptation_info().evaluated());
  // This record makes judging repeatable: the next call compares the step it wants with the 0.1
  // already applied.
  EXPECT_FLOAT_EQ(context.spans(0).adaptation_info().autocorrection().applied_change(), 0.1f);

  // The same change judged again, with the records the first call left:
  // no further step.
  const AdaptationStats again = learner_.LearnFromContextChange(InputContext(), &context);
  // The step wanted is 0.1 again and the record says 0.1, so the difference is 0 and the penalty
  // stays at 1.1 instead of reaching 1.2.
  EXPECT_FLOAT_EQ(again.locales(0).autocorrection_penalty(), 1.1f);
  EXPECT_THAT(CountersOf(again.locales(0)),
              ::testing::Not(::testing::Contains(Pair(STAT_PARAMS_APPLIED, 1))));
  EXPECT_EQ(callback_.applied().size(), 1u);

  const AdaptationDebugState debug = learner_.GetDebugState();
  EXPECT_EQ(debug.settings().SerializeAsString(), AllModulesSettings().SerializeAsString());
  ASSERT_EQ(debug.locales_size(), 1);
  EXPECT_THAT(debug.locales(0).module_names(), ElementsAre("Autocorrection", "LM Scale", "OOV Cost"));
  EXPECT_FLOAT_EQ(debug.locales(0).base_params().autocorrection_penalty(), 1.0f);
  EXPECT_FLOAT_EQ(debug.locales(0).adapted_params().autocorrection_penalty(), 1.1f);
}

TEST_F(AdaptationLearnerTest, UnchangedSpansAreNotJudgedAndUnknownDecodersAreNotReported) {
  learner_.SetAdaptationSettings(AllModulesSettings());
  learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
  InputContext context = MissedAutocorrectionContext();
  const InputContext old_context = context;
  // Old and new context are identical, so the span is skipped: no evaluation is counted and no
  // record is attached to it.
  AdaptationStats stats = learner_.LearnFromContextChange(old_context, &context);
  EXPECT_THAT(CountersOf(stats.locales(0)), ElementsAre(Pair(STAT_LOCALE_ACTIVE, 1)));
  EXPECT_FALSE(context.spans(0).has_adaptation_info());

  // A span of decoder 7, which has no language here: judged, but its
  // counts go nowhere and nothing moves.
  context.mutable_spans(0)->set_decoder_id(7);
  // The candidates move to decoder 7 together with the span, so that the span is consistently
  // foreign to the loaded language and not a mix of two decoders.
  for (DecodedCandidate& candidate : *context.mutable_spans(0)->mutable_candidates()) {
    candidate.set_decoder_id(7);
  }
  stats = learner_.LearnFromContextChange(InputContext(), &context);
  EXPECT_THAT(CountersOf(stats.locales(0)), ElementsAre(Pair(STAT_LOCALE_ACTIVE, 1)));
  EXPECT_TRUE(context.spans(0).adaptation_info().evaluated());
  // The autocorrection module creates its record at the very start of Update, so a missing record
  // shows that no module was given this span.
  EXPECT_FALSE(context.spans(0).adaptation_info().has_autocorrection());
}

TEST_F(AdaptationLearnerTest, LanguageWithoutDecoderIdIsFlagged) {
  learner_.SetAdaptationSettings(AllModulesSettings());
  // Id 0 stands for a missing decoder id. The language is still kept and reported as active, with
  // the extra flag next to it.
  learner_.LoadLocale("en", 0, LearnerBaseParams("sig"), &callback_);
  InputContext context = ContextFromNotation("[|]");
  const AdaptationStats stats = learner_.LearnFromContextChange(InputContext(), &context);
  EXPECT_THAT(CountersOf(stats.locales(0)),
              ElementsAre(Pair(STAT_LOCALE_ACTIVE, 1), Pair(STAT_NO_DECODER_ID, 1)));
}

TEST_F(AdaptationLearnerTest, SettingsChangesRebuildModulesUnlessOnlyIgnoredFieldsDiffer) {
  learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
  AdaptationSettings settings = AllModulesSettings();
  // Here the settings arrive after the language, so this call has to build modules for a language
  // that is already loaded.
  learner_.SetAdaptationSettings(settings);
  InputContext context = MissedAutocorrectionContext();
  learner_.LearnFromContextChange(InputContext(), &context);

  // Each row edits a fresh copy of the full settings; `taken` tells whether the edit replaces the
  // settings in force or is dropped as a whole.
  const struct {
    const char* name;
    void (*edit)(AdaptationSettings*);
    bool taken;
  } cases[] = {
      {"max_score_difference", [](AdaptationSettings* s) {
         s->mutable_autocorrection()->set_max_score_difference(3);
       }, false},
      {"autocorrection_step", [](AdaptationSettings* s) {
         s->mutable_autocorrection()->set_autocorrection_step(3);
       }, false},
      {"per-LM modules switched off", [](AdaptationSettings* s) {
         // Covers two forms of a disabled module in one row: an LM scale message that is present
         // but holds defaults, and an OOV cost message that is absent.
         s->clear_lm_scale();
         s->clear_oov_cost();
         *s->mutable_lm_scale() = StepAdaptationSettings();
       }, true},
      {"missed step", [](AdaptationSettings* s) {
         s->mutable_autocorrection()->set_missed_autocorrection_step(0.3f);
       }, true},
      {"lm scale bound", [](AdaptationSettings* s) {
         // Below the base scale of 1.0, so the rebuilt module has to clamp what it starts from.
         s->mutable_lm_scale()->set_max_penalty(0.5f);
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptationSettings changed = AllModulesSettings();
    c.edit(&changed);
    learner_.SetAdaptationSettings(changed);
    const AdaptationDebugState debug = learner_.GetDebugState();
    // Comparing whole messages shows that a dropped edit leaves no trace, not even in the ignored
    // field itself.
    EXPECT_EQ(debug.settings().SerializeAsString(),
              (c.taken ? changed : AllModulesSettings()).SerializeAsString());
    // Rebuilt modules carry on from the learned values.
    EXPECT_FLOAT_EQ(debug.locales(0).adapted_params().autocorrection_penalty(), 1.1f);
    // Puts the common starting point back, so that the next row differs from the settings in force
    // by its own edit alone.
    learner_.SetAdaptationSettings(AllModulesSettings());
  }
  // A bound below the learned values clamps them, and the decoder hears of it.
  AdaptationSettings bounded = AllModulesSettings();
  bounded.mutable_lm_scale()->set_max_penalty(0.5f);
  learner_.SetAdaptationSettings(bounded);
  const DecoderAdaptationParams last = callback_.applied().back();
  EXPECT_FLOAT_EQ(last.lm_params(2).lm_scale(), 0.5f);
  // Disabling every module leaves the base parameters.
  learner_.SetAdaptationSettings(AdaptationSettings());
  EXPECT_EQ(learner_.ActiveModuleFlags(), 0);
  // The comparison covers the whole message, so the learned penalty of 1.1 and the clamped scales
  // must both be gone from what the decoder was last given.
  EXPECT_EQ(callback_.applied().back().SerializeAsString(),
            LearnerBaseParams("sig").SerializeAsString());
}

TEST_F(AdaptationLearnerTest, StoredStateIsUsedUnlessLearnedForAnotherDecoder) {
  AdaptationState stored;
  stored.set_decoder_signature("old model");
  stored.mutable_autocorrection()->set_penalty(4.0f);
  // Without this flag the module would treat the state as never seeded and start from the base
  // penalty of 1.0 instead of 4.0.
  stored.mutable_autocorrection()->set_initialized(true);
  store_.files["en"] = stored;
  learner_.SetAdaptationSettings(AllModulesSettings());

  EXPECT_TRUE(learner_.LoadLocale("en", 1, LearnerBaseParams("old model"), &callback_));
  // The restored penalty of 4.0 differs from the base value of 1.0, so loading alone already
  // pushes parameters.
  ASSERT_EQ(callback_.applied().size(), 1u);
  EXPECT_FLOAT_EQ(callback_.applied()[0].autocorrection_penalty(), 4.0f);

  // Another model: the learned values are dropped and the next flush
  // writes the reset state.
  platform::LogCapture log;
  // Still true although the learned values are discarded: the answer tells whether a state was
  // found, not whether it was used.
  EXPECT_TRUE(learner_.LoadLocale("en", 1, LearnerBaseParams("new model"), &callback_));
  EXPECT_FLOAT_EQ(learner_.GetDebugState().locales(0).adapted_params().autocorrection_penalty(),
                  1.0f);
  EXPECT_TRUE(learner_.FlushToDisk());
  EXPECT_EQ(store_.files["en"].decoder_signature(), "new model");
  EXPECT_FLOAT_EQ(store_.files["en"].autocorrection().penalty(), 1.0f);
  // The stored state had no LM scales; the module seeded one for each of the three LMs and the
  // flush wrote them.
  ASSERT_EQ(store_.files["en"].lm_scale().values_size(), 3);
}

TEST_F(AdaptationLearnerTest, FlushWritesChangedStatesOnceAndRetriesFailedSaves) {
  {
    // The inner scope ends the capture before the settings and the language are loaded, which log
    // messages of their own.
    platform::LogCapture log;
    EXPECT_FALSE(learner_.FlushToDisk());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_THAT(log.entries()[0].text, HasSubstr("Flushing to disk while no locale is loaded."));
  }
  learner_.SetAdaptationSettings(AllModulesSettings());
  learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
  // The first flush writes the seeded state, the second has nothing new.
  EXPECT_TRUE(learner_.FlushToDisk());
  EXPECT_TRUE(learner_.FlushToDisk());
  // One entry after two flushes: the seeded state differs from the empty store, and after the
  // first save there is nothing left to write.
  EXPECT_THAT(store_.saves, ElementsAre("en"));

  InputContext context = MissedAutocorrectionContext();
  learner_.LearnFromContextChange(InputContext(), &context);
  store_.save_succeeds = false;
  EXPECT_FALSE(learner_.FlushToDisk());
  // The failed save is not forgotten: the next flush writes it.
  store_.save_succeeds = true;
  EXPECT_TRUE(learner_.FlushToDisk());
  EXPECT_TRUE(learner_.FlushToDisk());
  // Three attempts in all: the seeded state, the failed save and its retry. The flush after the
  // retry adds none.
  EXPECT_THAT(store_.saves, ElementsAre("en", "en", "en"));
  EXPECT_FLOAT_EQ(store_.files["en"].autocorrection().penalty(), 1.1f);
}

TEST_F(AdaptationLearnerTest, EmptyLocaleForgetsTheDecodersLanguage) {
  learner_.SetAdaptationSettings(AllModulesSettings());
  learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
  learner_.LoadLocale("de", 2, LearnerBaseParams("sig"), &callback_);
  // Created after the two loads, because seeding a module from an empty state logs a warning that
  // would upset the count of one entry.
  platform::LogCapture log;
  EXPECT_FALSE(learner_.LoadLocale("", 1, LearnerBaseParams("sig"), &callback_));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].text, HasSubstr("Cannot load empty locale."));
  const AdaptationDebugState debug = learner_.GetDebugState();
  ASSERT_EQ(debug.locales_size(), 1);
  EXPECT_EQ(debug.locales(0).locale(), "de");
}

// A decoder id loaded again (the same language reloaded, another language,
// or none) keeps what its language learned since the last flush: it is
// saved first, and when that save fails the same language reloaded starts
// from it and a later flush writes it.
TEST_F(AdaptationLearnerTest, ALanguageReplacedOnItsDecoderIdKeepsWhatItLearned) {
  // "en" reloaded keeps 1.1 whether or not the save works, while "de" starts from the base 1.0.
  // The 0.0 in the row with the empty name is never compared, as that row leaves the loop early.
  const struct {
    const char* next;
    bool saves;
    std::vector<std::string> saved;  // saves tried
    float penalty_after;  // the decoder id's adapted penalty afterwards
  } cases[] = {
      {"en", true, {"en"}, 1.1f},   {"de", true, {"en"}, 1.0f}, {"", true, {"en"}, 0.0f},
      {"en", false, {"en"}, 1.1f},  {"de", false, {"en"}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.next) + (c.saves ? " saving" : " not saving"));
    // Each row gets its own store and learner, so that learned penalties and files do not carry
    // over. The store data is declared first because the learner uses it.
    InMemoryStateStore::Shared store;
    AdaptationLearner learner(std::make_unique<InMemoryStateStore>(&store), &language_utils_);
    learner.SetAdaptationSettings(AllModulesSettings());
    learner.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
    ASSERT_TRUE(learner.FlushToDisk());
    // Forgets the save of the seeded state, so the list afterwards holds only what the replacing
    // load tried to write.
    store.saves.clear();
    InputContext context = MissedAutocorrectionContext();
    learner.LearnFromContextChange(InputContext(), &context);
    store.save_succeeds = c.saves;
    learner.LoadLocale(c.next, 1, LearnerBaseParams("sig"), &callback_);
    EXPECT_EQ(store.saves, c.saved);
    // When the save was refused, the file still holds the seeded penalty, so this check applies
    // only to the saving rows.
    if (c.saves) EXPECT_FLOAT_EQ(store.files["en"].autocorrection().penalty(), 1.1f);
    const AdaptationDebugState debug = learner.GetDebugState();
    if (c.next[0] == 0) {
      EXPECT_EQ(debug.locales_size(), 0);
      continue;
    }
    ASSERT_EQ(debug.locales_size(), 1);
    EXPECT_FLOAT_EQ(debug.locales(0).adapted_params().autocorrection_penalty(), c.penalty_after);
    if (!c.saves && std::string(c.next) == "en") {
      // Still unsaved: the next flush writes it.
      store.save_succeeds = true;
      EXPECT_TRUE(learner.FlushToDisk());
      EXPECT_FLOAT_EQ(store.files["en"].autocorrection().penalty(), 1.1f);
    }
  }
}

TEST_F(AdaptationLearnerTest, ConcurrentCallsAreSerialized) {
  learner_.SetAdaptationSettings(AllModulesSettings());
  learner_.LoadLocale("en", 1, LearnerBaseParams("sig"), &callback_);
  // The threads spin on this flag until all three exist, so that their loops overlap instead of
  // running one after the other.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      // A new context each time carries no record of an earlier step, so every pass asks for a
      // full step again.
      InputContext context = MissedAutocorrectionContext();
      learner_.LearnFromContextChange(InputContext(), &context);
    }
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      AdaptationSettings settings = AllModulesSettings();
      // Alternating between 0.1 and 0.2 makes successive settings differ in a field that counts,
      // so modules keep being rebuilt while the first thread learns through them.
      settings.mutable_autocorrection()->set_missed_autocorrection_step(i % 2 == 0 ? 0.1f : 0.2f);
      learner_.SetAdaptationSettings(settings);
    }
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      // Both languages use decoder id 2, so each load replaces the previous one and "en" on id 1
      // is left alone. Hence two languages remain at the end, not three.
      learner_.LoadLocale(i % 2 == 0 ? "de" : "fr", 2, LearnerBaseParams("sig"), &callback_);
      learner_.GetDebugState();
      learner_.FlushToDisk();
    }
  });
  go = true;
  for (std::thread& thread : threads) thread.join();
  const AdaptationDebugState debug = learner_.GetDebugState();
  EXPECT_EQ(debug.locales_size(), 2);
  EXPECT_EQ(learner_.ActiveModuleFlags(), 5);
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

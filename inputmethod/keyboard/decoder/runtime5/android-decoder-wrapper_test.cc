/*
 * Checks the wrapper that puts a keyboard decoder, a decoding context and an optional adaptation
 * learner behind one interface. The first tests hand it fakes and read back, through borrowed
 * pointers, what was passed on to them. The factory tests build it from keyboard parameters
 * instead, so calls run through a streaming decoder that gets its per-language decoders from a
 * fake factory, and a model has to be loaded before such a decoder can be inspected. The death
 * tests pin down preconditions: a decoder, a language entry, and a loaded language before rules
 * are replaced.
 */
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <memory>
#include <iterator>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeAdaptationLearner;
using testing::FakeAndroidDecoder;
using testing::FakeDecoderFactory;

// The wrapper owns both fakes; android_decoder and learner are borrowed pointers that stay valid
// as long as the wrapper does.
struct Fixture {
  explicit Fixture(bool with_learner = true, bool flush_succeeds = true) {
    auto fake = std::make_unique<FakeAndroidDecoder>("bikey");
    // Taken before the move below, which leaves the local pointer null.
    android_decoder = fake.get();
    std::unique_ptr<FakeAdaptationLearner> made_learner;
    if (with_learner) {
      made_learner = std::make_unique<FakeAdaptationLearner>(flush_succeeds);
      learner = made_learner.get();
    }
    wrapper = std::make_unique<AndroidDecoderWrapper>(
        std::move(fake), std::make_unique<DecodingContext>(), std::move(made_learner));
  }
  FakeAndroidDecoder* android_decoder;
  // Stays null when with_learner is false, so a test that asks for no learner must not read it.
  FakeAdaptationLearner* learner = nullptr;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;
};

TEST(AndroidDecoderWrapperTest, RuntimeParamsReachTheContextTheDecoderAndTheLearner) {
  Fixture f;
  KeyboardRuntimeParams params;
  params.set_track_input_context(true);
  params.set_drop_filtered_results(true);
  params.mutable_adaptation_settings()->mutable_autocorrection()->set_enabled(true);
  f.wrapper->SetRuntimeParams(params);
  EXPECT_TRUE(f.wrapper->decoding_context()->track_input_context());
  // The fake lists the flags it was given, so a single element also proves that the value was sent
  // once.
  EXPECT_THAT(f.android_decoder->drop_flags(), ElementsAre(true));
  ASSERT_EQ(f.learner->settings().size(), 1u);
  EXPECT_TRUE(f.learner->settings()[0].autocorrection().enabled());

  // Without adaptation settings the learner gets the default message.
  f.wrapper->SetRuntimeParams(KeyboardRuntimeParams());
  // A second entry means the learner was called again although the new message has no adaptation
  // settings; skipping the call would leave it with autocorrection enabled.
  ASSERT_EQ(f.learner->settings().size(), 2u);
  EXPECT_FALSE(f.learner->settings()[1].has_autocorrection());
  EXPECT_THAT(f.android_decoder->drop_flags(), ElementsAre(true, false));
}

TEST(AndroidDecoderWrapperTest, AddLexiconAndLmRecordsOnlyLoadedModels) {
  Fixture f;
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en-US");
  EXPECT_TRUE(f.wrapper->AddLexiconAndLm(main, 0));
  EXPECT_THAT(f.android_decoder->loaded(), ElementsAre("en-US:/models/en"));

  f.android_decoder->load_succeeds = false;
  // The copy keeps the type and locale of the first model, so a failed load recorded by mistake
  // would join the MAIN list and make its size 2.
  LanguageModelDescriptor broken = main;
  broken.set_file_path("/models/broken");
  EXPECT_FALSE(f.wrapper->AddLexiconAndLm(broken, 0));

  const auto loaded = f.wrapper->loaded_language_models();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded.at(MAIN).size(), 1u);
  EXPECT_EQ(loaded.at(MAIN)[0].file_path(), "/models/en");
}

TEST(AndroidDecoderWrapperTest, FlushCountsAbsentComponentsAsFlushed) {
  // The temporary fixture lives until the end of the full expression, so the wrapper still exists
  // during the call.
  EXPECT_TRUE(Fixture(/*with_learner=*/false).wrapper->FlushPersonalizedData());
  Fixture flushing;
  EXPECT_TRUE(flushing.wrapper->FlushPersonalizedData());
  EXPECT_EQ(flushing.learner->flushes.load(), 1);
  // This differs from the previous fixture in the learner's result alone, so one failing component
  // is enough to make the whole flush report false.
  Fixture failing(/*with_learner=*/true, /*flush_succeeds=*/false);
  EXPECT_FALSE(failing.wrapper->FlushPersonalizedData());
}

TEST(AndroidDecoderWrapperTest, DebugStateHasTheDecoderAndTheLearnerParts) {
  Fixture f;
  const GetDebugStateResponse state = f.wrapper->GetDebugState();
  ASSERT_EQ(state.decoder_debug_state().per_locale_size(), 1);
  // This is the name the fixture gave its fake, so the state comes from that decoder.
  EXPECT_EQ(state.decoder_debug_state().per_locale(0).locale(), "bikey");
  ASSERT_EQ(state.adaptation_debug_state().locales_size(), 1);
  EXPECT_EQ(state.entries_size(), 0);

  // The response is held as an object of its own, because the fixture that produced it is
  // destroyed at the end of this statement.
  const GetDebugStateResponse without = Fixture(false).wrapper->GetDebugState();
  EXPECT_TRUE(without.has_decoder_debug_state());
  EXPECT_FALSE(without.has_adaptation_debug_state());
}

TEST(AndroidDecoderWrapperTest, ForwardsExperimentParamsLayoutAndVersion) {
  Fixture f;
  DecoderExperimentParams params;
  params.set_value_7(7);
  f.wrapper->SetDecoderExperimentParams(params);
  ASSERT_EQ(f.android_decoder->experiment_params().size(), 1u);
  EXPECT_EQ(f.android_decoder->experiment_params()[0].value_7(), 7);
  EXPECT_EQ(f.wrapper->GetSpatialModelVersion(), "bikey");

  KeyboardLayout layout;
  layout.set_keyboard_height(200);
  f.wrapper->SetKeyboardLayout(layout);
  ASSERT_EQ(f.android_decoder->layouts().size(), 1u);
  EXPECT_EQ(f.wrapper->keyboard_layout().keyboard_height(), 200);
}

TEST(AndroidDecoderWrapperTest, EmptyRequestsAnswerEmpty) {
  Fixture f;
  // Untracked context: only the version 0 comes back.
  KeyboardDecoderResponse version_zero;
  // Asking for the mutable field creates the submessage, so the expected bytes differ from those
  // of an untouched response even with version 0. Comparing serialized bytes also catches a stray
  // value in some other field.
  version_zero.mutable_client_diff()->set_input_context_version(0);
  EXPECT_EQ(f.wrapper->Decode(KeyboardDecoderRequest()).SerializeAsString(),
            version_zero.SerializeAsString());
  EXPECT_EQ(f.wrapper->GetBlacklistedWords().words_size(), 0);
  EXPECT_FALSE(f.wrapper->LoadLanguageModel(LanguageModelDescriptor()));
  EXPECT_THAT(f.wrapper->GetLanguageModelsContainingTerms("w"), IsEmpty());
}

TEST(AndroidDecoderWrapperDeathTest, ExperimentParamsNeedAStreamingDecoder) {
  // Built outside EXPECT_DEATH, so constructing a wrapper with neither decoder nor learner has to
  // succeed; the process may end at the forwarding call, not earlier.
  AndroidDecoderWrapper wrapper(nullptr, std::make_unique<DecodingContext>(), nullptr);
  EXPECT_DEATH(wrapper.SetDecoderExperimentParams(DecoderExperimentParams()),
               "'android_decoder_.get\\(\\)' Must be non NULL");
}

// The factory builds a wrapper over a streaming decoder that uses the
// given per-language factory, with an empty decoding context.
TEST(AndroidDecoderWrapperFactoryTest, BuildsAStreamingDecoderOverTheFactory) {
  // Locals are destroyed in reverse order, so the factory outlives the wrapper that is given its
  // function.
  FakeDecoderFactory factory;
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  params.set_use_second_search_params(true);
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  EXPECT_FALSE(wrapper->decoding_context()->track_input_context());
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en-US");
  EXPECT_TRUE(wrapper->AddLexiconAndLm(main, 0));
  ASSERT_EQ(factory.creations().size(), 1u);
  // The locale comes from the model descriptor, "en-US", not from the language code "en" in the
  // parameters.
  EXPECT_EQ(factory.creations()[0].locale, "en-US");
  EXPECT_TRUE(factory.creations()[0].use_second_search_params);
  const GetDebugStateResponse state = wrapper->GetDebugState();
  EXPECT_TRUE(state.decoder_debug_state().use_second_search_params());
  ASSERT_EQ(state.decoder_debug_state().per_locale_size(), 1);
}

// The first language entry is current; every entry is registered.
TEST(AndroidDecoderWrapperFactoryTest, EveryLanguageEntryGetsItsRules) {
  FakeDecoderFactory factory;
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("tr");
  KeyboardLanguageParams* en = params.add_language_params();
  en->set_language_code("en");
  en->add_blocked_words("darn");
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  const LanguageUtilsDelegator* utils = wrapper->language_utils();
  ASSERT_NE(utils, nullptr);
  // English rules would give a plain "I", so this result shows that the first entry, Turkish, is
  // the current one.
  EXPECT_EQ(utils->ToUpper("i"), "\xC4\xB0");  // the Turkish dotted capital I
  // The word belongs to the second entry, which is not current, so blocked words are looked up
  // beyond the current language.
  EXPECT_TRUE(utils->IsBlockedWord("darn"));

  // Loading tells the delegator the decoder's language.
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en");
  ASSERT_TRUE(wrapper->AddLexiconAndLm(main, 0));
  EXPECT_EQ(utils->GetLanguage(1), "en");
}

// Key codes the decoders see: conjunct labels become their private-use code
// point and letters their lower case; negative codes are left alone.
TEST(AndroidDecoderWrapperFactoryTest, LayoutKeyCodesAreRewrittenOnACopy) {
  FakeDecoderFactory factory;
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  KeyboardLayout layout;
  // One key as the caller sends it, with the code that the stored layout must hold for it.
  struct KeyCase {
    int32_t code;
    std::string label;
    int32_t expected;
  };
  // The fourth row pairs a conjunct label with code -1 and expects -1, so a negative code wins
  // over the label. The last two rows lie outside the Unicode scalar values: 0xD800 is a surrogate
  // and 0x110000 is one past the largest code point, 0x10FFFF.
  const KeyCase cases[] = {
      {0x915, ConjunctText(kFirstConjunctCodePoint), 0xF000},
      {65, "A", 97},
      {0xC9, "", 0xE9},  // É
      {-1, ConjunctText(kFirstConjunctCodePoint), -1},
      {-10032, "", -10032},
      {0xD800, "", 0xD800},  // no scalar value: nothing to lower-case
      {0x110000, "", 0x110000},
  };
  // Keys are appended in table order, so key i of the stored layout can be compared with row i
  // below.
  for (const KeyCase& c : cases) {
    Key* key = layout.add_key();
    key->set_code(c.code);
    key->set_label(c.label);
  }
  DynamicKey* dynamic = layout.add_dynamic_key();
  dynamic->set_code(97);
  dynamic->add_labels("b");
  // Rules are not rewritten here; the count checked below shows that they survive the copying.
  DynamicRule* rule = layout.add_dynamic_rule();
  rule->set_pattern("ab");
  rule->set_replacement("c");
  wrapper->SetKeyboardLayout(layout);

  const KeyboardLayout stored = wrapper->keyboard_layout();
  // A fatal assertion, because the loop would otherwise index keys that may not exist.
  ASSERT_EQ(stored.key_size(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(stored.key(static_cast<int>(i)).code(), cases[i].expected) << i;
  }
  // Key 1 is the row {65, "A", 97}: the caller still sees 65, while the wrapper and the decoder
  // loaded below hold 97.
  EXPECT_EQ(layout.key(1).code(), 65);  // the caller's layout is not touched
  EXPECT_EQ(stored.dynamic_rule_size(), 1);

  // A language loaded later gets the rewritten layout too.
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en");
  ASSERT_TRUE(wrapper->AddLexiconAndLm(main, 0));
  ASSERT_EQ(factory.live().size(), 1u);
  EXPECT_EQ(factory.live()[0]->record().last_layout.key(1).code(), 97);
}

TEST(AndroidDecoderWrapperFactoryTest, KeyboardLanguageParamsReplaceALanguagesRules) {
  FakeDecoderFactory factory;
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  const LanguageUtilsDelegator* utils = wrapper->language_utils();
  {
    // The block ends this capture before the later calls, so their log lines cannot disturb the
    // count of one.
    platform::LogCapture log;
    // No language is loaded yet, which is fatal for parameters that name one, so the missing code
    // has to be noticed first and end in a log line.
    wrapper->SetKeyboardLanguageParams(KeyboardLanguageParams());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find(
                  "No language code speficied for keyboard_language_params"),
              std::string::npos);
  }
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en");
  // Has to come before the next calls: replacing rules needs a loaded language, and this makes
  // "en" the first one.
  ASSERT_TRUE(wrapper->AddLexiconAndLm(main, 0));

  // The first loaded language's new rules become current.
  KeyboardLanguageParams en_rules;
  en_rules.set_language_code("en");
  en_rules.add_blocked_words("heck");
  wrapper->SetKeyboardLanguageParams(en_rules);
  // The pointer was fetched before the rules were replaced, so the delegator must be updated in
  // place and not exchanged for a new object.
  EXPECT_TRUE(utils->IsBlockedWord("heck"));

  // Another language is added beside it, with an error line: only one
  // language is decoded.
  KeyboardLanguageParams de;
  de.set_language_code("de");
  de.add_blocked_words("mist");
  platform::LogCapture log;
  wrapper->SetKeyboardLanguageParams(de);
  EXPECT_TRUE(utils->IsBlockedWord("mist"));
  // Adding "de" must not drop the rules of "en", so both words are blocked at once.
  EXPECT_TRUE(utils->IsBlockedWord("heck"));
  // Other log lines are tolerated; one entry with the expected text is enough.
  bool logged = false;
  for (const platform::LogEntry& entry : log.entries()) {
    logged |= entry.text.find("Number of decoded languages is 1, the first language 'en', "
                              "given language 'de'.") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(AndroidDecoderWrapperFactoryDeathTest, KeyboardLanguageParamsNeedALoadedLanguage) {
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  // Naming "en" in the parameters registers its rules but loads no model, so it does not count as
  // an added language. The null factory does not matter, as no decoder is created before the
  // process ends.
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(), nullptr);
  KeyboardLanguageParams en;
  en.set_language_code("en");
  EXPECT_DEATH(wrapper->SetKeyboardLanguageParams(en),
               "No language was added, please call AndroidDecoderWrapper::AddLexiconAndLm");
}

TEST(AndroidDecoderWrapperFactoryDeathTest, ALanguageIsRequired) {
  EXPECT_DEATH(CreateAndroidDecoderWrapper(KeyboardDecoderParams(),
                                           android::AndroidDecoderParams(), nullptr),
               "Check failed: keyboard_decoder_params.language_params_size\\(\\) > 0 No "
               "language_params entry in KeyboardDecoderParams");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeAdaptationLearner;
using testing::FakeAndroidDecoder;
using testing::FakeDecoderFactory;

struct Fixture {
  explicit Fixture(bool with_learner = true, bool flush_succeeds = true) {
    auto fake = std::make_unique<FakeAndroidDecoder>("bikey");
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
  EXPECT_THAT(f.android_decoder->drop_flags(), ElementsAre(true));
  ASSERT_EQ(f.learner->settings().size(), 1u);
  EXPECT_TRUE(f.learner->settings()[0].autocorrection().enabled());

  // Without adaptation settings the learner gets the default message.
  f.wrapper->SetRuntimeParams(KeyboardRuntimeParams());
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
  LanguageModelDescriptor broken = main;
  broken.set_file_path("/models/broken");
  EXPECT_FALSE(f.wrapper->AddLexiconAndLm(broken, 0));

  const auto loaded = f.wrapper->loaded_language_models();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded.at(MAIN).size(), 1u);
  EXPECT_EQ(loaded.at(MAIN)[0].file_path(), "/models/en");
}

TEST(AndroidDecoderWrapperTest, FlushCountsAbsentComponentsAsFlushed) {
  EXPECT_TRUE(Fixture(/*with_learner=*/false).wrapper->FlushPersonalizedData());
  Fixture flushing;
  EXPECT_TRUE(flushing.wrapper->FlushPersonalizedData());
  EXPECT_EQ(flushing.learner->flushes.load(), 1);
  Fixture failing(/*with_learner=*/true, /*flush_succeeds=*/false);
  EXPECT_FALSE(failing.wrapper->FlushPersonalizedData());
}

TEST(AndroidDecoderWrapperTest, DebugStateHasTheDecoderAndTheLearnerParts) {
  Fixture f;
  const GetDebugStateResponse state = f.wrapper->GetDebugState();
  ASSERT_EQ(state.decoder_debug_state().per_locale_size(), 1);
  EXPECT_EQ(state.decoder_debug_state().per_locale(0).locale(), "bikey");
  ASSERT_EQ(state.adaptation_debug_state().locales_size(), 1);
  EXPECT_EQ(state.entries_size(), 0);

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

TEST(AndroidDecoderWrapperTest, OperationsStillToComeAnswerEmpty) {
  Fixture f;
  EXPECT_EQ(f.wrapper->Decode(KeyboardDecoderRequest()).ByteSizeLong(), 0u);
  EXPECT_EQ(f.wrapper->GetBlacklistedWords().words_size(), 0);
  EXPECT_FALSE(f.wrapper->LoadLanguageModel(LanguageModelDescriptor()));
  EXPECT_THAT(f.wrapper->GetLanguageModelsContainingTerms("w"), IsEmpty());
}

TEST(AndroidDecoderWrapperDeathTest, ExperimentParamsNeedAStreamingDecoder) {
  AndroidDecoderWrapper wrapper(nullptr, std::make_unique<DecodingContext>(), nullptr);
  EXPECT_DEATH(wrapper.SetDecoderExperimentParams(DecoderExperimentParams()),
               "'android_decoder_.get\\(\\)' Must be non NULL");
}

// The factory builds a wrapper over a streaming decoder that uses the
// given per-language factory, with an empty decoding context.
TEST(AndroidDecoderWrapperFactoryTest, BuildsAStreamingDecoderOverTheFactory) {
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
  EXPECT_EQ(factory.creations()[0].locale, "en-US");
  EXPECT_TRUE(factory.creations()[0].use_second_search_params);
  const GetDebugStateResponse state = wrapper->GetDebugState();
  EXPECT_TRUE(state.decoder_debug_state().use_second_search_params());
  ASSERT_EQ(state.decoder_debug_state().per_locale_size(), 1);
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

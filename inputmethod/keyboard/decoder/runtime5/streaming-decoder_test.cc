#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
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
using testing::FakeDecoderFactory;
using testing::FakeDecoderScript;
using testing::FakeFstAndroidDecoder;

// The text of each error line ("file:line text\n" without the prefix and
// the end of line).
std::vector<std::string> ErrorTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority != 6) continue;
    const size_t start = entry.text.find(' ') + 1;
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

class StreamingDecoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<StreamingDecoder> Make(bool use_second_search_params = false,
                                         FakeAdaptationLearner* learner = nullptr) {
    android::AndroidDecoderParams params;
    params.set_drop_filtered_results(true);
    return std::make_unique<StreamingDecoder>(params, nullptr, use_second_search_params,
                                              &context_, learner, factory_.AsFunction());
  }

  DecodingContext context_;
  FakeDecoderFactory factory_;
};

// What the streaming decoder answers while no language is loaded, with the
// error lines of the operations that log one.
TEST_F(StreamingDecoderTest, WithoutLanguagesEveryOperationGivesItsEmptyAnswer) {
  auto decoder = Make();
  struct Case {
    const char* operation;
    std::function<void(StreamingDecoder*)> call;
    std::vector<std::string> errors;
  };
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path("/user/lm");
  descriptor.set_locale("en-US");
  const std::vector<Case> cases = {
      {"DecodeWithFirstDecoder",
       [](StreamingDecoder* d) {
         std::vector<DecoderResult> results(1);
         EXPECT_FALSE(d->DecodeWithFirstDecoder(TouchData(), "", &results));
         EXPECT_EQ(results.size(), 1u);
       },
       {}},
      {"DecodeText",
       [](StreamingDecoder* d) {
         std::vector<DecoderResult> results;
         EXPECT_FALSE(d->DecodeText("abc", "<S>", &results));
         EXPECT_FALSE(d->DecodeText("", "<S>", &results));
         EXPECT_THAT(results, IsEmpty());
       },
       {}},
      {"DecodeTouchInput",
       [](StreamingDecoder* d) {
         InputContext context;
         context.add_spans()->set_text("a");
         const InputContext before = context;
         std::vector<DecoderResult> results;
         std::vector<KeyPredictionEntry> keys;
         EXPECT_FALSE(d->DecodeTouchInput(&context, &results, &keys));
         EXPECT_FALSE(d->DecodeTouchInput(&context, nullptr, nullptr));
         EXPECT_EQ(context.SerializeAsString(), before.SerializeAsString());
         EXPECT_THAT(results, IsEmpty());
         EXPECT_THAT(keys, IsEmpty());
       },
       {}},
      {"LoadDynamicLm",
       [&](StreamingDecoder* d) { EXPECT_FALSE(d->LoadDynamicLm(descriptor, true)); },
       {"Cannot load DynamicLm"}},
      {"UnloadDynamicLm", [&](StreamingDecoder* d) { d->UnloadDynamicLm(descriptor); },
       {"Failed to unload dynamic LM."}},
      {"AddOrIncrementTerm",
       [](StreamingDecoder* d) { d->AddOrIncrementTerm("/user/lm", "word", "", 1, 0, 1); },
       {"Cannot AddOrIncrementTerm, Invalid decoder Id"}},
      {"FlushDynamicLm", [](StreamingDecoder* d) { EXPECT_FALSE(d->FlushDynamicLm("/user/lm")); },
       {"Cannot flush: unknown lm_filename: /user/lm"}},
      {"RemoveTerm", [](StreamingDecoder* d) { EXPECT_FALSE(d->RemoveTerm("/user/lm", "w")); },
       {}},
      {"GetNgramCount",
       [](StreamingDecoder* d) { EXPECT_EQ(d->GetNgramCount("/user/lm", "w", ""), 0); }, {}},
      {"DecodersMatching",
       [](StreamingDecoder* d) {
         EXPECT_THAT(d->DecodersMatching("w", true), IsEmpty());
         EXPECT_THAT(d->DecodersMatching("w", false), IsEmpty());
       },
       {}},
      {"GetLanguageModelsContainingTerms",
       [](StreamingDecoder* d) { EXPECT_THAT(d->GetLanguageModelsContainingTerms("w"), IsEmpty()); },
       {}},
      {"DecoderIdForLocale",
       [](StreamingDecoder* d) { EXPECT_EQ(d->DecoderIdForLocale("en-US"), 0); }, {}},
      {"GetSpatialModelVersion",
       [](StreamingDecoder* d) { EXPECT_EQ(d->GetSpatialModelVersion(), ""); }, {}},
      {"GetDebugState",
       [](StreamingDecoder* d) {
         const DecoderDebugState state = d->GetDebugState();
         EXPECT_EQ(state.per_locale_size(), 0);
         EXPECT_TRUE(state.has_use_second_search_params());
         EXPECT_FALSE(state.use_second_search_params());
       },
       {}},
      {"ShouldFilterResult",
       [](StreamingDecoder* d) { EXPECT_FALSE(d->ShouldFilterResult("word", true)); }, {}},
      {"ClassifyCharacter", [](StreamingDecoder* d) { EXPECT_EQ(d->ClassifyCharacter("."), 0); },
       {}},
      {"GetActiveFlag", [](StreamingDecoder* d) { EXPECT_FALSE(d->GetActiveFlag()); }, {}},
      {"ReturnsTrue", [](StreamingDecoder* d) { EXPECT_TRUE(d->ReturnsTrue()); }, {}},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    c.call(decoder.get());
    EXPECT_EQ(ErrorTexts(log), c.errors) << c.operation;
  }
}

TEST_F(StreamingDecoderTest, InitCandidateScoresGivesMinusInfinityPerModelPath) {
  auto decoder = Make();
  const auto scores = decoder->InitCandidateScores(
      "<S>", {{"a", {"/m1", "/m2"}}, {"b", {}}, {"c", {"/m3"}}});
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  EXPECT_THAT(scores, ElementsAre(ElementsAre(minus_infinity, minus_infinity), IsEmpty(),
                                  ElementsAre(minus_infinity)));
}

TEST_F(StreamingDecoderTest, DecoderIdsFollowLoadOrder) {
  FakeAdaptationLearner learner;
  auto decoder = Make(/*use_second_search_params=*/true, &learner);
  FakeDecoderScript en;
  en.adaptation_params.set_decoder_signature("en-model");
  factory_.SetScript("en-US", en);
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));

  ASSERT_EQ(factory_.creations().size(), 2u);
  EXPECT_EQ(factory_.creations()[0].decoder_id, 1);
  EXPECT_EQ(factory_.creations()[1].decoder_id, 2);
  EXPECT_TRUE(factory_.creations()[1].use_second_search_params);
  EXPECT_EQ(decoder->DecoderIdForLocale("en-US"), 1);
  EXPECT_EQ(decoder->DecoderIdForLocale("de-DE"), 2);
  EXPECT_EQ(decoder->DecoderIdForLocale("fr-FR"), 0);
  ASSERT_EQ(factory_.live().size(), 2u);
  EXPECT_THAT(factory_.live()[0]->record().loaded_paths, ElementsAre("/models/en"));

  // Each loaded language is told to the adaptation learner with its own
  // parameters and itself as the callback.
  ASSERT_EQ(learner.loaded().size(), 2u);
  EXPECT_EQ(learner.loaded()[0].locale, "en-US");
  EXPECT_EQ(learner.loaded()[0].decoder_id, 1);
  EXPECT_EQ(learner.loaded()[0].base_params.decoder_signature(), "en-model");
  EXPECT_EQ(learner.loaded()[0].callback, factory_.live()[0]);
  EXPECT_EQ(learner.loaded()[1].decoder_id, 2);

  const DecoderDebugState state = decoder->GetDebugState();
  ASSERT_EQ(state.per_locale_size(), 2);
  EXPECT_EQ(state.per_locale(0).locale(), "en-US");
  EXPECT_EQ(state.per_locale(1).locale(), "de-DE");
  EXPECT_TRUE(state.use_second_search_params());
}

TEST_F(StreamingDecoderTest, AFailedLoadIsLoggedAndLeavesNoDecoder) {
  FakeAdaptationLearner learner;
  auto decoder = Make(false, &learner);
  FakeDecoderScript broken;
  broken.load_succeeds = false;
  factory_.SetScript("en-US", broken);
  platform::LogCapture log;
  EXPECT_FALSE(decoder->LoadLanguageModel("/models/broken", "en-US", 0));
  EXPECT_THAT(ErrorTexts(log), ElementsAre("Cannot load model: /models/broken"));
  EXPECT_EQ(factory_.destroyed(), 1);
  EXPECT_THAT(factory_.live(), IsEmpty());
  EXPECT_THAT(learner.loaded(), IsEmpty());
  EXPECT_EQ(decoder->DecoderIdForLocale("en-US"), 0);

  // The next language takes id 1.
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));
  EXPECT_EQ(factory_.creations().back().decoder_id, 1);
  EXPECT_EQ(decoder->DecoderIdForLocale("de-DE"), 1);
}

// Two or more languages never use the neural spatial model; the streaming
// decoder's own copy keeps the flag, and a failed second language gives the
// first one its copy back.
// Decoder ids and the delegator's languages stay in step: a failed load
// takes no id, and a language loaded twice has two.
TEST_F(StreamingDecoderTest, TheDelegatorLearnsTheLanguageOfEachLoadedDecoder) {
  LanguageUtilsDelegator delegator;
  StreamingDecoder decoder(android::AndroidDecoderParams(), &delegator, false, &context_,
                           nullptr, factory_.AsFunction());
  FakeDecoderScript broken;
  broken.load_succeeds = false;
  factory_.SetScript("fr", broken);
  EXPECT_FALSE(decoder.LoadLanguageModel("/models/fr", "fr", 0));
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/de", "de", 0));
  EXPECT_EQ(delegator.GetLanguage(1), "de");
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/en", "en", 0));
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/en2", "en", 0));
  EXPECT_EQ(delegator.GetLanguage(2), "en");
  EXPECT_EQ(delegator.GetLanguage(3), "en");
  EXPECT_EQ(delegator.GetLanguage(4), "");
  EXPECT_THAT(delegator.GetLanguages(), ElementsAre("de", "en"));
}

TEST_F(StreamingDecoderTest, TwoLanguagesTurnTheNeuralSpatialModelOff) {
  auto decoder = Make();
  DecoderExperimentParams params;
  params.set_use_neural_spatial_model(true);
  params.set_value_6(3);
  decoder->SetDecoderExperimentParams(params);
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  FakeFstAndroidDecoder* en = factory_.live()[0];
  EXPECT_TRUE(en->record().experiment_params.use_neural_spatial_model());

  FakeDecoderScript broken;
  broken.load_succeeds = false;
  factory_.SetScript("fr-FR", broken);
  EXPECT_FALSE(decoder->LoadLanguageModel("/models/fr", "fr-FR", 0));
  EXPECT_TRUE(en->record().experiment_params.use_neural_spatial_model());

  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));
  for (FakeFstAndroidDecoder* fake : factory_.live()) {
    const DecoderExperimentParams copy = fake->record().experiment_params;
    EXPECT_TRUE(copy.has_use_neural_spatial_model()) << fake->GetLocale();
    EXPECT_FALSE(copy.use_neural_spatial_model()) << fake->GetLocale();
    EXPECT_EQ(copy.value_6(), 3) << fake->GetLocale();
  }

  // New experiment parameters reach every decoder, the rule applied again.
  params.set_value_6(5);
  decoder->SetDecoderExperimentParams(params);
  for (FakeFstAndroidDecoder* fake : factory_.live()) {
    EXPECT_FALSE(fake->record().experiment_params.use_neural_spatial_model());
    EXPECT_EQ(fake->record().experiment_params.value_6(), 5);
  }
}

TEST_F(StreamingDecoderTest, ALoadedLanguageGetsTheLayoutSetBefore) {
  auto decoder = Make();
  KeyboardLayout layout;
  layout.set_keyboard_width(320);
  decoder->SetKeyboardLayout(layout);
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  FakeFstAndroidDecoder* en = factory_.live()[0];
  EXPECT_EQ(en->record().layouts_set, 1);
  EXPECT_EQ(en->record().last_layout.keyboard_width(), 320);
  layout.set_keyboard_width(480);
  decoder->SetKeyboardLayout(layout);
  EXPECT_EQ(en->record().layouts_set, 2);
  EXPECT_EQ(en->record().last_layout.keyboard_width(), 480);
}

Key* AddKey(KeyboardLayout* layout, int32_t code, float x, float y) {
  Key* key = layout->add_key();
  key->set_code(code);
  key->set_x(x);
  key->set_y(y);
  return key;
}

// Word-character keys strictly within 1.5 neighbour units of the key of
// code -10032 form the set; excluded keys, codes of 0 or less and keys that
// are not word characters stay out.
TEST_F(StreamingDecoderTest, NeighbourKeysSurroundTheAnchorKey) {
  auto decoder = Make();
  KeyboardLayout layout;
  layout.set_neighbour_distance_unit(10);
  AddKey(&layout, 'q', 0, 0);                         // far away
  AddKey(&layout, -10032, 100, 100);                  // the anchor
  AddKey(&layout, 'a', 114.9f, 100);                  // inside
  AddKey(&layout, 'b', 100, 85.1f);                   // inside
  AddKey(&layout, 'c', 115, 100);                     // exactly 15: outside
  AddKey(&layout, 'd', 110, 110);                     // 14.14: inside
  AddKey(&layout, 'e', 105, 100)->set_excluded(true);  // excluded
  AddKey(&layout, ',', 100, 105);                     // not a word character
  AddKey(&layout, 0x0660, 95, 100);                   // Arabic-Indic digit zero: inside
  AddKey(&layout, -5, 101, 100);                      // negative code
  decoder->SetKeyboardLayout(layout);
  EXPECT_THAT(decoder->neighbour_key_codes(), ElementsAre('a', 'b', 'd', 0x0660));

  KeyboardLayout no_anchor;
  no_anchor.set_neighbour_distance_unit(10);
  AddKey(&no_anchor, 'a', 0, 0);
  decoder->SetKeyboardLayout(no_anchor);
  EXPECT_THAT(decoder->neighbour_key_codes(), IsEmpty());
}

TEST_F(StreamingDecoderTest, FanOutOperationsAskEveryLanguage) {
  FakeDecoderScript en;
  en.known_words = {"hello"};
  en.added_words = {"hellooo"};
  en.models_containing["hello"] = {"/models/en"};
  en.spatial_model_version = "bikey-7";
  en.character_classes['.'] = 3;
  en.flush_dynamic_lm_result = true;
  en.ngram_count = 2;
  FakeDecoderScript de;
  de.known_words = {"hello", "hallo"};
  de.models_containing["hello"] = {"/models/de", "/user/de"};
  de.character_classes[0x00BF] = 7;
  de.remove_term_result = true;
  de.ngram_count = 5;
  de.load_dynamic_lm_result = true;
  de.unload_dynamic_lm_result = true;
  factory_.SetScript("en-US", en);
  factory_.SetScript("de-DE", de);
  auto decoder = Make();
  ASSERT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  ASSERT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));

  EXPECT_THAT(decoder->DecodersMatching("hello", true), ElementsAre(1, 2));
  EXPECT_THAT(decoder->DecodersMatching("hallo", true), ElementsAre(2));
  EXPECT_THAT(decoder->DecodersMatching("hellooo", true), IsEmpty());
  EXPECT_THAT(decoder->DecodersMatching("hellooo", false), ElementsAre(1));
  EXPECT_THAT(decoder->GetLanguageModelsContainingTerms("hello"),
              ElementsAre("/models/en", "/models/de", "/user/de"));
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "bikey-7");
  EXPECT_EQ(decoder->ClassifyCharacter("."), 3);
  EXPECT_EQ(decoder->ClassifyCharacter("\xc2\xbf"), 7);  // U+00BF
  EXPECT_EQ(decoder->ClassifyCharacter(".."), 0);         // two code points
  EXPECT_EQ(decoder->ClassifyCharacter("\xc2"), 0);       // not a whole one
  EXPECT_EQ(decoder->GetNgramCount("/user/de", "w", ""), 5);
  EXPECT_TRUE(decoder->FlushDynamicLm("/user/en"));
  EXPECT_TRUE(decoder->RemoveTerm("/user/de", "w"));

  decoder->AddOrIncrementTerm("/user/de", "hallo", "", 1, 0, 2);
  EXPECT_THAT(factory_.live()[1]->record().terms_incremented, ElementsAre("/user/de:hallo"));
  EXPECT_THAT(factory_.live()[0]->record().terms_incremented, IsEmpty());
  {
    platform::LogCapture log;
    decoder->AddOrIncrementTerm("/user/de", "hallo", "", 1, 0, 3);
    EXPECT_THAT(ErrorTexts(log), ElementsAre("Cannot AddOrIncrementTerm, Invalid decoder Id"));
  }

  // A user model goes to the first language of its locale.
  LanguageModelDescriptor user;
  user.set_file_path("/user/de");
  user.set_locale("de-DE");
  EXPECT_TRUE(decoder->LoadDynamicLm(user, true));
  EXPECT_THAT(factory_.live()[1]->record().dynamic_lms_loaded, ElementsAre("/user/de"));
  EXPECT_THAT(factory_.live()[0]->record().dynamic_lms_loaded, IsEmpty());
  {
    platform::LogCapture log;
    decoder->UnloadDynamicLm(user);
    EXPECT_THAT(ErrorTexts(log), IsEmpty());
  }
  EXPECT_THAT(factory_.live()[0]->record().dynamic_lms_unloaded, ElementsAre("/user/de"));
}

TEST_F(StreamingDecoderTest, TheDropFlagStartsFromTheParametersAndFollowsTheSetter) {
  auto decoder = Make();
  EXPECT_TRUE(decoder->drop_filtered_results());
  decoder->SetDropFilteredResults(false);
  EXPECT_FALSE(decoder->drop_filtered_results());
}

TEST_F(StreamingDecoderTest, ResetPrimaryDecoderClearsThePrimaryLanguage) {
  auto decoder = Make();
  decoder->ResetPrimaryDecoder();
  EXPECT_EQ(decoder->primary_decoder_id(), 0);
}

TEST(StreamingDecoderDeathTest, ADecodingContextIsRequired) {
  EXPECT_DEATH(StreamingDecoder(android::AndroidDecoderParams(), nullptr, false, nullptr,
                                nullptr, FstAndroidDecoderFactory()),
               "'decoding_context' Must be non NULL");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

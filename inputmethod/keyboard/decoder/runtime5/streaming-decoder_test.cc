/*
 * Checks StreamingDecoder against scripted fakes: a factory hands it fake per-language decoders
 * that answer from a FakeDecoderScript and record each call made to them. The first group of tests
 * covers loading, decoder ids, parameter and layout hand-down and the operations that ask several
 * languages; the second covers decoding, from the choice of primary language through the fan-out
 * on threads to the merge and the filters. A test scripts the languages, loads them in order,
 * calls the streaming decoder, then compares both its answer and the fakes' records. Load order
 * matters throughout, since a language's id is its place among the successful loads, counted from
 * 1, while the list of live fakes is indexed from 0.
 */
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/streaming-harness.h"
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
  // With "a.cc:7 Oops\n" (12 characters) the space is at 6, so start is 7 and the length 12 - 1 -
  // 7 = 4 gives "Oops". Text without a space is kept from its beginning, because npos + 1 wraps to
  // 0.
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    // Lines of other priorities are passed over, so a test that expects no errors still allows
    // lower levels to be logged.
    if (entry.priority != 6) continue;
    const size_t start = entry.text.find(' ') + 1;
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

// The context and the factory are members, so they outlive the decoder, which each test holds as a
// local and which keeps pointing at the context.
class StreamingDecoderTest : public ::testing::Test {
 protected:
  // Builds a decoder without a language-utils delegator and with no language loaded. The learner
  // is passed as a raw pointer and stays the caller's; tests declare it before the decoder so that
  // it is destroyed after it.
  std::unique_ptr<StreamingDecoder> Make(bool use_second_search_params = false,
                                         FakeAdaptationLearner* learner = nullptr) {
    android::AndroidDecoderParams params;
    // TheDropFlagStartsFromTheParametersAndFollowsTheSetter relies on this being on at the start.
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
  // One row per operation: the call carries its own expectations on the answer, and errors lists
  // the exact error lines it must log. An empty list asserts that the operation logs no error at
  // all.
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
         // Starts with one element so that the size check below shows that a refused decode leaves
         // the caller's vector at its old size.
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
         // The context is passed by pointer and could be changed, so a copy is kept and the
         // serialized forms compared after both calls.
         const InputContext before = context;
         std::vector<DecoderResult> results;
         std::vector<KeyPredictionEntry> keys;
         EXPECT_FALSE(d->DecodeTouchInput(&context, &results, &keys));
         // Without a language, null outputs must be accepted as well.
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
         // The presence check matters because an unset flag would also read as false; the state
         // has to carry the flag explicitly even with no languages.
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
    // A capture for each row keeps one operation's error line out of the next row's comparison.
    // The decoder itself is shared by the rows, so no operation may leave a language behind.
    platform::LogCapture log;
    c.call(decoder.get());
    EXPECT_EQ(ErrorTexts(log), c.errors) << c.operation;
  }
}

TEST_F(StreamingDecoderTest, InitCandidateScoresGivesMinusInfinityPerModelPath) {
  auto decoder = Make();
  // The items passed below hold pointers to these vectors, so the vectors must stay alive for the
  // call. The middle one is empty but not null, and adds no score.
  const std::vector<std::string_view> two = {"/m1", "/m2"}, none, one = {"/m3"};
  const auto scores = decoder->InitCandidateScores("<S>", {{"a", &two}, {"b", &none}, {"c", &one}});
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  // The items' scores one after another: two, none, one.
  EXPECT_THAT(scores, ElementsAre(minus_infinity, minus_infinity, minus_infinity));
}

TEST_F(StreamingDecoderTest, DecoderIdsFollowLoadOrder) {
  FakeAdaptationLearner learner;
  auto decoder = Make(/*use_second_search_params=*/true, &learner);
  FakeDecoderScript en;
  // Only en gets a signature of its own, which lets the learner check below tell en's parameters
  // from those of another language.
  en.adaptation_params.set_decoder_signature("en-model");
  factory_.SetScript("en-US", en);
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));

  // ASSERT rather than EXPECT, since the lines after it index into the list and must not run if it
  // is shorter.
  ASSERT_EQ(factory_.creations().size(), 2u);
  EXPECT_EQ(factory_.creations()[0].decoder_id, 1);
  EXPECT_EQ(factory_.creations()[1].decoder_id, 2);
  EXPECT_TRUE(factory_.creations()[1].use_second_search_params);
  EXPECT_EQ(decoder->DecoderIdForLocale("en-US"), 1);
  EXPECT_EQ(decoder->DecoderIdForLocale("de-DE"), 2);
  // Ids start at 1, which leaves 0 free to mean that no language has this locale.
  EXPECT_EQ(decoder->DecoderIdForLocale("fr-FR"), 0);
  ASSERT_EQ(factory_.live().size(), 2u);
  EXPECT_THAT(factory_.live()[0]->record().loaded_paths, ElementsAre("/models/en"));

  // Each loaded language is told to the adaptation learner with its own
  // parameters and itself as the callback.
  ASSERT_EQ(learner.loaded().size(), 2u);
  EXPECT_EQ(learner.loaded()[0].locale, "en-US");
  EXPECT_EQ(learner.loaded()[0].decoder_id, 1);
  EXPECT_EQ(learner.loaded()[0].base_params.decoder_signature(), "en-model");
  // Compares pointers: the callback has to be the very decoder that was loaded, not another one
  // with the same locale.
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
  // The fake was built before its load failed, so the factory counts one destruction. Together
  // with the empty live list and the silent learner this shows that a failed load is undone
  // completely and that the learner hears only of successful ones.
  EXPECT_EQ(factory_.destroyed(), 1);
  EXPECT_THAT(factory_.live(), IsEmpty());
  EXPECT_THAT(learner.loaded(), IsEmpty());
  EXPECT_EQ(decoder->DecoderIdForLocale("en-US"), 0);

  // The next language takes id 1.
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));
  // Looks at the last creation because the failed attempt went through the factory too. Its id was
  // not used up, so de gets 1 and not 2.
  EXPECT_EQ(factory_.creations().back().decoder_id, 1);
  EXPECT_EQ(decoder->DecoderIdForLocale("de-DE"), 1);
}

// Two or more languages never use the neural spatial model; the streaming
// decoder's own copy keeps the flag, and a failed second language gives the
// first one its copy back.
// Decoder ids and the delegator's languages stay in step: a failed load
// takes no id, and a language loaded twice has two.
TEST_F(StreamingDecoderTest, TheDelegatorLearnsTheLanguageOfEachLoadedDecoder) {
  // Passed to the decoder as a raw pointer, so it is declared first and destroyed last.
  LanguageUtilsDelegator delegator;
  StreamingDecoder decoder(android::AndroidDecoderParams(), &delegator, false, &context_,
                           nullptr, factory_.AsFunction());
  FakeDecoderScript broken;
  broken.load_succeeds = false;
  factory_.SetScript("fr", broken);
  EXPECT_FALSE(decoder.LoadLanguageModel("/models/fr", "fr", 0));
  // The failed fr before this took no id. If it had, de would be told to the delegator as 2 and
  // the lookup of 1 would not give "de".
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/de", "de", 0));
  EXPECT_EQ(delegator.GetLanguage(1), "de");
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/en", "en", 0));
  EXPECT_TRUE(decoder.LoadLanguageModel("/models/en2", "en", 0));
  EXPECT_EQ(delegator.GetLanguage(2), "en");
  EXPECT_EQ(delegator.GetLanguage(3), "en");
  // Only three loads succeeded, so 4 is one past the last id and gives an empty language. The list
  // below names "en" once although ids 2 and 3 both have it.
  EXPECT_EQ(delegator.GetLanguage(4), "");
  EXPECT_THAT(delegator.GetLanguages(), ElementsAre("de", "en"));
}

// Follows one flag through three loads: with en alone it stays on, after fr fails it is still on
// for en, and once de has loaded it is off for both.
TEST_F(StreamingDecoderTest, TwoLanguagesTurnTheNeuralSpatialModelOff) {
  auto decoder = Make();
  DecoderExperimentParams params;
  params.set_use_neural_spatial_model(true);
  // A second parameter that the rule does not touch. It shows later that the languages get the
  // whole set with one flag changed, and not a fresh set.
  params.set_value_6(3);
  decoder->SetDecoderExperimentParams(params);
  EXPECT_TRUE(decoder->LoadLanguageModel("/models/en", "en-US", 0));
  // The pointer is used across the later loads, which works because loading another language does
  // not replace the decoders already there.
  FakeFstAndroidDecoder* en = factory_.live()[0];
  EXPECT_TRUE(en->record().experiment_params.use_neural_spatial_model());

  FakeDecoderScript broken;
  broken.load_succeeds = false;
  factory_.SetScript("fr-FR", broken);
  EXPECT_FALSE(decoder->LoadLanguageModel("/models/fr", "fr-FR", 0));
  // Turning the flag off for a second language must not stick when that language fails to load, or
  // the one remaining language would lose its neural model.
  EXPECT_TRUE(en->record().experiment_params.use_neural_spatial_model());

  EXPECT_TRUE(decoder->LoadLanguageModel("/models/de", "de-DE", 0));
  for (FakeFstAndroidDecoder* fake : factory_.live()) {
    const DecoderExperimentParams copy = fake->record().experiment_params;
    // The flag has to be present and false. Clearing the field would also read as false but would
    // fail this check.
    EXPECT_TRUE(copy.has_use_neural_spatial_model()) << fake->GetLocale();
    EXPECT_FALSE(copy.use_neural_spatial_model()) << fake->GetLocale();
    EXPECT_EQ(copy.value_6(), 3) << fake->GetLocale();
  }

  // New experiment parameters reach every decoder, the rule applied again.
  params.set_value_6(5);
  // The parameters passed here still have the flag on, so the decoder has to turn it off again for
  // two languages while letting the new value 5 through.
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
  // Exactly one call: the layout stored before the load is handed to the new language once. The
  // second SetKeyboardLayout below goes to the loaded language directly and makes it two.
  EXPECT_EQ(en->record().layouts_set, 1);
  EXPECT_EQ(en->record().last_layout.keyboard_width(), 320);
  layout.set_keyboard_width(480);
  decoder->SetKeyboardLayout(layout);
  EXPECT_EQ(en->record().layouts_set, 2);
  EXPECT_EQ(en->record().last_layout.keyboard_width(), 480);
}

// The returned key belongs to the layout. Callers use the pointer only to set further fields in
// place, as the excluded key below does.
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
  // A unit of 10 puts the limit at 1.5 * 10 = 15 from the anchor at (100, 100). Keys 'a' and 'b'
  // are 14.9 away along one axis each, 'd' is sqrt(200) = 14.14 away on the diagonal, and 'c' at
  // exactly 15 is out because the comparison is strict.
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
  // A layout without the anchor must empty the set; the keys found for the layout before must not
  // stay on.
  decoder->SetKeyboardLayout(no_anchor);
  EXPECT_THAT(decoder->neighbour_key_codes(), IsEmpty());
}

// The two scripts differ on purpose, so that each check shows how the answers of several languages
// are combined: lists are joined in load order, and for flush and remove the success of one
// language is enough.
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
  de.character_classes[0x1F600] = 9;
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
  // "hellooo" is only in en's added words, so it is found only when the second argument is false.
  // With true, just the known words count.
  EXPECT_THAT(decoder->DecodersMatching("hellooo", true), IsEmpty());
  EXPECT_THAT(decoder->DecodersMatching("hellooo", false), ElementsAre(1));
  // The paths come in load order, en's before de's, and within a language in the order that
  // language gave them.
  EXPECT_THAT(decoder->GetLanguageModelsContainingTerms("hello"),
              ElementsAre("/models/en", "/models/de", "/user/de"));
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "bikey-7");
  // Only en's script gives '.' a class and only de's gives U+00BF one, so a class is found
  // whichever language holds it.
  EXPECT_EQ(decoder->ClassifyCharacter("."), 3);
  EXPECT_EQ(decoder->ClassifyCharacter("\xc2\xbf"), 7);  // U+00BF
  EXPECT_EQ(decoder->ClassifyCharacter(".."), 0);         // two code points
  // "\xc2" announces a two-byte sequence whose second byte is absent. Input that is not exactly
  // one whole code point gets class 0, the same answer as without languages.
  EXPECT_EQ(decoder->ClassifyCharacter("\xc2"), 0);       // not a whole one
  // The longest spelling of one code point, and one byte more.
  EXPECT_EQ(decoder->ClassifyCharacter("\xf0\x9f\x98\x80"), 9);   // U+1F600
  EXPECT_EQ(decoder->ClassifyCharacter("\xf0\x9f\x98\x80."), 0);  // two code points
  // The scripted counts are 2 and 5. The answer 5 shows that they are not added up to 7 and that
  // the first language's count is not simply taken.
  EXPECT_EQ(decoder->GetNgramCount("/user/de", "w", ""), 5);
  EXPECT_TRUE(decoder->FlushDynamicLm("/user/en"));
  EXPECT_TRUE(decoder->RemoveTerm("/user/de", "w"));

  // The last argument is the id of the one language to change, so id 2 reaches live()[1] and en
  // sees nothing.
  decoder->AddOrIncrementTerm("/user/de", "hallo", "", 1, 0, 2);
  EXPECT_THAT(factory_.live()[1]->record().terms_incremented, ElementsAre("/user/de:hallo"));
  EXPECT_THAT(factory_.live()[0]->record().terms_incremented, IsEmpty());
  {
    platform::LogCapture log;
    // Two languages are loaded, so 3 is the first id out of range. It logs an error and changes no
    // language.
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
  // Unloading is not routed by locale as loading is: en is asked too, although the descriptor says
  // de-DE. No error was logged above because de's script answers that it unloaded the model.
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
  // Has to work with no language loaded. The id 0 checked next belongs to no language, since ids
  // start at 1.
  decoder->ResetPrimaryDecoder();
  EXPECT_EQ(decoder->primary_decoder_id(), 0);
}

// ---- Decoding: the primary language, the fan-out and the merge ----

using testing::FakeDecodeCall;
using testing::FakeHypothesis;
using testing::FakeMergeCall;
using testing::StreamingHarness;

// Keeps the order of the results, so comparisons with it check the ranking as well as the texts.
std::vector<std::string> DecodedTexts(const std::vector<DecoderResult>& results) {
  std::vector<std::string> texts;
  for (const DecoderResult& result : results) texts.push_back(result.text);
  return texts;
}

class StreamingDecodeTest : public ::testing::Test {
 protected:
  // A word left out of costs is unknown to the language, which is how the tests steer the choice
  // of the primary one. Everything else in the script keeps its default, and a test may still
  // change it on the returned copy.
  static FakeDecoderScript Language(std::map<std::string, float> costs,
                                    std::vector<FstDecoderHypothesis> hypotheses = {}) {
    FakeDecoderScript script;
    script.unigram_costs = std::move(costs);
    script.hypotheses = std::move(hypotheses);
    return script;
  }

  // Tests ask the harness for a language's record by decoder id, counted from 1. Those that need
  // several set-ups build a harness of their own, so that records do not mix.
  StreamingHarness harness_;
};

// The primary language from the words before the cursor, the last word
// that any language knows deciding.
TEST_F(StreamingDecodeTest, PrimaryLanguageFollowsTheContext) {
  // Costs are compared with en's offset of 4 added, de having none: "the" is 7 against 10, "word"
  // 9 against 8, "tie" 5 against 5.
  FakeDecoderScript en = Language({{"the", 3}, {"bank", 6}, {"word", 5}, {"tie", 1}});
  en.model_params.set_language_lm_offset(4);
  FakeDecoderScript de = Language({{"haus", 5}, {"the", 10}, {"bank", 8}, {"word", 8}, {"tie", 5}});
  struct Case {
    const char* name;
    const char* previous;  // decoded first; "" starts without a primary
    const char* context;
    int32_t expected;
  };
  // "bank" costs 10 in en and 8 in de, so de wins without a primary. With en as primary, de also
  // pays its penalty; the 3 seen in the merge tests makes 11, and en stays. "Haus" is found only
  // as "haus". In "haus the zzz" the last word is unknown, so "the" decides with 7 against 10,
  // even though "haus" alone would give de.
  const Case cases[] = {
      {"lower cost plus offset", "", "<S> the", 1},
      {"the offset decides", "", "<S> word", 2},
      {"lower-case retry", "", "<S> Haus", 2},
      {"tie keeps the earlier language", "", "<S> tie", 1},
      {"no penalty without a primary", "", "<S> bank", 2},
      {"the other language pays its penalty", "<S> the", "<S> bank", 1},
      {"the marker alone keeps the primary", "<S> haus", "<S>", 2},
      {"nothing known keeps the primary", "<S> the", "<S> zzz", 1},
      {"the last known word decides", "", "<S> haus the zzz", 1},
  };
  auto decoder = harness_.Make({{"en", en}, {"de", de}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecoderResult> results;
    // All rows share one decoder and the primary language lasts from one decode to the next, so
    // each row has to start by clearing it.
    decoder->ResetPrimaryDecoder();
    // Sets up a primary language through an ordinary decode. The text "x" does not matter here,
    // since the words before the cursor make the choice.
    if (*c.previous != '\0') decoder->DecodeText("x", c.previous, &results);
    decoder->DecodeText("x", c.context, &results);
    EXPECT_EQ(decoder->primary_decoder_id(), c.expected);
  }
}

// Each language decodes on a thread of its own; the output holds the
// primary language's hypotheses and the others' within the margin, without
// filtered ones.
TEST_F(StreamingDecodeTest, DecodeTextFansOutAndMerges) {
  // Only en knows "the", so en is primary and its scores stay as they are. The other languages
  // lose a penalty of 3: eps goes from -0.5 to -3.5, gamma from -2 to -5.
  const FakeDecoderScript en = Language(
      {{"the", 1}},
      {FakeHypothesis("alpha", 0, -1), FakeHypothesis("beta", 0, -6), FakeHypothesis("darn", 0, -10)});
  const FakeDecoderScript de =
      Language({}, {FakeHypothesis("gamma", 0, -2), FakeHypothesis("delta", 0, -5)});
  const FakeDecoderScript fr = Language({}, {FakeHypothesis("eps", 0, -0.5f)});
  for (int languages : {2, 3}) {
    SCOPED_TRACE(languages);
    // A fresh harness for each round, so that a language's record holds the one decode counted
    // below.
    StreamingHarness harness;
    std::vector<std::pair<std::string, FakeDecoderScript>> scripts = {{"en", en}, {"de", de}};
    if (languages == 3) scripts.push_back({"fr", fr});
    auto decoder = harness.Make(scripts);
    std::vector<DecoderResult> results;
    EXPECT_TRUE(decoder->DecodeText("alfa", "<S> the", &results));
    // Totals: alpha -1, eps -3.5, gamma -5, beta -6, delta -8; the others
    // must reach -1 - 3.
    if (languages == 3) {
      // beta at -6 is below the limit of -4 and still stays, because the margin applies only to
      // languages other than the primary. darn is en's too but is removed by the word filter.
      EXPECT_THAT(DecodedTexts(results), ElementsAre("alpha", "eps", "beta"));
      EXPECT_EQ(results[1].decoder_id, 3);
      EXPECT_FLOAT_EQ(results[1].lm_score, -3.5f);
    } else {
      EXPECT_THAT(DecodedTexts(results), ElementsAre("alpha", "beta"));
    }
    std::set<std::thread::id> threads;
    for (int id = 1; id <= languages; ++id) {
      const std::vector<FakeDecodeCall> calls = harness.language(id)->record().decodes;
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].input, "alfa");
      EXPECT_EQ(calls[0].is_primary, id == 1);
      EXPECT_NE(calls[0].thread, std::this_thread::get_id());
      threads.insert(calls[0].thread);
    }
    // The set drops repeated ids, so it reaches the number of languages only if no two of them
    // shared a thread.
    EXPECT_EQ(threads.size(), static_cast<size_t>(languages));
    EXPECT_TRUE(decoder->GetActiveFlag());
  }
}

TEST_F(StreamingDecodeTest, AnEmptyTextAsksOnlyThePrimaryLanguage) {
  auto decoder = harness_.Make({{"en", Language({}, {FakeHypothesis("to", 0, -1)})},
                                {"de", Language({{"haus", 1}}, {FakeHypothesis("zu", 0, -1)})}});
  std::vector<DecoderResult> results;
  // Answers false although a result is delivered, so callers cannot take false to mean an empty
  // list.
  EXPECT_FALSE(decoder->DecodeText("", "<S> haus", &results));
  EXPECT_THAT(DecodedTexts(results), ElementsAre("zu"));
  EXPECT_THAT(harness_.language(1)->record().decodes, IsEmpty());
  const std::vector<FakeDecodeCall> calls = harness_.language(2)->record().decodes;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].is_primary);
  // With a single language to ask no thread is started; the decode runs on the caller's.
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// A thread that cannot start runs its language on the caller, with the
// same results.
TEST_F(StreamingDecodeTest, AThreadThatCannotStartRunsOnTheCaller) {
  const std::vector<std::pair<std::string, FakeDecoderScript>> scripts = {
      {"en", Language({{"the", 1}}, {FakeHypothesis("one", 0, -1)})},
      {"de", Language({}, {FakeHypothesis("eins", 0, -0.5f)})},
      {"fr", Language({}, {FakeHypothesis("un", 0, -1.5f)})}};
  std::vector<DecoderResult> threaded;
  {
    StreamingHarness harness;
    // The decoder is a temporary that is gone at the end of this statement, while the harness
    // around it is still alive.
    harness.Make(scripts)->DecodeText("one", "<S> the", &threaded);
  }
  StreamingHarness harness;
  auto decoder = harness.Make(scripts);
  // Answers false without running the function it is given, so the decoder itself has to run the
  // work. Skipping it would lose that language's results. It must be set before the decode that is
  // to use it.
  decoder->SetThreadLauncherForTesting(
      [](const std::function<void()>&, std::thread*) { return false; });
  std::vector<DecoderResult> results;
  decoder->DecodeText("one", "<S> the", &results);
  ASSERT_EQ(results.size(), threaded.size());
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].text, threaded[i].text);
    // Exact comparison of floats is fine here: the same arithmetic on the same input must give the
    // same bits, whichever thread did it.
    EXPECT_EQ(results[i].lm_score, threaded[i].lm_score);
    EXPECT_EQ(results[i].decoder_id, threaded[i].decoder_id);
  }
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(harness.language(id)->record().decodes.at(0).thread, std::this_thread::get_id());
  }
}

// Many application threads on one decoder of three languages (run under
// the thread sanitizer too).
TEST_F(StreamingDecodeTest, ApplicationThreadsShareOneDecoder) {
  // Each decode has one right answer. Only en knows "the", so en is primary each time; eins at
  // -0.5 - 3 = -3.5 is within the margin below -1, and un at -9 - 3 = -12 is not.
  auto decoder = harness_.Make({{"en", Language({{"the", 1}}, {FakeHypothesis("one", 0, -1)})},
                                {"de", Language({}, {FakeHypothesis("eins", 0, -0.5f)})},
                                {"fr", Language({}, {FakeHypothesis("un", 0, -9)})}});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the
    // decoder and the counter are meant to be shared.
    threads.emplace_back([&decoder, &wrong, t] {
      for (int i = 0; i < 20; ++i) {
        std::vector<DecoderResult> results;
        decoder->DecodeText("one", "<S> the", &results);
        if (DecodedTexts(results) != std::vector<std::string>{"one", "eins"}) {
          ADD_FAILURE() << ::testing::PrintToString(DecodedTexts(results));
          ++wrong;
        }
        // Mixes in touch decodes and flag changes so that they overlap with the text decodes of
        // other threads. No hypothesis here is filtered, so the expected list is the same
        // whichever value the drop flag has.
        InputContext context = ContextFromNotation("([one]{T3 t1})");
        decoder->DecodeTouchInput(&context, &results, nullptr);
        decoder->SetDropFilteredResults(t % 2 == 0);
        decoder->GetActiveFlag();
      }
    });
  }
  // Every thread has to be joined before the counter is read and before the decoder they use is
  // destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Offsets and switching penalties come off lm_score, each result learns
// its decoder id and its model's candidate counts, and a duplicate text
// keeps the better total (the earlier one on a tie).
TEST_F(StreamingDecodeTest, MergingAppliesOffsetsAndKeepsTheBetterDuplicate) {
  FakeDecoderScript en = Language(
      {{"the", 1}}, {FakeHypothesis("same", 0, -4), FakeHypothesis("even", 0, -2)});
  en.model_params.set_language_lm_offset(1);
  en.model_params.set_max_new_candidates(7);
  en.model_params.set_max_candidate_paths(9);
  // Set very wide so that the cut-off for other languages plays no part and only the handling of
  // duplicates decides.
  en.model_params.set_other_language_margin(100);
  FakeDecoderScript de =
      Language({}, {FakeHypothesis("same", 0, 1), FakeHypothesis("even", 0, 2)});
  de.model_params.set_language_lm_offset(2);
  auto decoder = harness_.Make({{"en", en}, {"de", de}});
  std::vector<DecoderResult> results;
  decoder->DecodeText("same", "<S> the", &results);
  // en: same -5, even -3; de (offset 2 + penalty 3): same -4, even -3.
  ASSERT_THAT(DecodedTexts(results), ElementsAre("even", "same"));
  // "even" totals -3 in both languages (-2 - 1 and 2 - 5), and the tie goes to the earlier id.
  // "same" goes to de, whose -4 beats en's -5.
  EXPECT_EQ(results[0].decoder_id, 1);
  EXPECT_EQ(results[1].decoder_id, 2);
  EXPECT_FLOAT_EQ(results[1].lm_score, -4);
  const FakeMergeCall en_merge = harness_.language(1)->record().merges.at(0);
  EXPECT_EQ(en_merge.decoder_id, 1);
  EXPECT_EQ(en_merge.max_new_candidates, 7);
  EXPECT_EQ(en_merge.max_paths, 9);
  EXPECT_FLOAT_EQ(en_merge.cost_offset, 1);
  const FakeMergeCall de_merge = harness_.language(2)->record().merges.at(0);
  EXPECT_EQ(de_merge.decoder_id, 2);
  // de's script sets no limits, so 20 and 100 are the defaults. That en's 7 and 9 do not show up
  // here proves that the limits are not shared between languages.
  EXPECT_EQ(de_merge.max_new_candidates, 20);
  EXPECT_EQ(de_merge.max_paths, 100);
  EXPECT_FLOAT_EQ(de_merge.cost_offset, 5);

  // A context of one span pays the single-span penalty instead.
  InputContext context = ContextFromNotation("([same]{T4 t1})");
  decoder->DecodeTouchInput(&context, &results, nullptr);
  // de's offset 2 plus a single-span penalty of 1 makes 3, in place of 2 + 3 = 5 for the text
  // decode. back() picks the merge of this latest decode.
  EXPECT_FLOAT_EQ(harness_.language(2)->record().merges.back().cost_offset, 3);
}

// Each decoder id merges with its own model's parameters, also when a
// language failed to load between two others.
TEST_F(StreamingDecodeTest, EveryLanguageMergesWithItsOwnParameters) {
  FakeDecoderScript en = Language({{"the", 1}}, {FakeHypothesis("en", 0, -4)});
  en.model_params.set_language_lm_offset(1);
  en.model_params.set_max_new_candidates(7);
  FakeDecoderScript fr = Language({}, {FakeHypothesis("fr", 0, -4)});
  // fr fails between the two others, so de gets id 2 although it is third in the list. Parameters
  // looked up by place in that list would give de the values of fr, an offset of 50 and 3
  // candidates.
  fr.load_succeeds = false;
  fr.model_params.set_language_lm_offset(50);
  fr.model_params.set_max_new_candidates(3);
  FakeDecoderScript de = Language({}, {FakeHypothesis("de", 0, -4)});
  de.model_params.set_language_lm_offset(2);
  de.model_params.set_max_new_candidates(5);
  // Without a penalty the cost offset below is just de's own offset, 2.
  de.model_params.set_non_primary_language_penalty(0);
  auto decoder = harness_.Make({{"en", en}, {"fr", fr}, {"de", de}});
  std::vector<DecoderResult> results;
  decoder->DecodeText("x", "<S> the", &results);
  const FakeMergeCall de_merge = harness_.language(2)->record().merges.at(0);
  EXPECT_EQ(de_merge.decoder_id, 2);
  EXPECT_EQ(de_merge.max_new_candidates, 5);
  EXPECT_FLOAT_EQ(de_merge.cost_offset, 2);
  EXPECT_EQ(harness_.language(1)->record().merges.at(0).max_new_candidates, 7);
}

// Word prefixes of phrases become candidates where the spatial model
// counts touch points at the word's end, only while some language
// streams no window.
TEST_F(StreamingDecodeTest, PartialPhrasesOnlyWithoutAStreamingWindow) {
  for (int window : {0, 1}) {
    SCOPED_TRACE(window);
    StreamingHarness harness;
    FakeDecoderScript en = Language(
        {}, {FakeHypothesis("one two three", 0, -1, {{"one", 0, 2}, {"two", 3, 5}, {"three", 6, 8}})});
    en.model_params.set_streaming_window(window);
    en.model_params.set_add_partial_phrase_candidates(true);
    // "one" ends at position 2, where 3 touch points are counted, so it is offered and carries
    // that count in extra. "one two" ends at 5 with a count of 0 and is not offered. The full
    // phrase is the hypothesis itself.
    en.touch_point_counts = {{2, 3}, {5, 0}};
    auto decoder = harness.Make({{"en", en}});
    std::vector<DecoderResult> results;
    decoder->DecodeText("onetwothree", "", &results);
    if (window == 0) {
      ASSERT_THAT(DecodedTexts(results), ElementsAre("one two three", "one"));
      EXPECT_EQ(results[1].extra, 3);
    } else {
      EXPECT_THAT(DecodedTexts(results), ElementsAre("one two three"));
    }
  }
}

// Which hypothesis texts are never offered: a word any language blocks, a
// bad phrase of the only language, and with several languages a bad phrase
// unless some language knows one of its words outside any bad phrase.
TEST_F(StreamingDecodeTest, FilteredHypotheses) {
  // The scripts do not mention "darn"; the fakes block it by default. "phrase" is known but in no
  // bad phrase, so "bad phrase" passes while "bad word" can be caught.
  FakeDecoderScript en;
  en.known_words = {"bad", "word", "phrase"};
  en.bad_phrases = {{"bad", "word"}};
  // Knows "word" and has it in none of its bad phrases, which is enough to let "bad word" through
  // when this language is loaded next to en.
  FakeDecoderScript de_other;
  de_other.known_words = {"word"};
  de_other.bad_phrases = {{"x", "y"}};
  FakeDecoderScript de_same = en;
  const std::string zwsp = "\xE2\x80\x8B";
  // The three flags are the expected answers for en alone, for en with de_other and for en with a
  // second language that has the same bad phrases.
  struct Case {
    const char* text;
    bool one_language;
    bool with_other_phrases;
    bool with_same_phrases;
  };
  // "bad word" is filtered for en alone and with de_same, but not with de_other. A zero-width
  // space separates words like an ordinary one, and the case of letters does not matter. The
  // literal before "darn" is split because a hex escape takes in all hex digits after it, and 'd'
  // and 'a' are such digits; "word" after the escape needs no split.
  const Case cases[] = {
      {"darn", true, true, true},          {"Darn it", true, true, true},
      {"bad word", true, false, true},     {"bad\xE2\x80\x8Bword", true, false, true},
      {"bad phrase", false, false, false}, {"word", false, false, false},
      {"", false, false, false},           {"DARN", true, true, true},
      {" word ", false, false, false},     {"word\xE2\x80\x8B" "darn", true, true, true},
      {"\xE2\x80\x8B", false, false, false},
  };
  StreamingHarness one, other, same;
  auto one_decoder = one.Make({{"en", en}});
  auto other_decoder = other.Make({{"en", en}, {"de", de_other}});
  auto same_decoder = same.Make({{"en", en}, {"de", de_same}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(one_decoder->ShouldFilterResult(c.text, true), c.one_language);
    EXPECT_EQ(other_decoder->ShouldFilterResult(c.text, true), c.with_other_phrases);
    EXPECT_EQ(same_decoder->ShouldFilterResult(c.text, true), c.with_same_phrases);
  }
}

// A filtered leader is offered second (first when alone), or not at all
// with the drop flag; the decode then answers false.
TEST_F(StreamingDecodeTest, AFilteredLeaderIsNeverFirst) {
  struct Case {
    std::vector<std::string> hypotheses;
    bool drop;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"darn", "dare", "dart"}, false, {"dare", "darn", "dart"}},
      {{"darn"}, false, {"darn"}},
      {{"darn", "dare", "dart"}, true, {"dare", "dart"}},
      {{"darn"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hypotheses) + (c.drop ? " drop" : ""));
    StreamingHarness harness;
    FakeDecoderScript en;
    for (size_t i = 0; i < c.hypotheses.size(); ++i) {
      // Falling scores of -1, -2 and -3 keep the hypotheses in the order of the table, so "darn"
      // leads. i is converted to float before the subtraction, so nothing wraps around as it would
      // in unsigned arithmetic.
      en.hypotheses.push_back(FakeHypothesis(c.hypotheses[i], 0, -1.0f - i,
                                             {{c.hypotheses[i], 0, 3}}));
    }
    auto decoder = harness.Make({{"en", en}}, c.drop);
    InputContext context = ContextFromNotation("([darn]{T4 t1})");
    std::vector<DecoderResult> results;
    // False in every row, also where acceptable results remain: the answer depends on the leader
    // having been filtered, not on the list being empty.
    EXPECT_FALSE(decoder->DecodeTouchInput(&context, &results, nullptr));
    EXPECT_EQ(DecodedTexts(results), c.expected);
  }
}

TEST(StreamingDecoderDeathTest, ADecodingContextIsRequired) {
  // The null that counts is the fourth argument, the decoding context. The delegator and the
  // learner may be null, as in Make. The constructor has to end the process, and the message is
  // matched against what the dying process writes to standard error.
  EXPECT_DEATH(StreamingDecoder(android::AndroidDecoderParams(), nullptr, false, nullptr,
                                nullptr, FstAndroidDecoderFactory()),
               "'decoding_context' Must be non NULL");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

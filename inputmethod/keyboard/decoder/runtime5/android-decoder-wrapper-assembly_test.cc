// The wrapper as the factory assembles it: every component in place, the
// first language's punctuation suggestions, and the adaptation learner
// wired to its neighbours (settings from the runtime parameters, languages
// from the streaming decoder, learning through the wrapper's hook, state
// files in the directory of the decoder parameters).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using testing::FakeDecoderFactory;
using testing::FakeDecoderScript;

// Only the first of the two languages has transliteration keys, so the suggestions below can be
// traced to it. No model is added: the components and the punctuation must be there straight after
// assembly.
TEST(WrapperAssemblyTest, EveryComponentIsInPlaceAndPunctuationFollowsTheFirstLanguage) {
  FakeDecoderFactory factory;
  KeyboardDecoderParams params;
  KeyboardLanguageParams* first = params.add_language_params();
  first->set_language_code("en");
  first->set_transliteration_keys(".,?\xC2\xBF");  // four code points, the last two bytes
  params.add_language_params()->set_language_code("de");
  auto wrapper =
      CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(), factory.AsFunction());
  ASSERT_NE(wrapper->language_utils(), nullptr);
  ASSERT_NE(wrapper->decoding_context(), nullptr);
  // A reference into the wrapper, valid only while the wrapper lives.
  const EditingTransformers& editing = wrapper->editing();
  EXPECT_NE(editing.key_press, nullptr);
  EXPECT_NE(editing.commit, nullptr);
  EXPECT_NE(editing.deletion, nullptr);
  EXPECT_NE(editing.revert, nullptr);
  EXPECT_NE(editing.voice, nullptr);
  EXPECT_NE(editing.segmentation, nullptr);
  EXPECT_NE(editing.recapitalization, nullptr);
  // Asserted rather than expected, unlike the pointers above, because the test goes on to call
  // through it.
  ASSERT_NE(editing.suggestion, nullptr);
  std::vector<DecoderResult> punctuation;
  editing.suggestion->GetPunctuationSuggestions(&punctuation);
  std::vector<std::string> texts;
  for (const DecoderResult& result : punctuation) {
    texts.push_back(result.text);
    // Nothing has been decoded here, so the punctuation carries no scores.
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(result.lm_score, 0);
  }
  // The keys are split by code point, not by byte: five bytes give four suggestions, in the order
  // of the string, and the two-byte character stays whole.
  EXPECT_THAT(texts, ElementsAre(".", ",", "?", "\xC2\xBF"));
  // The adaptation learner answers the debug state, even with nothing loaded.
  EXPECT_TRUE(wrapper->GetDebugState().has_adaptation_debug_state());
}

// A component that notes its name when it is destroyed.
template <typename Component>
class DestructionNoted : public Component {
 public:
  // Forwards whatever arguments the component's own constructor takes, so one template wraps
  // components with quite different constructors.
  template <typename... Args>
  DestructionNoted(std::vector<std::string>* destroyed, const char* name, Args&&... args)
      : Component(std::forward<Args>(args)...), destroyed_(destroyed), name_(name) {}
  // The name is noted before the component's own destructor runs, since a derived destructor's
  // body comes first. The override compiles only if Component has a virtual destructor, which is
  // also what brings a deletion through a Component pointer here.
  ~DestructionNoted() override { destroyed_->push_back(name_); }

 private:
  // Borrowed: the vector must outlive every component that writes its name into it.
  std::vector<std::string>* const destroyed_;
  const char* const name_;
};

// Components go in the reverse of the order a wrapper is handed them: the
// streaming decoder; the language utilities, the key press, commit,
// delete, revert, suggestion and voice transformers, the user-history
// learner, the blacklists, the store and the decoding context; then the
// adaptation learner, the prefix search tables, the recapitalization and
// the segmentation transformers.
TEST(WrapperAssemblyTest, ComponentsAreDestroyedInTheReverseOfTheirOrder) {
  // Declared first so that it outlives the components, even if the test ends early.
  std::vector<std::string> destroyed;
  // The components are built in an order that suits their constructors and differs from the one
  // expected at the end. This way the test shows that the wrapper, not the order of creation,
  // decides how they are destroyed.
  auto decoding = std::make_unique<DestructionNoted<DecodingContext>>(&destroyed, "decoding");
  auto utils =
      std::make_unique<DestructionNoted<LanguageUtilsDelegator>>(&destroyed, "language utils");
  auto decoder =
      std::make_unique<DestructionNoted<testing::FakeAndroidDecoder>>(&destroyed, "decoder");
  auto blacklist = std::make_unique<DestructionNoted<BlacklistAssembly>>(&destroyed, "blacklist");
  EditingTransformers editing;
  // Made before the commit and suggestion transformers, which are given a pointer to it.
  editing.segmentation =
      std::make_unique<DestructionNoted<WhitespaceSegmentation>>(&destroyed, "segmentation");
  editing.key_press = std::make_unique<DestructionNoted<KeyPressTransformer>>(
      &destroyed, "key press", utils.get(), decoding.get());
  editing.commit = std::make_unique<DestructionNoted<CommitTransformer>>(
      &destroyed, "commit", utils.get(), decoding.get(), decoder.get(), editing.segmentation.get());
  editing.deletion =
      std::make_unique<DestructionNoted<DeleteTransformer>>(&destroyed, "delete", decoding.get());
  editing.revert =
      std::make_unique<DestructionNoted<RevertTransformer>>(&destroyed, "revert", decoding.get());
  editing.suggestion = std::make_unique<DestructionNoted<SuggestionTransformer>>(
      &destroyed, "suggestion", utils.get(), decoder.get(), editing.segmentation.get(),
      decoding.get(), std::string());
  editing.voice = std::make_unique<DestructionNoted<VoiceTransformer>>(&destroyed, "voice",
                                                                       utils.get(), decoding.get());
  editing.recapitalization =
      std::make_unique<DestructionNoted<SelectionRecapitalizationTransformer>>(
          &destroyed, "recapitalization", utils.get());
  auto learner = std::make_unique<DestructionNoted<UserHistoryLearner>>(
      &destroyed, "user history", 3, 1, utils.get(), decoding.get(), blacklist.get());
  auto store = std::make_unique<DestructionNoted<InputContextStore>>(&destroyed, "store",
                                                                     decoding.get());
  auto adaptation =
      std::make_unique<DestructionNoted<testing::FakeAdaptationLearner>>(&destroyed, "adaptation");
  auto prefix_tables =
      std::make_unique<DestructionNoted<PrefixSearchTableWrapper>>(&destroyed, "prefix tables");
  // Moving a unique_ptr hands over ownership but leaves the object where it is, so the raw
  // pointers the components took from get() above still point to the same objects inside the
  // wrapper.
  auto wrapper = std::make_unique<AndroidDecoderWrapper>(
      std::move(decoder), std::move(decoding), std::move(adaptation), std::move(utils),
      std::move(store), std::move(editing), std::move(prefix_tables), std::move(learner),
      std::move(blacklist));
  // The local owners were emptied by the moves, so this reset is what destroys the components, and
  // the names can be read while the vector is still alive.
  wrapper.reset();
  // The language utilities and the decoder go last, after everything that was given a pointer to
  // them here. The decoding context, by contrast, goes before the store, the user-history learner
  // and several transformers that hold its pointer, so their destructors must not use it.
  EXPECT_THAT(destroyed,
              ElementsAre("segmentation", "recapitalization", "prefix tables", "adaptation",
                          "decoding", "store", "blacklist", "user history", "voice",
                          "suggestion", "revert", "delete", "commit", "key press",
                          "language utils", "decoder"));
}

// Sets up learning for one language whose fake decoder starts from an autocorrection penalty of
// 1.0. Each wrapper made in a test shares the same state directory and decoder factory, so making
// a second one plays the part of a restart.
class WrapperAdaptationTest : public ::testing::Test {
 protected:
  WrapperAdaptationTest() {
    FakeDecoderScript script;
    script.adaptation_params.set_decoder_signature("en model");
    script.adaptation_params.set_autocorrection_penalty(1.0f);
    // The script is registered under the locale that MakeWrapper gives the model, "en-US", not
    // under the language code "en".
    factory_.SetScript("en-US", script);
  }

  std::unique_ptr<AndroidDecoderWrapper> MakeWrapper() {
    KeyboardDecoderParams params;
    params.add_language_params()->set_language_code("en");
    params.set_adaptation_state_directory(dir_.path());
    auto wrapper =
        CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(), factory_.AsFunction());
    KeyboardRuntimeParams runtime;
    runtime.mutable_adaptation_settings()->mutable_autocorrection()->set_enabled(true);
    wrapper->SetRuntimeParams(runtime);
    LanguageModelDescriptor main;
    main.set_type(MAIN);
    main.set_file_path("/models/en");
    main.set_locale("en-US");
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not compile
    // in a function that returns one.
    EXPECT_TRUE(wrapper->AddLexiconAndLm(main, 0));
    return wrapper;
  }

  // A word the decoder offered without autocorrecting it, which the user
  // then took: a missed autocorrection of decoder 1.
  static InputContext MissedAutocorrection() {
    InputContext context = ContextFromNotation("[hello]{c1 d1} [ ]{s c2} [|]");
    // The literal "helo" differs from the span's text "hello", while the candidate equal to that
    // text is marked as qualifying for autocorrection. Both name decoder 1, the id of the first
    // language loaded, so the miss counts for en-US.
    DecodedCandidate* literal = context.mutable_spans(0)->add_candidates();
    literal->set_type(LITERAL);
    literal->set_text("helo");
    literal->set_decoder_id(1);
    DecodedCandidate* top = context.mutable_spans(0)->add_candidates();
    top->set_text("hello");
    top->set_decoder_id(1);
    top->set_qualifies_for_autocorrection(true);
    return context;
  }

  // Belongs to the fixture, not to a wrapper, so the state file written by the first wrapper is
  // still there for the second.
  platform::TempDir dir_;
  FakeDecoderFactory factory_;
};

// Follows one learned change all the way: the penalty goes from 1.0 to 1.1, is handed to the live
// decoder, is written by a flush, and is applied to a decoder built afterwards. The inner block
// destroys the first wrapper before the second is made.
TEST_F(WrapperAdaptationTest, LearnedPenaltyReachesTheDecoderTheFileAndTheNextDecoder) {
  {
    auto wrapper = MakeWrapper();
    const AdaptationDebugState debug = wrapper->GetDebugState().adaptation_debug_state();
    EXPECT_TRUE(debug.settings().autocorrection().enabled());
    ASSERT_EQ(debug.locales_size(), 1);
    EXPECT_EQ(debug.locales(0).locale(), "en-US");
    EXPECT_THAT(debug.locales(0).module_names(), ElementsAre("Autocorrection"));
    EXPECT_EQ(debug.locales(0).base_params().decoder_signature(), "en model");

    DecoderResponseMetadata metadata;
    InputContext context = MissedAutocorrection();
    // The context goes in by pointer because learning writes its record into the span, where the
    // second call below finds it.
    wrapper->LearnFromContextChange(InputContext(), &context, &metadata);
    ASSERT_EQ(metadata.adaptation_stats().locales_size(), 1);
    EXPECT_FLOAT_EQ(metadata.adaptation_stats().locales(0).autocorrection_penalty(), 1.1f);
    ASSERT_EQ(factory_.live().size(), 1u);
    auto applied = factory_.live()[0]->record().adaptation_params_applied;
    // A single entry, already at 1.1: loading the model applied nothing, as there was no state
    // file yet, and the one application came from learning.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FLOAT_EQ(applied[0].autocorrection_penalty(), 1.1f);
    // The span's record stays in the context the caller stores: judged again
    // (the next edit walks back over it), it adds nothing.
    EXPECT_FLOAT_EQ(context.spans(0).adaptation_info().autocorrection().applied_change(), 0.1f);
    DecoderResponseMetadata again;
    wrapper->LearnFromContextChange(InputContext(), &context, &again);
    // Counting the same span twice would give 1.2 and a second application to the decoder.
    EXPECT_FLOAT_EQ(again.adaptation_stats().locales(0).autocorrection_penalty(), 1.1f);
    EXPECT_EQ(factory_.live()[0]->record().adaptation_params_applied.size(), 1u);

    EXPECT_TRUE(wrapper->FlushPersonalizedData());
    // Checked while the wrapper still lives, so its destruction cannot be what wrote the file. The
    // name carries the model's locale, "en-US", not the language code.
    EXPECT_FALSE(platform::ReadFileOrEmpty(dir_.path() + "/adapt_state.en-US.dat").empty());
  }
  // A decoder built later starts from the stored state.
  auto wrapper = MakeWrapper();
  // This decoder has learned nothing and its script still says 1.0, so the 1.1 comes from the
  // stored state, applied once while the model was added.
  const auto applied = factory_.live().back()->record().adaptation_params_applied;
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_FLOAT_EQ(applied[0].autocorrection_penalty(), 1.1f);
}

// The state store refuses "../x" because of its dots and slash. That must cost the language its
// stored state only: the model still loads and the language still takes part in adaptation.
TEST_F(WrapperAdaptationTest, LanguageNameThatIsNoFileNameLoadsWithAnEmptyState) {
  FakeDecoderScript script;
  script.adaptation_params.set_autocorrection_penalty(1.0f);
  factory_.SetScript("../x", script);
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  params.set_adaptation_state_directory(dir_.path() + "/states");
  auto wrapper =
      CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(), factory_.AsFunction());
  KeyboardRuntimeParams runtime;
  runtime.mutable_adaptation_settings()->mutable_autocorrection()->set_enabled(true);
  wrapper->SetRuntimeParams(runtime);
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/x");
  main.set_locale("../x");
  platform::LogCapture log;
  EXPECT_TRUE(wrapper->AddLexiconAndLm(main, 0));
  EXPECT_EQ(wrapper->GetDebugState().adaptation_debug_state().locales_size(), 1);
  // The store refuses this name on Save as it does on Load, and the flush must report that instead
  // of claiming success.
  EXPECT_FALSE(wrapper->FlushPersonalizedData());
  // From the states directory, "../x.dat" would lead to this path.
  EXPECT_TRUE(platform::ReadFileOrEmpty(dir_.path() + "/x.dat").empty());
  EXPECT_TRUE(platform::ReadFileOrEmpty(dir_.path() + "/adapt_state.../x.dat").empty());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

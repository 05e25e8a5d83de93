// The wrapper's personal data: language-model descriptors (loaded, parked
// until their main model arrives, unloaded), blacklists, learning from what
// is typed, forgetting, flushing and spell checking, over a scripted
// streaming decoder and the real learner and blacklists.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/user-model-decoder.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The type comes as an int so that a test can loop over a mixed list of types. Waiting for a main
// model goes by the locale, while unloading compares the type and path and leaves the locale
// aside.
LanguageModelDescriptor PersonalDescriptor(int type, const std::string& path,
                                           const std::string& locale) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(static_cast<LanguageModelType>(type));
  descriptor.set_file_path(path);
  descriptor.set_locale(locale);
  return descriptor;
}

// Paths come in the order of registration, duplicates included. A type without an entry and a type
// with an empty list give the same answer, so a test that must see the entry itself gone asks
// count() on the map.
std::vector<std::string> PathsOf(const LoadedLanguageModels& models, int type) {
  std::vector<std::string> paths;
  auto found = models.find(type);
  if (found == models.end()) return paths;
  for (const LanguageModelDescriptor& d : found->second) paths.push_back(d.file_path());
  return paths;
}

// A wrapper with the key press and commit transformers, the real learner
// and blacklists, and a scripted streaming decoder with the English main
// model "/models/en" loaded.
struct PersonalDataWrapper {
  // Raw pointers are taken before their owners move into the wrapper. Moving a unique_ptr leaves
  // the object where it is, so the pointers that the learner and the transformers were given stay
  // good.
  PersonalDataWrapper() {
    auto decoding = std::make_unique<DecodingContext>();
    decoding_context = decoding.get();
    KeyboardLanguageParams params = TestLanguageParams("en");
    params.set_standalone_characters(params.standalone_characters() + " ");
    auto utils = std::make_unique<LanguageUtilsDelegator>();
    utils->ResetDelegates(std::make_unique<LanguageUtils>(params, decoding_context));
    auto scripted = std::make_unique<testing::UserModelDecoder>();
    decoder = scripted.get();
    auto owned_blacklist = std::make_unique<BlacklistAssembly>();
    auto learner = std::make_unique<UserHistoryLearner>(3, 1, utils.get(), decoding_context,
                                                        owned_blacklist.get());
    auto owned_adaptation = std::make_unique<testing::FakeAdaptationLearner>();
    adaptation = owned_adaptation.get();
    EditingTransformers editing;
    editing.key_press = std::make_unique<KeyPressTransformer>(utils.get(), decoding_context);
    editing.segmentation = CreateSegmentationTransformer(*utils);
    // The segmentation transformer has to exist before this line: the commit transformer is handed
    // its raw pointer, which would still be null if the two were built the other way round.
    editing.commit = std::make_unique<CommitTransformer>(utils.get(), decoding_context, decoder,
                                                         editing.segmentation.get());
    wrapper = std::make_unique<AndroidDecoderWrapper>(
        std::move(scripted), std::move(decoding), std::move(owned_adaptation), std::move(utils),
        nullptr, std::move(editing), nullptr, std::move(learner), std::move(owned_blacklist));
    // Kept in a member so that a test can flip one flag and send the whole set again, as
    // TypedWordsAreLearned does, without losing the other settings.
    runtime.set_track_input_context(true);
    runtime.set_learning_enabled(true);
    runtime.set_enable_next_word_prediction(true);
    wrapper->SetRuntimeParams(runtime);
    KeyboardLayout layout;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz ")) layout.add_key()->set_code(c);
    wrapper->SetKeyboardLayout(layout);
    // An EXPECT, since googletest's ASSERT macros return from the function and do not compile in a
    // constructor. From here on "en" models load at once, while those of a locale without a main
    // model wait.
    EXPECT_TRUE(wrapper->AddLexiconAndLm(PersonalDescriptor(MAIN, "/models/en", "en"), 0));
  }

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  // Call it once per request, because it uses up an order number, the first being 1. The version
  // is the last one stored here, so responses have to go through Track for the next request to be
  // up to date.
  DecoderRequestMetadata Metadata() {
    DecoderRequestMetadata metadata;
    metadata.set_request_order(++order);
    metadata.set_decoder_context_version(version);
    return metadata;
  }
  // A version of 0 or less is ignored and the last one stays, so a response that reports no
  // context does not send the next request back to version 0.
  template <typename Response>
  void Track(const Response& response) {
    if (response.client_diff().input_context_version() > 0) {
      version = response.client_diff().input_context_version();
    }
  }
  void Start() {
    ParseInputContextRequest request;
    *request.mutable_metadata() = Metadata();
    version = wrapper->ParseInputContext(request).input_context_version();
  }
  // Sends one request per character and tracks the response before the next key, so that each key
  // carries the version its predecessor left. Type("word ") makes five requests, the last for the
  // space.
  void Type(const std::string& text) {
    for (char c : text) {
      KeyPressRequest request;
      *request.mutable_touch_data() = testing::EditingTapData(c);
      *request.mutable_metadata() = Metadata();
      Track(wrapper->OnKeyPress(request));
    }
  }
  KeyboardDecoderResponse Decode() {
    KeyboardDecoderRequest request;
    *request.mutable_metadata() = Metadata();
    KeyboardDecoderResponse response = wrapper->Decode(request);
    Track(response);
    return response;
  }

  // Declared before the wrapper and so destroyed after it: the blacklist files keep their
  // directory for as long as the wrapper lives.
  platform::TempDir dir;
  KeyboardRuntimeParams runtime;
  // This pointer and the two below are borrowed. The constructor hands the owners to the wrapper,
  // so they must not be used once the wrapper is gone.
  DecodingContext* decoding_context;
  testing::UserModelDecoder* decoder;
  testing::FakeAdaptationLearner* adaptation;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;
  int64_t order = 0;
  int32_t version = 0;
};

// Through the factory's streaming decoder: a user model that arrives before
// its main model waits for it, and one unloaded while it waits never loads.
TEST(WrapperPersonalDataTest, AModelWaitsForItsMainModel) {
  testing::FakeDecoderFactory factory;
  testing::FakeDecoderScript script;
  script.load_dynamic_lm_result = true;
  script.unload_dynamic_lm_result = true;
  factory.SetScript("en", script);
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  // True means accepted, not loaded: with no main model for "en" the descriptor is parked, and
  // parking answers true. "de" is parked as well, although the parameters name no such language,
  // because parking does not check the locale against them.
  EXPECT_TRUE(wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  EXPECT_TRUE(wrapper->LoadLanguageModel(PersonalDescriptor(LM_TYPE_5, "/c/en", "en")));
  EXPECT_TRUE(wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/de", "de")));
  EXPECT_TRUE(wrapper->LoadLanguageModel(PersonalDescriptor(LM_TYPE_5, "/c/en2", "en")));
  wrapper->UnloadLanguageModel(PersonalDescriptor(LM_TYPE_5, "/c/en2", "en"));
  EXPECT_EQ(wrapper->pending_language_models().size(), 3u);
  EXPECT_THAT(PathsOf(wrapper->loaded_language_models(), USER_HISTORY), IsEmpty());

  ASSERT_TRUE(wrapper->AddLexiconAndLm(PersonalDescriptor(MAIN, "/models/en", "en"), 0));
  ASSERT_EQ(factory.live().size(), 1u);
  // The order of parking survives. "/u/en", "/c/en" and "/u/de" are waiting; the stable partition
  // moves the other locale to the front, giving "/u/de", "/u/en", "/c/en", and the tail is loaded
  // from left to right.
  EXPECT_THAT(factory.live()[0]->record().dynamic_lms_loaded, ElementsAre("/u/en", "/c/en"));
  const LoadedLanguageModels loaded = wrapper->loaded_language_models();
  EXPECT_THAT(PathsOf(loaded, USER_HISTORY), ElementsAre("/u/en"));
  EXPECT_THAT(PathsOf(loaded, LM_TYPE_5), ElementsAre("/c/en"));
  ASSERT_EQ(wrapper->pending_language_models().size(), 1u);
  EXPECT_EQ(wrapper->pending_language_models()[0].locale(), "de");

  // With its main model there, a model loads at once.
  EXPECT_TRUE(wrapper->LoadLanguageModel(PersonalDescriptor(LM_TYPE_6, "/d/en", "en")));
  EXPECT_THAT(PathsOf(wrapper->loaded_language_models(), LM_TYPE_6), ElementsAre("/d/en"));
  wrapper->UnloadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en"));
  EXPECT_THAT(PathsOf(wrapper->loaded_language_models(), USER_HISTORY), IsEmpty());
  EXPECT_THAT(factory.live()[0]->record().dynamic_lms_unloaded, ElementsAre("/u/en"));
}

// Loading does not look for duplicates, so the LM_TYPE_5 list becomes "/a", "/b", "/a". One unload
// removes both "/a" entries, while the "/a" under LM_TYPE_6 differs in type and stays.
TEST(WrapperPersonalDataTest, UnloadingAPathRemovesEveryEntryOfIt) {
  PersonalDataWrapper t;
  for (const char* path : {"/a", "/b", "/a"}) {
    ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(LM_TYPE_5, path, "en")));
  }
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(LM_TYPE_6, "/a", "en")));
  t.wrapper->UnloadLanguageModel(PersonalDescriptor(LM_TYPE_5, "/a", "en"));
  EXPECT_THAT(PathsOf(t.wrapper->loaded_language_models(), LM_TYPE_5), ElementsAre("/b"));
  EXPECT_THAT(PathsOf(t.wrapper->loaded_language_models(), LM_TYPE_6), ElementsAre("/a"));
  t.wrapper->UnloadLanguageModel(PersonalDescriptor(LM_TYPE_5, "/b", "en"));
  // The unload of the last path must drop the map entry too, which PathsOf could not tell from an
  // empty list.
  EXPECT_EQ(t.wrapper->loaded_language_models().count(LM_TYPE_5), 0u);
  // The decoder gets one unload per call, not one per removed entry: "/a" was registered twice
  // under LM_TYPE_5 and appears once.
  EXPECT_THAT(t.decoder->dynamic_unloads(), ElementsAre("/a", "/b"));
}

// An unload that arrives while its model loads (at once, or taken from the
// waiting list when its main model comes) waits for the load and undoes
// all of it: no model stays registered that the decoder no longer has.
TEST(WrapperPersonalDataTest, AnUnloadDuringTheLoadOfItsModelLeavesNothingBehind) {
  // The first round uses "en", whose main model the fixture has loaded, so the hook runs within
  // LoadLanguageModel. The second uses "fr", which has none yet: the model is parked, and the hook
  // runs within AddLexiconAndLm. Both calls hold model_change_mutex_ while the decoder loads.
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked);
    PersonalDataWrapper t;
    const LanguageModelDescriptor user =
        PersonalDescriptor(USER_HISTORY, "/u/x", parked ? "fr" : "en");
    std::thread unloader;
    std::mutex mutex;
    std::condition_variable condition;
    bool unloaded = false;
    bool started = false;
    t.decoder->on_dynamic_load = [&](const LanguageModelDescriptor&) {
      // A second load must not start another unloader: assigning to a std::thread that is still
      // joinable ends the program through std::terminate.
      if (started) return;
      started = true;
      unloader = std::thread([&] {
        t.wrapper->UnloadLanguageModel(user);
        std::lock_guard<std::mutex> lock(mutex);
        unloaded = true;
        condition.notify_all();
      });
      // Time for an unload that does not wait for the load to slip into
      // its middle; one that waits is not finished by then.
      std::unique_lock<std::mutex> lock(mutex);
      // The limit is essential. The unload blocks on model_change_mutex_, which the loading call
      // keeps until this hook has returned, so an unlimited wait would never end. With the
      // wrapper's locking the full 200 milliseconds pass, and the unload follows the finished
      // load. The wait releases the local mutex, so that an early unload could set its flag.
      condition.wait_for(lock, std::chrono::milliseconds(200), [&] { return unloaded; });
    };
    ASSERT_TRUE(t.wrapper->LoadLanguageModel(user));
    if (parked) {
      ASSERT_TRUE(t.wrapper->AddLexiconAndLm(PersonalDescriptor(MAIN, "/models/fr", "fr"), 0));
    }
    // Comes before the join, since joining a std::thread that was never started throws
    // std::system_error. The expectations come after it, because the unload may still be running
    // when the load returns.
    ASSERT_TRUE(started);
    unloader.join();
    EXPECT_THAT(PathsOf(t.wrapper->loaded_language_models(), USER_HISTORY), IsEmpty());
    EXPECT_THAT(t.wrapper->pending_language_models(), IsEmpty());
    EXPECT_THAT(t.decoder->dynamic_unloads(), ElementsAre("/u/x"));
    // A learner that still held "/u/x" would flush it here. Comparing the counts, instead of
    // expecting none, keeps a flush made during the unload itself out of the result.
    const size_t flushes = t.decoder->flushes().size();
    EXPECT_TRUE(t.wrapper->FlushPersonalizedData());
    EXPECT_EQ(t.decoder->flushes().size(), flushes);
  }
}

// The path check stands ahead of the split by type, so blacklists and prefix search tables are
// refused just like user models, before their own loaders are asked.
TEST(WrapperPersonalDataTest, DescriptorsWithoutAPathOrALoadAreRefused) {
  PersonalDataWrapper t;
  for (int type : {USER_HISTORY, LM_TYPE_5, BLACKLIST, PREFIX_SEARCH_TABLE}) {
    platform::LogCapture log;
    EXPECT_FALSE(t.wrapper->LoadLanguageModel(PersonalDescriptor(type, "", "en"))) << type;
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].priority, 6);
  }
  // "en" has its main model, so this load reaches the decoder and is not parked. When the decoder
  // refuses, the load returns before it tells the learner and before it replaces the map, so
  // neither of them knows "/u".
  t.decoder->dynamic_load_succeeds = false;
  EXPECT_FALSE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u", "en")));
  EXPECT_THAT(t.wrapper->pending_language_models(), IsEmpty());
  EXPECT_EQ(t.wrapper->loaded_language_models().count(USER_HISTORY), 0u);
  // The learner has no model: typing learns nothing.
  t.Start();
  t.Type("word ");
  t.Decode();
  EXPECT_THAT(t.decoder->increments(), IsEmpty());
}

// A word typed and committed is learned into the user model, and a
// blacklisted word learned so comes off the blacklist.
TEST(WrapperPersonalDataTest, TypedWordsAreLearned) {
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  // No file yet: an empty blacklist.
  EXPECT_FALSE(t.wrapper->LoadLanguageModel(PersonalDescriptor(BLACKLIST, t.Path("bl"), "en")));
  // Needed for the blacklist step below: a plain word is listed on forgetting if a model holds it.
  // ForgottenWordsAreBlacklisted shows the other case with "nomodel".
  t.decoder->models_containing["hello"] = {"/models/en"};
  t.Start();
  SuggestionPressRequest forget;
  forget.set_action(SuggestionPressRequest::FORGET);
  forget.set_candidate_text("hello");
  *forget.mutable_metadata() = t.Metadata();
  t.Track(t.wrapper->OnSuggestionPress(forget));
  EXPECT_THAT(t.wrapper->GetBlacklistedWords().words(), ElementsAre("hello"));
  t.Type("hello ");
  const KeyboardDecoderResponse response = t.Decode();
  // The learned word shows in three places: the decoder's increments, under the path of the user
  // model and not the main one, the metadata of the response, and the blacklist, which loses it.
  EXPECT_THAT(t.decoder->increments(), ElementsAre("/u/en hello|<S> 1 1"));
  EXPECT_THAT(response.metadata().learned_ngrams(), ElementsAre("hello"));
  EXPECT_THAT(t.wrapper->GetBlacklistedWords().words(), IsEmpty());
  // Learning off: nothing more is learned.
  t.runtime.set_learning_enabled(false);
  t.wrapper->SetRuntimeParams(t.runtime);
  t.Type("again ");
  t.Decode();
  EXPECT_EQ(t.decoder->increments().size(), 1u);
}

// A second user model of a language takes over its learning; unloading the
// first one, no longer learning, leaves the second learning.
TEST(WrapperPersonalDataTest, UnloadingAReplacedUserModelKeepsTheLanguageLearning) {
  // Both descriptors stay registered, though just the second learns. The unload gives the learner
  // the descriptor of "/u/a" with the decoder id for "en", the same id that "/u/b" was added
  // under. The id alone therefore cannot tell the two apart; the descriptor has to.
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/a", "en")));
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/b", "en")));
  t.wrapper->UnloadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/a", "en"));
  EXPECT_THAT(PathsOf(t.wrapper->loaded_language_models(), USER_HISTORY), ElementsAre("/u/b"));
  t.Start();
  t.Type("word ");
  t.Decode();
  EXPECT_THAT(t.decoder->increments(), ElementsAre("/u/b word|<S> 1 1"));
  EXPECT_TRUE(t.wrapper->FlushPersonalizedData());
  EXPECT_EQ(t.decoder->flushes().back(), "/u/b");
}

// The two parses differ in their text: the empty field drops the counts of "gone ", while the one
// with other text settles those of "kept ". The second does so in the parse itself, with no Decode
// after it.
TEST(WrapperPersonalDataTest, AFreshFieldSettlesOrDropsWhatWasTyped) {
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  t.Start();
  t.Type("gone ");
  t.Start();  // an empty field: the pending counts go
  t.Decode();
  EXPECT_THAT(t.decoder->increments(), IsEmpty());
  t.Type("kept ");
  ParseInputContextRequest request;
  request.set_text_before_cursor("other text ");
  *request.mutable_metadata() = t.Metadata();
  t.version = t.wrapper->ParseInputContext(request).input_context_version();
  EXPECT_THAT(t.decoder->increments(), ElementsAre("/u/en kept|<S> 1 1"));
}

// Forgetting blacklists what a model could offer again, and emoji; the
// blacklist then keeps those words and phrases that hold them out of the
// candidates.
TEST(WrapperPersonalDataTest, ForgottenWordsAreBlacklisted) {
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  // The result is left unchecked: no file exists yet, and the load answers false for that, as in
  // TypedWordsAreLearned. The blacklist still takes words and writes them to this path when
  // flushed.
  t.wrapper->LoadLanguageModel(PersonalDescriptor(BLACKLIST, t.Path("bl"), "en"));
  t.decoder->models_containing["darn"] = {"/u/en"};
  t.decoder->SetCount("/u/en", "darn", "", 4);
  t.Start();
  // The three words end differently. "darn" is in the user model, goes on the list and has its
  // count of 4 set to 0; "nomodel" is in no model and stays off; the emoji is in none either, yet
  // is listed.
  for (const std::string& word : {std::string("darn"), std::string("nomodel"),
                                  std::string("\xF0\x9F\x98\x80")}) {
    SuggestionPressRequest forget;
    forget.set_action(SuggestionPressRequest::FORGET);
    forget.set_candidate_text(word);
    *forget.mutable_metadata() = t.Metadata();
    t.Track(t.wrapper->OnSuggestionPress(forget));
  }
  EXPECT_THAT(t.wrapper->GetBlacklistedWords().words(), ElementsAre("darn", "\xF0\x9F\x98\x80"));
  EXPECT_EQ(t.decoder->GetNgramCount("/u/en", "darn", ""), 0);

  t.Type("x");
  OverrideDecodedCandidatesRequest request;
  *request.mutable_metadata() = t.Metadata();
  // A sentence start's capital and all capitals are the removed word;
  // other capitals and other words are not.
  for (const char* text : {"darn", "oh darn it", "fine", "Darn", "Oh darn it", "Oh Darn",
                           "DARN", "OH DARN", "DarN", "Fine", "FINE", "darned", "DARNED"}) {
    DecodedCandidate* candidate = request.add_candidates();
    candidate->set_text(text);
    candidate->set_lm_mask(2);
  }
  // Seven of the thirteen texts come back. "OH DARN" matches as all capitals; "DarN" does not, and
  // "darned" is another word although it begins with the listed one.
  const OverrideDecodedCandidatesResponse response = t.wrapper->OverrideDecodedCandidates(request);
  EXPECT_THAT(response.metadata().blacklisted_texts(),
              ElementsAre("darn", "oh darn it", "Darn", "Oh darn it", "Oh Darn", "DARN",
                          "OH DARN"));

  // The file holds what was blacklisted, for the next decoder.
  EXPECT_TRUE(t.wrapper->FlushPersonalizedData());
  Blacklist reloaded;
  ASSERT_EQ(reloaded.Load(t.Path("bl")), BlacklistLoad::kLoaded);
  EXPECT_EQ(reloaded.GetTerms(), (std::set<std::string>{"darn", "\xF0\x9F\x98\x80"}));
}

// The flush runs the user models, the blacklist and the adaptation state in that order. The first
// is made to fail here; the other two must still be saved, and the joint answer must be false.
TEST(WrapperPersonalDataTest, AFailedUserModelFlushStillSavesTheRest) {
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  t.wrapper->LoadLanguageModel(PersonalDescriptor(BLACKLIST, t.Path("bl"), "en"));
  t.decoder->models_containing["darn"] = {"/models/en"};
  t.Start();
  SuggestionPressRequest forget;
  forget.set_action(SuggestionPressRequest::FORGET);
  forget.set_candidate_text("darn");
  *forget.mutable_metadata() = t.Metadata();
  t.wrapper->OnSuggestionPress(forget);
  t.decoder->failing_flushes.insert("/u/en");
  EXPECT_FALSE(t.wrapper->FlushPersonalizedData());
  EXPECT_THAT(t.decoder->flushes(), ElementsAre("/u/en"));
  EXPECT_EQ(t.adaptation->flushes.load(), 1);
  Blacklist reloaded;
  ASSERT_EQ(reloaded.Load(t.Path("bl")), BlacklistLoad::kLoaded);
  EXPECT_EQ(reloaded.GetTerms(), std::set<std::string>{"darn"});
  t.decoder->failing_flushes.clear();
  EXPECT_TRUE(t.wrapper->FlushPersonalizedData());
}

TEST(WrapperPersonalDataTest, SpellingFollowsTheModels) {
  PersonalDataWrapper t;
  ASSERT_TRUE(t.wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/en", "en")));
  t.decoder->models_containing["hello"] = {"/models/en"};
  t.decoder->models_containing["paris"] = {"/models/en"};
  t.decoder->models_containing["once"] = {"/u/en"};
  t.decoder->models_containing["twice"] = {"/u/en"};
  // Words found just in the user model depend on their count: "once" with 1 is expected as
  // misspelled, "twice" with 2 as correct. "hello", held by the main model, has no count set and
  // passes.
  t.decoder->SetCount("/u/en", "once", "", 1);
  t.decoder->SetCount("/u/en", "twice", "", 2);
  // What any text decodes to.
  for (const char* text : {"helo", "held", "hello", "help"}) {
    DecoderResult result;
    result.text = text;
    t.decoder->text_results.push_back(result);
  }
  // "Hello" and "PARIS" pass although the models hold them in lower case, and "123" passes
  // although no model has it. "Helo" hands its capital on to the suggestions. With a maximum of 2,
  // "helo" and "held" are looked at, the word itself is skipped and "held" remains.
  const struct {
    const char* word;
    int max_suggestions;
    bool correct;
    std::vector<std::string> suggestions;
  } cases[] = {
      {"hello", 5, true, {}},
      {"Hello", 5, true, {}},
      {"PARIS", 5, true, {}},
      {"twice", 5, true, {}},
      {"123", 5, true, {}},
      {"once", 5, false, {"helo", "held", "hello", "help"}},
      {"helo", 5, false, {"held", "hello", "help"}},
      {"Helo", 5, false, {"Held", "Hello", "Help"}},
      // The maximum counts the results looked at: the word's own form,
      // skipped, still takes its place.
      {"helo", 2, false, {"held"}},
      {"helo", 1, false, {}},
      {"helo", -1, false, {}},
  };
  for (const auto& c : cases) {
    CheckSpellingRequest request;
    request.set_word(c.word);
    request.set_max_suggestions(c.max_suggestions);
    const CheckSpellingResponse response = t.wrapper->CheckSpelling(request);
    EXPECT_EQ(response.is_correct(), c.correct) << c.word;
    EXPECT_THAT(response.suggestions(), ::testing::ElementsAreArray(c.suggestions)) << c.word;
  }
}

// Loads and unloads of every kind while other threads decode, check
// spelling and read the blacklist: run under the thread sanitizer.
TEST(WrapperPersonalDataTest, ModelsChangeWhileDecodesRun) {
  testing::FakeDecoderFactory factory;
  testing::FakeDecoderScript script;
  script.load_dynamic_lm_result = true;
  script.unload_dynamic_lm_result = true;
  script.flush_dynamic_lm_result = true;
  factory.SetScript("en", script);
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  auto wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                             factory.AsFunction());
  KeyboardRuntimeParams runtime;
  runtime.set_track_input_context(true);
  runtime.set_learning_enabled(true);
  wrapper->SetRuntimeParams(runtime);
  // The parse takes 1, and the readers draw from it with ++order, so no two decodes share a number
  // even though they may arrive out of order.
  std::atomic<int64_t> order{1};
  ParseInputContextRequest start;
  start.set_text_before_cursor("some words bef");
  start.mutable_metadata()->set_request_order(order);
  wrapper->ParseInputContext(start);
  platform::TempDir dir;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 40; ++i) {
      // Rounds 0 to 4 park a user model and unload it while it waits; from round 5 on, the same
      // calls reach a locale with its main model. Nothing is waiting when that model comes,
      // because each round ends by unloading the user model it asked for.
      if (i == 5) wrapper->AddLexiconAndLm(PersonalDescriptor(MAIN, "/models/en", "en"), 0);
      const std::string n = std::to_string(i % 3);
      wrapper->LoadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/" + n, "en"));
      wrapper->LoadLanguageModel(PersonalDescriptor(BLACKLIST, dir.path() + "/b" + n, "en"));
      wrapper->FlushPersonalizedData();
      wrapper->UnloadLanguageModel(PersonalDescriptor(USER_HISTORY, "/u/" + n, "en"));
      wrapper->UnloadLanguageModel(PersonalDescriptor(BLACKLIST, dir.path() + "/b" + n, "en"));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&wrapper, &done, &order] {
      // The loader sets done after its last round, which ends these loops. Both kinds of thread
      // are joined before the wrapper and the other locals they capture by reference go out of
      // scope.
      while (!done) {
        KeyboardDecoderRequest request;
        request.mutable_metadata()->set_request_order(++order);
        request.mutable_metadata()->set_decoder_context_version(1 << 30);
        wrapper->Decode(request);
        CheckSpellingRequest spelling;
        spelling.set_word("word");
        wrapper->CheckSpelling(spelling);
        wrapper->GetBlacklistedWords();
        wrapper->loaded_language_models();
      }
    });
  }
  loader.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_THAT(wrapper->pending_language_models(), IsEmpty());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A replaced decoder is flushed on a thread of its own, whenever that thread
// runs; a decoder without a language answers that flush with this warning,
// which may land in any later capture.
constexpr char kNoLocaleFlush[] = "Flushing to disk while no locale is loaded.";

// The text of each line at error or warning severity, without the file
// prefix and the end of line; the warning above is left out.
std::vector<std::string> Lines(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority < 5) continue;
    const size_t start = entry.text.find(' ') + 1;
    std::string text = entry.text.substr(start, entry.text.size() - 1 - start);
    if (text != kNoLocaleFlush) texts.push_back(std::move(text));
  }
  return texts;
}

int NoLocaleFlushes(const platform::LogCapture& log) {
  int count = 0;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(kNoLocaleFlush) != std::string::npos) ++count;
  }
  return count;
}

std::string DecoderParams(const std::string& language, const std::string& region) {
  decoder::KeyboardDecoderParams params;
  decoder::KeyboardLanguageParams* entry = params.add_language_params();
  entry->set_language_code(language);
  entry->set_region(region);
  return params.SerializeAsString();
}

std::string Descriptor(decoder::LanguageModelType type, const std::string& path) {
  decoder::LanguageModelDescriptor descriptor;
  descriptor.set_type(type);
  descriptor.set_file_path(path);
  descriptor.set_locale("en-US");
  return descriptor.SerializeAsString();
}

// Bytes no message parses: a tag whose varint never ends.
const std::string kGarbage = "\xff";

bool HasCurrentDecoder() { return GetDebugState().has_decoder_debug_state(); }

// Before JniUtil_init creates the process-wide objects, natives answer as
// with no decoder or a user model that is not open, and log nothing.
TEST(NativesTest, BeforeInitialisationEveryNativeAnswersEmpty) {
  ASSERT_EQ(CurrentDecoders(), nullptr);
  platform::LogCapture log;
  EXPECT_EQ(CreateOrResetDecoder(DecoderParams("en", "US")), 0);
  EXPECT_EQ(Decode("").ByteSizeLong(), 0u);
  EXPECT_TRUE(LoadLanguageModel(Descriptor(decoder::MAIN, "/models/en")));
  EXPECT_TRUE(LoadShortcutMap(""));
  EXPECT_FALSE(FlushPersonalizedDataToDisk());
  EXPECT_EQ(GetSpatialModelVersion(), "");
  EXPECT_FALSE(OpenDynamicLm(Descriptor(decoder::USER_HISTORY, "/user")));
  FlushDynamicLm(Descriptor(decoder::USER_HISTORY, "/user"));
  EXPECT_TRUE(IterateOverDynamicLm("").has_term());
  EXPECT_EQ(GetLanguageModelsContainingTerms(
                std::string("\x0a\x01" "a", 3)).results_size(), 1);
  EXPECT_THAT(Lines(log), IsEmpty());
}

class InitialisedNativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallNewDecoders();
    InstallNewDynamicLmWrapper();
  }
};

// Each native with a request, given bytes that do not parse: no handler
// runs, the native's empty answer comes back and the request's type (never
// its bytes) is logged.
TEST_F(InitialisedNativesTest, UnparseableRequestsRunNoHandler) {
  EXPECT_EQ(CreateOrResetDecoder(DecoderParams("en", "US")), 0);
  ASSERT_TRUE(HasCurrentDecoder());
  decoder::runtime5::DecoderInfo* const current = CurrentDecoders()->CurrentDecoder();

  struct Case {
    const char* type;
    std::function<std::string()> call;  // the answer, as text
  };
  auto message = [](const google::protobuf::MessageLite& m) {
    return "message of " + std::to_string(m.ByteSizeLong()) + " bytes";
  };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const std::string none = "none";
  const std::vector<Case> cases = {
      {"KeyboardDecoderParams", [] { return std::to_string(CreateOrResetDecoder(kGarbage)); }},
      {"KeyboardLayout", [&] { SetKeyboardLayout(kGarbage); return none; }},
      {"KeyboardRuntimeParams", [&] { SetRuntimeParams(kGarbage); return none; }},
      {"DecoderExperimentParams", [&] { SetDecoderExperimentParams(kGarbage); return none; }},
      {"LanguageModelDescriptor", [] { return std::to_string(GetLmContentVersion(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { return flag(DecompressFstLanguageModel(kGarbage)); }},
      {"ShortcutMap", [&] { return flag(LoadShortcutMap(kGarbage)); }},
      {"ShortcutMap", [&] { return flag(LoadEmojiShortcutMap(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { return flag(LoadLanguageModel(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { UnloadLanguageModel(kGarbage); return none; }},
      {"CheckSpellingRequest", [&] { return message(CheckSpelling(kGarbage)); }},
      {"KeyboardDecoderRequest", [&] { return message(Decode(kGarbage)); }},
      {"KeyPressRequest", [&] { return message(OnKeyPress(kGarbage)); }},
      {"RecapitalizeSelectionRequest", [&] { return message(RecapitalizeSelection(kGarbage)); }},
      {"ScrubDeleteRequest", [&] { return message(OnScrubDelete(kGarbage)); }},
      {"SuggestionPressRequest", [&] { return message(OnSuggestionPress(kGarbage)); }},
      {"VoiceTranscriptionRequest", [&] { return message(OnVoiceTranscription(kGarbage)); }},
      {"GetLanguageModelsContainingTermsRequest",
       [&] { return message(GetLanguageModelsContainingTerms(kGarbage)); }},
      {"ParseInputContextRequest", [&] { return message(ParseInputContext(kGarbage)); }},
      {"PruneInputContextRequest", [&] { return message(PruneInputContext(kGarbage)); }},
      {"AbortComposingRequest", [&] { return message(AbortComposing(kGarbage)); }},
      {"GetInputContextRequest", [&] { return message(GetInputContext(kGarbage)); }},
      {"OverrideDecodedCandidatesRequest",
       [&] { return message(OverrideDecodedCandidates(kGarbage)); }},
      {"BatchDeleteRequest", [&] { return message(OnBatchDelete(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { return flag(OpenDynamicLm(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { CloseDynamicLm(kGarbage); return none; }},
      {"LanguageModelDescriptor", [&] { FlushDynamicLm(kGarbage); return none; }},
      {"LanguageModelDescriptor", [&] { ClearDynamicLm(kGarbage); return none; }},
      {"DynamicLmGetNgramRequest", [&] { return message(GetNgramFromDynamicLm(kGarbage)); }},
      {"DynamicLmSetNgramRequest", [&] { SetNgramInDynamicLm(kGarbage); return none; }},
      {"DynamicLmIncrementNgramRequest",
       [&] { return message(IncrementNgramInDynamicLm(kGarbage)); }},
      {"DynamicLmPruneRequest", [&] { PruneDynamicLmIfNeeded(kGarbage); return none; }},
      {"DynamicLmIterateRequest", [&] { return message(IterateOverDynamicLm(kGarbage)); }},
      {"LanguageModelDescriptor", [&] { return message(GetDynamicLmStats(kGarbage)); }},
      {"RawFileReadRequest", [&] { ReadLanguageIdentifier(kGarbage); return none; }},
  };
  const std::map<int, std::string> answers = {
      {0, "0"}, {4, "-1"}, {5, "false"}, {6, "false"}, {7, "false"}, {8, "false"},
      {24, "false"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    platform::LogCapture log;
    const std::string answer = cases[i].call();
    auto it = answers.find(static_cast<int>(i));
    const bool message_answer = answer.rfind("message", 0) == 0;
    if (it != answers.end()) {
      EXPECT_EQ(answer, it->second) << i;
    } else if (message_answer) {
      EXPECT_EQ(answer, "message of 0 bytes") << i;
    } else {
      EXPECT_EQ(answer, none) << i;
    }
    EXPECT_THAT(Lines(log), ElementsAre(std::string("Cannot parse request of type keyboard.decoder.") +
                                        cases[i].type))
        << i;
  }
  EXPECT_EQ(CurrentDecoders()->CurrentDecoder(), current);
  // The language identifier's slot was not created by the failed read.
  decoder::LanguageIdentificationResponse response;
  EXPECT_FALSE(IdentifyLanguage("", &response));
}

TEST_F(InitialisedNativesTest, DecoderParamsAreCheckedBeforeTheFactory) {
  EXPECT_EQ(CreateOrResetDecoder(DecoderParams("en", "US")), 0);
  decoder::runtime5::DecoderInfo* const current = CurrentDecoders()->CurrentDecoder();
  ASSERT_NE(current, nullptr);
  EXPECT_THAT(current->languages(), ElementsAre("en-US"));
  {
    platform::LogCapture log;
    EXPECT_EQ(CreateOrResetDecoder(""), 0);
    EXPECT_THAT(Lines(log),
                ElementsAre("Check failed: keyboard_decoder_params.language_params_size() > 0 "
                            "No language_params entry in KeyboardDecoderParams"));
    EXPECT_EQ(log.entries()[0].priority, 6);
  }
  {
    platform::LogCapture log;
    EXPECT_EQ(CreateOrResetDecoder(DecoderParams("", "US")), 0);
    EXPECT_THAT(Lines(log), ElementsAre("No language was specified"));
  }
  EXPECT_EQ(CurrentDecoders()->CurrentDecoder(), current);

  // Languages are "<code>-<region>", the separator always present.
  EXPECT_EQ(CreateOrResetDecoder(DecoderParams("de", "")), 0);
  EXPECT_THAT(CurrentDecoders()->CurrentDecoder()->languages(), ElementsAre("de-"));
}

// Main models fail to load until the FST keyboard decoder exists; other
// types are always answered true.
TEST_F(InitialisedNativesTest, LoadingAMainModelFailsWithItsLines) {
  CreateOrResetDecoder(DecoderParams("en", "US"));
  platform::LogCapture log;
  EXPECT_FALSE(LoadLanguageModel(Descriptor(decoder::MAIN, "/models/en")));
  // The loader names each part it could not read, then the model; every
  // line names the path.
  const std::vector<std::string> lines = Lines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("Failed to load fst model from /models/en",
                          "Cannot load model: /models/en"));
  for (const std::string& line : lines) EXPECT_THAT(line, HasSubstr("/models/en"));
  log.Clear();
  // The blacklist file does not exist yet: the flush writes it.
  platform::TempDir user;
  const std::string blacklist = user.path() + "/blacklist";
  EXPECT_TRUE(LoadLanguageModel(Descriptor(decoder::BLACKLIST, blacklist)));
  UnloadLanguageModel(Descriptor(decoder::MAIN, "/models/en"));
  EXPECT_THAT(Lines(log), IsEmpty());
  // The blacklist is written; no language is loaded, so the adaptation
  // state has nowhere to go.
  const int flushes_before = NoLocaleFlushes(log);
  EXPECT_FALSE(FlushPersonalizedDataToDisk());
  EXPECT_FALSE(platform::ReadFileOrEmpty(blacklist).empty());
  EXPECT_GE(NoLocaleFlushes(log), flushes_before + 1);
  EXPECT_THAT(Lines(log), IsEmpty());
  EXPECT_EQ(GetSpatialModelVersion(), "");
  EXPECT_EQ(GetLmContentVersion(Descriptor(decoder::MAIN, "/nonexistent/model")), -1);
}

TEST_F(InitialisedNativesTest, ThreeTermsGiveThreeEntriesInOrder) {
  decoder::GetLanguageModelsContainingTermsRequest request;
  for (const char* term : {"one", "two", "three"}) request.add_terms(term);
  for (bool with_decoder : {false, true}) {
    if (with_decoder) CreateOrResetDecoder(DecoderParams("en", "US"));
    const auto response = GetLanguageModelsContainingTerms(request.SerializeAsString());
    ASSERT_EQ(response.results_size(), 3);
    EXPECT_EQ(response.results(0).term(), "one");
    EXPECT_EQ(response.results(1).term(), "two");
    EXPECT_EQ(response.results(2).term(), "three");
    for (const auto& result : response.results()) EXPECT_EQ(result.language_models_size(), 0);
  }
}

TEST_F(InitialisedNativesTest, TheLanguageIdentifierSlotComesWithTheFirstRead) {
  decoder::LanguageIdentificationResponse response;
  EXPECT_FALSE(IdentifyLanguage("", &response));
  decoder::RawFileReadRequest read;
  read.set_file_path("/models/langid");
  ReadLanguageIdentifier(read.SerializeAsString());
  platform::LogCapture log;
  ASSERT_TRUE(IdentifyLanguage("", &response));
  EXPECT_TRUE(response.has_success());
  EXPECT_FALSE(response.success());
  EXPECT_THAT(Lines(log),
              ElementsAre("Language identification requested before langid model was loaded."));
  ReleaseLanguageIdentifier();
  EXPECT_FALSE(IdentifyLanguage("", &response));
  ReleaseLanguageIdentifier();  // a second release finds nothing to release
}

TEST_F(InitialisedNativesTest, UserModelNativesFindNoOpenModel) {
  decoder::DynamicLmIncrementNgramRequest increment;
  increment.mutable_language_model()->set_file_path("/user/en.lm");
  decoder::DynamicLmPruneRequest prune;  // no descriptor: the default one
  platform::LogCapture log;
  EXPECT_FALSE(IncrementNgramInDynamicLm(increment.SerializeAsString()).has_count());
  PruneDynamicLmIfNeeded(prune.SerializeAsString());
  EXPECT_THAT(Lines(log), ElementsAre("Can't find dynamic lm for /user/en.lm",
                                      "No dynamic lm to prune for "));
}

// A later initialisation replaces the registry and the user-model holder:
// the old ones (a loaded registry holds its decoders and models) are freed
// once no call uses them, never under a call that still does.
TEST_F(InitialisedNativesTest, ReplacedObjectsGoWhenTheirLastCallReturns) {
  EXPECT_EQ(CreateOrResetDecoder(DecoderParams("en", "US")), 0);
  std::weak_ptr<decoder::runtime5::Decoders> old_decoders = CurrentDecoders();
  std::weak_ptr<decoder::runtime5::DynamicLmWrapper> old_wrapper = CurrentDynamicLmWrapper();
  // A call in flight holds the registry as the natives do.
  std::shared_ptr<decoder::runtime5::Decoders> in_flight = CurrentDecoders();
  InstallNewDecoders();
  InstallNewDynamicLmWrapper();
  EXPECT_NE(CurrentDecoders(), in_flight);
  EXPECT_TRUE(old_wrapper.expired());
  ASSERT_FALSE(old_decoders.expired());
  EXPECT_NE(in_flight->CurrentDecoder(), nullptr);
  in_flight.reset();
  EXPECT_TRUE(old_decoders.expired());
  EXPECT_FALSE(HasCurrentDecoder());

  // Calls on other threads while the objects are replaced under them.
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&stop] {
      while (!stop.load()) {
        GetDebugState();
        Decode("");
        FlushDynamicLm(Descriptor(decoder::USER_HISTORY, "/user"));
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    InstallNewDecoders();
    InstallNewDynamicLmWrapper();
    CreateOrResetDecoder(DecoderParams("en", "US"));
  }
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
}

}  // namespace
}  // namespace velmo5
}  // namespace client
}  // namespace keyboard

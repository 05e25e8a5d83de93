#include "inputmethod/keyboard/decoder/runtime5/decoders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeAdaptationLearner;
using testing::FakeAndroidDecoder;
using testing::Latch;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Records, in order, what happens to the wrappers a test makes: "flush
// <name>" and "destroy <name>", with the thread of each destruction.
class Probe {
 public:
  // A real wrapper over a fake streaming decoder that answers `name` as its
  // spatial-model version (held on `hold` when given) and a learner whose
  // flushes are recorded. `fake`, when given, receives the fake streaming
  // decoder (valid until the wrapper is destroyed).
  std::unique_ptr<AndroidDecoderWrapper> Wrapper(const std::string& name, Latch* hold = nullptr,
                                                 FakeAndroidDecoder** fake = nullptr) {
    auto android_decoder = std::make_unique<FakeAndroidDecoder>(name, hold);
    if (fake != nullptr) *fake = android_decoder.get();
    android_decoder->set_on_destroy([this, name] { Record("destroy " + name); });
    return std::make_unique<AndroidDecoderWrapper>(std::move(android_decoder),
                                                   std::make_unique<DecodingContext>(),
                                                   std::make_unique<Learner>(this, name));
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::thread::id destroyed_on(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.at("destroy " + name);
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  void WaitFor(const std::string& event) {
    while (Count(event) == 0) SleepMs(1);
  }

 private:
  class Learner : public FakeAdaptationLearner {
   public:
    Learner(Probe* probe, std::string name) : probe_(probe), name_(std::move(name)) {}
    bool FlushToDisk() override {
      probe_->Record("flush " + name_);
      return true;
    }

   private:
    Probe* const probe_;
    const std::string name_;
  };

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    threads_[event] = std::this_thread::get_id();
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::map<std::string, std::thread::id> threads_;
};

// Counts how often a thread was asked for, and starts one only when
// `works`.
struct CountingStarter {
  std::atomic<int> asked{0};
  bool works = true;
  Decoders::ThreadStarter AsFunction() {
    return [this](std::function<void()> work) {
      ++asked;
      if (!works) return false;
      std::thread(std::move(work)).detach();
      return true;
    };
  }
};

TEST(DecodersTest, TheFirstDecoderReplacesNothing) {
  CountingStarter starter;
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders(starter.AsFunction());
  EXPECT_EQ(decoders.CurrentDecoder(), nullptr);
  EXPECT_EQ(decoders.AcquireCurrentDecoder(), nullptr);
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("first"));
  ASSERT_NE(decoders.CurrentDecoder(), nullptr);
  EXPECT_THAT(decoders.CurrentDecoder()->languages(), ElementsAre("en-US"));
  EXPECT_EQ(decoders.GetSpatialModelVersion(), "first");
  EXPECT_EQ(starter.asked.load(), 0);
  EXPECT_THAT(probe.events(), IsEmpty());
  EXPECT_EQ(decoders.NumRegistered(), 1u);
}

// A successor sharing a language: the old decoder is flushed and destroyed
// before create-or-reset returns, on the calling thread.
TEST(DecodersTest, ASharedLanguageDestroysTheOldDecoderBeforeReturning) {
  CountingStarter starter;
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders(starter.AsFunction());
  decoders.CreateOrReset({"de-DE", "en-US"}, probe.Wrapper("old"));
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("new"));
  EXPECT_THAT(probe.events(), ElementsAre("flush old", "destroy old"));
  EXPECT_EQ(probe.destroyed_on("old"), std::this_thread::get_id());
  EXPECT_EQ(starter.asked.load(), 0);
  EXPECT_EQ(decoders.NumRegistered(), 1u);
  EXPECT_EQ(decoders.GetSpatialModelVersion(), "new");
}

// No shared language: create-or-reset returns at once; a call still running
// on the old decoder completes, and the old decoder is flushed and destroyed
// on another thread after it.
TEST(DecodersTest, ADifferentLanguageDestroysTheOldDecoderAfterItsCallsOnAnotherThread) {
  CountingStarter starter;
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders(starter.AsFunction());
  Latch hold;
  FakeAndroidDecoder* old_fake = nullptr;
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("old", &hold, &old_fake));
  std::string answered;
  std::thread caller([&] { answered = decoders.GetSpatialModelVersion(); });
  while (old_fake->entered() == 0) SleepMs(1);

  decoders.CreateOrReset({"de-DE"}, probe.Wrapper("new"));
  EXPECT_EQ(starter.asked.load(), 1);
  // No registry call here: while the old decoder waits for its caller, its
  // removal holds the registry lock, and new calls wait for both.
  SleepMs(30);
  EXPECT_EQ(probe.Count("destroy old"), 0);

  hold.Open();
  caller.join();
  EXPECT_EQ(answered, "old");
  probe.WaitFor("destroy old");
  EXPECT_THAT(probe.events(), ElementsAre("flush old", "destroy old"));
  EXPECT_NE(probe.destroyed_on("old"), std::this_thread::get_id());
  while (decoders.NumRegistered() != 1) SleepMs(1);
  EXPECT_EQ(decoders.GetSpatialModelVersion(), "new");
}

// A decoder still awaiting destruction counts for the language test of the
// next create-or-reset; equality is byte for byte.
TEST(DecodersTest, LanguagesCompareAlsoWithDecodersAwaitingDestruction) {
  Probe probe;
  // Destructions wait here until the test runs them.
  std::vector<std::function<void()>> deferred;
  Decoders decoders([&deferred](std::function<void()> work) {
    deferred.push_back(std::move(work));
    return true;
  });
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("first"));
  // "en-us" is another language: the first decoder awaits destruction.
  decoders.CreateOrReset({"en-us"}, probe.Wrapper("second"));
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(decoders.NumRegistered(), 2u);
  EXPECT_TRUE(decoders.SharesLanguageWithRegisteredDecoder({"fr-FR", "en-US"}));
  EXPECT_FALSE(decoders.SharesLanguageWithRegisteredDecoder({"fr-FR", "EN-US"}));

  // "en-US" is the awaited decoder's language: the second decoder is now
  // destroyed on the calling thread.
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("third"));
  EXPECT_EQ(deferred.size(), 1u);
  EXPECT_THAT(probe.events(), ElementsAre("flush second", "destroy second"));
  EXPECT_EQ(probe.destroyed_on("second"), std::this_thread::get_id());

  deferred[0]();
  EXPECT_THAT(probe.events(), ElementsAre("flush second", "destroy second", "flush first",
                                          "destroy first"));
  EXPECT_EQ(decoders.NumRegistered(), 1u);
  EXPECT_EQ(decoders.GetSpatialModelVersion(), "third");
}

TEST(DecodersTest, AThreadThatCannotStartDestroysOnTheCaller) {
  CountingStarter starter;
  starter.works = false;
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders(starter.AsFunction());
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("old"));
  platform::LogCapture log;
  decoders.CreateOrReset({"de-DE"}, probe.Wrapper("new"));
  EXPECT_EQ(starter.asked.load(), 1);
  EXPECT_THAT(probe.events(), ElementsAre("flush old", "destroy old"));
  EXPECT_EQ(probe.destroyed_on("old"), std::this_thread::get_id());
  std::vector<std::string> errors;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority == 6) errors.push_back(entry.text);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::HasSubstr("thread constructor failed"));
}

// A registry replaced by a later initialisation is destroyed: its
// destructor waits for the destructions it started on other threads, which
// still use it, and then destroys what remains registered.
TEST(DecodersTest, DestroyingTheRegistryWaitsForItsDestructionsUnderWay) {
  Probe probe;  // outlives the registry, which records into it
  Latch start;
  std::thread destruction;
  auto decoders = std::make_unique<Decoders>([&](std::function<void()> work) {
    destruction = std::thread([&start, work = std::move(work)] {
      start.Wait();
      work();
    });
    return true;
  });
  decoders->CreateOrReset({"en-US"}, probe.Wrapper("first"));
  decoders->CreateOrReset({"de-DE"}, probe.Wrapper("second"));
  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    decoders.reset();
    destroyed = true;
  });
  SleepMs(30);
  EXPECT_FALSE(destroyed.load());
  EXPECT_THAT(probe.events(), IsEmpty());
  start.Open();
  owner.join();
  destruction.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_THAT(probe.events(), ElementsAre("flush first", "destroy first", "destroy second"));
}

TEST(DecodersTest, RemovingAnUnregisteredEntryChangesNothing) {
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders;
  decoders.CreateOrReset({"en-US"}, probe.Wrapper("kept"));
  DecoderInfo stray({"xx"}, probe.Wrapper("stray"));
  decoders.RemoveDecoder(&stray);
  EXPECT_EQ(decoders.NumRegistered(), 1u);
  EXPECT_EQ(decoders.GetSpatialModelVersion(), "kept");
}

// Every handler answers as with no decoder while there is none.
TEST(DecodersTest, EveryHandlerAnswersWithoutADecoder) {
  Decoders decoders;
  struct Case {
    const char* handler;
    std::function<std::string(Decoders*)> call;  // the serialized answer
  };
  auto message = [](const google::protobuf::MessageLite& m) { return m.SerializeAsString(); };
  const std::vector<Case> cases = {
      {"SetKeyboardLayout", [](Decoders* d) { d->SetKeyboardLayout(KeyboardLayout()); return std::string(); }},
      {"SetRuntimeParams", [](Decoders* d) { d->SetRuntimeParams(KeyboardRuntimeParams()); return std::string(); }},
      {"SetDecoderExperimentParams", [](Decoders* d) { d->SetDecoderExperimentParams(DecoderExperimentParams()); return std::string(); }},
      {"LoadShortcutMap", [](Decoders* d) { d->LoadShortcutMap(ShortcutMap()); return std::string(); }},
      {"LoadEmojiShortcutMap", [](Decoders* d) { d->LoadEmojiShortcutMap(ShortcutMap()); return std::string(); }},
      {"UnloadLanguageModel", [](Decoders* d) { d->UnloadLanguageModel(LanguageModelDescriptor()); return std::string(); }},
      {"AddLexiconAndLm", [](Decoders* d) { return std::string(d->AddLexiconAndLm(LanguageModelDescriptor()) ? "true" : "false"); }},
      {"LoadLanguageModel", [](Decoders* d) { return std::string(d->LoadLanguageModel(LanguageModelDescriptor()) ? "true" : "false"); }},
      {"FlushPersonalizedData", [](Decoders* d) { return std::string(d->FlushPersonalizedData() ? "true" : "false"); }},
      {"GetLanguageModelsContainingTerms", [](Decoders* d) { return std::to_string(d->GetLanguageModelsContainingTerms("w").size()); }},
      {"GetSpatialModelVersion", [](Decoders* d) { return d->GetSpatialModelVersion(); }},
      {"Decode", [&](Decoders* d) { return message(d->Decode(KeyboardDecoderRequest())); }},
      {"CheckSpelling", [&](Decoders* d) { return message(d->CheckSpelling(CheckSpellingRequest())); }},
      {"OnKeyPress", [&](Decoders* d) { return message(d->OnKeyPress(KeyPressRequest())); }},
      {"RecapitalizeSelection", [&](Decoders* d) { return message(d->RecapitalizeSelection(RecapitalizeSelectionRequest())); }},
      {"OnScrubDelete", [&](Decoders* d) { return message(d->OnScrubDelete(ScrubDeleteRequest())); }},
      {"OnBatchDelete", [&](Decoders* d) { return message(d->OnBatchDelete(BatchDeleteRequest())); }},
      {"OnSuggestionPress", [&](Decoders* d) { return message(d->OnSuggestionPress(SuggestionPressRequest())); }},
      {"OnVoiceTranscription", [&](Decoders* d) { return message(d->OnVoiceTranscription(VoiceTranscriptionRequest())); }},
      {"ParseInputContext", [&](Decoders* d) { return message(d->ParseInputContext(ParseInputContextRequest())); }},
      {"PruneInputContext", [&](Decoders* d) { return message(d->PruneInputContext(PruneInputContextRequest())); }},
      {"AbortComposing", [&](Decoders* d) { return message(d->AbortComposing(AbortComposingRequest())); }},
      {"GetBlacklistedWords", [&](Decoders* d) { return message(d->GetBlacklistedWords()); }},
      {"GetDebugInputContext", [&](Decoders* d) { return message(d->GetDebugInputContext()); }},
      {"GetInputContext", [&](Decoders* d) { return message(d->GetInputContext(GetInputContextRequest())); }},
      {"OverrideDecodedCandidates", [&](Decoders* d) { return message(d->OverrideDecodedCandidates(OverrideDecodedCandidatesRequest())); }},
      {"GetDebugState", [&](Decoders* d) { return message(d->GetDebugState()); }},
  };
  ASSERT_EQ(cases.size(), 27u);
  const std::map<std::string, std::string> expected_bools = {
      {"AddLexiconAndLm", "true"}, {"LoadLanguageModel", "true"},
      {"FlushPersonalizedData", "false"}, {"GetLanguageModelsContainingTerms", "0"}};
  platform::LogCapture log;
  for (const Case& c : cases) {
    auto it = expected_bools.find(c.handler);
    EXPECT_EQ(c.call(&decoders), it == expected_bools.end() ? "" : it->second) << c.handler;
  }
  EXPECT_THAT(log.entries(), IsEmpty());
}

// Create-or-reset on 4 threads while 8 call handlers: every replaced
// decoder is flushed once and destroyed once, and every call answers from
// some decoder.
TEST(DecodersTest, ConcurrentCreateOrResetFlushesAndDestroysEachOldDecoderOnce) {
  Probe probe;  // outlives the registry, which records into it
  Decoders decoders;
  constexpr int kCreators = 4;
  constexpr int kPerCreator = 25;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_answers{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      while (!stop.load()) {
        const std::string version = decoders.GetSpatialModelVersion();
        if (!version.empty() && version[0] != 'd') ++bad_answers;
        decoders.Decode(KeyboardDecoderRequest());
        decoders.GetDebugState();
        if (i % 2 == 0) decoders.SetRuntimeParams(KeyboardRuntimeParams());
      }
    });
  }
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([&, c] {
      for (int k = 0; k < kPerCreator; ++k) {
        const std::string name = "d" + std::to_string(c) + "-" + std::to_string(k);
        // Every other one shares a language with its predecessor.
        decoders.CreateOrReset({k % 2 == 0 ? "en-US" : "x" + name}, probe.Wrapper(name));
      }
    });
  }
  for (std::thread& creator : creators) creator.join();
  stop = true;
  for (std::thread& caller : callers) caller.join();
  while (decoders.NumRegistered() != 1) SleepMs(1);

  const std::string current = decoders.GetSpatialModelVersion();
  for (int c = 0; c < kCreators; ++c) {
    for (int k = 0; k < kPerCreator; ++k) {
      const std::string name = "d" + std::to_string(c) + "-" + std::to_string(k);
      if (name == current) {
        EXPECT_EQ(probe.Count("destroy " + name), 0);
        continue;
      }
      probe.WaitFor("destroy " + name);
      EXPECT_EQ(probe.Count("flush " + name), 1) << name;
      EXPECT_EQ(probe.Count("destroy " + name), 1) << name;
    }
  }
  EXPECT_EQ(bad_answers.load(), 0);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

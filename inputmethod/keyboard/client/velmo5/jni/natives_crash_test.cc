// The user's files survive a kill at any moment: a child process learns
// through the natives (words typed key by key, personal data flushed after
// each) and is killed with SIGKILL after a random delay; each of its files
// (user model, blacklist, adaptation state) must then read back whole, as
// some flush wrote it, never damaged.
//
// NativesCrashTest.UserFilesSurviveKillsAtAnyMoment runs 20 kills in the
// suite; NL_CRASH_KILLS=3000 runs it alone for longer.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/base/proto-store.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/testing/child_process.h"
#include "proto/decoder-adaptation.pb.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#include "util/crc.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

constexpr uint32_t kAdaptationMagic = 0xD77ECD89;

decoder::LanguageModelDescriptor Descriptor(decoder::LanguageModelType type,
                                            const std::string& path) {
  decoder::LanguageModelDescriptor descriptor;
  descriptor.set_type(type);
  descriptor.set_locale("en-US");
  descriptor.set_file_path(path);
  return descriptor;
}

// The child: learns words for ever, flushing after each. Never returns.
[[noreturn]] void LearnUntilKilled(const std::string& dir, uint64_t seed) {
  decoder::KeyboardLayout layout;
  if (!layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en")))) {
    _exit(2);
  }
  InstallNewDecoders();
  InstallNewDynamicLmWrapper();
  decoder::KeyboardDecoderParams params;
  decoder::KeyboardLanguageParams* language = params.add_language_params();
  *language = decoder::runtime5::TestLanguageParams("en");
  language->set_standalone_characters(language->standalone_characters() + " ");
  language->set_region("US");
  params.set_adaptation_state_directory(dir);
  CreateOrResetDecoder(params.SerializeAsString());
  SetKeyboardLayout(layout.SerializeAsString());
  decoder::KeyboardRuntimeParams runtime;
  runtime.set_track_input_context(true);
  runtime.set_max_context_length(200);
  runtime.set_max_history_depth(20);
  runtime.set_learning_enabled(true);
  runtime.set_enable_autocorrection(false);
  SetRuntimeParams(runtime.SerializeAsString());
  if (!LoadLanguageModel(Descriptor(decoder::MAIN, nl_models::DecoderModelDir("en-small"))
                             .SerializeAsString()) ||
      !LoadLanguageModel(
          Descriptor(decoder::USER_HISTORY, dir + "/user_history.lm").SerializeAsString())) {
    _exit(3);
  }
  LoadLanguageModel(Descriptor(decoder::BLACKLIST, dir + "/blacklist").SerializeAsString());
  typing::NoiseSettings centred;
  centred.noise = 0;
  centred.human_errors = false;
  const typing::TypingSimulator simulator(layout, centred, 1);
  decoder::TouchPoint space;
  for (const decoder::Key& key : layout.key()) {
    if (key.code() != ' ') continue;
    space.set_x(key.x());
    space.set_y(key.y());
  }
  space.set_key_code(' ');
  space.set_action(decoder::DOWN);
  std::mt19937_64 random(seed);
  const char* syllables[] = {"zor", "bly", "qua", "ggle", "mip", "tov", "ran", "dex"};
  int64_t order = 0;
  int32_t version = 0;
  auto metadata = [&]() {
    decoder::DecoderRequestMetadata m;
    m.set_request_order(++order);
    m.set_decoder_context_version(version);
    return m;
  };
  auto track = [&](int32_t v) {
    if (v > 0) version = v;
  };
  for (int n = 0;; ++n) {
    decoder::ParseInputContextRequest parse;
    *parse.mutable_metadata() = metadata();
    track(ParseInputContext(parse.SerializeAsString()).input_context_version());
    std::string word;
    for (int k = 0; k < 3; ++k) word += syllables[random() % 8];
    typing::SimulatedWord taps;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, 0, &taps)) continue;
    std::vector<decoder::TouchPoint> points(taps.touch_data.touch_points().begin(),
                                            taps.touch_data.touch_points().end());
    points.push_back(space);
    for (const decoder::TouchPoint& point : points) {
      if (point.action() != decoder::DOWN) continue;
      decoder::KeyPressRequest press;
      *press.mutable_touch_data()->add_touch_points() = point;
      *press.mutable_metadata() = metadata();
      track(OnKeyPress(press.SerializeAsString()).client_diff().input_context_version());
    }
    decoder::KeyboardDecoderRequest request;
    *request.mutable_metadata() = metadata();
    track(Decode(request.SerializeAsString()).client_diff().input_context_version());
    if (n % 5 == 4) {
      // Now and then a word goes onto the blacklist.
      decoder::SuggestionPressRequest forget;
      forget.set_action(decoder::SuggestionPressRequest::FORGET);
      forget.set_candidate_text(word);
      *forget.mutable_metadata() = metadata();
      track(OnSuggestionPress(forget.SerializeAsString()).client_diff().input_context_version());
    }
    FlushPersonalizedDataToDisk();
  }
}

// What a file read back holds; -1 when it is absent, -2 when damaged.
int UserModelWords(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return -1;
  decoder::lm::DynamicLmFactory factory;
  const std::unique_ptr<decoder::lm::DynamicLm> lm =
      factory.LoadFromFile(Descriptor(decoder::USER_HISTORY, path), 3, -10.0f, 13000);
  if (lm == nullptr || lm->IsCorrupt()) return -2;
  return lm->NumWords();
}

int BlacklistWords(const std::string& path) {
  decoder::runtime5::Blacklist blacklist;
  switch (blacklist.Load(path)) {
    case decoder::runtime5::BlacklistLoad::kNoFile:
      return -1;
    case decoder::runtime5::BlacklistLoad::kLoaded:
      return static_cast<int>(blacklist.GetTerms().size());
    default:
      return -2;
  }
}

int AdaptationStateFields(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return -1;
  decoder::ProtoStore store(CRC::GetDefault(32, 0), kAdaptationMagic);
  decoder::AdaptationState state;
  return store.Read(path, &state) ? static_cast<int>(state.ByteSizeLong()) : -2;
}

struct stat StatOf(const std::string& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return status;
}

TEST(NativesCrashTest, UserFilesSurviveKillsAtAnyMoment) {
  const char* kills_variable = std::getenv("NL_CRASH_KILLS");
  const int kills = kills_variable != nullptr ? std::atoi(kills_variable) : 20;
  platform::TempDir dir;
  const std::string model = dir.path() + "/user_history.lm";
  const std::string blacklist = dir.path() + "/blacklist";
  const std::string adaptation = dir.path() + "/adapt_state.en-US.dat";
  std::mt19937_64 random(7);
  int last_words = -1;
  for (int kill_number = 0; kill_number < kills; ++kill_number) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) LearnUntilKilled(dir.path(), random());
    // Any moment of learning: once the child has flushed (its model's file
    // changed), within the next few words; every few kills, at once.
    if (kill_number % 4 != 3) {
      const struct stat before = StatOf(model);
      for (int waited = 0; waited < 200; ++waited) {
        const struct stat now = StatOf(model);
        if (now.st_ino != before.st_ino || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
            now.st_mtim.tv_sec != before.st_mtim.tv_sec) {
          break;
        }
        usleep(100000);
      }
    }
    usleep(static_cast<useconds_t>(random() % 300000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended early: " << WEXITSTATUS(status);
    // Each file is absent or one a flush wrote whole. (Neither count only
    // grows: a forgotten word leaves the model, and typing a blacklisted
    // word again takes it off the list.)
    const int words = UserModelWords(model);
    ASSERT_NE(words, -2) << "the user model is damaged after kill " << kill_number;
    last_words = std::max(last_words, words);
    ASSERT_NE(BlacklistWords(blacklist), -2)
        << "the blacklist is damaged after kill " << kill_number;
    ASSERT_NE(AdaptationStateFields(adaptation), -2)
        << "the adaptation state is damaged after kill " << kill_number;
  }
  // Some kills landed after learning began.
  EXPECT_GT(last_words, 0);
}

}  // namespace
}  // namespace velmo5
}  // namespace client
}  // namespace keyboard

// Decoding through the natives as the application drives them: taps arrive
// one key press each, then a decode request asks for suggestions, over the
// decoder-ready en-small model and the qwerty-en layout, with the typing
// simulator's noisy taps and gesture traces.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

class NativesDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallNewDecoders();
    InstallNewDynamicLmWrapper();
    ASSERT_TRUE(
        layout_.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
    decoder::KeyboardDecoderParams params;
    // The application's character lists, the space a character of its own
    // so that a space ends the word.
    decoder::KeyboardLanguageParams* language = params.add_language_params();
    *language = decoder::runtime5::TestLanguageParams("en");
    language->set_standalone_characters(language->standalone_characters() + " ");
    language->set_region("US");
    CreateOrResetDecoder(params.SerializeAsString());
    SetKeyboardLayout(layout_.SerializeAsString());
    decoder::KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(true);
    runtime.set_max_context_length(200);
    runtime.set_max_history_depth(20);
    runtime.set_learning_enabled(false);
    runtime.set_enable_autocorrection(true);
    SetRuntimeParams(runtime.SerializeAsString());
    runtime_ = runtime;
  }

  bool LoadModel(const std::string& path) {
    decoder::LanguageModelDescriptor descriptor;
    descriptor.set_type(decoder::MAIN);
    descriptor.set_locale("en-US");
    descriptor.set_file_path(path);
    return LoadLanguageModel(descriptor.SerializeAsString());
  }

  decoder::DecoderRequestMetadata NextMetadata() {
    decoder::DecoderRequestMetadata metadata;
    metadata.set_request_order(++order_);
    metadata.set_decoder_context_version(version_);
    return metadata;
  }

  void Track(const decoder::ClientDiff& diff) {
    if (diff.input_context_version() > 0) version_ = diff.input_context_version();
  }

  // An empty text field, as the application reports it.
  void StartEmpty() {
    decoder::ParseInputContextRequest parse;
    *parse.mutable_metadata() = NextMetadata();
    const decoder::ParseInputContextResponse parsed = ParseInputContext(parse.SerializeAsString());
    if (parsed.input_context_version() > 0) version_ = parsed.input_context_version();
  }

  // One key press per DOWN point, then a request for suggestions: the
  // candidates of the suggestion diff.
  std::vector<std::string> TypeAndDecode(const decoder::TouchData& taps) {
    for (const decoder::TouchPoint& point : taps.touch_points()) {
      if (point.action() != decoder::DOWN) continue;
      decoder::KeyPressRequest press;
      *press.mutable_touch_data()->add_touch_points() = point;
      *press.mutable_metadata() = NextMetadata();
      Track(OnKeyPress(press.SerializeAsString()).client_diff());
    }
    return Fetch(decoder::KeyboardDecoderRequest());
  }

  std::vector<std::string> Fetch(decoder::KeyboardDecoderRequest request) {
    request.set_num_candidates(5);
    *request.mutable_metadata() = NextMetadata();
    const decoder::KeyboardDecoderResponse response = Decode(request.SerializeAsString());
    Track(response.client_diff());
    std::vector<std::string> texts;
    autocorrection_.clear();
    for (const auto& candidate : response.client_diff().suggestion_diff().candidates()) {
      texts.push_back(candidate.text());
      if (candidate.is_autocorrection()) autocorrection_ = candidate.text();
    }
    return texts;
  }

  // A descriptor of the user's data for en-US (user history, blacklist).
  static decoder::LanguageModelDescriptor Personal(decoder::LanguageModelType type,
                                                   const std::string& path) {
    decoder::LanguageModelDescriptor descriptor;
    descriptor.set_type(type);
    descriptor.set_locale("en-US");
    descriptor.set_file_path(path);
    return descriptor;
  }

  void SetLearning(bool learning, bool autocorrection) {
    decoder::KeyboardRuntimeParams runtime = runtime_;
    runtime.set_learning_enabled(learning);
    runtime.set_enable_autocorrection(autocorrection);
    SetRuntimeParams(runtime.SerializeAsString());
  }

  // A tap at the centre of the space bar at `time`.
  decoder::TouchData SpaceTap(int64_t time) const {
    decoder::TouchData word_break;
    decoder::TouchPoint* space = word_break.add_touch_points();
    for (const decoder::Key& key : layout_.key()) {
      if (key.code() != ' ') continue;
      space->set_x(key.x());
      space->set_y(key.y());
    }
    space->set_key_code(' ');
    space->set_action(decoder::DOWN);
    space->set_time(time);
    return word_break;
  }

  // The taps of `word` at the keys' centres.
  decoder::TouchData ExactTaps(const std::string& word) const {
    typing::NoiseSettings centred;
    centred.noise = 0;
    centred.human_errors = false;
    typing::SimulatedWord exact;
    EXPECT_TRUE(typing::TypingSimulator(layout_, centred, 1)
                    .Simulate(word, typing::InputKind::kTaps, 0, &exact))
        << word;
    return exact.touch_data;
  }

  // `word` typed at the keys' centres in an empty field, then the space
  // bar, which commits it as typed while autocorrection is off; then an
  // empty field again, which settles what was typed.
  void CommitExactly(const std::string& word) {
    StartEmpty();
    const decoder::TouchData exact = ExactTaps(word);
    ASSERT_GT(exact.touch_points_size(), 0);
    TypeAndDecode(exact);
    TypeAndDecode(SpaceTap(exact.touch_points(exact.touch_points_size() - 1).time() + 200));
    StartEmpty();
  }

  // `taps` typed in an empty field, then `text` removed from the strip by
  // a press, as the user does while typing it.
  void RemoveWhileTyping(const std::string& text, const decoder::TouchData& taps) {
    StartEmpty();
    TypeAndDecode(taps);
    decoder::SuggestionPressRequest forget;
    forget.set_action(decoder::SuggestionPressRequest::FORGET);
    forget.set_candidate_text(text);
    *forget.mutable_metadata() = NextMetadata();
    Track(OnSuggestionPress(forget.SerializeAsString()).client_diff());
  }

  // The field's whole text as the runtime keeps it.
  static std::string FieldText() {
    std::string text;
    const decoder::GetInputContextResponse stored =
        GetInputContext(decoder::GetInputContextRequest().SerializeAsString());
    for (const decoder::TextSpan& span : stored.input_context().spans()) text += span.text();
    return text;
  }

  // Noisy taps (s = 0.35, no human errors) of `word` whose keys do not all
  // spell it, from seeds `first` on.
  std::vector<decoder::TouchData> NoisyTaps(const std::string& word, int count,
                                            uint64_t first = 1) {
    std::vector<decoder::TouchData> noisy;
    typing::NoiseSettings settings;
    settings.noise = 0.35;
    settings.human_errors = false;
    for (uint64_t seed = first; static_cast<int>(noisy.size()) < count && seed < first + 1000;
         ++seed) {
      typing::SimulatedWord sample;
      if (!typing::TypingSimulator(layout_, settings, seed)
               .Simulate(word, typing::InputKind::kTaps, 0, &sample)) {
        continue;
      }
      if (sample.literal != word) noisy.push_back(sample.touch_data);
    }
    return noisy;
  }

  static int Rank(const std::vector<std::string>& texts, const std::string& word) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == word) return static_cast<int>(i);
    }
    return -1;
  }

  static std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += "[" + text + "]";
    return joined;
  }

  decoder::KeyboardLayout layout_;
  decoder::KeyboardRuntimeParams runtime_;
  // The candidate of the last decode that autocorrection would apply.
  std::string autocorrection_;
  int64_t order_ = 0;
  int32_t version_ = 0;
};

TEST_F(NativesDecodeTest, NoisyTapsOfHelloComeBackAsHello) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  for (const double noise : {0.2, 0.35}) {
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      const typing::TypingSimulator simulator(layout_, settings, seed);
      typing::SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kTaps, 0, &sample));
      StartEmpty();
      const std::vector<std::string> texts = TypeAndDecode(sample.touch_data);
      const int rank = Rank(texts, "hello");
      EXPECT_TRUE(rank >= 0 && rank < 3)
          << "noise " << noise << " seed " << seed << ": " << Joined(texts);
      if (noise == 0.2) {
        EXPECT_EQ(rank, 0) << "seed " << seed << ": " << Joined(texts);
      }
    }
  }
}

// Sentences typed at the keys' centres into an empty field, each word a tap
// at a time with a decode after every tap and the space bar after it, as a
// person types them: the field ends up holding the sentence. The runtime
// decodes the words since the last committed one as one touch sequence,
// space taps included, and once read two such words as one long word that
// swallowed the space ("gold be" as "golden", "a just" as "August").
TEST_F(NativesDecodeTest, ExactlyTypedSentencesKeepTheirWords) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  const std::vector<std::string> sentences = {
      "how is the gold become dim",
      "but a just weight is his delight",
      "all the ends of the earth have seen the salvation of our God",
      "which were cut down out of time",
      "the lord would not destroy the house of David",
      "unto the prayer that is made in this place",
  };
  for (const std::string& sentence : sentences) {
    StartEmpty();
    int64_t clock = 0;
    std::istringstream words(sentence);
    for (std::string word; words >> word;) {
      // One key press and one decode per tap.
      const decoder::TouchData taps = ExactTaps(word);
      decoder::TouchData tap;
      int64_t last = clock;
      for (decoder::TouchPoint point : taps.touch_points()) {
        point.set_time(clock + point.time());
        last = point.time();
        *tap.add_touch_points() = point;
        if (point.action() != decoder::UP) continue;
        TypeAndDecode(tap);
        tap.Clear();
      }
      clock = last + 200;
      TypeAndDecode(SpaceTap(clock));
      clock += 200;
    }
    EXPECT_EQ(FieldText(), sentence + " ");
  }
}

// A word outside the vocabulary, typed exactly and committed twice with
// learning on and a user-history model loaded, is learned; noisy taps of it
// then come back as it.
TEST_F(NativesDecodeTest, AWordTypedTwiceIsLearnedAndDecodedFromNoisyTaps) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  platform::TempDir dir;
  decoder::LanguageModelDescriptor user;
  user.set_type(decoder::USER_HISTORY);
  user.set_locale("en-US");
  user.set_file_path(dir.path() + "/user_history.lm");
  EXPECT_TRUE(LoadLanguageModel(user.SerializeAsString()));
  // Noisy taps whose keys do not all spell the word.
  std::vector<decoder::TouchData> noisy;
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  for (uint64_t seed = 1; noisy.size() < 10; ++seed) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(typing::TypingSimulator(layout_, settings, seed)
                    .Simulate("zorbly", typing::InputKind::kTaps, 0, &sample));
    if (sample.literal != "zorbly") noisy.push_back(sample.touch_data);
  }
  // What a space would commit: the autocorrection, else the typed text.
  auto committed = [this](const std::vector<std::string>& texts) {
    return !autocorrection_.empty() ? autocorrection_ : texts.empty() ? "" : texts[0];
  };
  // Before: never what a space commits.
  for (const decoder::TouchData& taps : noisy) {
    StartEmpty();
    EXPECT_NE(committed(TypeAndDecode(taps)), "zorbly");
  }

  // Typed exactly, autocorrection off so that the space commits it as typed.
  decoder::KeyboardRuntimeParams runtime = runtime_;
  runtime.set_learning_enabled(true);
  runtime.set_enable_autocorrection(false);
  SetRuntimeParams(runtime.SerializeAsString());
  decoder::TouchPoint space;
  for (const decoder::Key& key : layout_.key()) {
    if (key.code() != ' ') continue;
    space.set_x(key.x());
    space.set_y(key.y());
    space.set_key_code(' ');
    space.set_action(decoder::DOWN);
  }
  ASSERT_EQ(space.key_code(), ' ');
  for (int i = 0; i < 2; ++i) {
    StartEmpty();
    typing::NoiseSettings centred;
    centred.noise = 0;
    centred.human_errors = false;
    typing::SimulatedWord exact;
    ASSERT_TRUE(typing::TypingSimulator(layout_, centred, 1)
                    .Simulate("zorbly", typing::InputKind::kTaps, 0, &exact));
    TypeAndDecode(exact.touch_data);
    decoder::TouchData word_break;
    space.set_time(exact.touch_data.touch_points(exact.touch_data.touch_points_size() - 1).time() +
                   200);
    *word_break.add_touch_points() = space;
    TypeAndDecode(word_break);
  }
  StartEmpty();

  runtime.set_enable_autocorrection(true);
  SetRuntimeParams(runtime.SerializeAsString());
  int first = 0;
  for (const decoder::TouchData& taps : noisy) {
    StartEmpty();
    const std::vector<std::string> texts = TypeAndDecode(taps);
    const int rank = Rank(texts, "zorbly");
    EXPECT_TRUE(rank >= 0 && rank < 3) << Joined(texts);
    first += committed(texts) == "zorbly";
  }
  // Every one here; a little room for the latency-adapting beams of a slow
  // machine.
  EXPECT_GE(first, 8);
}

// A made-up word the user types three times is the first candidate for its
// noisy taps the fourth time. Once the user removes it, it is never
// offered again, also by a restarted library that reads the user's files.
TEST_F(NativesDecodeTest, AWordTypedThreeTimesComesFirstAndOnceRemovedNeverReturns) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  platform::TempDir dir;
  const decoder::LanguageModelDescriptor user =
      Personal(decoder::USER_HISTORY, dir.path() + "/user_history.lm");
  const decoder::LanguageModelDescriptor blacklist =
      Personal(decoder::BLACKLIST, dir.path() + "/blacklist");
  ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
  LoadLanguageModel(blacklist.SerializeAsString());  // no file yet
  const std::vector<decoder::TouchData> noisy = NoisyTaps("zorbly", 10);
  ASSERT_EQ(noisy.size(), 10u);

  SetLearning(true, false);
  for (int i = 0; i < 3; ++i) CommitExactly("zorbly");
  SetLearning(true, true);
  int first = 0;
  for (const decoder::TouchData& taps : noisy) {
    StartEmpty();
    const std::vector<std::string> texts = TypeAndDecode(taps);
    // What a space commits: the autocorrection, else the typed text.
    const std::string committed =
        !autocorrection_.empty() ? autocorrection_ : texts.empty() ? "" : texts[0];
    EXPECT_EQ(committed, "zorbly") << Joined(texts);
    first += committed == "zorbly";
  }
  // Every one here; a little room for the latency-adapting beams of a slow
  // machine.
  EXPECT_GE(first, 8);

  // Removed from the strip while typing it.
  RemoveWhileTyping("zorbly", noisy[0]);
  const auto blacklisted = GetBlacklistedWords().words();
  EXPECT_EQ(std::set<std::string>(blacklisted.begin(), blacklisted.end()),
            std::set<std::string>{"zorbly"});
  auto never_offered = [&](const char* when) {
    for (const decoder::TouchData& taps : noisy) {
      StartEmpty();
      const std::vector<std::string> texts = TypeAndDecode(taps);
      EXPECT_EQ(Rank(texts, "zorbly"), -1) << when << ": " << Joined(texts);
      EXPECT_NE(autocorrection_, "zorbly") << when;
    }
  };
  never_offered("after the removal");
  ASSERT_TRUE(FlushPersonalizedDataToDisk());

  // A restart: new natives reading the user's files.
  SetUp();
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
  ASSERT_TRUE(LoadLanguageModel(blacklist.SerializeAsString()));
  SetLearning(true, true);
  never_offered("after a restart");
}

// A user model whose file is damaged loads as an empty model: typing goes
// on and learns, a flush writes the model over the damaged file (what that
// file held is lost with the damage, nothing more), and the user's other
// files stay as they were.
TEST_F(NativesDecodeTest, ADamagedUserModelIsFlushedEmptyAndNothingElseIsLost) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  platform::TempDir dir;
  const decoder::LanguageModelDescriptor user =
      Personal(decoder::USER_HISTORY, dir.path() + "/user_history.lm");
  const decoder::LanguageModelDescriptor blacklist =
      Personal(decoder::BLACKLIST, dir.path() + "/blacklist");
  ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
  LoadLanguageModel(blacklist.SerializeAsString());  // no file yet
  SetLearning(true, false);
  CommitExactly("zorbly");
  CommitExactly("zorbly");
  // "hello", a word of the model, removed while typing it.
  RemoveWhileTyping("hello", ExactTaps("hello"));
  ASSERT_TRUE(FlushPersonalizedDataToDisk());
  decoder::lm::DynamicLmFactory factory;
  ASSERT_NE(factory.LoadFromFile(user, 3, -10.0f, 13000), nullptr);
  const std::string blacklist_bytes = platform::ReadFileOrEmpty(blacklist.file_path());
  ASSERT_FALSE(blacklist_bytes.empty());

  // Damage in the middle of the model's file.
  std::string damaged = platform::ReadFileOrEmpty(user.file_path());
  ASSERT_GT(damaged.size(), 64u);
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i) damaged[i] ^= 0x5A;
  {
    std::ofstream out(user.file_path(), std::ios::binary | std::ios::trunc);
    out << damaged;
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(factory.LoadFromFile(user, 3, -10.0f, 13000), nullptr);

  // A restart over the damaged file.
  SetUp();
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
  ASSERT_TRUE(LoadLanguageModel(blacklist.SerializeAsString()));
  SetLearning(true, false);
  CommitExactly("quaggle");
  ASSERT_TRUE(FlushPersonalizedDataToDisk());
  const std::unique_ptr<decoder::lm::DynamicLm> flushed = factory.LoadFromFile(user, 3, -10.0f, 13000);
  ASSERT_NE(flushed, nullptr);
  EXPECT_FALSE(flushed->IsCorrupt());
  EXPECT_TRUE(flushed->IsValid());
  EXPECT_EQ(flushed->GetNgramCount("zorbly", ""), 0);
  EXPECT_GT(flushed->GetNgramCount("quaggle", ""), 0);
  const auto blacklisted = GetBlacklistedWords().words();
  EXPECT_EQ(std::set<std::string>(blacklisted.begin(), blacklisted.end()),
            std::set<std::string>{"hello"});
  EXPECT_EQ(platform::ReadFileOrEmpty(blacklist.file_path()), blacklist_bytes);
}

// A language's second user model takes over its learning; once it is
// unloaded, the first one, still loaded, learns again.
// A removal names the suggestion as the strip showed it, and a strip may
// show a capital the models hold as a word of its own ("Me", from the
// starts of sentences) where the field gives the word none: the press
// removes the word, and it comes back in no form, in the field's middle or
// at its start, also after a restart.
TEST_F(NativesDecodeTest, ARemovedWordStaysOutWhateverCapitalTheStripShowedIt) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  const std::vector<decoder::TouchData> noisy = NoisyTaps("me", 8);
  ASSERT_EQ(noisy.size(), 8u);
  // The field's text before the word, then the taps: the suggestions (not
  // the typed text) and the autocorrection that hold "me" in any case.
  auto offers_me = [&](const char* before, const decoder::TouchData& taps) {
    decoder::ParseInputContextRequest parse;
    parse.set_text_before_cursor(before);
    *parse.mutable_metadata() = NextMetadata();
    const decoder::ParseInputContextResponse parsed = ParseInputContext(parse.SerializeAsString());
    if (parsed.input_context_version() > 0) version_ = parsed.input_context_version();
    TypeAndDecode(taps);
    decoder::KeyboardDecoderRequest request;
    request.set_num_candidates(5);
    *request.mutable_metadata() = NextMetadata();
    const decoder::KeyboardDecoderResponse response = Decode(request.SerializeAsString());
    Track(response.client_diff());
    std::string found;
    for (const auto& candidate : response.client_diff().suggestion_diff().candidates()) {
      if (candidate.type() == decoder::LITERAL) continue;
      const std::string text = candidate.text();
      if (text.rfind("me", 0) == 0 || text.rfind("Me", 0) == 0 || text.rfind("ME", 0) == 0) {
        if (text.size() == 2 || text.substr(2) == "\xE2\x80\x8B") found += "[" + text + "]";
      }
    }
    return found;
  };
  int offered_before = 0;
  for (const decoder::TouchData& taps : noisy) offered_before += !offers_me("tell ", taps).empty();
  ASSERT_GT(offered_before, 0) << "no taps of the set offer the word: the test shows nothing";

  const struct {
    const char* before;   // the field's text before the word at the removal
    const char* pressed;  // the suggestion as the strip showed it
  } cases[] = {
      {"tell ", "me"},
      {"tell ", "Me"},  // a capital the field did not give
      {"tell ", "ME"},
      {"", "Me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field [") + c.before + "], pressed " + c.pressed);
    SetUp();
    ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
    platform::TempDir dir;
    const decoder::LanguageModelDescriptor user =
        Personal(decoder::USER_HISTORY, dir.path() + "/user_history.lm");
    const decoder::LanguageModelDescriptor blacklist =
        Personal(decoder::BLACKLIST, dir.path() + "/blacklist");
    ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
    LoadLanguageModel(blacklist.SerializeAsString());  // no file yet
    SetLearning(true, true);
    offers_me(c.before, noisy[0]);
    decoder::SuggestionPressRequest forget;
    forget.set_action(decoder::SuggestionPressRequest::FORGET);
    forget.set_candidate_text(c.pressed);
    *forget.mutable_metadata() = NextMetadata();
    Track(OnSuggestionPress(forget.SerializeAsString()).client_diff());
    const auto listed = GetBlacklistedWords().words();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "me"), listed.end())
        << Joined({listed.begin(), listed.end()});
    auto never_offered = [&](const char* when) {
      for (const char* before : {"tell ", ""}) {
        for (size_t i = 0; i < noisy.size(); ++i) {
          EXPECT_EQ(offers_me(before, noisy[i]), "") << when << ", field [" << before << "], taps " << i;
        }
      }
    };
    never_offered("after the removal");
    ASSERT_TRUE(FlushPersonalizedDataToDisk());
    SetUp();
    ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
    ASSERT_TRUE(LoadLanguageModel(user.SerializeAsString()));
    ASSERT_TRUE(LoadLanguageModel(blacklist.SerializeAsString()));
    SetLearning(true, true);
    never_offered("after a restart");
  }
}

TEST_F(NativesDecodeTest, UnloadingTheLaterUserModelGivesLearningBackToTheEarlierOne) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  platform::TempDir dir;
  const decoder::LanguageModelDescriptor a = Personal(decoder::USER_HISTORY, dir.path() + "/a.lm");
  const decoder::LanguageModelDescriptor b = Personal(decoder::USER_HISTORY, dir.path() + "/b.lm");
  ASSERT_TRUE(LoadLanguageModel(a.SerializeAsString()));
  ASSERT_TRUE(LoadLanguageModel(b.SerializeAsString()));
  SetLearning(true, false);
  CommitExactly("zorbly");
  UnloadLanguageModel(b.SerializeAsString());
  CommitExactly("quaggle");
  ASSERT_TRUE(FlushPersonalizedDataToDisk());
  decoder::lm::DynamicLmFactory factory;
  const std::unique_ptr<decoder::lm::DynamicLm> first = factory.LoadFromFile(a, 3, -10.0f, 13000);
  const std::unique_ptr<decoder::lm::DynamicLm> second = factory.LoadFromFile(b, 3, -10.0f, 13000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetNgramCount("zorbly", ""), 0);
  EXPECT_GT(second->GetNgramCount("zorbly", ""), 0);
  EXPECT_GT(first->GetNgramCount("quaggle", ""), 0);
  EXPECT_EQ(second->GetNgramCount("quaggle", ""), 0);
}

TEST_F(NativesDecodeTest, AGestureTraceOfHello) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  const typing::TypingSimulator simulator(layout_, typing::NoiseSettings(), 3);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kGesture, 0, &sample));
  StartEmpty();
  decoder::KeyboardDecoderRequest request;
  *request.mutable_touch_data() = sample.touch_data;
  const std::vector<std::string> texts = Fetch(request);
  const int rank = Rank(texts, "hello");
  EXPECT_TRUE(rank >= 0 && rank < 3) << Joined(texts);
}

// Requests of one type follow each other on a thread: each is read as its
// own bytes say, whatever the one before it held, was too large to keep or
// failed to parse half way.
TEST_F(NativesDecodeTest, EachRequestIsReadAloneWhateverCameBefore) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  const auto parse = [this](const std::string& before, const std::string& after) {
    decoder::ParseInputContextRequest request;
    if (!before.empty()) request.set_text_before_cursor(before);
    if (!after.empty()) request.set_text_after_cursor(after);
    *request.mutable_metadata() = NextMetadata();
    return request.SerializeAsString();
  };
  const std::string large(5000, 'x');
  struct Case {
    std::string bytes;
    std::string field;
  };
  const Case cases[] = {
      {parse("one two", " three"), "one two three"},
      {parse("a", ""), "a"},
      {parse(large, ""), large},
      {parse("", ""), ""},
      {parse("b", "c"), "bc"},
      // The first field parses, then a tag whose varint never ends: no
      // handler runs and the field stays.
      {parse("d", "e") + "\xff", "bc"},
      {parse("", "f"), "f"},
  };
  for (const Case& c : cases) {
    const decoder::ParseInputContextResponse parsed = ParseInputContext(c.bytes);
    if (parsed.input_context_version() > 0) version_ = parsed.input_context_version();
    EXPECT_EQ(FieldText(), c.field) << c.field.substr(0, 20);
  }
}

TEST_F(NativesDecodeTest, ThePackedDictGivesTheSameAndItsVersion) {
  platform::TempDir dir;
  const std::string dict = dir.path() + "/en-small.dict";
  std::filesystem::copy_file(nl_models::PackedDictPath("en-small"), dict);
  decoder::LanguageModelDescriptor descriptor;
  descriptor.set_file_path(nl_models::PackedModelPath("en-small"));
  const int64_t version = GetLmContentVersion(descriptor.SerializeAsString());
  EXPECT_GT(version, 0);
  ASSERT_TRUE(LoadModel(dict));
  descriptor.set_file_path(dict);
  EXPECT_EQ(GetLmContentVersion(descriptor.SerializeAsString()), version);
  typing::NoiseSettings settings;
  settings.noise = 0.2;
  settings.human_errors = false;
  const typing::TypingSimulator simulator(layout_, settings, 1);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kTaps, 0, &sample));
  StartEmpty();
  const std::vector<std::string> texts = TypeAndDecode(sample.touch_data);
  EXPECT_EQ(Rank(texts, "hello"), 0) << Joined(texts);
}

}  // namespace
}  // namespace velmo5
}  // namespace client
}  // namespace keyboard

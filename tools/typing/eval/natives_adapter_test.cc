// The natives row of the harness over en-small: words typed tap by tap, as
// the harness hands them over, come back through the runtime's suggestions,
// with and without preceding words, and a gesture trace in one update; both
// keyboard decoder rows predict the next words of a context; the row through
// a real JVM answers exactly as the natives row.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/runtime5/decoders.h"
#include "platform/testing/child_process.h"
#include "platform/testing/sanitizers.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/jvm_adapter.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/eval/natives_adapter.h"
#include "tools/typing/simulator.h"

namespace typing {
namespace {

// The touch data of the first `taps` taps, DOWN to UP, as the harness sends
// them.
keyboard::decoder::TouchData NativesFirstTaps(const keyboard::decoder::TouchData& all, int taps) {
  keyboard::decoder::TouchData so_far;
  int downs = 0;
  for (const keyboard::decoder::TouchPoint& point : all.touch_points()) {
    if (point.action() == keyboard::decoder::DOWN && ++downs > taps) break;
    *so_far.add_touch_points() = point;
  }
  return so_far;
}

// The harness compares after case folding: a sentence start may capitalize.
std::string NativesFolded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Both keyboard decoder rows over en-small on the qwerty layout; a row that
// cannot be made fails the calling test (wrap the call in
// ASSERT_NO_FATAL_FAILURE).
void MakeBothRows(keyboard::decoder::KeyboardLayout* layout,
                  std::unique_ptr<WordDecoderInterface>* natives,
                  std::unique_ptr<WordDecoderInterface>* in_process) {
  ASSERT_TRUE(layout->ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const std::string model = nl_models::DecoderModelDir("en-small");
  std::string error;
  *natives = NativesKeyboardDecoder::Create(model, *layout, "en", "US", &error);
  ASSERT_NE(*natives, nullptr) << error;
  *in_process = InProcessKeyboardDecoder::Create(model, *layout, &error);
  ASSERT_NE(*in_process, nullptr) << error;
}

TEST(NativesKeyboardDecoderTest, TapsAndTracesComeBackAsTheirWord) {
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  std::string error;
  auto decoder = NativesKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"), layout, "en",
                                                "US", &error);
  ASSERT_NE(decoder, nullptr) << error;
  NoiseSettings settings;
  settings.noise = 0.2;
  settings.human_errors = false;
  const TypingSimulator simulator(layout, settings, 5);
  struct Case {
    std::vector<std::string> context;
    bool sentence_start;
    std::string word;
  };
  const Case cases[] = {{{}, true, "hello"},
                        {{"thank"}, true, "you"},
                        {{}, false, "world"},
                        {{"in", "the"}, false, "world"},
                        // The apostrophe is a letter of the word: the strip
                        // still answers after it.
                        {{}, false, "don't"},
                        // The same word twice: the second's suggestions may not
                        // change at all, and the row still reads them.
                        {{}, false, "world"}};
  for (const Case& c : cases) {
    WordContext context;
    context.words = c.context;
    context.sentence_start = c.sentence_start;
    SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(c.word, InputKind::kTaps, 0, &sample));
    decoder->Start(context);
    std::vector<std::string> texts;
    for (int taps = 1; taps <= static_cast<int>(c.word.size()); ++taps) {
      texts = decoder->Update(NativesFirstTaps(sample.touch_data, taps));
      EXPECT_FALSE(texts.empty()) << c.word << " after " << taps << " taps";
      // Completions come without the mark the application does not show.
      for (const std::string& text : texts) {
        EXPECT_EQ(text.find("\xE2\x80\x8B"), std::string::npos) << c.word;
      }
    }
    ASSERT_FALSE(texts.empty()) << c.word;
    EXPECT_EQ(NativesFolded(texts[0]), c.word) << ::testing::PrintToString(texts);
  }
  SimulatedWord trace;
  ASSERT_TRUE(simulator.Simulate("hello", InputKind::kGesture, 0, &trace));
  decoder->Start(WordContext());
  const std::vector<std::string> texts = decoder->Update(trace.touch_data);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(NativesFolded(texts[0]), "hello");
}

// A refused model leaves the process's natives without a decoder, so that
// nothing of the failed row stays registered. (A user model the natives
// refuse takes the same way out; the runtime makes one for a path it cannot
// read, so no file here makes it fail.)
TEST(NativesKeyboardDecoderTest, ARefusedModelLeavesNoDecoderBehind) {
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const platform::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  std::string error;
  EXPECT_EQ(NativesKeyboardDecoder::Create(missing, layout, "en", "US", &error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  ASSERT_NE(keyboard::client::velmo5::CurrentDecoders(), nullptr);
  EXPECT_EQ(keyboard::client::velmo5::CurrentDecoders()->CurrentDecoder(), nullptr);
}

TEST(NativesKeyboardDecoderTest, BothRowsPredictTheNextWords) {
  keyboard::decoder::KeyboardLayout layout;
  std::unique_ptr<WordDecoderInterface> natives, in_process;
  ASSERT_NO_FATAL_FAILURE(MakeBothRows(&layout, &natives, &in_process));
  struct Case {
    std::vector<std::string> context;
    bool sentence_start;
    std::string expected;  // among the first three; empty: any words
  };
  const Case cases[] = {{{}, true, ""}, {{"thank"}, true, "you"}, {{"in", "the"}, false, ""}};
  for (WordDecoderInterface* decoder : {natives.get(), in_process.get()}) {
    ASSERT_TRUE(decoder->predicts()) << decoder->name();
    for (const Case& c : cases) {
      WordContext context;
      context.words = c.context;
      context.sentence_start = c.sentence_start;
      const std::vector<std::string> next = decoder->Predict(context);
      const std::string what = decoder->name() + " after " + ::testing::PrintToString(c.context) +
                               ": " + ::testing::PrintToString(next);
      ASSERT_FALSE(next.empty()) << what;
      for (const std::string& word : next) EXPECT_FALSE(word.empty()) << what;
      if (!c.expected.empty()) {
        std::vector<std::string> top;
        for (size_t i = 0; i < next.size() && i < 3; ++i) top.push_back(NativesFolded(next[i]));
        EXPECT_NE(std::find(top.begin(), top.end(), c.expected), top.end()) << what;
      }
    }
  }
}

// Without preceding words the natives row types into an empty field, which
// the runtime starts as a sentence; the row in process must read no context
// alike, or the two rank the same input differently.
TEST(NativesKeyboardDecoderTest, BothRowsReadNoContextAsAnEmptyField) {
  keyboard::decoder::KeyboardLayout layout;
  std::unique_ptr<WordDecoderInterface> natives, in_process;
  ASSERT_NO_FATAL_FAILURE(MakeBothRows(&layout, &natives, &in_process));
  const auto first_three = [](WordDecoderInterface* decoder) {
    std::vector<std::string> next = decoder->Predict(WordContext());
    next.resize(std::min<size_t>(next.size(), 3));
    for (std::string& word : next) word = NativesFolded(word);
    return next;
  };
  const std::vector<std::string> expected = first_three(natives.get());
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(first_three(in_process.get()), expected);
}

// A word's last tap on the space bar commits it, and the strip moves on to
// the next words: the row answers the word the field received (what the
// strip offered first before that tap), then the strip it came from.
TEST(NativesKeyboardDecoderTest, ASpaceBarTapEndingAWordGivesTheWordItCommitted) {
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  std::string error;
  auto decoder = NativesKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"), layout, "en",
                                                "US", &error);
  ASSERT_NE(decoder, nullptr) << error;
  const keyboard::decoder::Key* space = nullptr;
  for (const keyboard::decoder::Key& key : layout.key()) {
    if (key.code() == ' ') space = &key;
  }
  ASSERT_NE(space, nullptr);
  NoiseSettings settings;
  settings.noise = 0;
  settings.human_errors = false;
  const TypingSimulator simulator(layout, settings, 5);
  struct Case {
    std::vector<std::string> context;
    std::string typed;  // the keys hit before the space bar
  };
  // A word typed as it is spelled, one the strip autocorrects, and the space
  // bar alone (nothing committed: the strip as it is).
  const Case cases[] = {{{"thank"}, "you"}, {{"in", "the"}, "wotld"}, {{"in", "the"}, ""}};
  for (const Case& c : cases) {
    WordContext context;
    context.words = c.context;
    keyboard::decoder::TouchData taps;
    if (!c.typed.empty()) {
      SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate(c.typed, InputKind::kTaps, 0, &sample));
      taps = sample.touch_data;
    }
    decoder->Start(context);
    std::vector<std::string> before;
    for (int n = 1; n <= static_cast<int>(c.typed.size()); ++n) {
      before = decoder->Update(NativesFirstTaps(taps, n));
    }
    const int time = taps.touch_points_size() == 0
                         ? 0
                         : taps.touch_points(taps.touch_points_size() - 1).time() + 100;
    for (const keyboard::decoder::TouchAction action :
         {keyboard::decoder::DOWN, keyboard::decoder::UP}) {
      keyboard::decoder::TouchPoint* point = taps.add_touch_points();
      point->set_action(action);
      point->set_x(space->x());
      point->set_y(space->y());
      point->set_time(time);
      point->set_key_code(' ');
    }
    const std::vector<std::string> after = decoder->Update(taps);
    const std::string what = c.typed + " then the space bar: " + ::testing::PrintToString(before) +
                             " -> " + ::testing::PrintToString(after);
    for (const std::string& text : after) EXPECT_FALSE(text.empty()) << what;
    if (c.typed.empty()) {
      // The strip as it is: the next words after the context, as a fresh
      // field offers them.
      EXPECT_FALSE(after.empty()) << what;
      EXPECT_EQ(after, decoder->Predict(context)) << what;
      continue;
    }
    ASSERT_FALSE(before.empty()) << what;
    EXPECT_EQ(after, before) << what;
  }
}

// Keystroke savings count the taps before the word is offered: both rows
// offer the completions of a partly typed word, once each and without the
// completion mark.
TEST(NativesKeyboardDecoderTest, BothRowsCompleteAPartlyTypedWord) {
  keyboard::decoder::KeyboardLayout layout;
  std::unique_ptr<WordDecoderInterface> natives, in_process;
  ASSERT_NO_FATAL_FAILURE(MakeBothRows(&layout, &natives, &in_process));
  NoiseSettings settings;
  settings.noise = 0;
  settings.human_errors = false;
  const TypingSimulator simulator(layout, settings, 5);
  struct Case {
    std::vector<std::string> context;
    std::string word;
    int taps;  // typed of the word
  };
  const Case cases[] = {{{"in", "the"}, "morning", 3}, {{}, "because", 3}, {{}, "together", 3},
                        {{}, "different", 4}, {{"in", "the"}, "world", 3}};
  for (WordDecoderInterface* decoder : {natives.get(), in_process.get()}) {
    for (const Case& c : cases) {
      WordContext context;
      context.words = c.context;
      SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate(c.word, InputKind::kTaps, 0, &sample));
      decoder->Start(context);
      std::vector<std::string> texts;
      for (int n = 1; n <= c.taps; ++n) {
        texts = decoder->Update(NativesFirstTaps(sample.touch_data, n));
      }
      const std::string what = decoder->name() + ", " + c.word.substr(0, c.taps) + ": " +
                               ::testing::PrintToString(texts);
      EXPECT_NE(std::find(texts.begin(), texts.end(), c.word), texts.end()) << what;
      for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].find("\xE2\x80\x8B"), std::string::npos) << what;
        EXPECT_EQ(std::find(texts.begin(), texts.begin() + i, texts[i]), texts.begin() + i) << what;
      }
    }
  }
}

// The JVM's row drives the same runtime through the Java driver, with the
// same settings: every update and prediction answers what the natives row
// answers, candidate for candidate, so a difference in the report is the
// JVM's time alone.
// A JVM is an uninstrumented program: it cannot load a library built with a
// sanitizer, whose runtime must come first.
#define SKIP_WHERE_THE_JVM_CANNOT_LOAD_THE_LIBRARY()                           \
  do {                                                                         \
    if (platform::kAddressSanitizer || platform::kThreadSanitizer) {           \
      GTEST_SKIP() << "a JVM cannot load a sanitized library";                 \
    }                                                                          \
  } while (0)

TEST(JvmKeyboardDecoderTest, AnswersAsTheNativesRow) {
  SKIP_WHERE_THE_JVM_CANNOT_LOAD_THE_LIBRARY();
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const std::string model = nl_models::DecoderModelDir("en-small");
  const platform::TempDir dir;
  std::string error;
  auto natives = NativesKeyboardDecoder::Create(model, layout, "en", "US", &error);
  ASSERT_NE(natives, nullptr) << error;
  auto jni = JvmKeyboardDecoder::Create(BuildJvmCommand(), dir.path() + "/crash", model, layout,
                                        "en", "US", &error);
  ASSERT_NE(jni, nullptr) << error;
  NoiseSettings settings;
  settings.noise = 0.35;
  const TypingSimulator simulator(layout, settings, 7);
  struct Case {
    std::vector<std::string> context;
    bool sentence_start;
    std::string word;
    InputKind kind;
  };
  const Case cases[] = {{{}, true, "hello", InputKind::kTaps},
                        {{"thank"}, true, "you", InputKind::kTaps},
                        {{"in", "the"}, false, "morning", InputKind::kTaps},
                        {{}, false, "because", InputKind::kGesture},
                        {{"it", "is"}, false, "really", InputKind::kTaps}};
  for (const Case& c : cases) {
    WordContext context;
    context.words = c.context;
    context.sentence_start = c.sentence_start;
    SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(c.word, c.kind, 0, &sample));
    natives->Start(context);
    jni->Start(context);
    int updates = 1;
    if (c.kind == InputKind::kTaps) {
      updates = static_cast<int>(std::count_if(
          sample.touch_data.touch_points().begin(), sample.touch_data.touch_points().end(),
          [](const keyboard::decoder::TouchPoint& p) { return p.action() == keyboard::decoder::DOWN; }));
    }
    for (int taps = 1; taps <= updates; ++taps) {
      const keyboard::decoder::TouchData so_far =
          c.kind == InputKind::kGesture ? sample.touch_data : NativesFirstTaps(sample.touch_data, taps);
      const std::vector<std::string> expected = natives->Update(so_far);
      EXPECT_FALSE(expected.empty()) << c.word << " after " << taps;
      EXPECT_EQ(jni->Update(so_far), expected) << c.word << " after " << taps;
    }
    const std::vector<std::string> next = natives->Predict(context);
    EXPECT_FALSE(next.empty()) << c.word;
    EXPECT_EQ(jni->Predict(context), next) << c.word;
  }
}

TEST(JvmKeyboardDecoderTest, ARefusedModelOrMissingJvmIsAnError) {
  SKIP_WHERE_THE_JVM_CANNOT_LOAD_THE_LIBRARY();
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const platform::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  std::string error;
  EXPECT_EQ(JvmKeyboardDecoder::Create(BuildJvmCommand(), dir.path() + "/crash", missing, layout,
                                       "en", "US", &error),
            nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  JvmCommand no_java = BuildJvmCommand();
  no_java.java = dir.path() + "/no-java";
  error.clear();
  EXPECT_EQ(JvmKeyboardDecoder::Create(no_java, dir.path() + "/crash",
                                       nl_models::DecoderModelDir("en-small"), layout, "en", "US",
                                       &error),
            nullptr);
  EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
}

// The JVM prints lines of its own on its standard output (here the garbage
// collector's log, which a JVM option can turn on from the environment):
// they never reach the server's answers.
TEST(JvmKeyboardDecoderTest, TheJvmsOwnOutputStaysOutOfTheAnswers) {
  SKIP_WHERE_THE_JVM_CANNOT_LOAD_THE_LIBRARY();
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const platform::TempDir dir;
  const char* const kVariable = "JAVA_TOOL_OPTIONS";
  const char* const before = getenv(kVariable);
  const std::string kept = before != nullptr ? before : "";
  setenv(kVariable, "-Xlog:gc*:stdout", 1);
  std::string error;
  auto jni = JvmKeyboardDecoder::Create(BuildJvmCommand(), dir.path() + "/crash",
                                        nl_models::DecoderModelDir("en-small"), layout, "en", "US",
                                        &error);
  if (before != nullptr) {
    setenv(kVariable, kept.c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
  ASSERT_NE(jni, nullptr) << error;
  NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  const TypingSimulator simulator(layout, clean, 1);
  SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("hello", InputKind::kGesture, 0, &sample));
  jni->Start(WordContext());
  const std::vector<std::string> texts = jni->Update(sample.touch_data);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "hello"), texts.end())
      << ::testing::PrintToString(texts);
}

// One recorded line split into the native's name and the two sides' bytes.
struct RecordedExchange {
  std::string native, request, response;
};

std::vector<RecordedExchange> ReadExchanges(const std::string& recorded) {
  const auto bytes = [](const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  };
  std::vector<RecordedExchange> exchanges;
  std::istringstream lines(recorded);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "not an exchange: " << line;
      continue;
    }
    exchanges.push_back({line.substr(0, first), bytes(line.substr(first + 1, second - first - 1)),
                         bytes(line.substr(second + 1))});
  }
  return exchanges;
}

// The recorded session is what a byte-for-byte comparison of two builds
// rests on: it must hold every exchange with both sides' real bytes, and the
// same session must record the same bytes twice.
TEST(NativesKeyboardDecoderTest, RecordedExchangesHoldBothSidesBytesAndRepeat) {
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  NoiseSettings settings;
  settings.noise = 0.2;
  settings.human_errors = false;
  const TypingSimulator simulator(layout, settings, 5);
  SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("the", InputKind::kTaps, 0, &sample));
  std::vector<std::string> last;
  const auto session = [&]() {
    std::ostringstream out;
    RecordNativesExchanges(&out);
    std::string error;
    auto decoder = NativesKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"), layout,
                                                  "en", "US", &error);
    EXPECT_NE(decoder, nullptr) << error;
    if (decoder != nullptr) {
      decoder->Start(WordContext());
      last = decoder->Update(NativesFirstTaps(sample.touch_data, 3));
    }
    RecordNativesExchanges(nullptr);
    // Nothing is recorded once recording stops.
    if (decoder != nullptr) decoder->Start(WordContext());
    return out.str();
  };
  const std::string first = session();
  EXPECT_EQ(session(), first);
  const std::vector<RecordedExchange> exchanges = ReadExchanges(first);
  std::vector<std::string> natives;
  for (const RecordedExchange& exchange : exchanges) natives.push_back(exchange.native);
  const std::vector<std::string> expected = {
      "CreateOrResetDecoder", "SetKeyboardLayout", "SetRuntimeParams", "LoadLanguageModel",
      "ParseInputContext",    "OnKeyPress",        "OnKeyPress",       "OnKeyPress",
      "Decode"};
  ASSERT_EQ(natives, expected);
  EXPECT_EQ(exchanges[1].request, layout.SerializeAsString());
  EXPECT_EQ(exchanges[1].response, "");
  EXPECT_EQ(exchanges[3].response, "\x01");
  keyboard::decoder::KeyPressRequest press;
  ASSERT_TRUE(press.ParseFromString(exchanges[5].request));
  ASSERT_EQ(press.touch_data().touch_points_size(), 1);
  EXPECT_EQ(press.touch_data().touch_points(0).key_code(), 't');
  // The last answer's suggestions are what the row read from the decode's
  // response.
  keyboard::decoder::KeyboardDecoderResponse response;
  ASSERT_TRUE(response.ParseFromString(exchanges.back().response));
  std::vector<std::string> shown;
  for (const bool autocorrection : {true, false}) {
    for (const auto& candidate : response.client_diff().suggestion_diff().candidates()) {
      if (candidate.is_autocorrection() == autocorrection) shown.push_back(ShownText(candidate.text()));
    }
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown, last);
}

TEST(NativesKeyboardDecoderTest, FieldTextIsTheWordsBeforeTheCursor) {
  WordContext context;
  EXPECT_EQ(FieldText(context), "");
  context.words = {"<s>", "in", "the"};
  context.sentence_start = true;
  EXPECT_EQ(FieldText(context), "in the ");
}

TEST(NativesKeyboardDecoderTest, ShownTextDropsTheMarksTheStripDoesNotShow) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello", "hello"},
      {"hello\xE2\x80\x8B", "hello"},                   // a completion
      {"seven\xE2\x80\x8B ", "seven"},                  // across a stray space tap
      {"w\xE2\x80\x8B \xE2\x80\x8B" "d", "w d"},        // two words stay two
      {" ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace typing

/*
 * Tests the command parser and the JSON string writer on their own, then the engine with a real
 * packed model, sending it command lines and searching its JSON answers for the parts that matter.
 * The engine keeps the typed text and the chosen spatial model from one command to the next, and
 * the fixture's tests share a single engine, so what one test leaves behind can reach another.
 * That is why SetUp selects a known spatial model and several tests send reset before or after
 * their work. Tap positions are read from the same layout the engine was given, so no coordinates
 * are fixed here.
 */
#include "tools/playground/engine.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/models/model_paths.h"

namespace playground {
namespace {

// The kind in a refused row is never compared; it only marks which command the line resembles.
TEST(PlaygroundCommandTest, ParsesCommandsWithinTheirBounds) {
  struct Case {
    std::string line;
    bool ok;
    Command::Kind kind;
  };
  // The refused rows mark out the grammar: exactly one space between fields, no leading or
  // trailing blank, lower-case words, plain finite decimals and an exact field count. Noise runs
  // from 0 to 1 and a time may not be negative. In "gesture 2 1 1 5 2 2 4" the count is right, but
  // the second point's time, 4, lies before the first one's, 5.
  const std::vector<Case> cases = {
      {"layout", true, Command::Kind::kLayout},
      {"reset", true, Command::Kind::kReset},
      {"spatial neural", true, Command::Kind::kSpatial},
      {"spatial bikey", true, Command::Kind::kSpatial},
      {"tap 10.5 20 300 0.35", true, Command::Kind::kTap},
      {"tap -3 1e2 0 0", true, Command::Kind::kTap},
      {"gesture 2 1 1 0 2 2 0", true, Command::Kind::kGesture},
      {"", false, Command::Kind::kLayout},
      {"layout ", false, Command::Kind::kLayout},
      {" layout", false, Command::Kind::kLayout},
      {"layout x", false, Command::Kind::kLayout},
      {"LAYOUT", false, Command::Kind::kLayout},
      {"spatial", false, Command::Kind::kSpatial},
      {"spatial other", false, Command::Kind::kSpatial},
      {"tap 1 2 3", false, Command::Kind::kTap},
      {"tap 1 2 3 0.2 5", false, Command::Kind::kTap},
      {"tap 1  2 3 0.2", false, Command::Kind::kTap},
      {"tap nan 2 3 0.2", false, Command::Kind::kTap},
      {"tap inf 2 3 0.2", false, Command::Kind::kTap},
      {"tap 0x10 2 3 0.2", false, Command::Kind::kTap},
      {"tap 1e300 2 3 0.2", false, Command::Kind::kTap},
      {"tap 100001 2 3 0.2", false, Command::Kind::kTap},
      {"tap 1 2 -1 0.2", false, Command::Kind::kTap},
      {"tap 1 2 3 1.5", false, Command::Kind::kTap},
      {"tap 1 2 3 -0.1", false, Command::Kind::kTap},
      {"tap 1 2 3 0.2\n", false, Command::Kind::kTap},
      {"gesture 1 1 1 0", false, Command::Kind::kGesture},
      {"gesture 2.5 1 1 0 2 2 0", false, Command::Kind::kGesture},
      {"gesture 2001", false, Command::Kind::kGesture},
      {"gesture 3 1 1 0 2 2 0", false, Command::Kind::kGesture},
      {"gesture 2 1 1 5 2 2 4", false, Command::Kind::kGesture},
      {"gesture", false, Command::Kind::kGesture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    // Fresh for each row, so a kind or an error left by the row before cannot satisfy the checks.
    Command command;
    std::string error;
    EXPECT_EQ(ParseCommand(c.line, &command, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(command.kind, c.kind);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(PlaygroundCommandTest, ReadsTheFieldsOfTapsAndTraces) {
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommand("tap 10.5 -20 300 0.35", &command, &error)) << error;
  EXPECT_EQ(command.tap.x, 10.5);
  EXPECT_EQ(command.tap.y, -20);
  EXPECT_EQ(command.tap.time_ms, 300);
  // Compared exactly: 0.35 has no exact binary form, so this holds only while noise keeps double
  // precision.
  EXPECT_EQ(command.noise, 0.35);
  // After the count come x, y, time triples: (1,2,0), (3,4,10), (5,6,10). The last two share a
  // time, which is allowed; only a step backwards is refused.
  ASSERT_TRUE(ParseCommand("gesture 3 1 2 0 3 4 10 5 6 10", &command, &error)) << error;
  // Fatal on a wrong size, because the lines below index up to element 2.
  ASSERT_EQ(command.trace.size(), 3u);
  EXPECT_EQ(command.trace[2].x, 5);
  EXPECT_EQ(command.trace[2].y, 6);
  EXPECT_EQ(command.trace[1].time_ms, 10);
  ASSERT_TRUE(ParseCommand("spatial neural", &command, &error));
  EXPECT_TRUE(command.neural);
  // The longest trace is taken, one point more is not.
  std::string longest = "gesture " + std::to_string(kMaxGesturePoints);
  // The times rise by one per point, so the order rule cannot be what refuses the line. The loop
  // also shows that a full-length trace of short numbers fits within kMaxCommandBytes.
  for (int i = 0; i < kMaxGesturePoints; ++i) longest += " 1 1 " + std::to_string(i);
  EXPECT_TRUE(ParseCommand(longest, &command, &error)) << error;
  // A line of blanks would be refused whatever its length, so the exact message below is what
  // proves that the length was the reason.
  EXPECT_FALSE(ParseCommand(std::string(kMaxCommandBytes + 1, ' '), &command, &error));
  EXPECT_EQ(error, "command too long");
}

// What was typed may be private, so an error may say which field is wrong but must not repeat its
// content.
TEST(PlaygroundCommandTest, ErrorsNameTheFieldWithoutEchoingIt) {
  Command command;
  std::string error;
  EXPECT_FALSE(ParseCommand("tap secret 2 3 0.1", &command, &error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_FALSE(ParseCommand("secret", &command, &error));
  EXPECT_EQ(error, "unknown command");
}

TEST(PlaygroundJsonTest, StringsAreEscapedAndRepaired) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"hello", "\"hello\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nbreak\t", "\"line\\u000abreak\\u0009\""},
      {"Stra\xc3\x9f" "e", "\"Stra\xc3\x9f" "e\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xc3", "\"cut \xef\xbf\xbd\""},
      {"sep \xe2\x80\xa8", "\"sep \\u2028\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// en-small's packed model through the natives, as scripts/playground runs it.
class PlaygroundEngineTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the model is loaded a single time. An ASSERT here only leaves this
  // function, with engine_ still null, which is why SetUp checks the pointer again.
  static void SetUpTestSuite() {
    ASSERT_TRUE(layout_.ParseFromString(Read(nl_models::LayoutPath("qwerty-en"))));
    std::string error;
    // The 7 is the noise seed. Ownership passes to the static pointer, and TearDownTestSuite
    // deletes it.
    engine_ = Engine::Create(nl_models::PackedModelPath("en-small"), layout_, "en", "US", 7,
                             &error)
                  .release();
    ASSERT_NE(engine_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(engine_, nullptr);
    // Puts the engine back on the bikey model even if an earlier test stopped while the neural one
    // was selected.
    ASSERT_NE(engine_->Handle("spatial bikey").find("\"ok\":true"), std::string::npos);
  }

  // The centre of the key typing `c`.
  static std::string Centre(char c) {
    // Key codes are character codes, so 'o' matches 111 and the space bar 32. std::to_string
    // writes plain decimals without an exponent.
    for (const auto& key : layout_.key()) {
      if (key.code() == c) return std::to_string(key.x()) + " " + std::to_string(key.y());
    }
    // Marks the test as failed but lets it go on; "0 0" keeps the tap line well formed.
    ADD_FAILURE() << "no key " << c;
    return "0 0";
  }

  // Taps each letter at its key's centre; the last answer.
  static std::string Type(const std::string& word, double noise = 0) {
    std::string answer;
    int time = 0;
    for (const char c : word) {
      // Taps are 200 ms apart, so the five letters of "hello" fall at 200 to 1000. The clock
      // starts again at each call, so a second call continues the word with earlier times than the
      // first one ended on.
      answer = engine_->Handle("tap " + Centre(c) + " " + std::to_string(time += 200) + " " +
                               std::to_string(noise));
    }
    return answer;
  }

  static std::string FirstCandidate(const std::string& answer) {
    // The marker includes the first word's opening quote, so an empty list does not match and
    // gives "".
    const std::string marker = "\"candidates\":[\"";
    const size_t start = answer.find(marker);
    if (start == std::string::npos) return "";
    const size_t from = start + marker.size();
    return answer.substr(from, answer.find('"', from) - from);
  }

  static keyboard::decoder::KeyboardLayout layout_;
  static Engine* engine_;
};

keyboard::decoder::KeyboardLayout PlaygroundEngineTest::layout_;
Engine* PlaygroundEngineTest::engine_ = nullptr;

// The layout has a size and one key, so a mere count of keys would accept it; that key is
// excluded, which leaves nothing to type on.
TEST(PlaygroundEngineCreateTest, ALayoutWithoutKeysIsRefused) {
  keyboard::decoder::KeyboardLayout layout;
  layout.set_keyboard_width(100);
  layout.set_keyboard_height(100);
  auto* key = layout.add_key();
  key->set_code('a');
  key->set_x(10);
  key->set_y(10);
  key->set_width(10);
  key->set_height(10);
  key->set_excluded(true);
  std::string error;
  EXPECT_EQ(Engine::Create(nl_models::PackedModelPath("en-small"), layout, "en", "US", 1, &error),
            nullptr);
  EXPECT_EQ(error, "the layout has no key to type on");
}

TEST_F(PlaygroundEngineTest, LayoutListsTheKeysToDraw) {
  const std::string answer = engine_->Handle("layout");
  // rfind from position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(answer.rfind("{\"ok\":true,\"width\":", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"label\":\"q\""), std::string::npos);
  EXPECT_NE(answer.find("\"code\":32,"), std::string::npos) << "the space bar";
  EXPECT_NE(answer.find("\"neural\":true"), std::string::npos)
      << "the packed preset carries the neural spatial model";
}

TEST_F(PlaygroundEngineTest, TapsAtKeyCentresSpaceAndNextWords) {
  std::string answer = Type("hello");
  EXPECT_EQ(FirstCandidate(answer), "hello") << answer;
  EXPECT_NE(answer.find("\"next_words\":false"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"hit\":{\"code\":111,"), std::string::npos) << "the o key: " << answer;
  // Only its presence is checked, since the time differs from run to run.
  EXPECT_NE(answer.find("\"cpu_ms\":"), std::string::npos);
  // The space ends the word: the field gains the blank, and the candidates change from readings of
  // the taps to guesses at the next word.
  answer = engine_->Handle("tap " + Centre(' ') + " 2000 0");
  EXPECT_NE(answer.find("\"field\":\"hello \""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"next_words\":true"), std::string::npos) << answer;
  EXPECT_FALSE(FirstCandidate(answer).empty()) << "next words after the space: " << answer;
  answer = engine_->Handle("reset");
  EXPECT_NE(answer.find("\"field\":\"\""), std::string::npos) << answer;
}

TEST_F(PlaygroundEngineTest, NoiseMovesTapsTheSameWayForTheSameSeed) {
  engine_->Handle("reset");
  const std::string centre = Centre('g');
  const std::string moved = engine_->Handle("tap " + centre + " 100 0.5");
  const std::string still = engine_->Handle("tap " + centre + " 300 0");
  // Takes everything from "hit" to the end of the answer. If the marker is missing, both calls
  // give "" and the inequality below fails.
  const auto hit = [](const std::string& answer) {
    const size_t at = answer.find("\"hit\":");
    return at == std::string::npos ? std::string() : answer.substr(at);
  };
  EXPECT_NE(hit(moved), hit(still));
  EXPECT_NE(hit(still).find("\"code\":103,"), std::string::npos) << still;
  engine_->Handle("reset");
}

TEST_F(PlaygroundEngineTest, AGestureThroughTheKeysOfAWord) {
  engine_->Handle("reset");
  // Straight strokes from key centre to key centre, a point every 10 ms.
  const std::string word = "world";
  std::vector<std::pair<float, float>> centres;
  for (const char c : word) {
    for (const auto& key : layout_.key()) {
      if (key.code() == c) centres.emplace_back(key.x(), key.y());
    }
  }
  // Holds only if each letter was found on exactly one key; a missing one would shift the strokes
  // that follow.
  ASSERT_EQ(centres.size(), word.size());
  constexpr int kSteps = 8;
  std::string points;
  int count = 0;
  for (size_t i = 0; i + 1 < centres.size(); ++i) {
    // Strokes after the first begin at step 1, because their step 0 is the point that ended the
    // stroke before. "world" has 4 strokes, so 1 + 4 * 8 = 33 points, timed 0 to 320 ms.
    for (int step = i == 0 ? 0 : 1; step <= kSteps; ++step) {
      const float t = static_cast<float>(step) / kSteps;
      points += " " + std::to_string(centres[i].first + t * (centres[i + 1].first - centres[i].first)) +
                " " + std::to_string(centres[i].second + t * (centres[i + 1].second - centres[i].second)) +
                " " + std::to_string(10 * count++);
    }
  }
  // The count comes first in the command but is known only after the loop; each point brings its
  // own leading blank.
  const std::string line = "gesture " + std::to_string(count) + points;
  const std::string answer = engine_->Handle(line);
  EXPECT_EQ(FirstCandidate(answer), "world") << answer;
  engine_->Handle("reset");
}

TEST_F(PlaygroundEngineTest, SwitchesToTheNeuralSpatialModelAndBack) {
  std::string answer = engine_->Handle("spatial neural");
  EXPECT_NE(answer.find("\"spatial\":\"neural\""), std::string::npos) << answer;
  EXPECT_EQ(FirstCandidate(Type("hello")), "hello");
  answer = engine_->Handle("spatial bikey");
  EXPECT_NE(answer.find("\"spatial\":\"bikey\""), std::string::npos) << answer;
  // "hello" was in the field until now, so an empty one shows that switching models starts the
  // text over.
  EXPECT_NE(answer.find("\"field\":\"\""), std::string::npos) << answer;
}

TEST_F(PlaygroundEngineTest, BadLinesAnswerAnErrorAndChangeNothing) {
  engine_->Handle("reset");
  Type("he");
  // The lines fail in different ways: missing fields, time running backwards, an unknown model
  // name and a byte that is not valid UTF-8.
  for (const std::string line : {"tap", "gesture 2 1 1 5 2 2 4", "spatial maybe", "\xff"}) {
    const std::string answer = engine_->Handle(line);
    EXPECT_EQ(answer.rfind("{\"ok\":false,\"error\":", 0), 0u) << answer;
  }
  // The field reads "hello" only if the "he" typed before the bad lines is still there and none of
  // them added to it.
  EXPECT_NE(Type("llo").find("\"field\":\"hello\""), std::string::npos);
  engine_->Handle("reset");
}

}  // namespace
}  // namespace playground

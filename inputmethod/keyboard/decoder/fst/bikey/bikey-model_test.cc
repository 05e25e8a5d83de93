#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "platform/host_log.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr float kForbidden = 1e20f;

KeyboardLayout Qwerty() {
  std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
  KeyboardLayout layout;
  EXPECT_TRUE(layout.ParseFromIstream(&in));
  return layout;
}

// The model builder's key table: epsilon, "sil" at 10, a-z, the apostrophe,
// then further characters of the vocabulary.
std::unique_ptr<::fst::SymbolTable> KeySymbols() {
  auto keys = std::make_unique<::fst::SymbolTable>("keys.sym");
  keys->AddSymbol("<epsilon>", 0);
  keys->AddSymbol("sil", 10);
  for (char c = 'a'; c <= 'z'; ++c) keys->AddSymbol(std::string(1, c));
  keys->AddSymbol("'");
  keys->AddSymbol("\xC3\xA9");  // é
  keys->AddSymbol("\xC3\xBC");  // ü
  return keys;
}

struct Fixture {
  KeyboardLayout layout = Qwerty();
  std::unique_ptr<::fst::SymbolTable> keys = KeySymbols();
  std::unique_ptr<Keyboard> keyboard = Keyboard::Create(layout);
  int64_t n = keys->AvailableKey();

  int64_t Id(const std::string& symbol) const { return keys->Find(symbol); }
  int32_t L(const std::string& previous, const std::string& current) const {
    const int64_t p = previous.empty() ? 0 : Id(previous);
    return static_cast<int32_t>(bikey::PairLabel(p, Id(current), n));
  }
  int32_t WordStart(const std::string& key) const {
    return static_cast<int32_t>(bikey::WordStartLabel(Id(key), n));
  }
  int32_t LiteralStart(const std::string& key) const {
    return static_cast<int32_t>(bikey::PairLabel(bikey::kLiteralWordStart, Id(key), n));
  }
  // A tap (down and up) at the centre of the key of `c`, moved by (dx, dy),
  // reporting `code` (the key's own code by default).
  void Tap(TouchData* data, char c, float dx = 0, float dy = 0, int code = 0) const {
    const int key = keyboard->GetKeyIndex(c);
    for (int action : {0, 1}) {
      TouchPoint* p = data->add_touch_points();
      p->set_action(static_cast<TouchAction>(action));
      p->set_x(keyboard->centre_x()[key] + dx);
      p->set_y(keyboard->centre_y()[key] + dy);
      p->set_key_code(code != 0 ? code : c);
    }
  }
  TouchData Taps(const std::string& text) const {
    TouchData data;
    for (char c : text) Tap(&data, c);
    return data;
  }
  // The key cost of a centre tap on `tapped` for key `key`: the distance in
  // units of 0.7 reference widths, squared, capped at 8.
  float CentreKeyCost(char tapped, char key) const {
    const float d = keyboard->DistanceToKey(
        keyboard->centre_x()[keyboard->GetKeyIndex(tapped)],
        keyboard->centre_y()[keyboard->GetKeyIndex(tapped)], keyboard->GetKeyIndex(key));
    const float t = d / (keyboard->key_width() * 0.7f);
    return std::min(t * t, 8.0f);
  }
};

float Cost(const BikeyModel& model, int frame, int32_t label) {
  return model.GetCost(frame, label);
}

TEST(BikeyModelTest, Constants) {
  Fixture f;
  BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
  EXPECT_EQ(model.GetVersion(), "Bikey_0");
  EXPECT_EQ(model.num_key_symbols(), f.n);
  EXPECT_EQ(model.NumLabels(), f.n * f.n + 18);
  EXPECT_FALSE(model.HasBlank());
  EXPECT_FALSE(model.AllowsSameFrameExit());
  EXPECT_EQ(model.GetScale(), 1);
  EXPECT_EQ(model.GetBlankCost(0), kForbidden);
  EXPECT_EQ(model.GetBlankCost(7), kForbidden);
  // Label flags.
  const uint8_t* flags = model.GetIlabelProperties();
  EXPECT_EQ(flags[f.WordStart("a")], bikey::kSameFrameExit | bikey::kNoLoop | bikey::kNoOmission);
  EXPECT_EQ(flags[f.LiteralStart("a")], bikey::kNoLoop | bikey::kNoOmission);
  EXPECT_EQ(flags[f.L("", "a")], bikey::kSameFrameExit);
  EXPECT_EQ(flags[f.L("a", "b")], 0);
  EXPECT_EQ(flags[f.L("a", "sil")], bikey::kNoOmission);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
}

TEST(BikeyModelDeathTest, IntegerScoresAreFatal) {
  Fixture f;
  BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
  EXPECT_DEATH(model.GetIntScore(0, 10), "integer scores not supported");
}

TEST(BikeyModelDeathTest, KeySymbolsWithoutSilenceAreFatal) {
  Fixture f;
  ::fst::SymbolTable keys("no sil");
  keys.AddSymbol("<epsilon>", 0);
  keys.AddSymbol("a", 11);
  EXPECT_DEATH(BikeyModel(f.layout, fst::BikeyModelParams(), keys), "sil_label >= 0");
}

TEST(BikeyModelTest, ParametersAboveTheLimitCountAsIt) {
  Fixture f;
  fst::BikeyModelParams params;
  params.set_tap_label1_cost(INFINITY);
  params.set_autocorrection_penalty(3e30f);
  params.set_gesture_label2_cost(5);
  BikeyModel model(f.layout, params, *f.keys);
  const float* tap = model.GetFrameParams(0);
  EXPECT_EQ(tap[0], kForbidden);
  EXPECT_EQ(tap[1], 0.0f);
  EXPECT_EQ(model.GetCostParam(), kForbidden);
  model.SetCostParam(4.5f);
  EXPECT_EQ(model.GetCostParam(), 4.5f);
  // The default missing-space cost, +infinity, gives 1e20 in row A.
  const TouchData data = f.Taps("ab");
  TouchPointRange range(&data);
  model.UpdateTouchData(range, false);
  EXPECT_EQ(Cost(model, model.NumFrames() - 2, f.L("b", "a")), kForbidden);
  EXPECT_EQ(Cost(model, model.NumFrames() - 2, f.L("b", "sil")), 0.0f);
}

struct Spot {
  std::string name;
  std::string taps;  // characters typed at key centres
  float missing_space;
  int frames;        // the frames the taps give (not incremental)
  int frame;
  std::string previous, current;  // "" previous: the no-previous form
  float expected;
};

TEST(BikeyModelTest, SpotValues) {
  Fixture f;
  const float as = f.CentreKeyCost('a', 's');  // one key apart: (1 / 0.7)^2
  const float ad = f.CentreKeyCost('a', 'd');  // two keys apart: capped at 8
  ASSERT_NEAR(as, 1 / 0.49f, 1e-5);
  ASSERT_EQ(ad, 8.0f);
  const float inf = INFINITY;
  // "as": 0 key frame of a, 1 transition to s, 2 key frame of s, 3-4 row A
  // and row C.
  const std::vector<Spot> spots = {
      {"the tapped key first", "as", inf, 5, 0, "", "a", 0},
      {"another key first, after a space", "as", inf, 5, 0, "", "s", as},
      {"pair not offered after a space", "as", inf, 5, 0, "a", "s", kForbidden},
      {"first key later", "as", inf, 5, 2, "", "a", 0},
      {"pair credit", "as", inf, 5, 2, "a", "s", 8},
      {"pair credit less the key cost", "as", inf, 5, 2, "a", "d", 8 - as},
      {"transition", "as", inf, 5, 1, "a", "s", 0},
      {"transition to a neighbour", "as", inf, 5, 1, "a", "d", as},
      {"transition after silence", "as", inf, 5, 1, "sil", "d", as},
      {"row A: silence after a key", "as", inf, 5, 3, "s", "sil", 0},
      {"row A: a missing space", "as", 5, 5, 3, "s", "a", 5},
      {"row C", "as", inf, 5, 4, "s", "a", 0},
      // "a b": 0 key a, 1-2 word break, 3 row D (missing space finite and
      // more points follow), 4 key b after the space, 5-6 word break.
      {"space gives a word break", "a b", 5, 7, 1, "a", "sil", 0},
      {"row D after a space", "a b", 5, 7, 3, "a", "b", 0},
      {"key after a space", "a b", 5, 7, 4, "", "b", 0},
      {"no row D without a missing-space cost", "a b", inf, 6, 3, "", "b", 0},
      // A space as the last point: no row D.
      {"last space", "a ", 5, 5, 3, "a", "sil", 0},
  };
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.name);
    fst::BikeyModelParams params;
    params.set_missing_space_cost(spot.missing_space);
    BikeyModel model(f.layout, params, *f.keys);
    const TouchData data = f.Taps(spot.taps);
    TouchPointRange range(&data);
    EXPECT_FALSE(model.UpdateTouchData(range, false));
    ASSERT_EQ(model.NumFrames(), spot.frames);
    const int32_t label = spot.previous == "sil" && spot.current == "sil"
                              ? static_cast<int32_t>(bikey::SilenceLabel(f.Id("sil"), f.n))
                              : f.L(spot.previous, spot.current);
    EXPECT_NEAR(Cost(model, spot.frame, label), spot.expected, 1e-4);
  }
}

TEST(BikeyModelTest, WordStartAndAccentedKeys) {
  Fixture f;
  BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
  TouchData data;
  f.Tap(&data, 'r');
  TouchPointRange range(&data);
  model.UpdateTouchData(range, true);
  const float re = f.CentreKeyCost('r', 'e');
  // é has no key: it is scored on e's.
  EXPECT_NEAR(Cost(model, 0, f.L("", "\xC3\xA9")), re, 1e-5);
  EXPECT_NEAR(Cost(model, 0, f.L("", "e")), re, 1e-5);
  EXPECT_NEAR(Cost(model, 0, f.WordStart("\xC3\xA9")), re, 1e-5);
  EXPECT_EQ(Cost(model, 0, f.WordStart("r")), 0.0f);
  EXPECT_EQ(Cost(model, 0, f.LiteralStart("r")), 0.0f);
  EXPECT_EQ(Cost(model, 0, f.LiteralStart("e")), kForbidden);
  // The exit cost reads the no-previous-key form, but keeps word starts.
  EXPECT_NEAR(model.GetExitCost(0, f.L("q", "e")), re, 1e-5);
  EXPECT_EQ(model.GetExitCost(0, f.WordStart("r")), 0.0f);
}

TEST(BikeyModelTest, TapsOffTheKeyboardAndUnknownCharacters) {
  Fixture f;
  struct Case {
    std::string name;
    float x, y;
    int code;
  };
  const Case outside[] = {
      {"left of the keyboard", -1, 75, 'q'},
      {"above", 54, -0.5f, 'q'},
      {"right of the bounds", 1189, 75, 'q'},
  };
  for (const Case& c : outside) {
    SCOPED_TRACE(c.name);
    BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
    TouchData data;
    f.Tap(&data, 'a');
    TouchPoint* p = data.add_touch_points();
    p->set_x(c.x);
    p->set_y(c.y);
    p->set_key_code(c.code);
    TouchPointRange range(&data);
    model.UpdateTouchData(range, true);
    ASSERT_EQ(model.NumFrames(), 3);
    // Transition and key frame accept only q's own labels, at cost 0.
    EXPECT_EQ(Cost(model, 1, f.L("a", "q")), 0.0f);
    EXPECT_EQ(Cost(model, 1, f.L("a", "w")), kForbidden);
    EXPECT_EQ(Cost(model, 1, f.L("", "q")), kForbidden);
    EXPECT_EQ(Cost(model, 2, f.L("", "q")), 0.0f);
    EXPECT_EQ(Cost(model, 2, f.WordStart("q")), 0.0f);
    EXPECT_EQ(Cost(model, 2, f.L("a", "q")), kForbidden);
    EXPECT_EQ(Cost(model, 2, f.L("", "w")), kForbidden);
  }
  {
    // é is a key symbol without a key: off the keyboard by its code.
    BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
    TouchData data;
    f.Tap(&data, 'e', 0, 0, 0xE9);
    TouchPointRange range(&data);
    model.UpdateTouchData(range, true);
    EXPECT_EQ(Cost(model, 0, f.L("", "\xC3\xA9")), 0.0f);
    EXPECT_EQ(Cost(model, 0, f.L("", "e")), kForbidden);
  }
  {
    // ñ and 1 are no key symbols: every label is forbidden.
    for (int code : {0xF1, int{'1'}}) {
      BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
      TouchData data;
      f.Tap(&data, 'n', 0, 0, code);
      TouchPointRange range(&data);
      model.UpdateTouchData(range, true);
      ASSERT_EQ(model.NumFrames(), 1);
      for (int32_t l = 0; l < model.NumLabels(); ++l) {
        ASSERT_EQ(Cost(model, 0, l), kForbidden) << l;
      }
    }
  }
}

// Coordinates come from the application: points that are not numbers or
// lie far away give no cost that is not a number, and no negative one.
TEST(BikeyModelTest, BrokenCoordinatesGiveNoBrokenCosts) {
  Fixture f;
  typing::NoiseSettings noise;
  typing::TypingSimulator simulator(f.layout, noise, 9);
  typing::SimulatedWord word;
  ASSERT_TRUE(simulator.Simulate("broken", typing::InputKind::kGesture, 1, &word));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf, 3e38f}) {
    SCOPED_TRACE(bad);
    TouchData taps = f.Taps("abc");
    taps.mutable_touch_points(2)->set_x(bad);
    taps.mutable_touch_points(4)->set_y(bad);
    TouchData gesture = word.touch_data;
    for (int i : {1, 4, 5}) gesture.mutable_touch_points(i)->set_x(bad);
    for (const TouchData* data : {&taps, &gesture}) {
      BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
      TouchPointRange range(data);
      model.UpdateTouchData(range, false);
      ASSERT_GT(model.NumFrames(), 0);
      for (int frame = 0; frame < model.NumFrames(); ++frame) {
        for (int32_t label = 0; label < model.NumLabels(); ++label) {
          const float cost = model.GetCost(frame, label);
          ASSERT_FALSE(std::isnan(cost)) << frame << " " << label;
          ASSERT_GE(cost, -1e-4f) << frame << " " << label;
        }
      }
    }
  }
}

TEST(BikeyModelTest, KeysNearTheSpaceBarMayEndAWord) {
  Fixture f;
  for (char key : {'v', 'b', 'c', 's', 'n'}) {
    SCOPED_TRACE(key);
    BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
    TouchData data = f.Taps(std::string("a") + key);
    TouchPointRange range(&data);
    model.UpdateTouchData(range, true);
    const bool near = key == 'v' || key == 'b' || key == 'c';
    EXPECT_EQ(Cost(model, 1, f.L("a", "sil")), near ? 8.0f : kForbidden);
    EXPECT_EQ(Cost(model, 1, f.L("q", "sil")), near ? 8.0f : kForbidden);
  }
}

TEST(BikeyModelTest, SwappedTapsCostAtMostTheirSwappedReadingPlusThePenalty) {
  Fixture f;
  std::mt19937 random(31);
  // The three letter rows: the nearest key is a letter.
  std::uniform_real_distribution<float> x(0, 1080), y(0, 450);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  int corrected = 0;
  for (float penalty : {6.0f, 0.5f}) {
    fst::BikeyModelParams params;
    params.set_transposition_penalty(penalty);
    for (int trial = 0; trial < 200; ++trial) {
      BikeyModel model(f.layout, params, *f.keys);
      TouchData data;
      for (int i = 0; i < 2; ++i) {
        TouchPoint* p = data.add_touch_points();
        p->set_x(x(random));
        p->set_y(y(random));
        p->set_key_code(f.keyboard->NearestKeyCode(p->x(), p->y()));
      }
      TouchPointRange range(&data);
      model.UpdateTouchData(range, true);
      ASSERT_EQ(model.NumFrames(), 3);
      const std::string p(1, letters[random() % 26]);
      const std::string c(1, letters[random() % 26]);
      if (p == c) continue;
      // Key costs: point 0 from the first key frame, point 1 without a
      // correction from the label after silence.
      const float first_p = Cost(model, 0, f.L("", p));
      const float first_c = Cost(model, 0, f.L("", c));
      const float second_p = Cost(model, 1, f.L("sil", p));
      const float second_c = Cost(model, 1, f.L("sil", c));
      const float pair = Cost(model, 1, f.L(p, c));
      // The correction brings the pair down to the swapped reading plus the
      // penalty, never below 0.
      EXPECT_LE(pair, std::max(first_c + second_p + penalty - first_p, 0.0f) + 1e-4f);
      EXPECT_LE(pair, second_c);
      EXPECT_GE(pair, 0.0f);
      if (pair < second_c) ++corrected;
      // A negative previous code ("sil") gets no correction: the label after
      // silence costs what the second tap alone costs after a space.
      BikeyModel alone(f.layout, params, *f.keys);
      TouchData second;
      *second.add_touch_points() = data.touch_points(1);
      TouchPointRange second_range(&second);
      alone.UpdateTouchData(second_range, true);
      EXPECT_EQ(second_c, Cost(alone, 0, f.L("", c)));
    }
  }
  EXPECT_GT(corrected, 10);
}

// Gesture rows from the touch sequence's scores.
TEST(BikeyModelTest, GestureRows) {
  Fixture f;
  typing::NoiseSettings noise;
  typing::TypingSimulator simulator(f.layout, noise, 5);
  typing::SimulatedWord word;
  ASSERT_TRUE(simulator.Simulate("gesture", typing::InputKind::kGesture, 1, &word));
  fst::BikeyModelParams params;
  params.set_cost_scale(2.0f);
  const int keys = f.keyboard->num_keys();
  for (bool finished : {true, false}) {
    SCOPED_TRACE(finished);
    TouchData data = word.touch_data;
    if (!finished) data.mutable_touch_points()->RemoveLast();
    BikeyModel model(f.layout, params, *f.keys);
    TouchPointRange range(&data);
    model.UpdateTouchData(range, true);
    auto sequence = TouchSequence::ForSegment(
        data, 0, params.decoder_params().min_gesture_point_distance() * 108);
    sequence->UpdateKeyFeatures(*f.keyboard, params.decoder_params());
    const int n = sequence->size();
    ASSERT_EQ(model.NumFrames(), n + (finished ? 2 : 0));
    for (int i = 0; i < n; ++i) {
      ASSERT_FALSE(model.IsTapFrame(i));
      const bool last = finished && i == n - 1;
      const float* scores = sequence->PointScores(i);
      const float* pairs = sequence->PairScores(i);
      const int g = f.keyboard->GetKeyIndex('g'), e = f.keyboard->GetKeyIndex('e');
      EXPECT_FLOAT_EQ(Cost(model, i, f.L("", "e")), -scores[e] * 2);
      EXPECT_FLOAT_EQ(Cost(model, i, f.WordStart("g")), -scores[g] * 2);
      EXPECT_EQ(Cost(model, i, f.L("g", "e")),
                i > 0 && !last ? -pairs[g + keys * e] * 2 : kForbidden);
      EXPECT_EQ(Cost(model, i, f.L("e", "e")),
                i > 0 && !last ? -scores[e] * 2 : kForbidden);
    }
    if (finished) {
      EXPECT_FALSE(model.IsTapFrame(n));
      EXPECT_EQ(Cost(model, n, f.L("e", "sil")), 0.0f);      // row A
      EXPECT_EQ(Cost(model, n + 1, f.L("q", "w")), 0.0f);    // row B
      EXPECT_EQ(model.GetFrameParams(n), model.GetFrameParams(0));
      EXPECT_EQ(model.TouchPointCountAtFrame(3), 3);
    }
    EXPECT_NE(model.GetFrameParams(0), model.GetFrameParams(model.NumFrames()));
  }
}

TEST(BikeyModelTest, ReleasedAndMissingFramesAndLabels) {
  Fixture f;
  BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
  TouchData data = f.Taps("ab");
  TouchPointRange range(&data);
  model.UpdateTouchData(range, true);
  ASSERT_EQ(model.NumFrames(), 3);
  EXPECT_EQ(model.GetCost(0, -1), kForbidden);
  EXPECT_EQ(model.GetCost(0, model.NumLabels()), kForbidden);
  EXPECT_EQ(model.GetExitCost(0, model.NumLabels() + 5), kForbidden);

  model.ReleaseFrames(1);  // not yet the last frame: nothing happens
  EXPECT_EQ(model.GetCost(0, f.L("", "a")), 0.0f);
  model.ReleaseFrames(2);
  EXPECT_EQ(model.NumFrames(), 3);
  for (int frame : {0, 2, 3}) {
    platform::LogCapture log;
    EXPECT_EQ(model.GetCost(frame, f.L("", "a")), kForbidden);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("Invalid frame index"), std::string::npos);
  }
  // Typing goes on: the next tap's frames follow the released ones, and its
  // transition still sees the previous tap.
  f.Tap(&data, 'c');
  TouchPointRange more(&data);
  EXPECT_TRUE(model.UpdateTouchData(more, true));
  EXPECT_EQ(model.NumFrames(), 5);
  EXPECT_NEAR(model.GetCost(3, f.L("b", "c")), 0.0f, 1e-6);
  EXPECT_NEAR(model.GetCost(3, f.L("b", "v")), f.CentreKeyCost('c', 'v'), 1e-5);
  EXPECT_EQ(model.TouchPointCountAtFrame(4), 2);
  EXPECT_EQ(model.TouchPointCountAtFrame(5), 3);
  EXPECT_EQ(model.TouchPointCountAtFrame(6), -1);

  model.Reset();
  EXPECT_EQ(model.NumFrames(), 0);
}

// Taps fed one point at a time and gestures whole give, frame by frame, what
// a fresh model makes of the same data at once.
TEST(BikeyModelTest, IncrementalUpdatesEqualOneUpdate) {
  Fixture f;
  typing::NoiseSettings noise;
  typing::TypingSimulator simulator(f.layout, noise, 11);
  const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps",
                                          "over", "lazy", "dogs", "and", "keyboards"};
  std::mt19937 random(3);
  fst::BikeyModelParams params;
  params.set_missing_space_cost(4.0f);

  int restarts = 0;
  int gesture_frames = 0;
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    // Taps of words with spaces, and whole gestures between them.
    TouchData data;
    std::vector<int> cuts;  // prefix lengths at which the model is updated
    for (int part = 0; part < 4; ++part) {
      const std::string& text = words[random() % words.size()];
      const bool gesture = random() % 3 == 0;
      typing::SimulatedWord word;
      ASSERT_TRUE(simulator.Simulate(text, gesture ? typing::InputKind::kGesture
                                                   : typing::InputKind::kTaps,
                                     trial * 10 + part, &word));
      if (gesture) {
        // Its down point arrives first, looking like a tap.
        *data.add_touch_points() = word.touch_data.touch_points(0);
        cuts.push_back(data.touch_points_size());
        for (int i = 1; i < word.touch_data.touch_points_size(); ++i) {
          *data.add_touch_points() = word.touch_data.touch_points(i);
        }
        if (part == 3 && random() % 2 == 0) data.mutable_touch_points()->RemoveLast();
        cuts.push_back(data.touch_points_size());
      } else {
        for (const TouchPoint& point : word.touch_data.touch_points()) {
          *data.add_touch_points() = point;
          cuts.push_back(data.touch_points_size());
        }
        if (random() % 2 == 0) {
          f.Tap(&data, ' ');
          cuts.push_back(data.touch_points_size() - 1);
          cuts.push_back(data.touch_points_size());
        }
      }
    }

    BikeyModel incremental(f.layout, params, *f.keys);
    for (int cut : cuts) {
      TouchData prefix = data;
      while (prefix.touch_points_size() > cut) prefix.mutable_touch_points()->RemoveLast();
      TouchPointRange range(&prefix);
      if (!incremental.UpdateTouchData(range, true) && cut != cuts.front()) ++restarts;

      BikeyModel fresh(f.layout, params, *f.keys);
      fresh.UpdateTouchData(range, true);
      ASSERT_EQ(incremental.NumFrames(), fresh.NumFrames()) << "cut " << cut;
      std::vector<float> row(fresh.NumLabels()), fresh_row(fresh.NumLabels());
      for (int frame = 0; frame < fresh.NumFrames(); ++frame) {
        ASSERT_EQ(incremental.IsTapFrame(frame), fresh.IsTapFrame(frame)) << frame;
        if (!fresh.IsTapFrame(frame)) ++gesture_frames;
        ASSERT_EQ(incremental.TouchPointCountAtFrame(frame),
                  fresh.TouchPointCountAtFrame(frame))
            << frame;
        for (int32_t label = 0; label < fresh.NumLabels(); ++label) {
          row[label] = incremental.GetCost(frame, label);
          fresh_row[label] = fresh.GetCost(frame, label);
        }
        ASSERT_EQ(row, fresh_row) << "cut " << cut << " frame " << frame;
      }
    }
  }
  // The inputs did hold gestures, and taps that turned into them.
  EXPECT_GT(gesture_frames, 0);
  EXPECT_GT(restarts, 0);
}

TEST(BikeyModelTest, LayoutChangesAndEmptyInput) {
  Fixture f;
  BikeyModel model(f.layout, fst::BikeyModelParams(), *f.keys);
  TouchData empty;
  TouchPointRange none(&empty);
  EXPECT_FALSE(model.UpdateTouchData(none, true));
  EXPECT_EQ(model.NumFrames(), 0);

  // Without usable keys the model scores nothing.
  KeyboardLayout keyless = f.layout;
  for (Key& key : *keyless.mutable_key()) key.set_code(0);
  model.SetKeyboardLayout(keyless);
  EXPECT_EQ(model.keyboard(), nullptr);
  TouchData data = f.Taps("ab");
  TouchPointRange range(&data);
  EXPECT_FALSE(model.UpdateTouchData(range, true));
  EXPECT_EQ(model.NumFrames(), 0);

  model.SetKeyboardLayout(f.layout);
  EXPECT_FALSE(model.UpdateTouchData(range, true));
  EXPECT_EQ(model.NumFrames(), 3);
  EXPECT_EQ(model.GetCost(0, f.L("", "a")), 0.0f);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

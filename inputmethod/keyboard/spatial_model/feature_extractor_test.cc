/*
 * Checks the feature extractor through its public calls: the frame dimension, the errors for bad
 * options, which points yield frames, what the frames hold, and resuming in the middle of a
 * segment. The tests build touch segments by hand, run ExtractFeatures on them and look at the
 * frames and the parallel list of (segment, point) sources. Expected numbers come from the test
 * layout, whose a key is centred on (5, 5) and is 10 units wide and high. The fixture's helper
 * hands out an extractor that already has this layout; the test about missing layouts builds its
 * own.
 */
#include "inputmethod/keyboard/spatial_model/feature_extractor.h"

#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/spatial_model/spatial-model-testing.h"
#include "platform/host_log.h"

namespace keyboard {
namespace spatial_model {
namespace {

using decoder::TouchData;
using decoder::TouchPoint;

constexpr int kUp = 1;
constexpr int kMove = 2;

// Letters a-y and the space: 26 input symbols. Key of "a" is 1.
::fst::SymbolTable FeatureTestSymbols() {
  ::fst::SymbolTable symbols("input");
  symbols.AddSymbol("<space>", 0);
  for (char c = 'a'; c <= 'y'; ++c) symbols.AddSymbol(std::string(1, c));
  return symbols;
}

TouchPoint FeaturePoint(int action, float x, float y, int time, int code = -1) {
  TouchPoint point;
  point.set_action(static_cast<decoder::TouchAction>(action));
  point.set_x(x);
  point.set_y(y);
  point.set_time(time);
  point.set_key_code(code);
  return point;
}

TouchData FeatureSegment(bool gesture, const std::vector<TouchPoint>& points) {
  TouchData data;
  data.set_is_gesture(gesture);
  for (const TouchPoint& p : points) *data.add_touch_points() = p;
  return data;
}

// Offset entries of input symbol s in a frame with gesture features.
float OffsetX(const std::vector<float>& frame, int s) { return frame[9 + 2 * s]; }
// Nine entries come before the offsets: four for the action, one for the time and four gesture
// features. Symbol 1, the letter a, therefore has its x at 11 and its y at 12.
float OffsetY(const std::vector<float>& frame, int s) { return frame[9 + 2 * s + 1]; }

class FeatureExtractorTest : public ::testing::Test {
 protected:
  // Sets the layout right after construction, because with gesture features on the extractor gives
  // no frames until it has usable keys.
  std::unique_ptr<FeatureExtractor> Extractor(const FeatureExtractorOptions& options = {}) {
    auto extractor = std::make_unique<FeatureExtractor>(FeatureTestSymbols(), "<space>", options);
    extractor->SetKeyboardLayout(SpatialModelTestLayout());
    return extractor;
  }
};

TEST_F(FeatureExtractorTest, Dimension) {
  FeatureExtractorOptions off;
  off.set_use_gesture_features(false);
  // Four action entries, one time and four gesture features make 9, and 26 symbols with an x and a
  // y each add 52; without gesture features 57 remain.
  EXPECT_EQ(Extractor()->FeatureDimension(), 61);
  EXPECT_EQ(Extractor(off)->FeatureDimension(), 57);
}

// Bad settings show in two ways: ConfigurationError returns a text, empty when all is well, while
// the constructor dies with that text.
TEST_F(FeatureExtractorTest, ConfigurationErrors) {
  FeatureExtractorOptions no_taps, no_gestures;
  no_taps.set_tap_feature_replication(0);
  no_gestures.set_gesture_feature_replication(-1);
  const struct {
    std::string space;
    FeatureExtractorOptions options;
    std::string error;
  } cases[] = {
      {"<space>", {}, ""},
      {"<sp>", {}, "Space symbol: <sp> not found in input symbol table."},
      {"<space>", no_taps, "Tap feature replication must be greater than or equal to 1."},
      {"<space>", no_gestures, "Gesture feature replication must be greater than or equal to 1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeatureExtractor::ConfigurationError(FeatureTestSymbols(), c.space, c.options),
              c.error);
  }
  EXPECT_DEATH(FeatureExtractor(FeatureTestSymbols(), "<sp>", {}), "Space symbol: <sp> not found");
  EXPECT_DEATH(FeatureExtractor(FeatureTestSymbols(), "<space>", no_taps),
               "Tap feature replication");
}

TEST_F(FeatureExtractorTest, FramesPerPoint) {
  FeatureExtractorOptions spaced;
  // Half a key width, so 5 units on this layout. The distance counts from the last kept point:
  // after 10 is kept, 14 is 4 away and dropped, while 15 is 5 away and kept. An up point 4 units
  // away is kept all the same.
  spaced.set_gesture_point_spacing(0.5f);
  const struct {
    const char* name;
    FeatureExtractorOptions options;
    TouchData segment;
    std::vector<std::pair<int32_t, int32_t>> sources;
  } cases[] = {
      {"tap", {}, FeatureSegment(false, {FeaturePoint(0, 5, 5, 0, 'a')}), {{0, 0}, {0, 0}}},
      {"space tap", {}, FeatureSegment(false, {FeaturePoint(0, 15, 15, 0, 32)}), {{0, 0}}},
      {"close move skipped, close up kept",
       spaced,
       FeatureSegment(true, {FeaturePoint(0, 5, 5, 0), FeaturePoint(kMove, 9, 5, 10),
                             FeaturePoint(kUp, 9, 5, 20)}),
       {{0, 0}, {0, 2}}},
      {"spaced moves kept",
       spaced,
       FeatureSegment(true, {FeaturePoint(0, 5, 5, 0), FeaturePoint(kMove, 10, 5, 10),
                             FeaturePoint(kMove, 14, 5, 20), FeaturePoint(kMove, 15, 5, 30)}),
       {{0, 0}, {0, 1}, {0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractedFeatures features = Extractor(c.options)->ExtractFeatures({c.segment}, 0, 0);
    EXPECT_EQ(features.sources, c.sources);
    ASSERT_EQ(features.frames.size(), c.sources.size());
    // Frames that repeat one source must be equal in full, the time entry included, so a replica
    // does not show a time of 0 since its twin.
    for (size_t i = 1; i < features.frames.size(); ++i) {
      if (features.sources[i] == features.sources[i - 1]) {
        EXPECT_EQ(features.frames[i], features.frames[i - 1]);
      }
    }
  }
}

TEST_F(FeatureExtractorTest, ActionsTimesAndOffsets) {
  std::string negative_action;  // action -1 on the wire: an unknown enum value
  negative_action.append("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11);
  TouchPoint unknown_action;
  ASSERT_TRUE(unknown_action.ParseFromString(negative_action));
  unknown_action.set_x(25);
  unknown_action.set_y(5);
  unknown_action.set_time(4300);

  const TouchData taps = FeatureSegment(
      false, {FeaturePoint(0, 5, 5, 1000, 'a'), FeaturePoint(0, 18, 2, 1250, 'b'),
              FeaturePoint(3, 15, 15, 4250, 32), FeaturePoint(5, -1, 5, 4260, 'a'),
              unknown_action});
  FeatureExtractorOptions once;
  once.set_tap_feature_replication(1);
  once.set_use_gesture_features(false);
  const ExtractedFeatures features = Extractor(once)->ExtractFeatures({taps}, 0, 0);
  ASSERT_EQ(features.frames.size(), 5u);
  // For the second touch at (18, 2): from a at (5, 5) the offsets are 13 / 10 = 1.3 and -3 / 10 =
  // -0.3, and from the space at (15, 15), which is 30 wide, 3 / 30 = 0.1 and -13 / 10 = -1.3. Its
  // time is 1250 - 1000 ms = 0.25 s.
  const struct {
    int action;
    float time;
    float a_x, a_y, b_x, space_x, space_y;
  } expected[] = {
      {0, 0, 0, 0, -1, -10.0f / 30, -1},
      {0, 0.25f, 1.3f, -0.3f, 0.3f, 0.1f, -1.3f},
      {3, 1.0f, 1, 1, 0, 0, 0},           // 3 s later: capped
      {3, 0.01f, 0, 0, -1, -10.0f / 30, -1},  // x < 0: at a's centre
      {0, 0.04f, 2, 0, 1, 10.0f / 30, -1},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::vector<float>& f = features.frames[i];
    // One action entry is set and the other three are 0; action 5 shares the last entry with
    // action 3.
    for (int a = 0; a < 4; ++a) EXPECT_EQ(f[a], a == expected[i].action ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(f[4], expected[i].time);
    // Without gesture features the offsets start at 5; a is symbol 1.
    EXPECT_FLOAT_EQ(f[5 + 2], expected[i].a_x);
    EXPECT_FLOAT_EQ(f[5 + 3], expected[i].a_y);
    EXPECT_FLOAT_EQ(f[5 + 4], expected[i].b_x);
    EXPECT_FLOAT_EQ(f[5 + 0], expected[i].space_x);
    EXPECT_FLOAT_EQ(f[5 + 1], expected[i].space_y);
    EXPECT_EQ(f[5 + 8], 0.0f);  // d has no key
  }
}

TEST_F(FeatureExtractorTest, UnusablePositionsAndKeysLeaveOffsetsZero) {
  decoder::KeyboardLayout layout = SpatialModelTestLayout();
  // An offset divides by the key's width, so a width of 0 must leave the entries at 0 rather than
  // turn them infinite.
  layout.mutable_key(1)->set_width(0);  // b
  layout.mutable_key(2)->set_x(std::numeric_limits<float>::infinity());  // c
  auto extractor = Extractor();
  extractor->SetKeyboardLayout(layout);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each tap gives two frames: 0 and 1 are the usable touch, 2 and 3 the NaN one, 4 and 5 the far
  // one. For the last, x alone would give a an offset of (1 - 5) / 10 = -0.4, yet 0 is expected.
  const TouchData taps =
      FeatureSegment(false, {FeaturePoint(0, 7, 6, 0, 'x'), FeaturePoint(0, nan, 5, 10, 'x'),
                             FeaturePoint(0, 1, -2e20f, 20, 'x')});
  const ExtractedFeatures features = extractor->ExtractFeatures({taps}, 0, 0);
  ASSERT_EQ(features.frames.size(), 6u);
  EXPECT_FLOAT_EQ(OffsetX(features.frames[0], 1), 0.2f);
  EXPECT_FLOAT_EQ(OffsetY(features.frames[0], 1), 0.1f);
  for (int f = 0; f < 6; ++f) {
    for (int s = 2; s <= 3; ++s) {
      EXPECT_EQ(OffsetX(features.frames[f], s), 0.0f);
      EXPECT_EQ(OffsetY(features.frames[f], s), 0.0f);
    }
    if (f >= 2) {
      EXPECT_EQ(OffsetX(features.frames[f], 1), 0.0f);
    }
  }
}

TEST_F(FeatureExtractorTest, ResumingUsesThePreviousPointsTime) {
  FeatureExtractorOptions once;
  once.set_tap_feature_replication(1);
  const std::vector<TouchData> segments = {
      FeatureSegment(false, {FeaturePoint(0, 5, 5, 100, 'a')}),
      FeatureSegment(true, {FeaturePoint(0, 5, 5, 1000), FeaturePoint(kMove, 7, 5, 1010),
                            FeaturePoint(kMove, 9, 5, 1030), FeaturePoint(kMove, 11, 5, 1100),
                            FeaturePoint(kUp, 13, 5, 1200)})};
  auto extractor = Extractor(once);
  const ExtractedFeatures from_start = extractor->ExtractFeatures(segments, 1, 0);
  ASSERT_EQ(from_start.frames.size(), 5u);
  EXPECT_FLOAT_EQ(from_start.frames[0][4], 0.9f);  // after segment 0's last point
  // Starting at point 3 still needs point 2 for the time entry: 1100 - 1030 ms = 0.07 s. Points 3
  // and 4 give the two frames.
  const ExtractedFeatures resumed = extractor->ExtractFeatures(segments, 1, 3);
  ASSERT_EQ(resumed.frames.size(), 2u);
  EXPECT_FLOAT_EQ(resumed.frames[0][4], 0.07f);  // after point 2 of segment 1
  EXPECT_EQ(resumed.sources[0], std::make_pair(1, 3));
}

// Resuming a gesture at any point, after an extraction that ended there,
// gives the frames of extracting the whole touch data at once.
TEST_F(FeatureExtractorTest, ResumedGestureEqualsWholeExtraction) {
  std::vector<TouchPoint> points = {FeaturePoint(0, 3, 3, 0)};
  const float path[][2] = {{6, 4}, {9, 6}, {12, 5}, {14, 2}, {17, 3}, {20, 7},
                           {23, 8}, {24, 4}, {24, 4}, {26, 2}};
  for (size_t i = 0; i < std::size(path); ++i) {
    points.push_back(FeaturePoint(kMove, path[i][0], path[i][1], 20 * (i + 1)));
  }
  points.back().set_action(decoder::UP);
  const TouchData tap = FeatureSegment(false, {FeaturePoint(0, 15, 5, 0, 'b')});
  const std::vector<TouchData> whole = {tap, FeatureSegment(true, points)};
  const ExtractedFeatures expected = Extractor()->ExtractFeatures(whole, 0, 0);
  // Two frames for the tap and one for each of the 11 gesture points, 13 in all; the skipped count
  // below relies on no point being dropped.
  ASSERT_EQ(expected.frames.size(), 2 + points.size());

  for (size_t first = 1; first < points.size(); ++first) {
    SCOPED_TRACE(first);
    // A fresh extractor for each split, so that what it remembers comes from the prefix alone.
    auto extractor = Extractor();
    const std::vector<TouchData> prefix = {
        tap, FeatureSegment(true, std::vector<TouchPoint>(points.begin(), points.begin() + first))};
    // The result is dropped: the call is made for the state it leaves behind for the resumed
    // extraction.
    extractor->ExtractFeatures(prefix, 0, 0);
    const ExtractedFeatures resumed = extractor->ExtractFeatures(whole, 1, first);
    // With first = 3 the tap's two frames and three gesture points are skipped, which leaves 8 of
    // the 13 frames. The comparison is exact, with no tolerance for rounding.
    const size_t skipped = 2 + first;
    EXPECT_EQ(resumed.sources,
              decltype(expected.sources)(expected.sources.begin() + skipped, expected.sources.end()));
    EXPECT_EQ(resumed.frames,
              decltype(expected.frames)(expected.frames.begin() + skipped, expected.frames.end()));
  }
}

TEST_F(FeatureExtractorTest, GestureFeaturesNeedAUsableLayout) {
  platform::LogCapture log;
  FeatureExtractor extractor(FeatureTestSymbols(), "<space>", {});
  const std::vector<TouchData> taps = {FeatureSegment(false, {FeaturePoint(0, 5, 5, 0, 'a')})};
  EXPECT_TRUE(extractor.ExtractFeatures(taps, 0, 0).frames.empty());
  EXPECT_TRUE(extractor.ExtractFeatures(taps, 0, 0).frames.empty());
  extractor.SetKeyboardLayout(decoder::KeyboardLayout());
  EXPECT_TRUE(extractor.ExtractFeatures(taps, 0, 0).frames.empty());
  int warnings = 0;
  for (const auto& entry : log.entries()) {
    warnings += entry.text.find("No keyboard layout with usable keys") != std::string::npos;
  }
  // Three extractions failed but two warnings are expected: the second extraction in a row stays
  // silent, and setting a layout, even an empty one, lets the warning appear again.
  EXPECT_EQ(warnings, 2);
  extractor.SetKeyboardLayout(SpatialModelTestLayout());
  EXPECT_EQ(extractor.ExtractFeatures(taps, 0, 0).frames.size(), 2u);

  FeatureExtractorOptions off;
  off.set_use_gesture_features(false);
  FeatureExtractor without(FeatureTestSymbols(), "<space>", off);
  EXPECT_EQ(without.ExtractFeatures(taps, 0, 0).frames.size(), 2u);
}

// A tap run keeps only its down points in the touch sequence: the up
// points' gesture features stay 0, with a warning.
TEST_F(FeatureExtractorTest, TapUpPointsHaveNoGestureFeatures) {
  platform::LogCapture log;
  const TouchData taps = FeatureSegment(
      false, {FeaturePoint(0, 5, 5, 0, 'a'), FeaturePoint(kUp, 5, 5, 50, 'a')});
  const ExtractedFeatures features = Extractor()->ExtractFeatures({taps}, 0, 0);
  ASSERT_EQ(features.frames.size(), 4u);
  // Frames 2 and 3 are the two replicas of the up point, and entries 5 to 8 hold the gesture
  // features.
  for (int i = 5; i < 9; ++i) EXPECT_EQ(features.frames[3][i], 0.0f);
  bool warned = false;
  for (const auto& entry : log.entries()) {
    warned |= entry.text.find("More touch points in TouchData than added to TouchSequence. "
                              "touchpoint_index: 1 touch_sequence size: 1") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace spatial_model
}  // namespace keyboard

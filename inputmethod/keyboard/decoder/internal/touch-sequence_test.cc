/*
 * Checks the points, geometry and scores that TouchSequence derives from small hand-made inputs,
 * and that a sequence grown point by point ends up equal to one built at once. Data turns a list
 * of P into the TouchData message a sequence takes, and SquareKeyboard supplies four keys whose
 * distances are easy to work out by hand. Kept points can be read as soon as they are added, while
 * geometry and score rows need a call to UpdateKeyFeatures first, so the tests add, update and
 * then read. The last test moves the first scored point forward and follows which rows exist
 * afterwards.
 */
#include "inputmethod/keyboard/decoder/internal/touch-sequence.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr float kPi = 3.14159265358979f;

// Data casts these numbers straight to TouchAction and the tests compare them with actions(), so
// they must stay equal to the values of that enum.
enum { kDown = 0, kUp = 1, kMove = 2 };

// The defaults let a gesture point leave out its pointer and key: it then belongs to pointer 0,
// the id the gesture tests ask for.
struct P {
  int action;
  float x, y;
  int time = 0;
  int pointer = 0;
  int key = -1;
};

TouchData Data(const std::vector<P>& points, bool gesture) {
  TouchData data;
  data.set_is_gesture(gesture);
  for (const P& p : points) {
    TouchPoint* point = data.add_touch_points();
    point->set_action(static_cast<TouchAction>(p.action));
    point->set_x(p.x);
    point->set_y(p.y);
    point->set_time(p.time);
    point->set_pointer_id(p.pointer);
    point->set_key_code(p.key);
  }
  return data;
}

// Keys a (0, 0), b (10, 0), c (0, 10), d (10, 10), 10 x 10, reference key
// width 10.
std::unique_ptr<Keyboard> SquareKeyboard() {
  KeyboardLayout layout;
  layout.set_distance_scale(10);
  layout.set_neighbour_distance_unit(10);
  layout.set_keyboard_width(20);
  layout.set_keyboard_height(20);
  const int codes[] = {'a', 'b', 'c', 'd'};
  for (int i = 0; i < 4; ++i) {
    Key* key = layout.add_key();
    key->set_code(codes[i]);
    // The column is i % 2 and the row i / 2, so i = 2 gives c at (0, 10). Key positions act as
    // centres: a tap at exactly (10, 0) scores 0 for b in TapPointScores.
    key->set_x(10 * (i % 2));
    key->set_y(10 * (i / 2));
    key->set_width(10);
    key->set_height(10);
  }
  return Keyboard::Create(layout);
}

TEST(TouchSequenceTest, TapsKeepDownPointsOfTheirPointer) {
  const TouchData data = Data({{kDown, 1, 1, 0, 0, 'a'},
                               {kMove, 2, 2, 1, 0, 'a'},
                               {kUp, 3, 3, 2, 0, 'a'},
                               {kDown, 4, 4, 3, 1, 'x'},
                               {kDown, 5, 5, 4, 0, 'b'},
                               {kUp, 6, 6, 5, 0, 'b'}},
                              false);
  TouchSequence mine(data, 0, 5.0f);
  // Of the six points, the move and the two ups go because of their action and the down at (4, 4)
  // because it belongs to pointer 1.
  EXPECT_EQ(mine.x(), (std::vector<float>{1, 5}));
  EXPECT_EQ(mine.reported_keys(), (std::vector<int32_t>{'a', 'b'}));
  EXPECT_EQ(mine.KeyCodeAt(1), 'b');
  EXPECT_EQ(mine.KeyCodeAt(2), -1);
  EXPECT_EQ(mine.KeyCodeAt(-1), -1);
  // The length runs between kept points, from (1, 1) straight to (5, 5), about 5.66; the dropped
  // move and up add nothing.
  EXPECT_FLOAT_EQ(mine.path_lengths()[1], std::hypot(4.0f, 4.0f));
  EXPECT_FALSE(mine.IsGestureInProgress());

  auto every = TouchSequence::ForSegment(data, 1, 5.0f);
  EXPECT_EQ(every->pointer_id(), TouchSequence::kEveryPointer);
  // Starting at index 1 skips the first down. The two downs left are about 1.4 apart, well below
  // the minimum distance of 5, and both stay: that distance thins out gestures, not taps.
  EXPECT_EQ(every->x(), (std::vector<float>{4, 5}));
  // Adding the same data again appends its three downs once more; points already held are not
  // recognised as duplicates.
  every->AddTouchPoints(data, 0, 5.0f);
  EXPECT_EQ(every->x(), (std::vector<float>{4, 5, 1, 4, 5}));
}

TEST(TouchSequenceTest, GesturePointsCloserThanTheMinimumDistance) {
  TouchSequence s(Data({{kDown, 0, 0, 0}, {kMove, 10, 0, 10}, {kMove, 12, 0, 20}},
                       true),
                  0, 5.0f);
  EXPECT_EQ(s.x(), (std::vector<float>{0, 10}));  // the move 2 away is dropped
  EXPECT_TRUE(s.IsGestureInProgress());
  s.AddTouchPoints(Data({{kUp, 10, 2, 30}}, true), 0, 5.0f);
  // The up 2 away replaces the last point, its path length counted from it.
  EXPECT_EQ(s.x(), (std::vector<float>{0, 10}));
  EXPECT_EQ(s.y(), (std::vector<float>{0, 2}));
  EXPECT_EQ(s.times(), (std::vector<int32_t>{0, 30}));
  EXPECT_EQ(s.actions(), (std::vector<int32_t>{kDown, kUp}));
  // 10 to the replaced point plus 2 from there to the up makes 12; measured directly from (0, 0)
  // to (10, 2) it would be about 10.2.
  EXPECT_EQ(s.path_lengths(), (std::vector<float>{0, 12}));
  EXPECT_FALSE(s.IsGestureInProgress());
}

// The four expected vectors hold one entry per kept point, end points included, so they must be as
// long as points.
struct GeometryCase {
  std::string name;
  std::vector<P> points;
  std::vector<float> directions;
  std::vector<float> turning;
  std::vector<bool> corners;
  std::vector<bool> pauses;
};

TEST(TouchSequenceTest, GestureGeometry) {
  const float q = kPi / 4;
  // In "right angle", point 2 travels from (10, 0) to (20, 10), direction pi/4, and its neighbours
  // have directions 0 and pi/2, so it turns by pi/2 and is the corner. Points 1 and 3 turn by pi/4
  // only. The end points take their neighbour's direction and a turn of 0. With two points there
  // is no inner point, so both directions stay 0 although the line is diagonal.
  const std::vector<GeometryCase> cases = {
      {"two points", {{kDown, 0, 0, 0}, {kUp, 10, 10, 50}}, {0, 0}, {0, 0},
       {false, false}, {false, false}},
      {"straight",
       {{kDown, 0, 0, 0}, {kMove, 5, 5, 10}, {kMove, 10, 10, 20}, {kMove, 15, 15, 30},
        {kUp, 20, 20, 40}},
       {q, q, q, q, q}, {0, 0, 0, 0, 0}, {false, false, false, false, false},
       {false, false, false, false, false}},
      {"right angle",
       {{kDown, 0, 0, 0}, {kMove, 10, 0, 10}, {kMove, 20, 0, 20}, {kMove, 20, 10, 30},
        {kUp, 20, 20, 40}},
       {0, 0, q, 2 * q, 2 * q}, {0, q, 2 * q, q, 0}, {false, false, true, false, false},
       {false, false, false, false, false}},
      // Gaps 400, 600, 600, 350, 100: the plateau marks its first point.
      {"plateau",
       {{kDown, 0, 0, 0}, {kMove, 1, 0, 100}, {kMove, 2, 0, 400}, {kMove, 3, 0, 700},
        {kMove, 4, 0, 1000}, {kMove, 5, 0, 1050}, {kUp, 6, 0, 1100}},
       {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
       {false, false, false, false, false, false, false},
       {false, false, true, false, false, false, false}},
      // Equal gaps everywhere are no pause: strictly above the earlier one.
      {"even",
       {{kDown, 0, 0, 0}, {kMove, 1, 0, 300}, {kMove, 2, 0, 600}, {kMove, 3, 0, 900},
        {kUp, 4, 0, 1200}},
       {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {false, false, false, false, false},
       {false, false, false, false, false}},
  };
  auto keyboard = SquareKeyboard();
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A minimum distance of 0 keeps the points that lie just 1 unit apart in the pause cases.
    TouchSequence s(Data(c.points, true), 0, 0.0f);
    s.UpdateKeyFeatures(*keyboard, DecoderParams());
    // Must be fatal: the loop below indexes the sequence's vectors by the expected length.
    ASSERT_EQ(s.directions().size(), c.directions.size());
    for (size_t j = 0; j < c.directions.size(); ++j) {
      EXPECT_NEAR(s.directions()[j], c.directions[j], 1e-6) << j;
      EXPECT_NEAR(s.turning_angles()[j], c.turning[j], 1e-6) << j;
    }
    EXPECT_EQ(s.corner_flags(), c.corners);
    EXPECT_EQ(s.pause_flags(), c.pauses);
  }
}

TEST(TouchSequenceTest, TapPointScores) {
  auto keyboard = SquareKeyboard();
  DecoderParams params;
  TouchSequence s(Data({{kDown, 10, 0, 0, 0, 'b'}}, false), 0, 0.0f);
  s.UpdateKeyFeatures(*keyboard, params);
  const float* row = s.PointScores(0);
  ASSERT_NE(row, nullptr);
  const float t = 10 / (10 * 0.7f);  // one key width away, default spread
  EXPECT_EQ(row[1], 0.0f);           // on b's centre
  // t is 10 / 7, so a scores about -2.04. For c the squared distance is 200 instead of 100, which
  // doubles the cost to about -4.08.
  EXPECT_FLOAT_EQ(row[0], -t * t);
  EXPECT_FLOAT_EQ(row[2], -2 * t * t);  // c is sqrt(2) key widths away
  EXPECT_EQ(s.nearest_keys()[0], 'b');

  params.mutable_tap_spatial_params()->set_non_nearest_key_score(-3.0f);
  params.mutable_tap_spatial_params()->set_key_distance_scale(2.0f);
  // A new sequence is needed because an update does not compute the rows of already processed taps
  // again, so s would keep scores made with the old parameters.
  TouchSequence s2(Data({{kDown, 10, 0, 0, 0, 'b'}}, false), 0, 0.0f);
  s2.UpdateKeyFeatures(*keyboard, params);
  EXPECT_EQ(s2.PointScores(0)[1], 0.0f);
  // With a spread of 2 key widths the distance term is (10 / 20)^2 = 0.25, and the -3 is added
  // because a is not the nearest key, giving -3.25. The nearest key b takes no such penalty and
  // stays at 0.
  EXPECT_FLOAT_EQ(s2.PointScores(0)[0], -3.0f - 0.25f);
  EXPECT_EQ(s2.PairScores(0), nullptr);  // taps have no pair scores
}

TEST(TouchSequenceTest, GesturePairScores) {
  auto keyboard = SquareKeyboard();
  // Along +x, 5 units a step: at the inner points the segment factor is
  // 5 / (0.7^2 x 10).
  TouchSequence s(Data({{kDown, 0, 5, 0}, {kMove, 5, 5, 10}, {kMove, 10, 5, 20},
                        {kUp, 15, 5, 30}},
                       true),
                  0, 0.0f);
  s.UpdateKeyFeatures(*keyboard, DecoderParams());
  const float f = 5 / (0.49f * 10);
  // f is about 1.02, so the cap is about -0.63. Angles from pi/4 upwards cost the same, which is
  // why three different pairs below expect this one value.
  const float cap = -(kPi / 4) * (kPi / 4) * f;
  const float* row = s.PairScores(2);
  ASSERT_NE(row, nullptr);
  const int a = 0, b = 1, c = 2, d = 3, keys = 4;
  EXPECT_EQ(row[a + keys * b], 0.0f);  // a to b: along the travel
  EXPECT_EQ(row[c + keys * d], 0.0f);
  EXPECT_NEAR(row[b + keys * a], cap, 1e-5);  // opposite: costs as pi/4
  EXPECT_NEAR(row[a + keys * c], cap, 1e-5);  // a right angle
  EXPECT_NEAR(row[a + keys * d], cap, 1e-5);  // exactly pi/4
  EXPECT_EQ(row[a + keys * a], 0.0f);
  // The first point's factor is 1 / 0.7^2.
  EXPECT_NEAR(s.PairScores(0)[b + keys * a], -(kPi / 4) * (kPi / 4) / 0.49f, 1e-5);

  // A pause and a corner add their terms to every pair but the diagonal.
  GestureSpatialParams params;
  TouchSequence turn(Data({{kDown, 0, 0, 0}, {kMove, 10, 0, 100}, {kMove, 20, 0, 200},
                           {kMove, 20, 10, 600}, {kUp, 20, 20, 610}},
                          true),
                     0, 0.0f);
  // Gaps at the inner points are 500 at point 2 against 200 and 410 beside it, so the pause falls
  // on the same point as the right-angle turn. The default DecoderParams lead to the same values
  // as the default params used in the expectation.
  turn.UpdateKeyFeatures(*keyboard, DecoderParams());
  // Both flags are checked first, since the expected sum below holds only if the pause term and
  // the corner term apply together.
  ASSERT_TRUE(turn.corner_flags()[2]);
  ASSERT_TRUE(turn.pause_flags()[2]);
  // Direction pi/4 at point 2: a to d is along it.
  EXPECT_NEAR(turn.PairScores(2)[a + keys * d],
              params.pause_score() + params.corner_angle_weight() * kPi / 2, 1e-5);
  EXPECT_EQ(turn.PairScores(2)[d + keys * d], 0.0f);
}

// Every member that an update computes.
void ExpectSame(const TouchSequence& a, const TouchSequence& b) {
  // Floats are compared exactly, without a tolerance, so a value left stale by an incremental
  // update fails even when it is off by very little.
  EXPECT_EQ(a.actions(), b.actions());
  EXPECT_EQ(a.x(), b.x());
  EXPECT_EQ(a.y(), b.y());
  EXPECT_EQ(a.times(), b.times());
  EXPECT_EQ(a.path_lengths(), b.path_lengths());
  EXPECT_EQ(a.reported_keys(), b.reported_keys());
  EXPECT_EQ(a.nearest_keys(), b.nearest_keys());
  EXPECT_EQ(a.turning_angles(), b.turning_angles());
  EXPECT_EQ(a.directions(), b.directions());
  EXPECT_EQ(a.time_gaps(), b.time_gaps());
  EXPECT_EQ(a.corner_flags(), b.corner_flags());
  EXPECT_EQ(a.pause_flags(), b.pause_flags());
  EXPECT_EQ(a.processed_points(), b.processed_points());
  EXPECT_EQ(a.point_scores(), b.point_scores());
  EXPECT_EQ(a.pair_scores(), b.pair_scores());
}

TEST(TouchSequenceTest, AddingPointsOneByOneEqualsBuildingAtOnce) {
  auto keyboard = SquareKeyboard();
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(17);
  std::uniform_real_distribution<float> step(-3.0f, 3.0f);
  std::uniform_int_distribution<int> gap(5, 300);

  // A 200-point wandering gesture with slow stretches (pauses) and turns.
  std::vector<P> gesture;
  float x = 5, y = 5;
  int time = 0;
  for (int i = 0; i < 200; ++i) {
    // An up that replaced the last kept point would leave the flag and pair score of an earlier
    // point as they were, and the exact comparison with the sequence built at once could then
    // differ.
    const int action = i == 0 ? kDown : i == 199 ? kUp : kMove;
    // The up point lands far enough not to replace the last kept point.
    const float dx = action == kUp ? 5.0f : step(random);
    const float dy = step(random);
    const int dt = gap(random);
    x += dx;
    y += dy;
    time += dt;
    gesture.push_back({action, x, y, time});
  }
  // Taps of two pointers with their reported keys and ups between them.
  std::vector<P> taps;
  // Pointer 0 gets the 20 even indices, of which 7 are ups (2, 8, up to 38), so 13 taps remain for
  // the sequence under test, above the 10 demanded at the end.
  for (int i = 0; i < 40; ++i) {
    const float tx = step(random) * 3 + 10;
    const float ty = step(random) * 3 + 10;
    taps.push_back({i % 3 == 2 ? kUp : kDown, tx, ty, 10 * i, i % 2, 'a' + i % 4});
  }

  DecoderParams params;
  params.mutable_tap_spatial_params()->set_non_nearest_key_score(-1.5f);
  for (bool is_gesture : {true, false}) {
    SCOPED_TRACE(is_gesture);
    const std::vector<P>& points = is_gesture ? gesture : taps;
    const TouchData all = Data(points, is_gesture);
    TouchSequence whole(all, 0, 1.0f);
    whole.UpdateKeyFeatures(*keyboard, params);

    // Starts without points; the action of the first added point alone begins the gesture.
    TouchSequence growing(Data({}, is_gesture), 0, 1.0f);
    for (size_t n = 1; n <= points.size(); ++n) {
      const TouchData prefix =
          Data(std::vector<P>(points.begin(), points.begin() + n), is_gesture);
      // The prefix has n points and the start index is n - 1, so exactly one new point is offered
      // per round, and the update after it has to repair the features of its predecessors.
      growing.AddTouchPoints(prefix, static_cast<int>(n) - 1, 1.0f);
      growing.UpdateKeyFeatures(*keyboard, params);
    }
    ExpectSame(growing, whole);
    // Guards against an empty comparison: two sequences that had dropped nearly everything would
    // also be equal.
    EXPECT_GT(whole.size(), is_gesture ? 150 : 10);
  }
}

TEST(TouchSequenceTest, ReleasedRowsAreRefusedWithALog) {
  auto keyboard = SquareKeyboard();
  std::vector<P> points;
  for (int i = 0; i < 6; ++i) points.push_back({i == 0 ? kDown : kMove, 2.0f * i, 0, 10 * i});
  TouchSequence s(Data(points, true), 0, 0.0f);
  s.UpdateKeyFeatures(*keyboard, DecoderParams());
  // Copied out before the release, so the later comparison does not depend on a pointer into a
  // table that has since changed. 16 is the four keys squared.
  const std::vector<float> row4(s.PairScores(4), s.PairScores(4) + 16);

  s.ReleaseScoresBefore(4);
  EXPECT_EQ(s.first_scored_point(), 4);
  // Six points with the first four released leave the rows of points 4 and 5.
  EXPECT_EQ(s.point_scores().size(), 2u);
  EXPECT_EQ(std::vector<float>(s.PairScores(4), s.PairScores(4) + 16), row4);
  s.ReleaseScoresBefore(2);  // earlier: nothing changes
  EXPECT_EQ(s.first_scored_point(), 4);
  {
    platform::LogCapture log;
    EXPECT_EQ(s.PointScores(3), nullptr);
    EXPECT_EQ(s.PairScores(0), nullptr);
    // Must be fatal, as the next line reads the first entry. Each of the two refused calls logs
    // once.
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_NE(log.entries()[0].text.find("Invalid index: 3 < 4"), std::string::npos);
  }
  EXPECT_EQ(s.PointScores(6), nullptr);  // not a point yet

  // Later points get rows from the first kept point on.
  s.AddTouchPoints(Data({{kMove, 12, 0, 60}, {kUp, 14, 0, 70}}, true), 0, 0.0f);
  EXPECT_EQ(s.PointScores(6), nullptr);  // added, not yet updated
  s.UpdateKeyFeatures(*keyboard, DecoderParams());
  // Eight points from first scored point 4 on give rows 4 to 7. Row r belongs to point 4 + r, so
  // point 7 is the last row.
  EXPECT_EQ(s.point_scores().size(), 4u);
  EXPECT_NE(s.PointScores(7), nullptr);

  // Releasing past the end drops every row; points up to there get none.
  s.ReleaseScoresBefore(10);
  EXPECT_TRUE(s.point_scores().empty());
  s.AddTouchPoints(Data({{kMove, 16, 0, 80}, {kMove, 18, 0, 90}, {kMove, 20, 0, 100}},
                        true),
                   0, 0.0f);
  s.UpdateKeyFeatures(*keyboard, DecoderParams());
  // The three moves become points 8, 9 and 10, and just the last one reaches the limit.
  EXPECT_EQ(s.point_scores().size(), 1u);
  EXPECT_NE(s.PointScores(10), nullptr);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

/*
 * Tests each step of the direction maps alone, then the two public functions as a whole. Rendering
 * and thickening are checked against values worked out by hand, and kernels against a direct
 * summation and fixed reference numbers. The public functions are checked for block sizes, finite
 * values, refusals that leave their output alone and equal results across threads. Most cases
 * start from default settings and change only what they need, so the expected sizes rest on the
 * default of 8 planes and an 8 x 8 grid.
 */
#include "research/handwriting/features/eight_direction.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::Each;
using ::testing::FloatNear;
using ::testing::SizeIs;
using testing_inks::InkOf;
using testing_inks::Points;
using testing_inks::StrokeOf;

// The 0.0 start makes accumulate add in double; an integer 0 would truncate every partial sum.
std::vector<double> PlaneSums(const internal::DirectionPlanes& planes) {
  std::vector<double> sums;
  for (const auto& plane : planes) sums.push_back(std::accumulate(plane.begin(), plane.end(), 0.0));
  return sums;
}

// Points from (10, 20) at unit steps along the angle (y downwards).
Points StraightPoints(double degrees, int count) {
  Points points;
  const double rad = degrees * M_PI / 180;
  // Unit spacing makes every point's step one unit long: the ends use a single difference and the
  // middle point half of a double one.
  for (int i = 0; i < count; ++i) {
    points.push_back(
        {static_cast<float>(10 + i * std::cos(rad)), static_cast<float>(20 + i * std::sin(rad))});
  }
  return points;
}

TEST(RenderDirectionPlanesTest, EachDirectionLandsInItsPlanes) {
  struct Case {
    const char* name;
    double degrees;
    // Expected sum per plane over the three points, each one unit step.
    std::vector<double> sums;
  };
  // As y grows downwards, positive angles turn towards the bottom: 45 degrees is plane 1 and -90
  // is plane 6. In the 22.5 degree case alpha is cos(22.5) / sin(45) = 1.306563 and beta is about
  // -0.541, which the renderer clamps to 0.
  const Case cases[] = {
      {"rightwards", 0, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"leftwards", 180, {0, 0, 0, 0, 3, 0, 0, 0}},
      {"right and down", 45, {0, 3, 0, 0, 0, 0, 0, 0}},
      // Just past 22.5 degrees the nearest direction is 45: the step splits
      // between planes 1 and 2, and the negative part for plane 2 is dropped.
      {"22.5 degrees", 22.5001, {0, 3 * 1.306563, 0, 0, 0, 0, 0, 0}},
      {"straight up", -90, {0, 0, 0, 0, 0, 0, 3, 0}},
  };
  EightDirectionFeatureSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The canvas is wide enough that no point is clamped, though a plane's sum would not change if
    // one were.
    const internal::DirectionPlanes planes =
        internal::RenderDirectionPlanes(InkOf({StraightPoints(c.degrees, 3)}), settings, 64);
    ASSERT_THAT(planes, SizeIs(8));
    EXPECT_THAT(PlaneSums(planes), ::testing::Pointwise(::testing::DoubleNear(1e-4), c.sums));
  }
}

TEST(RenderDirectionPlanesTest, PenUpWeightCoincidentNeighboursAndEndPoints) {
  // Both strokes run rightwards in unit steps, so each of the four points adds its weight to plane
  // 0: 2 from the pen-down stroke plus 2 times the pen-up weight.
  Ink ink = InkOf({{{10, 10}, {11, 10}}});
  *ink.add_strokes() = StrokeOf({{11, 10}, {12, 10}}, false);
  EightDirectionFeatureSettings settings;
  settings.set_pen_up_weight(0);
  EXPECT_NEAR(PlaneSums(internal::RenderDirectionPlanes(ink, settings, 64))[0], 2, 1e-6);
  settings.set_pen_up_weight(1);
  EXPECT_NEAR(PlaneSums(internal::RenderDirectionPlanes(ink, settings, 64))[0], 4, 1e-6);

  // The middle point's neighbours coincide: nothing lands in its cell.
  const internal::DirectionPlanes back =
      internal::RenderDirectionPlanes(InkOf({{{5, 5}, {7, 7}, {5, 5}}}), settings, 64);
  // Cells are addressed as row * width + column. The middle point at (7, 7) has the same point on
  // both sides, so its step is zero.
  for (const auto& plane : back) EXPECT_EQ(plane[7 * 64 + 7], 0.0f);

  // End points count in planes D-1 and D-2; the two extra planes stay 0.
  settings.set_end_point_planes(true);
  // One stroke of three points and one lone point. Only the first and last points of the longer
  // stroke are marked; the lone point is marked in both planes 7 and 6.
  const internal::DirectionPlanes ends =
      internal::RenderDirectionPlanes(InkOf({{{1, 1}, {2, 1}, {3, 1}}, {{30, 30}}}), settings, 64);
  ASSERT_THAT(ends, SizeIs(10));
  EXPECT_EQ(ends[7][1 * 64 + 1], 1.0f);
  EXPECT_EQ(ends[7][1 * 64 + 2], 0.0f);
  EXPECT_EQ(ends[7][1 * 64 + 3], 1.0f);
  EXPECT_EQ(ends[7][30 * 64 + 30], 1.0f);
  EXPECT_EQ(ends[6][30 * 64 + 30], 1.0f);
  // Direction indices stay below 8 while the modulus is 10, so nothing folds into the last two
  // planes.
  EXPECT_EQ(PlaneSums(ends)[8] + PlaneSums(ends)[9], 0.0);
}

TEST(ThickenPlanesTest, LargestPositiveNeighbour) {
  EightDirectionFeatureSettings settings;
  // The render size gives the number of rows; the width is passed separately.
  settings.set_render_size(3);
  internal::DirectionPlanes planes = {{0, 0, 0, 0, 2, 0, 0, 0, -5}, {-1, 0, 0, 0, 0, 0, 0, 0, 7}};
  internal::ThickenPlanes(&planes, settings, 3);
  // The centre 2 reaches all nine cells and also replaces the -5 in the corner.
  EXPECT_THAT(planes[0], Each(2.0f));
  // The 7 in the bottom right corner spreads only to the four cells of its own 2 x 2 corner, and
  // the -1 at the other end becomes 0 rather than staying negative.
  EXPECT_THAT(planes[1], ::testing::ElementsAre(0, 0, 0, 0, 7, 7, 0, 7, 7));
}

TEST(BuildDownsamplingKernelTest, WeightsAndNormalizerAsSums) {
  struct Case {
    int wt, ht, ws, hs, radius;
  };
  // Covers an even square reduction, sizes that leave a remainder, a wide canvas and the factor 1
  // with radius 0, where each target sees just its own cell.
  for (const Case& c : {Case{8, 8, 64, 64, 2}, Case{3, 4, 13, 17, 1}, Case{24, 8, 192, 64, 2},
                        Case{5, 5, 5, 5, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.wt << "x" << c.ht << " from " << c.ws << "x" << c.hs);
    const internal::DownsamplingKernel k =
        internal::BuildDownsamplingKernel(c.wt, c.ht, c.ws, c.hs, c.radius);
    const int e = c.hs / c.ht;
    const int f = c.ws / c.wt;
    // Rows and columns share this function because the column weights also take their width from
    // the row factor e.
    auto gauss = [e](double g) { return 2.0 / e * std::exp(-2 * g * g / (double(e) * e)); };
    for (int j = 0; j < c.ht; ++j) {
      for (int m = 0; m < c.wt; ++m) {
        double n = 0;
        for (int row = 0; row < c.hs; ++row) {
          // The skip is needed as well as correct: outside the radius the band has no entry for
          // the pair, and RowWeight would read one belonging to another row.
          if (std::abs(row / e - j) > c.radius) continue;
          EXPECT_DOUBLE_EQ(k.RowWeight(j, row), gauss(row + 0.5 - (j + 0.5) * e));
          for (int col = 0; col < c.ws; ++col) {
            if (std::abs(col / f - m) > c.radius) continue;
            EXPECT_DOUBLE_EQ(k.ColumnWeight(m, col), gauss(col + 0.5 - (m + 0.5) * f));
            // Sums over the same pairs the builder visits, but finds them by testing every source
            // cell instead of computing ranges.
            n += k.ColumnWeight(m, col) * k.RowWeight(j, row);
          }
        }
        EXPECT_DOUBLE_EQ(k.normalizer[j * c.wt + m], n) << j << "," << m;
      }
    }
  }
}

// Normalisers printed by tools/handwriting_image_reference.py, a second
// implementation written apart from this one.
TEST(BuildDownsamplingKernelTest, MatchesTheReference) {
  struct Case {
    int wt, ht, ws, hs, radius;
    std::vector<double> normalizer;
  };
  // The last case can be followed by hand. 7 rows onto 3 give factor 2 and 9 columns onto 2 give
  // factor 4, so with radius 0 each target sums 2 x 4 cells: row weights add up to about 1.765 and
  // column weights to about 2.414, which multiply to 4.2612. No target reaches past its own block,
  // so all six are equal.
  const Case cases[] = {
      {3, 4, 13, 17, 1, {4.4618068354435554, 5.2818564363406022, 4.945347299101349,
                         5.2818564363406013, 6.2526255490258711, 5.8542683323271598,
                         5.2818564363406013, 6.2526255490258711, 5.8542683323271598,
                         4.9453472991013454, 5.854268332327158, 5.4812906095469129}},
      {4, 4, 12, 12, 1, {4.4844778907050928, 5.2962654739446382, 5.2962654739446382,
                         4.4844778907050928, 5.2962654739446382, 6.2550041842413151,
                         6.2550041842413151, 5.2962654739446382, 5.2962654739446382,
                         6.2550041842413151, 6.2550041842413151, 5.2962654739446382,
                         4.484477890705092, 5.2962654739446373, 5.2962654739446373,
                         4.484477890705092}},
      {2, 3, 9, 7, 0, std::vector<double>(6, 4.2612223197263805)},
  };
  for (const Case& c : cases) {
    const internal::DownsamplingKernel k =
        internal::BuildDownsamplingKernel(c.wt, c.ht, c.ws, c.hs, c.radius);
    EXPECT_THAT(k.normalizer, ::testing::Pointwise(::testing::DoubleNear(1e-12), c.normalizer))
        << c.wt << "x" << c.ht;
  }
}

// All other settings keep their defaults, so the maps differ only in size and kernel.
EightDirectionFeatureSettings SmallMapSettings(int render, int grid, int radius) {
  EightDirectionFeatureSettings settings;
  settings.set_render_size(render);
  settings.set_grid_size(grid);
  settings.set_kernel_radius(radius);
  return settings;
}

// Built once and never deleted. Initialising a function's static is thread-safe in C++, which
// matters because the thread test calls this from four threads.
const Ink& LetterInk() {
  static const Ink* ink = new Ink(InkOf({{{0, 0}, {3, 10}, {6, 0}}, {{1, 5}, {5, 5}}}));
  return *ink;
}

TEST(EightDirectionFeaturesTest, BlockSizesAndValues) {
  std::vector<float> out;
  // The call succeeds without any points and still appends the full block of 8 planes of 8 x 8
  // zeros.
  ASSERT_TRUE(EightDirectionFeatures(Ink(), EightDirectionFeatureSettings(), &out));
  EXPECT_THAT(out, ::testing::AllOf(SizeIs(8 * 8 * 8), Each(0.0f)));

  EightDirectionFeatureSettings ends;
  ends.set_end_point_planes(true);
  out.clear();
  ASSERT_TRUE(EightDirectionFeatures(LetterInk(), ends, &out));
  ASSERT_THAT(out, SizeIs(8 * 8 * 10));
  // The extra planes come after the eight direction planes, so they are the last 128 values.
  EXPECT_THAT(std::vector<float>(out.begin() + 8 * 64, out.end()), Each(0.0f));
  double total = 0;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, 0.0f);
    total += v;
  }
  EXPECT_GT(total, 0);

  // Settings outside the supported ranges append nothing.
  out.clear();
  // A grid of 16 on a render size of 8 would need a factor below 1, and a grid of 0 would divide
  // by zero; both are refused by the settings check.
  EXPECT_FALSE(EightDirectionFeatures(LetterInk(), SmallMapSettings(8, 16, 2), &out));
  EXPECT_FALSE(EightDirectionFeatures(LetterInk(), SmallMapSettings(64, 0, 2), &out));
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(EightDirectionFeatures(InkOf({{{0, kNan}}}), EightDirectionFeatureSettings(), &out));
  // Checked once after all three refusals, since out was cleared before the first.
  EXPECT_TRUE(out.empty());
}

TEST(EightDirectionFeaturesTest, ThreadsShareTheKernelCache) {
  const EightDirectionFeatureSettings settings[] = {
      SmallMapSettings(64, 8, 2), SmallMapSettings(48, 6, 1), SmallMapSettings(32, 8, 3),
      SmallMapSettings(40, 5, 2)};
  std::vector<std::vector<float>> alone(4);
  std::vector<std::vector<std::vector<float>>> together(4, std::vector<std::vector<float>>(4));
  std::vector<std::thread> threads;
  // Each thread starts at a different entry, so lookups and insertions of different kernels
  // overlap. The index (t + i) % 4 takes each value once per thread, and every result slot has a
  // single writer, so the slots need no lock.
  for (int t = 0; t < 4; ++t) {
    // The counter t is captured by value because the loop goes on changing it while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        EightDirectionFeatures(LetterInk(), settings[(t + i) % 4], &together[t][(t + i) % 4]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(EightDirectionFeatures(LetterInk(), settings[i], &alone[i]));
    // Exact equality is right here: a kernel's weights do not depend on which thread built it. The
    // threads ignore the return value, but a refused call would leave an empty vector and fail
    // this comparison.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(together[t][i], alone[i]) << t << " " << i;
  }
}

// Adds the stroke entries the function insists on, as a mismatch would end the process; the point
// entries are left for it to add.
InkFeatures PointRecord(const Ink& ink, const InkFeatureSettings& settings) {
  InkFeatures record;
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  EXPECT_TRUE(EightDirectionPointFeatures(ink, settings, &record));
  return record;
}

TEST(EightDirectionPointFeaturesTest, AspectPreservingGridPerPoint) {
  // Rightwards only: plane 0 carries the ink at every point, the others
  // nothing, whatever the ink's aspect ratio or the grid it asks for.
  InkFeatureSettings settings;
  settings.add_eight_direction_settings();
  EightDirectionFeatureSettings* snapped = settings.add_eight_direction_settings();
  snapped->set_snap_width_to_grid(true);
  // The ink is 20 wide. Heights 0 and 1 both count as 1 and give a canvas about 20 render sizes
  // wide, below the limit of 64; 20 / 3 gives the 3:1 shape.
  for (float height : {0.0f, 1.0f, 20.0f / 3}) {
    SCOPED_TRACE(height);
    // A 3:1 wide ink (or flatter) gets a canvas and a grid three times
    // wider (or more); every point lies on the ink's own cells.
    Points wide;
    for (int i = 0; i <= 60; ++i) wide.push_back({100.0f + i / 3.0f, 50 + height * i / 60});
    const Ink ink = InkOf({wide});
    const InkFeatures record = PointRecord(ink, settings);
    ASSERT_EQ(record.strokes(0).points_size(), 61);
    for (const PointFeatures& point : record.strokes(0).points()) {
      // Two settings entries of 8 planes each, with the values of the second starting at index 8.
      ASSERT_THAT(point.values(), SizeIs(16));
      for (int entry = 0; entry < 2; ++entry) {
        EXPECT_GT(point.values(entry * 8), 0.0f);
        // Only the level ink has steps exactly along direction 0. The sloping ones also put a
        // share into plane 1.
        if (height == 0) {
          for (int c = 1; c < 8; ++c) EXPECT_EQ(point.values(entry * 8 + c), 0.0f);
        }
      }
    }
  }

  // A tall ink: about G/3 columns.
  Points tall;
  for (int i = 0; i <= 30; ++i) tall.push_back({50.0f + i / 3.0f, 10.0f + 3 * i});
  const InkFeatures record = PointRecord(InkOf({tall}), settings);
  for (const PointFeatures& point : record.strokes(0).points()) {
    for (float v : point.values()) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(EightDirectionPointFeaturesTest, OddInksAndRefusals) {
  InkFeatureSettings settings;
  settings.add_eight_direction_settings();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Ink ink;
    bool accepted;
  };
  // The tiny ink and the repeated points have a box smaller than 1, which is raised to 1 on both
  // sides. The huge one is accepted because only the shape counts: 2e30 by 1e30 asks for a canvas
  // just two render sizes wide.
  const Case cases[] = {
      {"empty", Ink(), true},
      {"empty strokes", InkOf({{}, {{1, 1}}, {}}), true},
      {"repeated points", InkOf({{{1, 1}, {1, 1}, {1, 1}}}), true},
      {"tiny", InkOf({{{1e-30f, 0}, {0, 1e-30f}}}), true},
      {"huge", InkOf({{{1e30f, 0}, {-1e30f, 1e30f}}}), true},
      // Height at least 1, width 1e30: a canvas wider than any bound.
      {"flat and wide", InkOf({{{0, 0}, {1e30f, 0}}}), false},
      {"not a number", InkOf({{{kNan, 0}}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InkFeatures record;
    for (int i = 0; i < c.ink.strokes_size(); ++i) record.add_strokes();
    // Serialised forms are compared below, so that any added point or value would show.
    const InkFeatures before = record;
    EXPECT_EQ(EightDirectionPointFeatures(c.ink, settings, &record), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(record.SerializeAsString(), before.SerializeAsString());
    }
    // For the refused inks the record has no point entries, so this loop has nothing to check; for
    // the others each point must carry the 8 values of the single entry.
    for (const StrokeFeatures& stroke : record.strokes()) {
      for (const PointFeatures& point : stroke.points()) {
        EXPECT_THAT(point.values(), SizeIs(8));
      }
    }
  }
}

}  // namespace
}  // namespace research_handwriting

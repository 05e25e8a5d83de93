#include "sensors/calibration/zero_offset_estimator.h"

#include <math.h>

#include <vector>

#include "gtest/gtest.h"
#include "sensors/calibration/testing/motion.h"

namespace sensors {
namespace calibration {
namespace {

using testing::Acceleration;
using testing::kFaceDown;
using testing::kFaceUp;
using testing::MotionScript;
using testing::Pose;

struct Step {
  int returned;
  CalibrationResult result;
};

// Feeds `samples` with the z offset `offset_g` added, as a chip would read.
std::vector<Step> Feed(ZeroOffsetEstimator* estimator,
                       const std::vector<Acceleration>& samples,
                       double offset_g) {
  std::vector<Step> steps;
  for (const Acceleration& a : samples) {
    Step step;
    step.returned = estimator->CalibrateStep(
        static_cast<float>(a.x), static_cast<float>(a.y),
        static_cast<float>(a.z + offset_g), &step.result);
    steps.push_back(step);
  }
  return steps;
}

std::vector<Acceleration> Constant(Acceleration a, int count) {
  return std::vector<Acceleration>(count, a);
}

TEST(ZeroOffsetEstimatorTest, WindowStatistics) {
  float values[20];
  for (int i = 0; i < 20; ++i) values[i] = static_cast<float>(i);
  EXPECT_FLOAT_EQ(ZeroOffsetEstimator::MeanOf20(values), 9.5f);
  EXPECT_FLOAT_EQ(ZeroOffsetEstimator::VarianceOf20(values), 35.0f);
  for (float& v : values) v = 0.25f;
  EXPECT_FLOAT_EQ(ZeroOffsetEstimator::VarianceOf20(values), 0.0f);

  const float estimates[5] = {0.10f, 0.12f, 0.11f, 0.50f, -0.30f};
  EXPECT_NEAR(ZeroOffsetEstimator::TrimmedMeanOf5(estimates), 0.11f, 1e-6);
}

TEST(ZeroOffsetEstimatorTest, TiltValueIsContinuousAcrossItsThreePieces) {
  const struct {
    double t, value;
  } cases[] = {
      {0.0, 0.0},
      {0.1, 0.1 * sqrt(0.1)},
      {0.15, 0.05809475019311125},  // 0.15^1.5, from both sides
      {0.2, (0.05 * 0.5477225575051661 + 0.1 * 0.05809475019311125) / 0.15},
      {0.3, 0.5477225575051661},  // sqrt(0.3), from both sides
      {0.64, 0.8},
      {1.0, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ZeroOffsetEstimator::TiltValue(c.t), c.value, 1e-12) << c.t;
  }
  EXPECT_NEAR(ZeroOffsetEstimator::TiltValue(0.15 + 1e-12), 0.05809475019311125,
              1e-9);
  EXPECT_NEAR(ZeroOffsetEstimator::TiltValue(0.3 + 1e-12), 0.5477225575051661,
              1e-9);
}

// Before the window is full nothing is estimated, and the corrected z is the
// tilt value of the smoothed x and y, signed by the smoothed z.
TEST(ZeroOffsetEstimatorTest, TheFirstNineteenCallsGiveTheTiltValue) {
  const struct {
    Acceleration sample;
    float corrected;
  } cases[] = {
      {{0, 0, 1.05}, 1.0f},
      {{0, 0, -0.95}, -1.0f},
      {{0.6, 0, 0.85}, 0.8f},
      {{0, -0.6, -0.75}, -0.8f},
      {{sqrt(0.8), 0, 0.45}, 0.22131f},  // on the straight piece
      {{sqrt(0.9), 0, 0.3}, 0.031623f},  // t sqrt(t)
      {{1.3, 0, 0}, 0.5f},               // implausible norm
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample.x);
    ZeroOffsetEstimator estimator;
    std::vector<Step> steps = Feed(&estimator, Constant(c.sample, 20), 0);
    for (int i = 0; i < 19; ++i) {
      EXPECT_EQ(steps[i].returned, 0);
      EXPECT_EQ(steps[i].result.new_offset, 0);
      EXPECT_NEAR(steps[i].result.corrected_z, c.corrected, 2e-5) << i;
    }
  }
}

// Once the window is full, a still reading is nudged by 0.05 of its
// fraction's distance from the nearer whole g, away from zero: face down is
// the mirror of face up (a device lying exactly still on either face reads
// 1 g, give or take 0.05 of its reading's error).
TEST(ZeroOffsetEstimatorTest, AFullStillWindowAddsTheWholeGCorrection) {
  const struct {
    float z, before, after;
  } cases[] = {
      {0.98f, 1.0f, 1.0f + 0.001f},
      {-0.98f, -1.0f, -1.0f - 0.001f},
      {0.9998f, 1.0f, 1.0f + 0.00001f},
      {-0.9998f, -1.0f, -1.0f - 0.00001f},
      {1.0002f, 1.0f, 1.0f + 0.00001f},
      {-1.0002f, -1.0f, -1.0f - 0.00001f},
      {1.0f, 1.0f, 1.0f},
      {-1.0f, -1.0f, -1.0f},
  };
  for (const auto& c : cases) {
    ZeroOffsetEstimator estimator;
    std::vector<Step> steps = Feed(&estimator, Constant({0, 0, c.z}, 21), 0);
    EXPECT_NEAR(steps[18].result.corrected_z, c.before, 1e-6);
    EXPECT_NEAR(steps[19].result.corrected_z, c.after, 1e-6);
    EXPECT_NEAR(steps[20].result.corrected_z, c.after, 1e-6);
  }
}

// At process start the first still decision (window full, then ten still
// windows) is taken to be face up.
TEST(ZeroOffsetEstimatorTest, AStillDeviceIsFirstEstimatedFaceUp) {
  ZeroOffsetEstimator estimator;
  MotionScript script;
  script.Still(kFaceUp, 40);
  std::vector<Step> steps = Feed(&estimator, script.samples(), 0.05);
  for (int call = 1; call <= 28; ++call) {
    EXPECT_EQ(steps[call - 1].returned, 0) << call;
  }
  EXPECT_EQ(steps[28].returned, 1);
  EXPECT_NEAR(steps[28].result.estimate, 0.05, 0.004);
  EXPECT_EQ(steps[28].result.new_offset, 0);
}

// After a restart, a device lying tilted gives its first estimate from one
// orientation only after 500 more still calls, and such estimates alone never
// make a new offset.
TEST(ZeroOffsetEstimatorTest, OneOrientationAloneTakes500StillCalls) {
  ZeroOffsetEstimator estimator;
  estimator.RequestRestart();
  MotionScript script;
  script.Still(Pose{35, 0}, 1100);
  std::vector<Step> steps = Feed(&estimator, script.samples(), 0.05);
  // Window full at call 20, ten still windows at 29, then 500 more.
  for (int call = 1; call <= 528; ++call) {
    ASSERT_EQ(steps[call - 1].returned, 0) << call;
  }
  EXPECT_EQ(steps[528].returned, 1);
  EXPECT_NEAR(steps[528].result.estimate, 0.05, 0.002);
  for (const Step& step : steps) EXPECT_EQ(step.result.new_offset, 0);
}

TEST(ZeroOffsetEstimatorTest, AFlipGivesATwoOrientationEstimate) {
  ZeroOffsetEstimator estimator;
  MotionScript script;
  script.Still(kFaceUp, 60).Turn(kFaceDown, 8).Still(kFaceDown, 60);
  std::vector<Step> steps = Feed(&estimator, script.samples(), 0.05);
  const int turned = 68;  // calls up to the end of the turn
  int reported = 0;
  for (int call = 1; call <= static_cast<int>(steps.size()); ++call) {
    const Step& step = steps[call - 1];
    if (step.returned != 2) continue;
    ++reported;
    // Once the window holds only the new orientation, ten still calls.
    EXPECT_GE(call, turned + 10);
    EXPECT_LE(call, turned + 21 + 10);
    EXPECT_NEAR(step.result.new_offset, 0.05, 0.004);
    EXPECT_NEAR(step.result.estimate, 0.05, 0.004);
  }
  EXPECT_EQ(reported, 1);
  // While the device turns, the corrected z is the reading less the estimate.
  const Step& turning = steps[turned - 1];
  EXPECT_FLOAT_EQ(turning.result.corrected_z,
                  static_cast<float>(script.samples()[turned - 1].z + 0.05) -
                      turning.result.estimate);
}

// Without the first-estimate shortcut (after a restart), a flip files one
// estimate and four long still stretches file four more: their trimmed mean
// is the new offset.
TEST(ZeroOffsetEstimatorTest, AfterAFlipStillStretchesCompleteTheFive) {
  ZeroOffsetEstimator estimator;
  estimator.RequestRestart();
  MotionScript script;
  script.Still(kFaceUp, 60).Turn(kFaceDown, 8).Still(kFaceDown, 2100);
  std::vector<Step> steps = Feed(&estimator, script.samples(), 0.05);
  int first = 0;
  for (int call = 1; call <= static_cast<int>(steps.size()); ++call) {
    if (steps[call - 1].returned == 2 && first == 0) first = call;
  }
  ASSERT_GT(first, 0);
  EXPECT_GT(first, 68 + 4 * 500);
  EXPECT_LT(first, 68 + 31 + 4 * 500 + 21);
  EXPECT_NEAR(steps[first - 1].result.new_offset, 0.05, 0.004);
}

TEST(ZeroOffsetEstimatorTest, AJumpBeyond2Point4GForgetsThePreviousOrientation) {
  ZeroOffsetEstimator estimator;
  std::vector<Acceleration> samples = Constant({0, 0, 1.25}, 60);
  std::vector<Acceleration> after = Constant({0, 0, -1.25}, 60);
  samples.insert(samples.end(), after.begin(), after.end());
  int early_returns = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    CalibrationResult result;
    result.estimate = 7;
    result.new_offset = 7;
    result.corrected_z = 7;
    int returned = estimator.CalibrateStep(0, 0, static_cast<float>(samples[i].z),
                                           &result);
    EXPECT_NE(returned, 2) << i;
    if (result.estimate == 7) {
      // The early return leaves the record as it was.
      ++early_returns;
      EXPECT_EQ(returned, 0);
      EXPECT_GE(i, 60u);
      // The next still decision starts from nothing again: face up.
      CalibrationResult next;
      EXPECT_EQ(estimator.CalibrateStep(0, 0, -1.25f, &next), 1);
      EXPECT_NEAR(next.estimate, -2.25, 1e-5);
      ++i;
    }
  }
  EXPECT_EQ(early_returns, 1);
}

// Five flips with the chip's offset changed between them (while the device
// lies still): 0.10, 0.12, 0.11, 0.50 and -0.30 give 0.11. The flips are
// quick, so that no window mixes in samples of the turn (a window with a few
// of them still counts as still, and they would shift its mean).
TEST(ZeroOffsetEstimatorTest, FiveTwoOrientationEstimatesMakeATrimmedMean) {
  ZeroOffsetEstimator estimator;
  const double offsets[5] = {0.10, 0.12, 0.11, 0.50, -0.30};
  std::vector<Step> steps;
  MotionScript script(0.001);
  script.Still(kFaceUp, 60);
  std::vector<Step> part = Feed(&estimator, script.samples(), offsets[0]);
  steps.insert(steps.end(), part.begin(), part.end());
  for (int i = 0; i < 5; ++i) {
    Pose from = i % 2 == 0 ? kFaceUp : kFaceDown;
    Pose other = i % 2 == 0 ? kFaceDown : kFaceUp;
    MotionScript flip(0.001, 10 + i);
    flip.Still(from, 1).Turn(other, 1, 0).Still(other, 45);
    part = Feed(&estimator, flip.samples(), offsets[i]);
    steps.insert(steps.end(), part.begin(), part.end());
    if (i < 4) {
      // The offset drifts while the device lies still.
      MotionScript still(0.001, 20 + i);
      still.Still(other, 60);
      part = Feed(&estimator, still.samples(), offsets[i + 1]);
      steps.insert(steps.end(), part.begin(), part.end());
    }
  }
  std::vector<float> reported;
  for (const Step& step : steps) {
    if (step.returned == 2) reported.push_back(step.result.new_offset);
  }
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NEAR(reported[0], 0.10, 0.002);  // the first estimate, at once
  EXPECT_NEAR(reported[1], 0.11, 0.002);
}

// A noisy device handled for a while: flips, tilts and still stretches.
TEST(ZeroOffsetEstimatorTest, ConvergesToTheTrueOffset) {
  for (double offset : {0.05, -0.12, 0.2}) {
    SCOPED_TRACE(offset);
    ZeroOffsetEstimator estimator;
    estimator.RequestRestart();
    MotionScript script(0.008, 7);
    script.Still(kFaceUp, 80)
        .Turn(kFaceDown, 10)
        .Still(kFaceDown, 600)
        .Turn(Pose{20, 180}, 12)
        .Still(Pose{20, 180}, 560)
        .Turn(kFaceUp, 15)
        .Still(kFaceUp, 540)
        .Turn(Pose{-25, 10}, 10)
        .Still(Pose{-25, 10}, 700);
    std::vector<Step> steps = Feed(&estimator, script.samples(), offset);
    int reported = 0;
    for (const Step& step : steps) {
      if (step.returned == 2) {
        ++reported;
        EXPECT_NEAR(step.result.new_offset, offset, 0.01);
      }
    }
    EXPECT_GE(reported, 1);
    EXPECT_NEAR(steps.back().result.estimate, offset, 0.01);
  }
}

TEST(ZeroOffsetEstimatorTest, SamplesThatAreNotNumbersAreIgnored) {
  ZeroOffsetEstimator with_gaps;
  ZeroOffsetEstimator without;
  MotionScript script;
  script.Still(kFaceUp, 60).Turn(kFaceDown, 8).Still(kFaceDown, 60);
  for (size_t i = 0; i < script.samples().size(); ++i) {
    const Acceleration& a = script.samples()[i];
    CalibrationResult gap{3, 3, 3};
    if (i % 7 == 0) {
      EXPECT_EQ(with_gaps.CalibrateStep(NAN, 0, INFINITY, &gap), 0);
      EXPECT_EQ(gap.estimate, 3);
    }
    CalibrationResult r1, r2;
    int a1 = with_gaps.CalibrateStep(a.x, a.y, a.z, &r1);
    int a2 = without.CalibrateStep(a.x, a.y, a.z, &r2);
    ASSERT_EQ(a1, a2);
    ASSERT_EQ(r1.corrected_z, r2.corrected_z);
    ASSERT_EQ(r1.estimate, r2.estimate);
  }
}

}  // namespace
}  // namespace calibration
}  // namespace sensors

/*
 * Builds accelerometer samples in g from a sequence of poses, adding reproducible Gaussian noise.
 * Still and Turn append to one sample list and record the pose they end in, which is where the
 * next Turn starts. They return the script itself, so calls chain in the order of the motion.
 */
#include "sensors/calibration/testing/motion.h"

#include <math.h>

namespace sensors {
namespace calibration {
namespace testing {
namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

}  // namespace

Acceleration GravityIn(Pose pose) {
  double roll = pose.roll * kRadiansPerDegree;
  double pitch = pose.pitch * kRadiansPerDegree;
  // A vector of length 1 at any angles: roll 0 and pitch 0 give (0, 0, 1), and pitch 180 gives z =
  // -1.
  return Acceleration{cos(roll) * sin(pitch), sin(roll), cos(roll) * cos(pitch)};
}

MotionScript::MotionScript(double noise_g, uint32_t seed)
    : noise_(noise_g), state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

double MotionScript::Gaussian() {
  // Box-Muller over a 64-bit linear congruential generator.
  auto uniform = [this] {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fit a double exactly; adding 0.5 keeps the result above zero, so log(u)
    // below stays finite.
    return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
  };
  double u = uniform();
  double v = uniform();
  return sqrt(-2 * log(u)) * cos(2 * 3.14159265358979323846 * v);
}

MotionScript& MotionScript::Still(Pose pose, int samples) {
  pose_ = pose;
  Acceleration g = GravityIn(pose);
  for (int i = 0; i < samples; ++i) {
    // Braces evaluate left to right, so x, y and z take their noise in a fixed order and a seed
    // repeats the same samples.
    samples_.push_back(Acceleration{g.x + noise_ * Gaussian(),
                                    g.y + noise_ * Gaussian(),
                                    g.z + noise_ * Gaussian()});
  }
  return *this;
}

MotionScript& MotionScript::Turn(Pose pose, int samples, double shake_g) {
  Pose from = pose_;
  // Counting from 1 skips the starting pose and ends exactly on the target: with 8 samples, f runs
  // from 0.125 to 1.
  for (int i = 1; i <= samples; ++i) {
    double f = static_cast<double>(i) / samples;
    Acceleration g = GravityIn(Pose{from.roll + f * (pose.roll - from.roll),
                                    from.pitch + f * (pose.pitch - from.pitch)});
    double shake = noise_ + shake_g;
    samples_.push_back(Acceleration{g.x + shake * Gaussian(),
                                    g.y + shake * Gaussian(),
                                    g.z + shake * Gaussian()});
  }
  pose_ = pose;
  return *this;
}

MotionScript& MotionScript::Then(const MotionScript& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
  pose_ = other.pose_;
  return *this;
}

MotionScript StillFlipStill(int still_before, int still_after) {
  MotionScript script;
  // The turn adds 8 samples, so (60, 100) gives 168 in all, with the second rest starting after
  // 68.
  script.Still(kFaceUp, still_before).Turn(kFaceDown, 8).Still(kFaceDown, still_after);
  return script;
}

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

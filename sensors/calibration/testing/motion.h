// Physics of a handled device for the calibration tests: the acceleration an
// ideal accelerometer feels while the device lies still in some orientation
// or is turned by hand, with sensor noise from a seeded generator (the same
// samples on every processor).

#ifndef SENSORS_CALIBRATION_TESTING_MOTION_H_
#define SENSORS_CALIBRATION_TESTING_MOTION_H_

#include <stdint.h>

#include <vector>

namespace sensors {
namespace calibration {
namespace testing {

// In g, in the device's frame.
struct Acceleration {
  double x, y, z;
};

// Orientation by roll (about x) then pitch (about y), in degrees. Face up is
// {0, 0}, face down {0, 180}.
struct Pose {
  double roll, pitch;
};

constexpr Pose kFaceUp{0, 0};
constexpr Pose kFaceDown{0, 180};

// What a still device in `pose` feels: 1 g along gravity.
Acceleration GravityIn(Pose pose);

class MotionScript {
 public:
  // `noise_g`: standard deviation of the sensor noise on each axis.
  explicit MotionScript(double noise_g = 0.003, uint32_t seed = 1);

  // Lies still in `pose` for `samples` samples.
  MotionScript& Still(Pose pose, int samples);
  // Turns by hand from the current pose to `pose` over `samples` samples,
  // shaking by `shake_g` on each axis.
  MotionScript& Turn(Pose pose, int samples, double shake_g = 0.05);
  // Appends samples of another script.
  MotionScript& Then(const MotionScript& other);

  const std::vector<Acceleration>& samples() const { return samples_; }
  Pose pose() const { return pose_; }

 private:
  double Gaussian();

  double noise_;
  uint64_t state_;
  Pose pose_ = kFaceUp;
  std::vector<Acceleration> samples_;
};

// The scenario of the end-to-end tests and the demo: still face up, turned
// over, still face down.
MotionScript StillFlipStill(int still_before, int still_after);

}  // namespace testing
}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_TESTING_MOTION_H_

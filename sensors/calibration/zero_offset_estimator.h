// Estimates the accelerometer's z-axis zero-g offset from its samples.
//
// A still device feels exactly 1 g, so its z reading minus the z component of
// gravity (which follows from x and y) is the offset. Estimates come from two
// still orientations seen one after the other, or from a long still stretch
// in one orientation once another estimate is held; five estimates make a
// trimmed mean, reported as a new offset. Every call also yields a corrected
// z value for the driver.

#ifndef SENSORS_CALIBRATION_ZERO_OFFSET_ESTIMATOR_H_
#define SENSORS_CALIBRATION_ZERO_OFFSET_ESTIMATOR_H_

namespace sensors {
namespace calibration {

struct CalibrationResult {
  float estimate = 0;    // current offset estimate in g; 0 when none
  float new_offset = 0;  // offset to write into the chip; 0 when none is ready
  float corrected_z = 0;
};

// One per process: the daemon owns it for its whole life.
class ZeroOffsetEstimator {
 public:
  ZeroOffsetEstimator() = default;

  // Feeds one sample in g. Returns 0 when there is no estimate (the result
  // is then still written, except on the early return of a jump between
  // orientations, or for a sample that is not a finite number, which is
  // ignored), 2 when result->new_offset is ready, else 1.
  int CalibrateStep(float x, float y, float z, CalibrationResult* result);

  // The orientation assumed for the first estimate before any restart (1:
  // gravity along +z). Returns 1.
  int SetDefaultFaceUp(int value);

  // Makes the next call start from nothing (except the first-estimate flag
  // and the default orientation).
  void RequestRestart() { restart_ = true; }

  static float MeanOf20(const float* values);
  static float VarianceOf20(const float* values);
  // The corrected z of a device whose x and y leave `t` for z squared.
  static double TiltValue(double t);
  // Sum of five estimates minus the largest and the smallest, over three.
  static float TrimmedMeanOf5(const float* values);

 private:
  struct Means {
    float x = 0, y = 0, z = 0;
  };

  void Restart();
  void ClearAccumulation();
  // Files a single-orientation estimate.
  void FileEstimate(float estimate);
  // Looks for the one offset that makes still means `a` and `b` both read
  // 1 g; `check_a` and `check_b` are the means whose norm must agree with it.
  void SolveTwoOrientations(const Means& a, const Means& b,
                            const Means& check_a, const Means& check_b,
                            bool margin_rule);

  static constexpr int kWindow = 20;
  static constexpr int kStillWindows = 10;
  static constexpr int kEstimates = 5;
  static constexpr int kAccumulated = 500;

  // Smoothing per axis.
  float smooth_[3] = {0, 0, 0};
  float mean_change_[3] = {0, 0, 0};
  float mean_abs_change_[3] = {0, 0, 0};
  // Raw samples, one row per axis.
  float window_[3][kWindow] = {};
  int window_fill_ = 0;
  bool window_ready_ = false;
  int still_count_ = 0;
  Means previous_;  // all zero: none
  // Accumulation in one orientation.
  int count_ = 0;
  float sum_[3] = {0, 0, 0};
  float sum_squares_[3] = {0, 0, 0};
  Means smallest_;
  Means largest_;
  bool have_pair_ = false;
  Means pair_;
  int direction_ = 0;
  float estimate_ = 0;
  float estimates_[kEstimates] = {};
  int estimate_count_ = 0;
  bool first_estimate_ = false;
  bool face_up_ = true;
  int default_face_up_ = 1;
  bool restart_ = false;
};

}  // namespace calibration
}  // namespace sensors

#endif  // SENSORS_CALIBRATION_ZERO_OFFSET_ESTIMATOR_H_

/*
 * Turns a stream of samples into offset estimates and a corrected z. CalibrateStep() smooths each
 * axis, fills a 20-sample window and, after ten still decisions in a row, compares the window's
 * mean with the previous still mean. A large change goes to SolveTwoOrientations(); a small one is
 * accumulated until it shows a spread-out pair or 500 means have gathered. Both paths file into
 * one list of five, whose trimmed mean becomes the new offset. The estimate and direction they
 * leave also steer later calls, so samples must arrive in order.
 */
#include "sensors/calibration/zero_offset_estimator.h"

#include <algorithm>
#include <cmath>

namespace sensors {
namespace calibration {
namespace {

// Largest window variance (g squared) that still counts as lying still.
constexpr double kStillVariance = 0.02;
// Largest change of the mean z (g) between still windows of one orientation.
constexpr double kSameOrientation = 0.2;
// Larger changes are no turn of a rigid device and forget the orientation.
constexpr double kLargestTurn = 2.4000000000000004;
// A pair inside one orientation needs this spread of mean z (g).
constexpr double kPairSpread = 0.3;
// Variance of the accumulated means below which a long still stretch yields
// an estimate.
constexpr double kSettledVariance = 0.004;

float Square(float v) { return v * v; }

bool IsZero(float x, float y, float z) { return x == 0 && y == 0 && z == 0; }

}  // namespace

float ZeroOffsetEstimator::MeanOf20(const float* values) {
  float sum = 0;
  for (int i = 0; i < kWindow; ++i) sum += values[i];
  return sum / kWindow;
}

// Sample variance from the sum of squares: for 0 to 19 it is (2470 - 20 * 9.5 * 9.5) / 19 = 35.
// Rounding may leave a constant window slightly off zero.
float ZeroOffsetEstimator::VarianceOf20(const float* values) {
  float mean = MeanOf20(values);
  float sum_squares = 0;
  for (int i = 0; i < kWindow; ++i) sum_squares += values[i] * values[i];
  return (sum_squares - (kWindow * mean) * mean) / (kWindow - 1);
}

// Needs t >= 0, which the caller ensures with an absolute value. Small t is damped below its
// square root: 0.1 gives 0.032 and 0.2 gives 0.221, while 0.64 gives the full 0.8.
double ZeroOffsetEstimator::TiltValue(double t) {
  if (t <= 0.15) return t * std::sqrt(t);
  if (t <= 0.3) {
    // Straight line from 0.15^1.5 at 0.15 to sqrt(0.3) at 0.3.
    return ((t - 0.15) * 0.5477225575051661 + (0.3 - t) * 0.05809475019311125) /
           0.15;
  }
  return std::sqrt(t);
}

// One copy each of the largest and smallest is dropped, so a single outlier on either side has no
// pull: 0.10, 0.12, 0.11, 0.50, -0.30 sum to 0.53, less 0.50 and -0.30 leaves 0.33, hence 0.11.
float ZeroOffsetEstimator::TrimmedMeanOf5(const float* values) {
  float sum = 0;
  float largest = values[0];
  float smallest = values[0];
  for (int i = 0; i < kEstimates; ++i) {
    sum += values[i];
    largest = std::max(largest, values[i]);
    smallest = std::min(smallest, values[i]);
  }
  return (sum - largest - smallest) / 3;
}

int ZeroOffsetEstimator::SetDefaultFaceUp(int value) {
  default_face_up_ = value;
  return 1;
}

void ZeroOffsetEstimator::Restart() {
  bool first_estimate = first_estimate_;
  int default_face_up = default_face_up_;
  *this = ZeroOffsetEstimator();
  first_estimate_ = first_estimate;
  default_face_up_ = default_face_up;
  // With this cleared, the first still orientation is judged by the sign of its z instead of the
  // default. first_estimate_ is set only under the default, so a restart before that point also
  // rules out the one-estimate shortcut.
  face_up_ = false;
}

// The extremes and pair_ keep old values; they are not read until count_ or have_pair_ makes them
// valid again.
void ZeroOffsetEstimator::ClearAccumulation() {
  count_ = 0;
  for (int i = 0; i < 3; ++i) sum_[i] = sum_squares_[i] = 0;
  have_pair_ = false;
}

void ZeroOffsetEstimator::FileEstimate(float estimate) {
  // Only with one to four estimates held does this one count. Otherwise the count stays at zero,
  // so single orientations alone never reach five.
  if (estimate_count_ >= 1 && estimate_count_ <= kEstimates - 1) {
    estimates_[estimate_count_++] = estimate;
  } else {
    // Alone, a single orientation proves nothing: it waits, uncounted, for an
    // estimate from two orientations to join.
    estimate_count_ = 0;
    estimates_[0] = estimate;
  }
}

// Each mean allows two offsets, z - h if face up and z + h if face down; the true offset is the
// one both means share. Means of 1.05 and -0.95 lying flat allow 0.05 or 2.05 and -1.95 or 0.05,
// so the fourth candidate matches with difference 0, giving offset 0.05 and direction -1, the
// orientation of `b`. If no candidate passes, estimate, direction and list stay unchanged.
void ZeroOffsetEstimator::SolveTwoOrientations(const Means& a, const Means& b,
                                               const Means& check_a,
                                               const Means& check_b,
                                               bool margin_rule) {
  // Gravity's z component in each, face up or face down.
  float ha = static_cast<float>(
      std::sqrt(1.0 - static_cast<double>(a.x) * a.x - static_cast<double>(a.y) * a.y));
  float hb = static_cast<float>(
      std::sqrt(1.0 - static_cast<double>(b.x) * b.x - static_cast<double>(b.y) * b.y));
  float a1 = a.z - ha;
  float a2 = a.z + ha;
  float b1 = b.z - hb;
  float b2 = b.z + hb;
  float spread = std::fabs(a1 - a2) + std::fabs(b1 - b2);
  struct Candidate {
    float difference;
    float first, second;
    int direction;
  };
  const Candidate candidates[4] = {
      {std::fabs(a1 - b1), a1, b1, 1},
      {std::fabs(a2 - b1), a2, b1, 1},
      {std::fabs(a2 - b2), a2, b2, -1},
      {std::fabs(a1 - b2), a1, b2, -1},
  };
  const Candidate* chosen = nullptr;
  float chosen_offset = 0;
  for (int i = 0; i < 4; ++i) {
    const Candidate& c = candidates[i];
    float closest_other = INFINITY;
    bool smallest = true;
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      if (c.difference > candidates[j].difference) smallest = false;
      closest_other = std::min(closest_other, candidates[j].difference);
    }
    // The tolerance scales with the spread, which is 4 for two flat means, allowing a difference
    // below 0.32 g.
    if (!smallest || !(c.difference < 0.08f * spread)) continue;
    float offset = (c.first + c.second) / 2;
    bool norms_agree = true;
    for (const Means* q : {&check_a, &check_b}) {
      double dz = static_cast<double>(q->z) - offset;
      double norm = static_cast<double>(q->x) * q->x +
                    static_cast<double>(q->y) * q->y + dz * dz;
      if (!(norm > 0.8 && norm < 1.2)) norms_agree = false;
    }
    if (!norms_agree) continue;
    // Means from one slow movement lie closer together, so the runner-up must also be clearly
    // worse, or the match is ambiguous.
    if (margin_rule && !(closest_other - c.difference > 0.04f * spread &&
                         closest_other > 0.08f * spread)) {
      continue;
    }
    chosen = &c;
    chosen_offset = offset;
  }
  if (chosen == nullptr) return;
  estimate_ = chosen_offset;
  direction_ = chosen->direction;
  if (estimate_count_ < kEstimates) estimates_[estimate_count_++] = estimate_;
}

int ZeroOffsetEstimator::CalibrateStep(float x, float y, float z,
                                       CalibrationResult* result) {
  // Tested before restart_, so a bad sample neither enters the running averages nor uses up a
  // pending restart.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0;
  if (restart_) {
    restart_ = false;
    Restart();
  }
  const float sample[3] = {x, y, z};

  for (int i = 0; i < 3; ++i) {
    double delta = static_cast<double>(sample[i]) - smooth_[i];
    mean_change_[i] = static_cast<float>(0.99 * mean_change_[i] + 0.01 * delta);
    mean_abs_change_[i] =
        static_cast<float>(0.99 * mean_abs_change_[i] + 0.01 * std::fabs(delta));
    // Changes that keep one sign bring alpha near 1 and the average follows at once; noise cancels
    // in mean_change_ and brings it near 0. The first nonzero sample gives 1. The fixed 0.5 avoids
    // dividing by zero when nothing changes.
    double alpha = std::fabs(mean_abs_change_[i]) < 0.0001
                       ? 0.5
                       : std::fabs(static_cast<double>(mean_change_[i]) /
                                   mean_abs_change_[i]);
    smooth_[i] = static_cast<float>((1 - alpha) * smooth_[i] + alpha * sample[i]);
  }

  if (window_fill_ < kWindow) {
    for (int i = 0; i < 3; ++i) window_[i][window_fill_] = sample[i];
    if (++window_fill_ == kWindow) window_ready_ = true;
  } else {
    // This call's sample is not stored, so replacing the whole window takes 21 calls. In between,
    // the statistics cover a mix of old and new samples.
    window_fill_ = 0;
  }

  float new_offset = 0;
  float vmax = 0;
  if (window_ready_) {
    const float variance[3] = {VarianceOf20(window_[0]), VarianceOf20(window_[1]),
                               VarianceOf20(window_[2])};
    vmax = std::max(variance[0], std::max(variance[1], variance[2]));
    if (static_cast<double>(vmax) > kStillVariance) {
      // previous_ survives the movement on purpose of the comparison below: it still holds the
      // last still mean from before the turn.
      still_count_ = 0;
      ClearAccumulation();
    } else if (still_count_ < kStillWindows) {
      ++still_count_;
    }

    if (still_count_ >= kStillWindows) {
      Means m{MeanOf20(window_[0]), MeanOf20(window_[1]), MeanOf20(window_[2])};
      float r = 1 - m.x * m.x - m.y * m.y;
      if (r < 0) {
        // x and y alone exceed 1 g: lay the sample just inside the sphere.
        double scale = 0.9999 / std::sqrt(static_cast<double>(m.x) * m.x +
                                          static_cast<double>(m.y) * m.y);
        m.x = static_cast<float>(m.x * scale);
        m.y = static_cast<float>(m.y * scale);
        r = 0;
        ClearAccumulation();
      }
      if (!std::isnan(r)) {
        float h = std::sqrt(r);
        if (direction_ == -1) h = -h;
        if (IsZero(previous_.x, previous_.y, previous_.z)) {
          // The first still orientation.
          if (face_up_) {
            first_estimate_ = true;
            estimate_ = m.z - default_face_up_ * h;
          } else if (std::fabs(smooth_[0]) < 0.3f && std::fabs(smooth_[1]) < 0.3f &&
                     variance[0] < kStillVariance && variance[1] < kStillVariance &&
                     variance[2] < kStillVariance) {
            estimate_ = m.z >= 0 ? m.z - h : m.z + h;
          } else {
            estimate_ = 0;
          }
          previous_ = m;
        } else {
          double change = std::fabs(static_cast<double>(m.z) - previous_.z);
          if (change > kLargestTurn) {
            // still_count_ stays full, so the next still call takes the first-orientation branch.
            // `result` is left untouched here.
            previous_ = Means();
            return 0;
          }
          if (change <= kSameOrientation) {
            ++count_;
            // Successive means are compared, so a slow turn passes as one orientation; the
            // extremes of z reveal it once they lie more than kPairSpread apart.
            if (count_ == 1) smallest_ = largest_ = m;
            const float means[3] = {m.x, m.y, m.z};
            for (int i = 0; i < 3; ++i) {
              sum_[i] += means[i];
              sum_squares_[i] += Square(means[i]);
            }
            if (m.z > largest_.z) largest_ = m;
            if (m.z < smallest_.z) smallest_ = m;
            if (count_ > 1) {
              if (m.z == smallest_.z &&
                  static_cast<double>(largest_.z) - smallest_.z > kPairSpread) {
                have_pair_ = true;
                pair_ = largest_;
              }
              if (m.z == largest_.z &&
                  static_cast<double>(largest_.z) - smallest_.z > kPairSpread) {
                have_pair_ = true;
                pair_ = smallest_;
              }
            }
            if (have_pair_) {
              // Clearing first drops count_ to zero, which also keeps the 500-mean branch below
              // from running in this call.
              ClearAccumulation();
              SolveTwoOrientations(pair_, m, previous_, m, true);
            }
            if (count_ >= kAccumulated) {
              float spread = 0;
              for (int i = 0; i < 3; ++i) {
                // The sample variance of 500 means: 249500 is 500 * 499.
                spread = std::max(spread, (kAccumulated * sum_squares_[i] -
                                           Square(sum_[i])) /
                                              249500.0f);
              }
              // Replaces the window's variance for the rest of this call, including the choice of
              // corrected z.
              vmax = spread;
              if (static_cast<double>(vmax) < kSettledVariance) {
                float g = std::sqrt(r);
                estimate_ = m.z - (direction_ == -1 ? -g : g);
                FileEstimate(estimate_);
              }
              ClearAccumulation();
            }
          } else {
            SolveTwoOrientations(previous_, m, previous_, m, false);
            ClearAccumulation();
          }

          if (estimate_count_ == kEstimates) {
            estimate_count_ = 0;
            new_offset = TrimmedMeanOf5(estimates_);
          }
          previous_ = m;
          // A one-time shortcut: the first filed estimate is reported alone, yet stays in the list
          // and counts towards the five.
          if (first_estimate_ && estimate_count_ >= 1) {
            first_estimate_ = false;
            new_offset = estimates_[0];
          }
        }
        if (smooth_[2] - estimate_ > 0) {
          direction_ = 1;
        } else if (smooth_[2] - estimate_ < 0) {
          direction_ = -1;
        }
      }
    }
  }

  const bool upward = smooth_[2] - estimate_ > 0;
  float corrected;
  // While moving, x and y say little about gravity's z, so the reading less the estimate is used;
  // when still, z is rebuilt from x and y and the estimate only helps pick its sign.
  if (window_ready_ && static_cast<double>(vmax) >= 0.005) {
    corrected = z - estimate_;
  } else {
    float t = static_cast<float>(std::fabs(1.0 - static_cast<double>(smooth_[0]) * smooth_[0] -
                                           static_cast<double>(smooth_[1]) * smooth_[1]));
    double tilt = TiltValue(t);
    if (!upward) tilt = -tilt;
    if (window_ready_) {
      // The nudge is taken on the reading's size and given its sign, so a
      // device face down reads the negation of the same device face up.
      // Applied to a negative reading as written for a positive one, the
      // complement of its fraction is measured from the wrong whole g: a
      // face-down reading a hair above -1 g was pushed 0.05 g past it.
      const double size = std::fabs(static_cast<double>(z));
      double whole = std::trunc(size);
      double below = size - whole;
      double above = (1 - size) + whole;
      // For a reading of 0.98, below is 0.98 and above 0.02, so the nudge is 0.001.
      const double nudge = below <= above ? 0.05 * below : 0.05 * above;
      tilt += z < 0 ? -nudge : nudge;
    }
    corrected = static_cast<float>(tilt);
  }
  double norm = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                          static_cast<double>(corrected) * corrected);
  // Before the window fills vmax is 0, so this check applies then too: x = 1.3 alone gives a norm
  // of about 1.54 and the fixed 0.5.
  if (static_cast<double>(vmax) < 0.001 && (norm < 0.6 || norm > 1.4)) corrected = 0.5f;

  result->estimate = estimate_;
  result->new_offset = new_offset;
  result->corrected_z = corrected;
  // Exactly zero stands for none, both for the estimate and for new_offset.
  if (estimate_ == 0) return 0;
  return new_offset != 0 ? 2 : 1;
}

}  // namespace calibration
}  // namespace sensors

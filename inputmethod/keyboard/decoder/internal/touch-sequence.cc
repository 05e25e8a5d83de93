/*
 * Collects the touch points of taps or of a gesture and scores them against the keys of a
 * keyboard. Points enter through AddTouchPoints, which filters them and hands them to AddPoint;
 * UpdateKeyFeatures then derives nearest keys, gesture geometry and finally the score tables,
 * redoing only the last few points already processed. The per-point vectors share one index, while
 * row r of a score table belongs to point first_scored_point_ + r. Readers fetch rows with
 * PointScores and PairScores after an update, and ReleaseScoresBefore drops rows that are no
 * longer needed.
 */
#include "inputmethod/keyboard/decoder/internal/touch-sequence.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);
constexpr float kTwoPiF = static_cast<float>(2 * kPi);
constexpr float kQuarterPiF = static_cast<float>(kPi / 4);

constexpr int32_t kActionDown = 0;
constexpr int32_t kActionUp = 1;

// Gesture points whose neighbours may change when more points arrive.
constexpr int32_t kRecomputedPoints = 3;

}  // namespace

// When a point is appended after old last point p, p gets a direction of its own, which changes
// the turning angle at p - 1 and through it the corner flag at p - 2: three points in all.
int32_t TouchSequence::RecomputedPoints() const {
  // A tap's features depend on its own position only: recomputing them
  // would give the same values.
  return is_gesture_ ? kRecomputedPoints : 0;
}

TouchSequence::TouchSequence(bool is_gesture, int32_t pointer_id)
    : is_gesture_(is_gesture), pointer_id_(pointer_id) {}

TouchSequence::TouchSequence(const TouchData& data, int32_t pointer_id,
                             float min_distance)
    : TouchSequence(data.is_gesture(), pointer_id) {
  AddTouchPoints(data, 0, min_distance);
}

std::unique_ptr<TouchSequence> TouchSequence::ForSegment(
    const TouchData& segment, int first_point, float min_distance) {
  std::unique_ptr<TouchSequence> sequence(
      new TouchSequence(segment.is_gesture(), kEveryPointer));
  sequence->AddTouchPoints(segment, first_point, min_distance);
  return sequence;
}

// A negative first_point counts as 0. Taps keep only their down events and pass a minimum distance
// of 0, so AddPoint drops none of them and reported_keys_ stays in step with the points.
void TouchSequence::AddTouchPoints(const TouchData& data, int first_point,
                                   float min_distance) {
  for (int i = std::max(first_point, 0); i < data.touch_points_size(); ++i) {
    const TouchPoint& point = data.touch_points(i);
    if (pointer_id_ != kEveryPointer && point.pointer_id() != pointer_id_) {
      continue;
    }
    if (!is_gesture_ && point.action() != kActionDown) continue;
    AddPoint(point.action(), point.x(), point.y(), point.time(),
             is_gesture_ ? min_distance : 0.0f);
    if (!is_gesture_) reported_keys_.push_back(point.key_code());
  }
}

// Distance is measured from the last kept point. With a minimum of 5, after (0, 0) the point (3,
// 0) is dropped and (6, 0) is kept with path length 6.
void TouchSequence::AddPoint(int32_t action, float x, float y, int32_t time,
                             float min_distance) {
  if (x_.empty()) {
    actions_.push_back(action);
    x_.push_back(x);
    y_.push_back(y);
    times_.push_back(time);
    path_lengths_.push_back(0.0f);
    return;
  }
  const float d = static_cast<float>(
      std::hypot(double{x} - x_.back(), double{y} - y_.back()));
  const float path_length = path_lengths_.back() + d;
  if (min_distance > d) {
    // A lift is not dropped even when it is close: it overwrites the last point, so the path ends
    // where the finger left and IsGestureInProgress turns false. Lifting at (6, 2) after (6, 0)
    // makes the path length 8 without adding a point.
    if (action != kActionUp) return;
    actions_.back() = action;
    x_.back() = x;
    y_.back() = y;
    times_.back() = time;
    path_lengths_.back() = path_length;
    return;
  }
  actions_.push_back(action);
  x_.push_back(x);
  y_.push_back(y);
  times_.push_back(time);
  path_lengths_.push_back(path_length);
}

bool TouchSequence::IsGestureInProgress() const {
  return is_gesture_ && !actions_.empty() && actions_.back() != kActionUp;
}

// Gestures record no reported keys, so they give -1 for any index.
int32_t TouchSequence::KeyCodeAt(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= reported_keys_.size()) return -1;
  return reported_keys_[i];
}

// The steps depend on each other: scores read the geometry and num_keys_, and processed_points_
// moves last because ResizeRows still needs the old count. Rows that are not redone keep the
// scores of the keyboard and params they were computed with.
void TouchSequence::UpdateKeyFeatures(const Keyboard& keyboard,
                                      const DecoderParams& params) {
  const size_t n = x_.size();
  nearest_keys_.resize(n, 0);
  turning_angles_.resize(n, 0.0f);
  directions_.resize(n, 0.0f);
  time_gaps_.resize(n, 0.0f);
  corner_flags_.resize(n, false);
  pause_flags_.resize(n, false);
  // With 10 points processed, a gesture resumes at point 7 and a tap sequence at point 10.
  const int start = std::max(processed_points_ - RecomputedPoints(), 0);
  num_keys_ = keyboard.num_keys();
  for (size_t j = start; j < n; ++j) {
    nearest_keys_[j] = keyboard.NearestKeyCode(x_[j], y_[j]);
  }
  if (is_gesture_) {
    ComputeGestureGeometry(start, params.gesture_spatial_params());
    ComputeGestureKeyScores(keyboard, params.gesture_spatial_params());
  }
  ComputePointKeyScores(keyboard, params);
  processed_points_ = static_cast<int32_t>(n);
}

// Uses the neighbours on both sides, so j must be from 1 to size() - 2.
float TouchSequence::PointDirection(int j) const {
  const double dx = double{x_[j + 1]} - x_[j - 1];
  const double dy = double{y_[j + 1]} - y_[j - 1];
  if (dx == 0 && dy == 0) return 0.0f;
  return static_cast<float>(std::atan2(dy, dx));
}

void TouchSequence::ComputeGestureGeometry(int start,
                                           const GestureSpatialParams& params) {
  const int n = size();
  if (n < 2) return;
  const int first_inner = std::max(start, 1);
  // All directions come before the turning angles, which read the direction of the following
  // point.
  for (int j = first_inner; j <= n - 2; ++j) directions_[j] = PointDirection(j);
  // The end points lack a neighbour and borrow the direction next to them. With two points there
  // is no inner one, and both stay 0.
  directions_[0] = directions_[1];
  directions_[n - 1] = directions_[n - 2];
  for (int j = first_inner; j <= n - 2; ++j) {
    double turning = std::fabs(double{directions_[j - 1]} - directions_[j + 1]);
    // Folds the difference into 0 to pi: directions 3.0 and -3.0 differ by 6.0, which becomes
    // about 0.28.
    if (turning >= kPi) turning = 2 * kPi - turning;
    turning_angles_[j] = static_cast<float>(turning);
    // Times come from outside: subtract without overflow.
    time_gaps_[j] = static_cast<float>(int64_t{times_[j + 1]} - times_[j - 1]);
  }
  // A plateau marks its first point: strictly above the earlier neighbour.
  const float pause_threshold = params.pause_time_threshold();
  const float corner_threshold = params.corner_angle_threshold();
  for (int j = std::max(start, 2); j <= n - 2; ++j) {
    const float gap = time_gaps_[j];
    // Gaps of 20, 50, 50, 20 with a threshold of 40 flag only the first 50, since the second is
    // not above its earlier neighbour.
    pause_flags_[j] = gap >= pause_threshold && gap > time_gaps_[j - 1] &&
                      gap >= time_gaps_[j + 1];
    const float turning = turning_angles_[j];
    corner_flags_[j] = turning >= corner_threshold &&
                       turning > turning_angles_[j - 1] &&
                       turning >= turning_angles_[j + 1];
  }
}

// Fits the table to the unreleased points and returns the first point to score. With 12 points, 10
// of them processed and 4 released, a gesture gets 8 rows and resumes at point 7, which is row 3.
int TouchSequence::ResizeRows(std::vector<std::vector<float>>* table,
                              size_t width) const {
  const int n = size();
  table->resize(static_cast<size_t>(std::max(n - first_scored_point_, 0)));
  const int from =
      std::max(processed_points_ - RecomputedPoints(), first_scored_point_);
  for (int j = from; j < n; ++j) {
    (*table)[j - first_scored_point_].resize(width);
  }
  return from;
}

void TouchSequence::ComputeGestureKeyScores(const Keyboard& keyboard,
                                            const GestureSpatialParams& params) {
  const int n = size();
  const int keys = num_keys_;
  const int from =
      ResizeRows(&pair_scores_, static_cast<size_t>(keys) * keys);
  const float w = keyboard.key_width();
  const float beta = params.direction_scale();
  const float beta2 = beta * beta;
  const std::vector<std::vector<float>>& key_directions = keyboard.directions();
  for (int j = from; j < n; ++j) {
    // The weight grows with the length of the incoming segment in key widths, so a long stroke in
    // the wrong direction costs more. Point 0 has no such segment and counts as one key width.
    const float f = j == 0 ? 1.0f / beta2
                           : (path_lengths_[j] - path_lengths_[j - 1]) / (beta2 * w);
    const float base = pause_flags_[j] ? params.pause_score() : 0.0f;
    const float corner =
        corner_flags_[j] ? params.corner_angle_weight() * turning_angles_[j] : 0.0f;
    const float direction = directions_[j];
    float* row = pair_scores_[j - first_scored_point_].data();
    for (int k = 0; k < keys; ++k) {
      const std::vector<float>& from_k = key_directions[k];
      for (int l = 0; l < keys; ++l) {
        float score = 0.0f;
        if (k != l) {
          float a = std::fabs(direction - from_k[l]);
          if (a >= kPiF) a = kTwoPiF - a;
          // The cap limits the penalty: beyond 45 degrees, a worse direction costs nothing extra.
          a = std::min(a, kQuarterPiF);
          score = base - a * a * f + corner;
        }
        // The source key k varies fastest: with 3 keys, the move from key 1 to key 2 is at 1 + 3 *
        // 2 = 7.
        row[k + keys * l] = score;
      }
    }
  }
}

void TouchSequence::ComputePointKeyScores(const Keyboard& keyboard,
                                          const DecoderParams& params) {
  const int n = size();
  const int keys = num_keys_;
  const int from = ResizeRows(&point_scores_, static_cast<size_t>(keys));
  const float sigma = is_gesture_
                          ? params.gesture_spatial_params().key_distance_scale()
                          : params.tap_spatial_params().key_distance_scale();
  const float other_key = params.tap_spatial_params().non_nearest_key_score();
  const float unit = keyboard.key_width() * sigma;
  const std::vector<int32_t>& codes = keyboard.codes();
  for (int j = from; j < n; ++j) {
    float* row = point_scores_[j - first_scored_point_].data();
    for (int k = 0; k < keys; ++k) {
      const float t = keyboard.DistanceToKey(x_[j], y_[j], k) / unit;
      float score = -t * t;
      // The comparison is by code, so another key with the nearest key's code is also spared the
      // extra term.
      if (!is_gesture_ && codes[k] != nearest_keys_[j]) score += other_key;
      row[k] = score;
    }
  }
}

// A released point logs an error, while one not scored yet gives null silently. The pointer leads
// into the row itself and must not be used once that point is released.
const float* TouchSequence::Row(const std::vector<std::vector<float>>& table,
                                int i) const {
  if (i < first_scored_point_) {
    LOG(ERROR) << "Invalid index: " << i << " < " << first_scored_point_;
    return nullptr;
  }
  const size_t r = static_cast<size_t>(i - first_scored_point_);
  if (r >= table.size() || table[r].empty()) return nullptr;
  return table[r].data();
}

const float* TouchSequence::PointScores(int i) const {
  return Row(point_scores_, i);
}

// Null for taps, whose pair table is never filled.
const float* TouchSequence::PairScores(int i) const {
  return Row(pair_scores_, i);
}

// Moving backwards does nothing. From first point 4, releasing before 7 drops three rows and makes
// row 0 point 7. The count is capped by each table's size, because the pair table is empty for
// taps and the point may lie beyond the scored ones.
void TouchSequence::ReleaseScoresBefore(int point) {
  if (point <= first_scored_point_) return;
  const size_t drop = static_cast<size_t>(point - first_scored_point_);
  for (std::vector<std::vector<float>>* table : {&point_scores_, &pair_scores_}) {
    table->erase(table->begin(),
                 table->begin() + static_cast<std::ptrdiff_t>(
                                      std::min(drop, table->size())));
  }
  first_scored_point_ = point;
}

}  // namespace decoder
}  // namespace keyboard

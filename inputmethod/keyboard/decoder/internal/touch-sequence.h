// The touch points of one pointer (or, for a segment of a spatial model's
// input, of every pointer) with the geometry and key scores derived from
// them.
//
// Points arrive incrementally while taps are typed or a gesture is drawn:
// the owner adds them (constructor, AddTouchPoints) and then calls
// UpdateKeyFeatures, which brings the nearest keys, the gesture geometry and
// the scores up to date for the points added since the last update and, in a
// gesture, recomputes the three before them, whose neighbours may have
// changed (a tap's features depend on its own position only).
//
// A tap sequence keeps only down points, each with the key code the keyboard
// reported for it. A gesture keeps every point, but drops a move closer than
// the minimum distance to the last kept point, and lets a close up point
// replace the last kept point.
//
// Scores are unnormalised log-likelihoods: 0 is best, more negative is worse.
// Per point: one score per key index (PointScores); for gestures also one
// score per ordered key pair (k, l), at k + num_keys() * l (PairScores).
// Score rows exist for the points from first_scored_point() on: an owner
// that has consumed the rows of leading points releases them
// (ReleaseScoresBefore). Asking for a row before the first kept point logs
// "Invalid index: " with both indices and answers null.
//
// The owner passes the same keyboard and parameters to every update. When an
// up point replaces the last kept point, the corner flag and pair
// score of the point four back from the end are not recomputed, although
// the moved point changes them through the turning angle of its neighbour.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_TOUCH_SEQUENCE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_TOUCH_SEQUENCE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "inputmethod/keyboard/decoder/internal/keyboard.h"
#include "proto/decoder-params.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {

class TouchSequence {
 public:
  // The pointer id of a sequence that takes the points of every pointer.
  static constexpr int32_t kEveryPointer = -1;

  // Takes the gesture flag of `data` and the qualifying points of pointer
  // `pointer_id` (kEveryPointer: of every pointer).
  TouchSequence(const TouchData& data, int32_t pointer_id, float min_distance);

  // One segment of a spatial model's input: the points of every pointer from
  // index `first_point` on.
  static std::unique_ptr<TouchSequence> ForSegment(const TouchData& segment,
                                                   int first_point,
                                                   float min_distance);

  TouchSequence(const TouchSequence&) = delete;
  TouchSequence& operator=(const TouchSequence&) = delete;

  // Adds the qualifying points of `data` from index `first_point` on.
  void AddTouchPoints(const TouchData& data, int first_point,
                      float min_distance);

  // Brings nearest keys, gesture geometry and scores up to date. Tap scores
  // use params' TapSpatialParams, gesture scores its GestureSpatialParams
  // (an absent message counts as its defaults).
  void UpdateKeyFeatures(const Keyboard& keyboard, const DecoderParams& params);

  // A gesture with at least one point whose last point is not an up.
  bool IsGestureInProgress() const;

  // Number of kept points.
  int size() const { return static_cast<int>(x_.size()); }

  // The key code the keyboard reported for tap point i; -1 past the end and
  // for gestures, which keep no reported keys.
  int32_t KeyCodeAt(int i) const;

  // The score rows of point i (num_keys() entries; for PairScores
  // num_keys()^2, gestures only). Null for a point without a row: before
  // first_scored_point() (logged), at or past the end, or not yet updated.
  const float* PointScores(int i) const;
  const float* PairScores(int i) const;

  // Drops the score rows of the points before `point`; first_scored_point()
  // becomes `point` when that is later. Points at or beyond the end release
  // every row, and rows of later points are never computed.
  void ReleaseScoresBefore(int point);

  bool is_gesture() const { return is_gesture_; }
  int32_t pointer_id() const { return pointer_id_; }
  int32_t processed_points() const { return processed_points_; }
  int32_t num_keys() const { return num_keys_; }
  int32_t first_scored_point() const { return first_scored_point_; }
  const std::vector<int32_t>& actions() const { return actions_; }
  const std::vector<float>& x() const { return x_; }
  const std::vector<float>& y() const { return y_; }
  const std::vector<int32_t>& times() const { return times_; }
  const std::vector<float>& path_lengths() const { return path_lengths_; }
  const std::vector<int32_t>& nearest_keys() const { return nearest_keys_; }
  const std::vector<float>& turning_angles() const { return turning_angles_; }
  const std::vector<float>& directions() const { return directions_; }
  const std::vector<float>& time_gaps() const { return time_gaps_; }
  const std::vector<bool>& corner_flags() const { return corner_flags_; }
  const std::vector<bool>& pause_flags() const { return pause_flags_; }
  const std::vector<int32_t>& reported_keys() const { return reported_keys_; }
  // Row r belongs to point first_scored_point() + r.
  const std::vector<std::vector<float>>& point_scores() const { return point_scores_; }
  const std::vector<std::vector<float>>& pair_scores() const { return pair_scores_; }

 private:
  TouchSequence(bool is_gesture, int32_t pointer_id);

  void AddPoint(int32_t action, float x, float y, int32_t time,
                float min_distance);
  // How many processed points an update computes again.
  int32_t RecomputedPoints() const;
  // Direction of travel at inner point j: from point j - 1 to point j + 1.
  float PointDirection(int j) const;
  void ComputeGestureGeometry(int start, const GestureSpatialParams& params);
  void ComputeGestureKeyScores(const Keyboard& keyboard,
                               const GestureSpatialParams& params);
  void ComputePointKeyScores(const Keyboard& keyboard,
                             const DecoderParams& params);
  // The rows of the points from max(processed_points_ - 3, first scored
  // point) to the end, in a table of one row per point from the first
  // scored point on, each of `width` entries; the index of the first.
  int ResizeRows(std::vector<std::vector<float>>* table, size_t width) const;
  const float* Row(const std::vector<std::vector<float>>& table, int i) const;

  bool is_gesture_;
  int32_t pointer_id_;
  int32_t processed_points_ = 0;
  int32_t num_keys_ = 0;
  int32_t first_scored_point_ = 0;
  std::vector<int32_t> actions_;
  std::vector<float> x_;
  std::vector<float> y_;
  std::vector<int32_t> times_;
  std::vector<float> path_lengths_;
  std::vector<int32_t> nearest_keys_;
  std::vector<float> turning_angles_;
  std::vector<float> directions_;
  std::vector<float> time_gaps_;
  std::vector<bool> corner_flags_;
  std::vector<bool> pause_flags_;
  std::vector<std::vector<float>> point_scores_;
  std::vector<std::vector<float>> pair_scores_;
  std::vector<int32_t> reported_keys_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_INTERNAL_TOUCH_SEQUENCE_H_

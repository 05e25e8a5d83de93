/*
 * Turns touch segments into input frames for the network, walking the segments point by point. For
 * each segment with points, the touch sequence is brought up to date first when gesture features
 * are on; then each point is accepted or skipped, and an accepted one becomes a frame that is
 * copied by the configured replication. The layout supplies the key offsets, while the keyboard
 * built from it feeds the touch sequence, so a layout has to be set before gesture features give
 * frames. The touch sequence and its point count carry over between calls, which ties a resumed
 * extraction to the one before it.
 */
#include "inputmethod/keyboard/spatial_model/feature_extractor.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "util/utf8.h"

namespace keyboard {
namespace spatial_model {
namespace {

using ::fst::kNoSymbol;

constexpr int32_t kSpaceCode = 32;
// Coordinates at or below this mean "no position" to the layout's owners.
constexpr float kNoCoordinate = -1e20f;

// The count is also the shift of the key offsets within a frame: they start at entry 9 with
// gesture features and at entry 5 without.
int GestureFeatureCount(const FeatureExtractorOptions& options) {
  return options.use_gesture_features() ? 4 : 0;
}

// One NaN in a frame would spread through the network's sums, so an undefined direction or angle
// enters as 0.
float NumberOrZero(float value) { return std::isnan(value) ? 0.0f : value; }

}  // namespace

bool FeatureExtractor::ReplicationsValid(const FeatureExtractorOptions& options) {
  return options.tap_feature_replication() >= 1 &&
         options.gesture_feature_replication() >= 1;
}

// Tests in the order of the constructor's checks, so with several faults both report the same one
// first.
std::string FeatureExtractor::ConfigurationError(
    const ::fst::SymbolTable& input_symbols, const std::string& space_symbol,
    const FeatureExtractorOptions& options) {
  if (input_symbols.Find(space_symbol) == kNoSymbol) {
    return "Space symbol: " + space_symbol + " not found in input symbol table.";
  }
  if (options.tap_feature_replication() < 1) {
    return "Tap feature replication must be greater than or equal to 1.";
  }
  if (options.gesture_feature_replication() < 1) {
    return "Gesture feature replication must be greater than or equal to 1.";
  }
  return std::string();
}

// The initializers run in the order the members are declared, and dimension_ reads
// gesture_features_, which must therefore stay declared before it. With gesture features and 30
// symbols the dimension is 5 + 4 + 60 = 69.
FeatureExtractor::FeatureExtractor(const ::fst::SymbolTable& input_symbols,
                                   const std::string& space_symbol,
                                   const FeatureExtractorOptions& options)
    : input_symbols_(input_symbols),
      space_index_(input_symbols.Find(space_symbol)),
      options_(options),
      gesture_features_(GestureFeatureCount(options)),
      dimension_(5 + gesture_features_ +
                 2 * static_cast<int>(input_symbols.NumSymbols())) {
  CHECK(kNoSymbol != space_index_)
      << "Space symbol: " << space_symbol << " not found in input symbol table.";
  CHECK(options_.tap_feature_replication() >= 1)
      << "Tap feature replication must be greater than or equal to 1.";
  CHECK(options_.gesture_feature_replication() >= 1)
      << "Gesture feature replication must be greater than or equal to 1.";
}

// The layout is kept even when no keyboard comes of it: without gesture features, extraction needs
// only the layout. Clearing the warning flag lets each new layout warn once again.
void FeatureExtractor::SetKeyboardLayout(const decoder::KeyboardLayout& layout) {
  layout_ = layout;
  keyboard_ = decoder::Keyboard::Create(layout);
  warned_without_keyboard_ = false;
  // The sequence's key features belong to the old keyboard: a resumed
  // extraction builds it again over its whole segment.
  touch_sequence_.reset();
  sequence_points_ = 0;
}

ExtractedFeatures FeatureExtractor::ExtractFeatures(
    const std::vector<decoder::TouchData>& segments, int start_segment,
    int start_point) {
  CHECK(start_segment >= 0 && start_point >= 0);
  CHECK(static_cast<size_t>(start_segment) < segments.size());
  // A start equal to the size is allowed: that segment adds no frames and the walk goes on with
  // the next one.
  CHECK(start_point <= segments[start_segment].touch_points_size());
  ExtractedFeatures features;
  if (gesture_features_ > 0 && keyboard_ == nullptr) {
    if (!warned_without_keyboard_) {
      LOG(WARNING) << "No keyboard layout with usable keys: touch data give no "
                      "spatial model frames.";
      warned_without_keyboard_ = true;
    }
    // Dropping the sequence here makes a later resume rebuild it from the segment's first point.
    touch_sequence_.reset();
    sequence_points_ = 0;
    return features;
  }
  int32_t reference_time = ReferenceTime(segments, start_segment, start_point);
  for (size_t i = start_segment; i < segments.size(); ++i) {
    const decoder::TouchData& segment = segments[i];
    if (segment.touch_points_size() == 0) continue;
    const int first_point =
        static_cast<int>(i) == start_segment ? start_point : 0;
    // Must precede the point loop, since AppendGestureFeatures reads the sequence by point index.
    if (gesture_features_ > 0) UpdateTouchSequence(segment, first_point);
    const int replication = segment.is_gesture()
                                ? options_.gesture_feature_replication()
                                : options_.tap_feature_replication();
    // Nothing counts as added yet in this call, so the first point visited is accepted, also when
    // resuming inside a gesture.
    int last_added = -1;
    for (int p = first_point; p < segment.touch_points_size(); ++p) {
      if (!ShouldAddPoint(segment, last_added, p)) continue;
      const decoder::TouchPoint& point = segment.touch_points(p);
      // A point on the space key gives a single frame, whatever the replication.
      const int copies = point.key_code() == kSpaceCode ? 1 : replication;
      std::vector<float> frame = PointFeatures(segment, p, reference_time);
      for (int r = 0; r < copies; ++r) {
        features.frames.push_back(frame);
        features.sources.emplace_back(static_cast<int32_t>(i), p);
      }
      // Moves only on accepted points, so a gap spans the skipped ones: with points at 0, 10 and
      // 25 and the second skipped, the third has a gap of 25. The value also carries into the next
      // segment.
      reference_time = point.time();
      last_added = p;
    }
  }
  return features;
}

// Starting at point 3 gives the time of point 2; at point 0 of a later segment, that of the
// previous segment's last point. The very first point is its own reference, so its gap is 0. An
// empty segment where a reference is needed is fatal.
int32_t FeatureExtractor::ReferenceTime(
    const std::vector<decoder::TouchData>& touch_data, int start_segment_index,
    int start_point_index) const {
  if (start_point_index > 0) {
    return touch_data[start_segment_index].touch_points(start_point_index - 1).time();
  }
  if (start_segment_index == 0) {
    CHECK(touch_data[0].touch_points_size() > 0);
    return touch_data[0].touch_points(0).time();
  }
  CHECK(touch_data[start_segment_index - 1].touch_points_size() > 0);
  const decoder::TouchData& previous = touch_data[start_segment_index - 1];
  return previous.touch_points(previous.touch_points_size() - 1).time();
}

// Appends only when the sequence ends exactly where the new points begin: with 12 points consumed
// and a segment grown to 15, a start at 12 adds points 12 to 14. Only the counts are compared, so
// the caller must pass the same segment.
void FeatureExtractor::UpdateTouchSequence(const decoder::TouchData& segment,
                                           int first_point) {
  // Every pointer's points, so that point p of a gesture segment is point p
  // of its sequence whichever finger drew it.
  if (first_point > 0 && touch_sequence_ != nullptr &&
      sequence_points_ == first_point) {
    touch_sequence_->AddTouchPoints(segment, first_point, 0.0f);
  } else {
    // Starts at point 0 even when first_point is larger, to keep the indexes of segment and
    // sequence equal.
    touch_sequence_ = decoder::TouchSequence::ForSegment(segment, 0, 0.0f);
  }
  sequence_points_ = segment.touch_points_size();
  CHECK(keyboard_.get() != nullptr);
  touch_sequence_->UpdateKeyFeatures(*keyboard_, options_.decoder_params());
}

// Taps keep all their points; gestures are thinned by distance from the last accepted point, not
// the previous one, so slow movement adds up. With a scaled spacing of 10 and x at 0, 6 and 12,
// the point at 6 is skipped and the one at 12 kept.
bool FeatureExtractor::ShouldAddPoint(const decoder::TouchData& td,
                                      int last_added_tp, int current_tp) const {
  CHECK(last_added_tp < td.touch_points_size());
  CHECK(current_tp < td.touch_points_size());
  if (!td.is_gesture() || last_added_tp < 0) return true;
  const decoder::TouchPoint& current = td.touch_points(current_tp);
  // The lift is kept however close it is, so that the end of the stroke has a frame.
  if (current.action() == decoder::UP) return true;
  const decoder::TouchPoint& last = td.touch_points(last_added_tp);
  const double distance = std::hypot(double{current.x()} - last.x(),
                                     double{current.y()} - last.y());
  return distance >= double{options_.gesture_point_spacing()} *
                         layout_.distance_scale();
}

std::vector<float> FeatureExtractor::PointFeatures(
    const decoder::TouchData& segment, int point_index,
    int32_t reference_time) const {
  const decoder::TouchPoint& point = segment.touch_points(point_index);
  std::vector<float> frame(dimension_, 0.0f);
  frame[std::clamp(static_cast<int>(point.action()), 0, 3)] = 1.0f;

  // 64 bits keep the difference of two 32-bit times from overflowing; a time that runs backwards
  // counts as 0.
  int64_t gap = 0;
  if (options_.use_time_feature()) {
    gap = std::max<int64_t>(0, int64_t{point.time()} - reference_time);
  }
  frame[4] = std::min(options_.time_scale() * static_cast<float>(gap),
                      options_.max_time_feature());

  if (gesture_features_ > 0) AppendGestureFeatures(point_index, &frame[5]);

  float x = point.x();
  float y = point.y();
  // A point without a usable position takes that of the key it names. If no layout key has its
  // code, the coordinates stay as they are.
  if (x < 0 || y < 0 || !point.has_x() || !point.has_y()) {
    const int key = LayoutKeyIndex(point.key_code());
    if (key >= 0) {
      x = layout_.key(key).x();
      y = layout_.key(key).y();
    }
  }
  // Written as a negation so that NaN coordinates also end here, leaving the offsets at 0.
  if (!(x > kNoCoordinate && y > kNoCoordinate)) return frame;
  float* offsets = &frame[5 + gesture_features_];
  for (const decoder::Key& key : layout_.key()) {
    const int64_t s = InputSymbolIndex(key.code());
    // The negated comparisons skip NaN sizes as well as zero and negative ones, before the
    // divisions below.
    if (s == -1 || !(key.width() > 0) || !(key.height() > 0)) continue;
    // A touch at x 60 on a key at 50 with width 20 gives 0.5. If two keys share a symbol, the
    // later one overwrites the offsets.
    const float dx = (x - key.x()) / key.width();
    const float dy = (y - key.y()) / key.height();
    // An infinite offset would turn every network output into a NaN.
    if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
    offsets[2 * s] = dx;
    offsets[2 * s + 1] = dy;
  }
  return frame;
}

// Expects four zeroed entries at out; a point beyond the sequence leaves them 0 and the frame is
// still used.
void FeatureExtractor::AppendGestureFeatures(int point, float* out) const {
  const int size = touch_sequence_ == nullptr ? 0 : touch_sequence_->size();
  if (point >= size) {
    LOG(WARNING) << "More touch points in TouchData than added to TouchSequence. "
                 << "touchpoint_index: " << point << " "
                 << "touch_sequence size: " << size;
    return;
  }
  out[0] = touch_sequence_->corner_flags()[point] ? 1.0f : 0.0f;
  out[1] = touch_sequence_->pause_flags()[point] ? 1.0f : 0.0f;
  out[2] = NumberOrZero(touch_sequence_->directions()[point]);
  out[3] = NumberOrZero(touch_sequence_->turning_angles()[point]);
}

int FeatureExtractor::LayoutKeyIndex(int32_t code) const {
  for (int i = 0; i < layout_.key_size(); ++i) {
    if (layout_.key(i).code() == code) return i;
  }
  return -1;
}

// Space goes through the configured symbol, as the table may not list it as a blank; other codes
// are looked up by their UTF-8 text. A code that is not a valid codepoint keeps kNoSymbol and ends
// as -1.
int64_t FeatureExtractor::InputSymbolIndex(int32_t code) const {
  int64_t s = kNoSymbol;
  if (code == kSpaceCode) {
    s = space_index_;
  } else if (IsValidCodepoint(code)) {
    // Four bytes hold the longest UTF-8 sequence; the length is passed on because no terminator is
    // relied on.
    char buffer[4];
    const int length = EncodeUTF8Codepoint(code, buffer);
    s = input_symbols_.Find(std::string(buffer, length));
  }
  // Keys of a table read from a model file need not be dense: a key past
  // the frame's slots has none.
  if (s < 0 || s >= static_cast<int64_t>(input_symbols_.NumSymbols())) return -1;
  // Here s is below the symbol count, so entry 2s + 1 stays inside the frame: with 30 symbols the
  // last pair is 58 and 59 of 60 offsets.
  return s;
}

}  // namespace spatial_model
}  // namespace keyboard

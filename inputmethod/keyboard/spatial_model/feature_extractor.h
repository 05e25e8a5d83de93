// Touch data as the frames of the neural spatial model's network: one float
// vector per accepted touch point, repeated a configured number of times,
// each remembering the (segment, point) it came from.
//
// Frame layout, with G = 4 when gesture features are on (0 otherwise) and N
// input symbols, D = 5 + G + 2 N entries:
//   0-3            one-hot touch action (actions above 3 count as 3, below
//                  0 as 0)
//   4              scaled time since the previous accepted point, capped
//   5-8            corner flag, pause flag, direction and turning angle of
//                  the point in the segment's touch sequence (G = 4 only)
//   5 + G + 2s     horizontal offset from the key of input symbol s, in
//                  that key's widths
//   5 + G + 2s + 1 vertical offset, in key heights
// Offsets of symbols without a key on the layout stay 0.
//
// Extraction resumes in the middle of a segment, so that a growing gesture
// only costs frames for its new points; the touch sequence of the segment
// lives across extractions.

#ifndef INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_FEATURE_EXTRACTOR_H_
#define INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_FEATURE_EXTRACTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/internal/keyboard.h"
#include "inputmethod/keyboard/decoder/internal/touch-sequence.h"
#include "proto/keyboard.pb.h"
#include "proto/neural_spatial_model.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace spatial_model {

// Parallel vectors: frames[i] came from point sources[i].second of segment
// sources[i].first.
struct ExtractedFeatures {
  std::vector<std::vector<float>> frames;
  std::vector<std::pair<int32_t, int32_t>> sources;
};

class FeatureExtractor {
 public:
  // Empty when an extractor can be built from these arguments, otherwise
  // the text of the constructor's fatal check that would fail. For callers
  // whose arguments come from a model file.
  static std::string ConfigurationError(const ::fst::SymbolTable& input_symbols,
                                        const std::string& space_symbol,
                                        const FeatureExtractorOptions& options);

  // Fatal when ConfigurationError is not empty. Shares the symbol table.
  FeatureExtractor(const ::fst::SymbolTable& input_symbols,
                   const std::string& space_symbol,
                   const FeatureExtractorOptions& options);

  FeatureExtractor(const FeatureExtractor&) = delete;
  FeatureExtractor& operator=(const FeatureExtractor&) = delete;

  // Takes the layout whose keys give the offsets. Without a usable key,
  // extraction with gesture features on gives no frames (with one warning)
  // until a usable layout arrives.
  void SetKeyboardLayout(const decoder::KeyboardLayout& layout);

  // The frames of every point from point `start_point` of segment
  // `start_segment` to the end of the last segment. Resuming at a point
  // inside a segment continues the touch sequence of the previous
  // extraction, which must have ended at that point of that segment; any
  // other start builds the sequence anew. The start segment must exist and
  // hold at least `start_point` points, and the reference point of the time
  // feature (the point before the start) must exist.
  ExtractedFeatures ExtractFeatures(const std::vector<decoder::TouchData>& segments,
                                    int start_segment, int start_point);

  int FeatureDimension() const { return dimension_; }

 private:
  static bool ReplicationsValid(const FeatureExtractorOptions& options);

  int32_t ReferenceTime(const std::vector<decoder::TouchData>& segments,
                        int start_segment, int start_point) const;
  void UpdateTouchSequence(const decoder::TouchData& segment, int first_point);
  bool ShouldAddPoint(const decoder::TouchData& segment, int last_added,
                      int current) const;
  std::vector<float> PointFeatures(const decoder::TouchData& segment, int point,
                                   int32_t reference_time) const;
  void AppendGestureFeatures(int point, float* out) const;
  // Index of the first layout key with the code, or -1.
  int LayoutKeyIndex(int32_t code) const;
  // Key of the code's input symbol when it has a frame slot, or -1.
  int64_t InputSymbolIndex(int32_t code) const;

  const ::fst::SymbolTable input_symbols_;
  int64_t space_index_;
  const FeatureExtractorOptions options_;
  const int gesture_features_;
  const int dimension_;
  std::unique_ptr<decoder::TouchSequence> touch_sequence_;
  // Points of the current segment consumed into the touch sequence.
  int sequence_points_ = 0;
  decoder::KeyboardLayout layout_;
  std::unique_ptr<decoder::Keyboard> keyboard_;
  bool warned_without_keyboard_ = false;
};

}  // namespace spatial_model
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_FEATURE_EXTRACTOR_H_

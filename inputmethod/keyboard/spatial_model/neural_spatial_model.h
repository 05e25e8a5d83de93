// The neural spatial model: a network reads one feature frame per touch
// point (feature_extractor.h) and gives, per frame, a row of
// log-probabilities over its outputs (one per key character, the space and
// a blank). The search asks a frame's cost of an input label (9 + key x L +
// context, key and context being ids of the key symbols, L their available
// key): the negated entry of the key's output, with context labels (context
// 2: inside a word, 3: at its start) scored against the key the touch
// reported.
//
// Between two touch segments the model inserts a separator row in which only
// the space (and, when configured, the blank) may be chosen. Rows of touches
// that name their key explicitly (outside the keyboard, or reporting a
// character no key has) are forced to that key. Frames are numbered from the
// last Reset and keep growing across incremental updates; only the rows of
// the last update are kept.
//
// Create refuses bundles the model cannot run; the constructor treats them
// as fatal. Label costs and touch updates are serialised by the model's own
// mutex; everything else belongs to the owning decoder's thread.

#ifndef INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_NEURAL_SPATIAL_MODEL_H_
#define INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_NEURAL_SPATIAL_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fst/symbol-table.h>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/fst/spatial-model.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "inputmethod/keyboard/spatial_model/feature_extractor.h"
#include "inputmethod/keyboard/spatial_model/input_statistics.h"
#include "proto/keyboard.pb.h"
#include "proto/neural_spatial_model.pb.h"
#include "proto/touch-points.pb.h"
#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/neural_network_inference.h"

namespace keyboard {
namespace spatial_model {

// The blank entry of the separator row, when the decoder's parameters set
// it, instead of the options' own.
struct SkipSilenceOverride {
  bool set = false;
  float value = 0.0f;
};

class NeuralSpatialModel : public decoder::SpatialModel {
 public:
  // Null, after one error line, when the bundle cannot run: the engine
  // refuses its network; the network's outputs are not one per output
  // symbol; the blank or the space symbol is not an output; the extractor
  // cannot be built (space not an input symbol, a replication below 1); the
  // frame's dimension differs from the network's inputs or the statistics'
  // length; the key symbols' largest id is 4096 or more.
  static std::unique_ptr<NeuralSpatialModel> Create(
      const lm::neural::NeuralSpatialModelData* data, SkipSilenceOverride skip_silence);

  // `data` must outlive the model. Fatal where Create answers null.
  NeuralSpatialModel(const lm::neural::NeuralSpatialModelData* data,
                     SkipSilenceOverride skip_silence);
  ~NeuralSpatialModel() override;

  // ScoreCacheInterface.
  void Reset() override;
  // Every input label has a property byte: L x L + 18.
  int32_t NumLabels() const override;

  // KeyboardScoreCache.
  const uint8_t* GetIlabelProperties() const override { return ilabel_properties_.data(); }
  // The cost of staying on the label's key at the frame. A label below 9 or
  // with a key that has no output costs missing_key_cost; the frame must be
  // one of the last update's.
  float GetCost(int32_t frame, int32_t label) const override;
  // The cost of leaving the label's key at the frame (differs from GetCost
  // for context labels only).
  float GetExitCost(int32_t frame, int32_t label) const override;
  bool AllowsSameFrameExit() const override { return true; }
  // For a frame outside the last update's rows: the tap block, 1e20 and true,
  // with one error line each.
  const float* GetFrameParams(int32_t frame) const override;
  bool HasBlank() const override { return true; }
  float GetBlankCost(int32_t frame) const override;
  bool IsTapFrame(int32_t frame) const override;

  // SpatialModel.
  bool UpdateTouchData(const decoder::TouchPointRange& touch_data, bool incremental) override;
  int32_t NumFrames() const override;
  // A layout without keys is ignored.
  void SetKeyboardLayout(const decoder::KeyboardLayout& layout) override;
  float GetCostParam() const override;
  void SetCostParam(float cost) override;
  void ReleaseFrames(int32_t /*last_decoded_frame*/) override {}
  std::string GetVersion() const override;
  int32_t TouchPointCountAtFrame(int32_t /*frame*/) const override { return -1; }

  // The kept layout: one key per folded character (see NormalizeLayout).
  const decoder::KeyboardLayout& normalized_layout() const { return layout_; }
  // The last update's rows and their sources ((-1, -1) for separators).
  const std::vector<std::vector<float>>& rows() const { return log_probs_; }
  const std::vector<std::pair<int32_t, int32_t>>& row_sources() const { return frame_to_td_tp_; }

  // One key per folded code (base letter, lower-cased): the topmost, then
  // leftmost, then earliest key of each group, unless excluded, in layout
  // order, with the folded code.
  static decoder::KeyboardLayout NormalizeLayout(const decoder::KeyboardLayout& layout);

 private:
  NeuralSpatialModel(const lm::neural::NeuralSpatialModelData* data,
                     SkipSilenceOverride skip_silence,
                     std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference);

  void SetOptions(const NeuralSpatialModelOptions& options);
  void BuildFrameParams();
  void SetKeySymbols(const ::fst::SymbolTable& symbols);
  void ResetLocked();
  void ClearFrames();
  void ComputeLogProbs(const ExtractedFeatures& features);
  bool NeedsSeparatorFrame(const ExtractedFeatures& features, size_t i) const;
  void UpdateIsGesture();
  void AddBlankBias();
  void AdjustLogProbs();
  void AdjustSecondBest(std::vector<float>* row) const;
  void ScaleRow(bool gesture, std::vector<float>* row) const;
  void AdjustGestureRow(const decoder::TouchPoint& q, std::vector<float>* row) const;
  bool IsForcedTouchPoint(const decoder::TouchPoint& q) const;
  void ForcedRow(size_t r, const decoder::TouchPoint& q);
  const decoder::TouchPoint& PointOfRow(size_t r) const;
  float ScoreLabel(int32_t frame, int32_t label, bool on_key) const;
  float ScoreContextLabel(size_t r, int32_t key, int32_t context, bool on_key) const;
  // The stored row of `frame`, or -1 (logged, naming `query`).
  int64_t StoredRow(int32_t frame, const char* query) const;

  ::fst::SymbolTable key_symbols_;
  const lm::neural::NeuralSpatialModelData* data_;
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference_;
  std::vector<std::vector<float>> log_probs_;
  decoder::KeyboardLayout layout_;
  int32_t blank_index_ = -1;
  int32_t space_index_ = -1;
  std::unique_ptr<FeatureExtractor> feature_extractor_;
  // Output of each key id; -1 for a key without one.
  std::vector<int32_t> label_to_output_;
  // First code point of each key id's symbol text, -1 for an empty or
  // missing text: context labels compare it on every cost, so it is decoded
  // once per key table rather than per query.
  std::vector<int32_t> key_first_code_;
  NeuralSpatialModelOptions options_;
  float tap_params_[kNumFrameParams];
  float gesture_params_[kNumFrameParams];
  std::vector<bool> is_gesture_;
  std::vector<uint8_t> ilabel_properties_;
  std::vector<decoder::TouchData> segments_;
  int32_t num_keys_ = 0;  // L
  int32_t frame_offset_ = 0;
  std::vector<float> separator_row_;
  std::vector<std::pair<int32_t, int32_t>> frame_to_td_tp_;
  InputStatistics input_statistics_;
  speech_data::AlignedArray<float> means_;
  speech_data::AlignedArray<float> deviations_;
  float epsilon_ = 0.0f;
  const SkipSilenceOverride skip_silence_;
  mutable base::Mutex mutex_;
};

}  // namespace spatial_model
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_NEURAL_SPATIAL_MODEL_H_

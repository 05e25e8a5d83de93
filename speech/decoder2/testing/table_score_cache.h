// TableScoreCache: a keyboard score cache for tests, its costs given as
// tables (frame × label), or made from taps with a Gaussian cost around key
// centres (one frame per tap).
//
// Cost split: GetCost(frame, l) is the cost of the frame's touch staying on
// key l, GetExitCost(frame, l) the cost of leaving l at that frame. With the
// oracle rules (the default) every key is entered and left in one frame:
// same-frame exit on, no staying (property kNoLoop, GetCost 1e20), no blank,
// no omission (kNoOmission), special labels 1-9 cost 0. Each frame then
// consumes exactly one key arc at its exit cost, which is what composing a
// per-frame key-cost acceptor with the graph computes.

#ifndef SPEECH_DECODER2_TESTING_TABLE_SCORE_CACHE_H_
#define SPEECH_DECODER2_TESTING_TABLE_SCORE_CACHE_H_

#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "speech/decoder2/contrib/keyboard/keyboard_score_cache.h"

namespace speech_decoder {
namespace testing {

struct KeyCentre {
  int32_t label;
  float x;
  float y;
};

struct TapPoint {
  float x;
  float y;
};

class TableScoreCache : public keyboard::KeyboardScoreCache {
 public:
  // Scores labels 0 .. num_labels - 1; every cost starts at 1e20, and the
  // oracle rules hold for every label.
  explicit TableScoreCache(int32_t num_labels);

  // One frame per tap: the exit cost of key l is d² / (2 σ²) for the
  // distance d from the tap to l's centre (σ in the keys' unit); labels
  // without a centre cost 1e20.
  static std::unique_ptr<TableScoreCache> FromTaps(
      int32_t num_labels, const std::vector<KeyCentre>& keys,
      const std::vector<TapPoint>& taps, float sigma);

  // Takes the frames, properties and rules of `other` (label counts must
  // agree).
  void Assign(const TableScoreCache& other);

  // Appends a frame of costs (1e20 unless set).
  int32_t AddFrame(bool tap = true);
  void SetCost(int32_t frame, int32_t label, float cost);
  void SetExitCost(int32_t frame, int32_t label, float cost);
  void SetBlankCost(int32_t frame, float cost);
  void SetFrameParam(int32_t frame, int32_t special_label, float cost);
  void SetProperties(int32_t label, uint8_t properties);
  void set_same_frame_exit(bool on) { same_frame_exit_ = on; }
  void set_has_blank(bool on) { has_blank_ = on; }

  int32_t NumFrames() const { return static_cast<int32_t>(frames_.size()); }
  // The frames that PrepareFrame was called for, in order.
  const std::vector<int32_t>& prepared() const { return prepared_; }

  // An acceptor of NumFrames() + 1 states in a line: frame f has an arc
  // per label with an exit cost below 1e20, weighted by it plus
  // `per_frame` (the search's next penalty, say).
  std::unique_ptr<::fst::StdVectorFst> ExitCostAcceptor(
      float per_frame = 0) const;

  void Reset() override;
  int32_t NumLabels() const override { return num_labels_; }
  void PrepareFrame(int32_t frame) override { prepared_.push_back(frame); }
  const uint8_t* GetIlabelProperties() const override {
    return properties_.data();
  }
  float GetCost(int32_t frame, int32_t label) const override;
  float GetExitCost(int32_t frame, int32_t label) const override;
  bool AllowsSameFrameExit() const override { return same_frame_exit_; }
  const float* GetFrameParams(int32_t frame) const override;
  bool HasBlank() const override { return has_blank_; }
  float GetBlankCost(int32_t frame) const override;
  bool IsTapFrame(int32_t frame) const override;

 private:
  struct Frame {
    bool tap = true;
    std::vector<float> costs;
    std::vector<float> exit_costs;
    float blank_cost = 1e20f;
    float params[kNumFrameParams] = {};
  };
  const Frame* FrameAt(int32_t frame) const;

  int32_t num_labels_;
  std::vector<uint8_t> properties_;
  std::vector<Frame> frames_;
  bool same_frame_exit_ = true;
  bool has_blank_ = false;
  std::vector<int32_t> prepared_;
  float no_params_[kNumFrameParams] = {};
};

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_TABLE_SCORE_CACHE_H_

// KeyboardSearchSpace: the frame-synchronous beam search over the keyboard
// decoder graph, one touch frame at a time.
//
// Per frame, a token on a graph state may enter any key arc (input label 10
// and above): the frame's touch is then on that key (KeyboardScoreCache::
// GetCost). A token on a key may stay on it into the next frame (loop
// penalty) or leave it towards the arc's destination (GetExitCost, next
// penalty, word penalty for word labels); with same-frame exit (of the cache
// or of a key's property bit) a key can be entered and left in one frame.
// Arcs with input labels below 10 are crossed without consuming a frame,
// labels 1 to 9 at the cache's per-frame cost. With a blank (HasBlank) a
// state's token may also stay on the blank. With an omission cost set (tap
// frames only) a key may be skipped. Tap and gesture frames have their own
// beam and arc limit.
//
// See ExpandedSearchSpaceBase for the calling order and cost conventions.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SEARCH_SPACE_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SEARCH_SPACE_H_

#include <cstdint>
#include <vector>

#include "speech/decoder2/contrib/keyboard/keyboard_score_cache.h"
#include "speech/decoder2/internal/expanded_search_space_base.h"

namespace speech_decoder {
namespace keyboard {

// Omission cost, beam and arc limit by frame kind: index 0 gesture frame,
// index 1 tap frame.
struct KeyboardSearchLimits {
  float omission_cost[2];
  float beam[2];
  int32_t arc_limit[2];
};

// Tap frames: the search's local_beam and max_arcs, and the keyboard
// extension's omission_cost when set. Gesture frames: the gesture search
// params' local_beam and max_arcs when set (else the search's), never an
// omission.
void ExtractKeyboardSearchLimits(KeyboardSearchLimits* limits,
                                 const FstSearchParams& params);

class KeyboardSearchSpace : public ExpandedSearchSpaceBase {
 public:
  explicit KeyboardSearchSpace(FstDecoderGraphBase* graph)
      : ExpandedSearchSpaceBase(graph) {}

  void Reset() override;

  const KeyboardSearchLimits& limits() const { return limits_; }
  bool omission_allowed() const { return omission_allowed_; }

 protected:
  speech::Status InitializeSpace(const FstSearchParams& params) override;
  void BeginFrame() override;
  float ScoreScale() const override;
  int32_t PropagateTokens(float threshold, SearchBuffer* current,
                          SearchBuffer* next) override;
  void CompleteArcTokens(float threshold) override;
  void ExpandEpsilons(float threshold) override;

 private:
  // PropagateTokens for one setting of the cache's blank and same-frame
  // exit and of activate_with_lm: they hold for the whole word, and tested
  // per arc they cost as much as the arc's own work.
  template <bool kBlank, bool kSameFrameExit, bool kActivateWithLm>
  int32_t PropagateTokensWith(float threshold, SearchBuffer* current,
                              SearchBuffer* next);
  // The record of one key arc this frame, from an entering token `token`
  // (normalised cost `cost`, may be null) and the arc's record `previous`
  // of the last frame (may be null). Appends it to `next` when it holds a
  // token; returns whether it did. kSameFrameExit is same_frame_exit_.
  template <bool kSameFrameExit>
  bool UpdateArcHyp(float threshold, float cost, const Arc& arc,
                    const KeyboardArcHyp* previous, Trace* token,
                    int32_t position, SearchBuffer* next);
  // With a blank (kBlank, has_blank_), a key with property kEnterFromState
  // is entered from the state's own token (`own_token`, normalised
  // `own_cost`) instead of the source in `token` / `cost`.
  template <bool kBlank>
  void EntrySource(int32_t label, Trace* own_token, float own_cost,
                   Trace** token, float* cost) const {
    if (kBlank && (Properties(label) & KeyboardScoreCache::kEnterFromState)) {
      *token = own_token;
      *cost = own_token != nullptr ? own_cost : kNoCost;
    }
  }
  void AddOmissions(float threshold);
  // Pops the epsilon heap until it is empty, crossing arcs with input
  // labels below 10.
  void RunEpsilonHeap(float threshold, const float* special_costs);
  void Arrive(Trace* token, float cost, const Arc& arc);
  // The score cache's GetCost / GetExitCost at the frame being propagated,
  // asked once per label and frame: a frame asks for the same few labels on
  // hundreds of arcs, and its costs do not change while it is searched.
  float KeyCost(int32_t label) {
    return Memo(&key_costs_, label, &KeyboardScoreCache::GetCost);
  }
  float ExitCost(int32_t label) {
    return Memo(&exit_costs_, label, &KeyboardScoreCache::GetExitCost);
  }
  // The property byte of `label`; 0 for a label the cache does not score.
  uint8_t Properties(int32_t label) const {
    return label >= 0 && label < num_labels_ ? ilabel_properties_[label] : 0;
  }

  // A memo entry: `cost` holds for the propagation numbered `generation`.
  struct LabelCost {
    uint32_t generation;
    float cost;
  };
  float Memo(std::vector<LabelCost>* memo, int32_t label,
             float (KeyboardScoreCache::*query)(int32_t, int32_t) const) {
    if (label < 0 || label >= num_labels_) {
      return (keyboard_cache_->*query)(frame_index_, label);
    }
    LabelCost& entry = (*memo)[static_cast<size_t>(label)];
    if (entry.generation != generation_) {
      entry.cost = (keyboard_cache_->*query)(frame_index_, label);
      entry.generation = generation_;
    }
    return entry.cost;
  }
  // Starts a propagation: every memo entry is stale afterwards.
  void NewGeneration();

  KeyboardScoreCache* keyboard_cache_ = nullptr;
  bool has_blank_ = false;
  bool same_frame_exit_ = false;
  bool omission_allowed_ = false;
  const uint8_t* ilabel_properties_ = nullptr;
  int32_t num_labels_ = 0;
  KeyboardSearchLimits limits_ = {};
  float omission_cost_ = kNoCost;
  std::vector<LabelCost> key_costs_;
  std::vector<LabelCost> exit_costs_;
  uint32_t generation_ = 0;  // entries start at 0: never current
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SEARCH_SPACE_H_

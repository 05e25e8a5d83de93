// BikeyModel: the bigram-key spatial model. Its input labels name a pair
// (previous key, current key) (bikey-labels.h), so that the cost of a tap can
// depend on the key typed before it and a swapped pair of taps stays cheap.
//
// The touch data of the current word is split into tap and gesture segments;
// each segment's points go through a TouchSequence, whose key and key-pair
// scores become frame rows:
//   a tap gives a key frame (the key's cost, word-start and first-key
//   labels) and, before the next tap, a transition frame (the pair's cost,
//   with the transposition correction);
//   a space tap gives the two word-break frames (rows A then C), then row D
//   while more points follow and a missing space may be charged;
//   every gesture point gives one frame, and a finished gesture rows A and B.
// Rows are computed once, in UpdateTouchData; GetCost is an array read.
// Rows A-D are shared by every frame that uses them.
//
// Costs from the touch sequence: the key cost of a tap point is
// min(scale x -(key score), key cost cap), or the cap for a character
// without a key; a pair cost lowers it by the transposition penalty's
// margin, so that a pair never costs more than its swapped reading plus the
// penalty. Frames whose touch lies outside the keyboard accept only the
// tapped key's own labels, at cost 0.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/spatial-model.h"
#include "inputmethod/keyboard/decoder/internal/keyboard.h"
#include "inputmethod/keyboard/decoder/internal/touch-sequence.h"
#include "proto/bikey-model.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {

class BikeyModel : public SpatialModel {
 public:
  // Every float parameter above 1e20 counts as 1e20. The key symbols must
  // hold "sil" (fatal check "sil_label >= 0") and fewer than
  // bikey::kMaxKeySymbols ids; the model loader refuses tables that do not.
  // A layout without usable keys leaves the model without a keyboard: it
  // then scores nothing (UpdateTouchData resets and answers false).
  BikeyModel(const KeyboardLayout& layout, const fst::BikeyModelParams& params,
             const ::fst::SymbolTable& key_symbols);
  ~BikeyModel() override;

  // ScoreCacheInterface.
  void Reset() override;
  int32_t NumLabels() const override;

  // KeyboardScoreCache.
  const uint8_t* GetIlabelProperties() const override { return flags_.data(); }
  // The frame's row value. A frame that was released or not yet produced
  // logs "Invalid frame index" and answers 1e20; so does, silently, a label
  // outside the table.
  float GetCost(int32_t frame, int32_t label) const override;
  // The value of the label's no-previous-key form (its word-start forms
  // stay as they are), with GetCost's checks.
  float GetExitCost(int32_t frame, int32_t label) const override;
  bool AllowsSameFrameExit() const override { return false; }
  // The tap block, or for a gesture frame the gesture block.
  const float* GetFrameParams(int32_t frame) const override;
  bool HasBlank() const override { return false; }
  float GetBlankCost(int32_t frame) const override;
  bool IsTapFrame(int32_t frame) const override;

  // SpatialModel.
  bool UpdateTouchData(const TouchPointRange& touch_data, bool incremental) override;
  int32_t NumFrames() const override;
  void SetKeyboardLayout(const KeyboardLayout& layout) override;
  float GetCostParam() const override;
  void SetCostParam(float cost) override;
  // When every frame up to `last_decoded_frame` has been searched (NumFrames
  // is last_decoded_frame + 1), drops every kept row; later frames continue
  // the numbering. Otherwise nothing.
  void ReleaseFrames(int32_t last_decoded_frame) override;
  std::string GetVersion() const override { return "Bikey_0"; }
  // For a tap frame, the number of tap points whose key frame (or, for a
  // space, word-break frames) came at or before it; for a gesture frame,
  // the frame itself while the frames are exactly the current gesture's
  // points plus its two closing rows, -1 otherwise; -1 past NumFrames.
  int32_t TouchPointCountAtFrame(int32_t frame) const override;

  // N: the key symbols' available key.
  int32_t num_key_symbols() const { return n_; }
  const Keyboard* keyboard() const { return keyboard_.get(); }

 private:
  // A label with its (previous, current) codes, codes after the accent map.
  struct LabelCodes {
    int32_t label;
    int32_t previous;
    int32_t current;
  };
  // Per frame: where its row lives.
  using Row = std::unique_ptr<float[]>;

  int64_t num_labels() const;
  void BuildLabelTable();
  void BuildFixedRows();
  void BuildLabelFlags();
  void BuildNearSpaceKeys();
  void BuildAccentMap();
  void BuildLabelGroups();
  void BuildKeyCharacters();
  float MinPointDistance() const;
  // The code of a key symbol: -2 for "sil", a key index, or 1000 + its code
  // point (1000 from 31768 on).
  int16_t KeySymbolCode(const std::string& symbol) const;
  int32_t MapAccent(int32_t code) const;

  // Fills costs[k] with the key cost of key index k at point `point`.
  void KeyCosts(int point, std::vector<float>* costs) const;
  // The key cost of `code` from costs of KeyCosts: the cap for a code
  // without a key.
  float KeyCost(const std::vector<float>& costs, int32_t code) const;

  // The row of `frame`, or null after logging "Invalid frame index".
  const float* FrameRow(int32_t frame) const;
  // A row of num_labels() entries, all 1e20, for AddOwnedRow.
  Row NewRow();
  void AddRow(const float* row, bool gesture);
  void AddOwnedRow(Row row, bool gesture);
  void AddWordBreakFrames();
  void Mark(int point);
  bool IsOutside(float x, float y) const;
  // The tapped code of `point` (lower-cased), whether its frames are all
  // 1e20, its key index and whether it lies outside.
  struct TapTarget {
    int32_t code;
    bool unknown;
    int32_t key;
    bool outside;
  };
  TapTarget Target(int point) const;
  bool IsGestureFrame(int32_t frame) const;
  void AddTapKeyFrame(int point, bool after_space);
  void AddTapTransitionFrame(int point);
  void ScoreTapPoints(int first);
  void ScoreGesturePoints(int first);
  void ScoreNewPoints(int first);
  void StartSegment(size_t segment);

  std::unique_ptr<Keyboard> keyboard_;
  int32_t n_ = 0;
  fst::BikeyModelParams params_;
  float frame_params_[18];

  // Per label: (previous code, current code), the raw codes.
  std::vector<std::pair<int16_t, int16_t>> label_table_;
  std::vector<uint8_t> flags_;
  std::vector<LabelCodes> word_start_;       // G0
  std::vector<LabelCodes> first_key_;        // G1
  std::vector<LabelCodes> pairs_;            // G2
  // The pair labels again, for tap frames: runs of consecutive labels with
  // one current code, whose previous codes are those of their ids; the
  // entries whose two codes are equal (no transposition); and the pair
  // labels outside runs.
  struct PairRun {
    int32_t first_label;
    int32_t first_id;  // the previous key symbol id of the first label
    int32_t count;
    int32_t current;
  };
  std::vector<PairRun> pair_runs_;
  std::vector<LabelCodes> same_code_pairs_;
  std::vector<LabelCodes> other_pairs_;
  // The previous code (after the accent map) of every key symbol id.
  std::vector<int32_t> code_by_id_;
  // Per transition frame, by previous id: the key cost now less the key
  // cost at the previous point; +infinity for ids without a key.
  std::vector<float> cost_change_by_id_;
  std::vector<LabelCodes> after_silence_;    // G3
  std::vector<LabelCodes> silence_after_;    // G4
  // Every label with a current code, by whether its previous code is -1;
  // with the table's codes, before the accent map.
  std::vector<LabelCodes> no_previous_;
  std::vector<LabelCodes> with_previous_;
  std::vector<float> row_a_, row_b_, row_c_, row_d_, forbidden_;
  int32_t silence_label_ = -1;
  std::unordered_set<int32_t> near_space_;
  std::unordered_set<int32_t> key_characters_;
  std::unordered_map<int32_t, int32_t> accent_map_;
  std::unique_ptr<::fst::SymbolTable> key_symbols_;

  // The current input.
  std::vector<TouchData> segments_;
  size_t scored_segments_ = 0;
  std::unique_ptr<TouchSequence> sequence_;
  // Points of the current segment's record that the sequence has taken.
  int sequence_source_points_ = 0;
  // The first point of the current sequence not yet scored.
  int next_point_ = 0;
  // Key costs of the points of a transition frame, by key index.
  std::vector<float> costs_, previous_costs_;

  // Whether the current gesture got its closing rows.
  bool gesture_closed_ = false;

  // The row of every kept frame, in frame order; score_cache_offset_ frames
  // were released before them.
  std::vector<const float*> score_cache_;
  size_t score_cache_offset_ = 0;
  // Gesture flag of every frame since the last Reset.
  std::vector<bool> is_gesture_;
  // Rows made for kept frames, and released ones kept for reuse.
  std::vector<Row> owned_;
  std::vector<Row> spare_;
  // Frame count right after each tap point's key frame, over the taps of
  // every segment in order; the current tap segment's first point is at
  // mark_base_.
  std::vector<int32_t> tap_marks_;
  size_t mark_base_ = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_MODEL_H_

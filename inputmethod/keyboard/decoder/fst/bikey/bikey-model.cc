/*
 * Scores touch input as a growing list of frames, each a row with one cost per label, read by
 * absolute frame number. Construction turns key symbols and layout into a label table, then into
 * fixed rows, flags and groups of labels that are scored alike. UpdateTouchData splits the points
 * into tap and gesture segments, StartSegment opens a TouchSequence for one, and ScoreNewPoints
 * appends its rows. The row cache mixes pointers to shared fixed rows with rows owned per frame. A
 * pair is priced at its own label but left at the price of (0, current key), so entry and exit can
 * fall in different frames.
 */
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace {

// Large but finite: adding an ordinary cost to it leaves it at 1e20 in a float, and subtracting
// two such costs gives 0 where two infinities would give a value that is not a number.
constexpr float kForbidden = 1e20f;

// Codes of the label table.
constexpr int32_t kNoCode = -1;
// Codes without a key stay negative, so a test for code >= 0 selects symbols that stand for a
// character, and a test against kUnkeyedCode then separates key indices from the rest.
constexpr int32_t kSilenceCode = -2;
constexpr int32_t kWordStartCode = -3;
// A key symbol without a key of its own: 1000 + its code point, and 1000
// for code points too large to be told apart in 16 bits.
constexpr int32_t kUnkeyedCode = 1000;
// 1000 + 31767 = 32767, the largest int16_t, which is the type KeySymbolCode returns.
constexpr int32_t kLargestUnkeyedCodePoint = 31767;

constexpr int32_t kSpaceCode = 32;
// Keys nearer the space bar than this many key widths get the space
// neighbour cost.
constexpr float kNearSpaceDistance = 1.8f;

// Keeps the spare rows of released frames for reuse, up to this many.
constexpr size_t kMaxSpareRows = 64;

float Clamped(float value) { return value > kForbidden ? kForbidden : value; }

// Scores of points whose coordinates are not numbers are not numbers either:
// such a point matches no key.
float Forbidden(float cost) { return std::isnan(cost) ? kForbidden : cost; }

// A label whose previous id is 0 or 3: entered and left in one frame.
bool IsFirstKeyLabel(int64_t label, int64_t n) {
  const int64_t previous = bikey::PreviousId(label, n);
  return previous == bikey::kNoPrevious || previous == bikey::kWordStart;
}

char32 FirstCodePoint(const std::string& symbol) {
  char32 code_point = 0;
  DecodeUTF8CodepointN(&code_point, symbol.data(), static_cast<int>(symbol.size()));
  return code_point;
}

}  // namespace

BikeyModel::BikeyModel(const KeyboardLayout& layout,
                       const fst::BikeyModelParams& params,
                       const ::fst::SymbolTable& key_symbols)
    : keyboard_(Keyboard::Create(layout)),
      params_(params),
      key_symbols_(key_symbols.Copy()) {
  // The label count must fit in an int32: 46340 * 46340 + 18 = 2147395618 does, while 46341
  // squared alone is already past 2147483647.
  const int64_t n = key_symbols.AvailableKey();
  CHECK(n > 0 && n <= bikey::kMaxKeySymbols) << "key symbols up to " << n;
  n_ = static_cast<int32_t>(n);

  // Infinite parameters become exactly kForbidden before anything below copies them into
  // frame_params_ or the fixed rows.
  params_.set_cost_scale(Clamped(params_.cost_scale()));
  params_.set_tap_key_cost_cap(Clamped(params_.tap_key_cost_cap()));
  params_.set_key_frame_pair_credit(Clamped(params_.key_frame_pair_credit()));
  params_.set_float_param_6(Clamped(params_.float_param_6()));
  params_.set_transposition_penalty(Clamped(params_.transposition_penalty()));
  params_.set_missing_space_cost(Clamped(params_.missing_space_cost()));
  params_.set_gesture_label1_cost(Clamped(params_.gesture_label1_cost()));
  params_.set_tap_label1_cost(Clamped(params_.tap_label1_cost()));
  params_.set_gesture_label2_cost(Clamped(params_.gesture_label2_cost()));
  params_.set_tap_label2_cost(Clamped(params_.tap_label2_cost()));
  params_.set_autocorrection_penalty(Clamped(params_.autocorrection_penalty()));
  params_.set_space_neighbour_cost(Clamped(params_.space_neighbour_cost()));

  // Costs of the special labels 1 to 9: a tap block, then a gesture block.
  std::fill(std::begin(frame_params_), std::end(frame_params_), kForbidden);
  // Label l sits at index l - 1 of its block, and the gesture block starts at index 9. Index 2 is
  // therefore special label 3 in a tap frame, and index 11 the same label in a gesture frame,
  // where it stays forbidden.
  frame_params_[0] = params_.tap_label1_cost();
  frame_params_[1] = params_.tap_label2_cost();
  frame_params_[2] = params_.autocorrection_penalty();
  frame_params_[9] = params_.gesture_label1_cost();
  frame_params_[10] = params_.gesture_label2_cost();
  frame_params_[11] = kForbidden;

  // The order matters: the table feeds the rows, flags and groups, and the accent map must be
  // ready before BuildLabelGroups sends codes through it.
  BuildLabelTable();
  BuildFixedRows();
  BuildLabelFlags();
  BuildNearSpaceKeys();
  BuildAccentMap();
  BuildLabelGroups();
  BuildKeyCharacters();
}

BikeyModel::~BikeyModel() = default;

int64_t BikeyModel::num_labels() const { return bikey::NumLabels(n_); }

int32_t BikeyModel::NumLabels() const { return static_cast<int32_t>(num_labels()); }

// The name "sil" is tested first, since by its first code point it would pass for the letter s. A
// symbol with a key gets the key's index; without one, code point 233 becomes 1233, and code point
// 40000 becomes plain 1000. Key indices must stay below 1000 for the two kinds to be told apart.
int16_t BikeyModel::KeySymbolCode(const std::string& symbol) const {
  if (symbol == bikey::kSilenceSymbol) return kSilenceCode;
  const char32 code_point = FirstCodePoint(symbol);
  if (keyboard_ != nullptr) {
    const int16_t key = keyboard_->GetKeyIndex(code_point);
    if (key >= 0) return key;
  }
  if (code_point > kLargestUnkeyedCodePoint || code_point < 0) return kUnkeyedCode;
  return static_cast<int16_t>(kUnkeyedCode + code_point);
}

// Fills the (previous code, current code) pair of each label whose ids are in use; the others keep
// kNoCode twice and are passed over later. With n = 40, ids 12 and 15 meet at label 9 + 12 + 40 *
// 15 = 621.
void BikeyModel::BuildLabelTable() {
  const int64_t n = n_;
  label_table_.assign(static_cast<size_t>(num_labels()), {kNoCode, kNoCode});
  // Codes by key symbol id; id 0 (epsilon) keeps -1.
  std::vector<int16_t> codes(static_cast<size_t>(n), kNoCode);
  std::vector<int64_t> ids;
  for (const auto& item : *key_symbols_) {
    const int64_t id = item.Label();
    if (id <= 0 || id >= n) continue;
    codes[id] = KeySymbolCode(item.Symbol());
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // These are raw codes. BuildLabelGroups overwrites them with accent-mapped ones, so a new layout
  // has to pass through here again before the groups are rebuilt.
  code_by_id_.assign(codes.begin(), codes.end());

  // Previous id 0 first: its labels keep previous code -1.
  for (const int64_t c : ids) {
    label_table_[bikey::PairLabel(bikey::kNoPrevious, c, n)] = {kNoCode, codes[c]};
  }
  for (const int64_t p : ids) {
    const int16_t u = codes[p];
    // True for keyed and unkeyed characters but not for silence, which therefore gets no
    // word-start label. Previous ids 2 and 3 share one code, and only IsFirstKeyLabel still
    // separates them.
    if (u >= 0) {
      label_table_[bikey::PairLabel(bikey::kLiteralWordStart, p, n)] = {kWordStartCode, u};
      label_table_[bikey::PairLabel(bikey::kWordStart, p, n)] = {kWordStartCode, u};
    }
    for (const int64_t c : ids) label_table_[bikey::PairLabel(p, c, n)] = {u, codes[c]};
  }
}

// Builds the rows that many frames point to without copying. A and C together make a word break, D
// lets the pair of the next key be entered free after a space, and B, zero everywhere, is the last
// frame of a gesture. They must stay in place while score_cache_ points at them.
void BikeyModel::BuildFixedRows() {
  const size_t size = static_cast<size_t>(num_labels());
  row_a_.assign(size, kForbidden);
  row_b_.assign(size, 0.0f);
  row_c_.assign(size, kForbidden);
  row_d_.assign(size, kForbidden);
  forbidden_.assign(size, kForbidden);
  // Find gives -1 for a missing symbol, so with n = 40 the label would be 9 - 40 = -31 and the
  // check below stops.
  const int64_t sil_label =
      bikey::SilenceLabel(key_symbols_->Find(bikey::kSilenceSymbol), n_);
  CHECK(sil_label >= 0);
  silence_label_ = static_cast<int32_t>(sil_label);

  const float missing_space = params_.missing_space_cost();
  for (int64_t l = bikey::kFirstPairLabel; l < num_labels(); ++l) {
    const auto [previous, current] = label_table_[l];
    if (current == kNoCode) continue;
    const bool first_key = IsFirstKeyLabel(l, n_);
    // Row A leaves out first-key labels and labels without a previous
    // code; row C leaves out only the latter of those it considers.
    if (!first_key && previous == kNoCode) continue;
    row_c_[l] = 0.0f;
    if (first_key) continue;
    if (current == kSilenceCode) {
      row_a_[l] = 0.0f;
    } else {
      // Entering a letter pair where a word break stands means reading on without the space, at
      // the missing-space cost.
      row_a_[l] = missing_space;
      row_d_[l] = 0.0f;
    }
  }
  row_c_[silence_label_] = 0.0f;
  row_d_[silence_label_] = 0.0f;
}

// For a key k the flags come to 7 for (3, k), 6 for (2, k), which may not leave in the frame it
// enters, 4 for (k, sil) and 5 for (0, sil). Special labels below 9 keep 0.
void BikeyModel::BuildLabelFlags() {
  flags_.assign(static_cast<size_t>(num_labels()), 0);
  for (int64_t l = bikey::kFirstPairLabel; l < num_labels(); ++l) {
    const auto [previous, current] = label_table_[l];
    uint8_t flags = 0;
    if (IsFirstKeyLabel(l, n_)) flags |= bikey::kSameFrameExit;
    if (previous == kWordStartCode) flags |= bikey::kNoLoop;
    if (current == kSilenceCode || previous == kWordStartCode) flags |= bikey::kNoOmission;
    flags_[l] = flags;
  }
}

void BikeyModel::BuildNearSpaceKeys() {
  near_space_.clear();
  if (keyboard_ == nullptr) return;
  const int16_t space = keyboard_->GetKeyIndex(kSpaceCode);
  if (space < 0) return;
  const float limit = kNearSpaceDistance * keyboard_->key_width();
  for (int32_t k = 0; k < keyboard_->num_keys(); ++k) {
    // Key codes are stored, not indices, because AddTapTransitionFrame looks up the code of the
    // tapped key.
    if (keyboard_->distances()[space][k] < limit) near_space_.insert(keyboard_->codes()[k]);
  }
}

// Lets a letter without its own key be scored on the key of its base letter: when é has no key,
// 1233 maps to the index of e. A base letter without a key maps to -1, the same value as kNoCode,
// which drops the symbol from the key groups.
void BikeyModel::BuildAccentMap() {
  accent_map_.clear();
  for (const auto& item : *key_symbols_) {
    if (item.Label() <= 10) continue;
    const char32 code_point = FirstCodePoint(item.Symbol());
    if (keyboard_ != nullptr && keyboard_->GetKeyIndex(code_point) >= 0) continue;
    const char32 base = ToLowerCodePoint(CharToBaseLetter(code_point));
    if (base == code_point) continue;
    const int32_t key = keyboard_ != nullptr ? keyboard_->GetKeyIndex(base) : -1;
    accent_map_[kUnkeyedCode + code_point] = key;
  }
}

int32_t BikeyModel::MapAccent(int32_t code) const {
  if (code < kUnkeyedCode) return code;
  const auto it = accent_map_.find(code);
  return it == accent_map_.end() ? code : it->second;
}

// Sorts the labels once into the lists that frame scoring walks, so that a frame touches only
// labels it may allow instead of all n * n. A label can be in several lists. The lists hold
// accent-mapped codes except no_previous_ and with_previous_, which hold raw ones.
void BikeyModel::BuildLabelGroups() {
  for (auto* group : {&word_start_, &first_key_, &pairs_, &after_silence_, &silence_after_,
                      &no_previous_, &with_previous_, &same_code_pairs_, &other_pairs_}) {
    group->clear();
  }
  pair_runs_.clear();
  for (int32_t& code : code_by_id_) code = MapAccent(code);
  for (int64_t l = bikey::kFirstPairLabel; l < num_labels(); ++l) {
    const int32_t previous = MapAccent(label_table_[l].first);
    const int32_t current = MapAccent(label_table_[l].second);
    const LabelCodes entry{static_cast<int32_t>(l), previous, current};
    const bool first_key = IsFirstKeyLabel(l, n_);
    if (previous == kWordStartCode) word_start_.push_back(entry);
    // Silence, code -2, passes this test, so first_key_ also holds (0, sil); users of that list
    // check for current >= 0 before indexing key costs.
    if (current != kNoCode && current < kUnkeyedCode) {
      if (first_key) {
        first_key_.push_back(entry);
      } else if (previous >= 0 && current >= 0) {
        pairs_.push_back(entry);
      }
    }
    if (previous == kSilenceCode && current >= 0) after_silence_.push_back(entry);
    if (previous >= 0 && current == kSilenceCode) silence_after_.push_back(entry);
    // The outside rule reads the table itself: a key symbol without a key
    // is matched by its own code there.
    const auto [raw_previous, raw_current] = label_table_[l];
    if (raw_current != kNoCode) {
      (raw_previous == kNoCode ? no_previous_ : with_previous_)
          .push_back({static_cast<int32_t>(l), raw_previous, raw_current});
    }
  }

  for (const LabelCodes& e : pairs_) {
    const int32_t id = static_cast<int32_t>(bikey::PreviousId(e.label, n_));
    if (e.previous == e.current) same_code_pairs_.push_back(e);
    // A run finds its previous codes through code_by_id_, so a label whose own code differs from
    // that entry has to be scored singly.
    if (e.previous != code_by_id_[id]) {
      other_pairs_.push_back(e);
      continue;
    }
    if (!pair_runs_.empty()) {
      PairRun& run = pair_runs_.back();
      // Labels of one current key with neighbouring previous ids are consecutive numbers. With n =
      // 40, current id 15 and previous ids 10 to 12 give labels 619, 620 and 621, one run of three
      // starting at id 10.
      if (run.current == e.current && run.first_label + run.count == e.label) {
        ++run.count;
        continue;
      }
    }
    pair_runs_.push_back({e.label, id, 1, e.current});
  }
}

void BikeyModel::BuildKeyCharacters() {
  key_characters_.clear();
  for (const auto& item : *key_symbols_) {
    key_characters_.insert(ToLowerCodePoint(FirstCodePoint(item.Symbol())));
  }
}

// The fixed rows and flags are not rebuilt: they depend only on whether a code is missing, silence
// or a word start, and a layout merely moves characters between key indices and codes from 1000
// up.
void BikeyModel::SetKeyboardLayout(const KeyboardLayout& layout) {
  keyboard_ = Keyboard::Create(layout);
  BuildLabelTable();
  BuildNearSpaceKeys();
  BuildKeyCharacters();
  BuildAccentMap();
  BuildLabelGroups();
  // The touch sequence holds scores of the old keys: the next update
  // starts over.
  sequence_.reset();
}

float BikeyModel::MinPointDistance() const {
  if (keyboard_ == nullptr) return 0.0f;
  return params_.decoder_params().min_gesture_point_distance() * keyboard_->key_width();
}

void BikeyModel::Reset() {
  score_cache_.clear();
  score_cache_offset_ = 0;
  is_gesture_.clear();
  for (Row& row : owned_) {
    if (spare_.size() < kMaxSpareRows) spare_.push_back(std::move(row));
  }
  owned_.clear();
  segments_.clear();
  scored_segments_ = 0;
  sequence_.reset();
  sequence_source_points_ = 0;
  next_point_ = 0;
  gesture_closed_ = false;
  tap_marks_.clear();
  mark_base_ = 0;
}

// Released frames still count: with 6 released and 3 held there are 9 frames, and frame 6 is the
// first row in score_cache_.
int32_t BikeyModel::NumFrames() const {
  return static_cast<int32_t>(score_cache_offset_ + score_cache_.size());
}

const float* BikeyModel::FrameRow(int32_t frame) const {
  const int64_t f = int64_t{frame} - static_cast<int64_t>(score_cache_offset_);
  if (f < 0 || f >= static_cast<int64_t>(score_cache_.size())) {
    LOG(ERROR) << "Invalid frame index";
    return nullptr;
  }
  return score_cache_[static_cast<size_t>(f)];
}

float BikeyModel::GetCost(int32_t frame, int32_t label) const {
  const float* row = FrameRow(frame);
  if (row == nullptr || label < 0 || label >= num_labels()) return kForbidden;
  return row[label];
}

// One exit price per current key serves all its pairs: with n = 40, label 621 (12, 15) leaves at
// the cost of label 609 (0, 15). Special and word-start labels leave at their own cost.
float BikeyModel::GetExitCost(int32_t frame, int32_t label) const {
  const float* row = FrameRow(frame);
  if (row == nullptr || label < 0 || label >= num_labels()) return kForbidden;
  if (label < bikey::kFirstPairLabel) return row[label];
  const int64_t previous = bikey::PreviousId(label, n_);
  if (previous == bikey::kLiteralWordStart || previous == bikey::kWordStart) {
    return row[label];
  }
  return row[bikey::PairLabel(bikey::kNoPrevious, bikey::CurrentId(label, n_), n_)];
}

// Indexed by absolute frame, since ReleaseFrames does not shorten is_gesture_. A frame out of
// range answers false and so counts as a tap frame.
bool BikeyModel::IsGestureFrame(int32_t frame) const {
  return frame >= 0 && static_cast<size_t>(frame) < is_gesture_.size() && is_gesture_[frame];
}

const float* BikeyModel::GetFrameParams(int32_t frame) const {
  return frame_params_ + (IsGestureFrame(frame) ? 9 : 0);
}

float BikeyModel::GetBlankCost(int32_t /*frame*/) const { return kForbidden; }

bool BikeyModel::IsTapFrame(int32_t frame) const { return !IsGestureFrame(frame); }

float BikeyModel::GetCostParam() const { return frame_params_[2]; }

void BikeyModel::SetCostParam(float cost) { frame_params_[2] = cost; }

int32_t BikeyModel::TouchPointCountAtFrame(int32_t frame) const {
  if (frame > NumFrames()) return -1;
  if (IsTapFrame(frame)) {
    // A mark is the number of frames present once its point was last scored. Two tapped letters
    // give a key frame, a transition frame and a key frame, so the marks are 1 and 3: frame 2
    // yields one point and frame 3 yields two.
    return static_cast<int32_t>(
        std::upper_bound(tap_marks_.begin(), tap_marks_.end(), frame) - tap_marks_.begin());
  }
  // Holds only when the whole input is one finished gesture, with a frame per point and two
  // closing frames.
  if (sequence_ != nullptr && NumFrames() == sequence_->size() + 2 &&
      frame <= sequence_->size()) {
    return frame;
  }
  return -1;
}

// Acts only when every frame so far has been decoded; otherwise nothing is released. Row pointers
// obtained earlier must not be used afterwards, because owned rows are recycled and overwritten by
// NewRow.
void BikeyModel::ReleaseFrames(int32_t last_decoded_frame) {
  if (NumFrames() != int64_t{last_decoded_frame} + 1) return;
  score_cache_offset_ += score_cache_.size();
  score_cache_.clear();
  for (Row& row : owned_) {
    if (spare_.size() < kMaxSpareRows) spare_.push_back(std::move(row));
  }
  owned_.clear();
  // The last scored point stays: the next tap's transition frame reads it.
  if (sequence_ != nullptr) sequence_->ReleaseScoresBefore(next_point_ - 1);
}

BikeyModel::Row BikeyModel::NewRow() {
  Row row;
  if (!spare_.empty()) {
    row = std::move(spare_.back());
    spare_.pop_back();
  } else {
    row.reset(new float[static_cast<size_t>(num_labels())]);
  }
  // A recycled row still holds old costs and a new one is uninitialised. Starting from all
  // forbidden lets the scoring code write just the labels it allows.
  std::memcpy(row.get(), forbidden_.data(), forbidden_.size() * sizeof(float));
  return row;
}

void BikeyModel::AddRow(const float* row, bool gesture) {
  score_cache_.push_back(row);
  is_gesture_.push_back(gesture);
}

// The pointer is cached before the move; moving a Row hands over the array without relocating it,
// so the cached pointer stays good.
void BikeyModel::AddOwnedRow(Row row, bool gesture) {
  AddRow(row.get(), gesture);
  owned_.push_back(std::move(row));
}

// In row A a pair (key, sil) is entered free but (0, sil) is forbidden, so the silence cannot be
// left there. Row C prices (0, sil) at 0 and lets it out, hence two frames in this order.
void BikeyModel::AddWordBreakFrames() {
  AddRow(row_a_.data(), false);
  AddRow(row_c_.data(), false);
}

// A point may be marked twice, after its transition frame and after its key frame; the later count
// wins. mark_base_ puts the points after those of earlier tap segments.
void BikeyModel::Mark(int point) {
  const size_t index = mark_base_ + static_cast<size_t>(point);
  if (index >= tap_marks_.size()) tap_marks_.resize(index + 1, 0);
  tap_marks_[index] = NumFrames();
}

// The bounds reach one key width and one key height past the keyboard's size on the right and
// bottom, but not below 0 on the left and top.
bool BikeyModel::IsOutside(float x, float y) const {
  // Written so that a coordinate that is not a number is outside too.
  return !(x >= 0 && y >= 0 && x <= keyboard_->key_width() + keyboard_->keyboard_width() &&
           y <= keyboard_->key_height() + keyboard_->keyboard_height());
}

// A character that no key symbol spells is unknown and forbids the whole frame. A point off the
// keyboard, or a character without a key, is outside and is matched by its exact symbol instead of
// by distance.
BikeyModel::TapTarget BikeyModel::Target(int point) const {
  TapTarget target;
  target.code = sequence_->KeyCodeAt(point);
  target.unknown = false;
  if (target.code > 0) {
    target.code = ToLowerCodePoint(target.code);
    target.unknown = key_characters_.count(target.code) == 0;
  }
  target.key = keyboard_->GetKeyIndex(target.code);
  target.outside = IsOutside(sequence_->x()[point], sequence_->y()[point]) ||
                   (target.code > 0 && target.key < 0);
  return target;
}

void BikeyModel::KeyCosts(int point, std::vector<float>* costs) const {
  const float* scores = sequence_->PointScores(point);
  const int32_t keys = keyboard_->num_keys();
  costs->resize(static_cast<size_t>(keys));
  const float scale = params_.cost_scale();
  const float cap = params_.tap_key_cost_cap();
  for (int32_t k = 0; k < keys; ++k) {
    // With scale 2 and cap 5, a score of -3 gives min(6, 5) = 5, while a forbidden key escapes the
    // cap. The argument order of std::min matters: it returns its first argument when the
    // comparison fails, so a value that is not a number gets through to Forbidden instead of
    // turning into the cap.
    const float s = scores != nullptr ? -scores[k] : 0.0f;
    (*costs)[k] = s == kForbidden ? scale * kForbidden : Forbidden(std::min(scale * s, cap));
  }
}

float BikeyModel::KeyCost(const std::vector<float>& costs, int32_t code) const {
  if (code >= kUnkeyedCode) return params_.tap_key_cost_cap();
  return costs[static_cast<size_t>(code)];
}

void BikeyModel::AddTapKeyFrame(int point, bool after_space) {
  const TapTarget target = Target(point);
  if (target.unknown) {
    AddRow(forbidden_.data(), false);
    return;
  }
  Row row = NewRow();
  float* costs = row.get();
  const int32_t unkeyed = kUnkeyedCode + target.code;
  for (const LabelCodes& e : word_start_) {
    if (e.current == target.key || e.current == unkeyed) costs[e.label] = 0.0f;
  }
  if (target.outside) {
    for (const LabelCodes& e : no_previous_) {
      if (e.current == target.key || e.current == unkeyed) costs[e.label] = 0.0f;
    }
    AddOwnedRow(std::move(row), false);
    return;
  }
  // First-key and pair labels have current codes that are key indices.
  KeyCosts(point, &costs_);
  const float* now = costs_.data();
  // After a space no transition frame has charged this key, so its cost is charged here, on word
  // starts and on the exit labels (0, key).
  if (after_space) {
    for (const LabelCodes& e : first_key_) {
      if (e.current >= 0) costs[e.label] = now[e.current];
    }
  } else {
    // The transition frame has already charged the key, so leaving is free. A pair costs the
    // credit less the key cost: with credit 5 and a key cost of 2 paid uncorrected before, it
    // costs 3 here, and the two frames sum to the credit.
    for (const LabelCodes& e : first_key_) costs[e.label] = 0.0f;
    const float credit = params_.key_frame_pair_credit();
    for (const PairRun& run : pair_runs_) {
      std::fill_n(costs + run.first_label, run.count, credit - now[run.current]);
    }
    for (const LabelCodes& e : other_pairs_) costs[e.label] = credit - now[e.current];
  }
  AddOwnedRow(std::move(row), false);
}

// Scores the entry into the pair of the previous tap's key and this tap's key, so it needs point -
// 1 to exist with its scores. Labels (0, key) stay forbidden, which keeps ordinary pairs from
// leaving before the key frame.
void BikeyModel::AddTapTransitionFrame(int point) {
  const TapTarget target = Target(point);
  if (target.unknown) {
    AddRow(forbidden_.data(), false);
    return;
  }
  Row row = NewRow();
  float* costs = row.get();
  const int32_t unkeyed = kUnkeyedCode + target.code;
  for (const LabelCodes& e : word_start_) {
    if (e.current == target.key || e.current == unkeyed) costs[e.label] = 0.0f;
  }
  if (target.outside) {
    for (const LabelCodes& e : with_previous_) {
      if (e.current == target.key || e.current == unkeyed) costs[e.label] = 0.0f;
    }
    AddOwnedRow(std::move(row), false);
    return;
  }
  KeyCosts(point, &costs_);
  KeyCosts(point - 1, &previous_costs_);
  const float* now = costs_.data();
  const float* before = previous_costs_.data();
  const float penalty = params_.transposition_penalty();
  // The pair cost: the key's cost k = now[c], lowered so that the pair costs
  // no more than its swapped reading (previous key now, this key before)
  // plus the penalty: with d = before[c] + now[p] + penalty - (k + before[p])
  // < 0 it is max(k + d, 0). Pair labels have current codes that are key
  // indices; previous codes without a key, and previous codes equal to the
  // current one, get no correction.
  const float infinity = std::numeric_limits<float>::infinity();
  cost_change_by_id_.resize(code_by_id_.size());
  for (size_t id = 0; id < code_by_id_.size(); ++id) {
    const int32_t code = code_by_id_[id];
    // The correction d splits into a part for the current key and this part for the previous one,
    // so a run needs one addition per label. With now[c] = 6, before[c] = 1, now[p] = 2, before[p]
    // = 5 and penalty 3, base is -2 and the change -3. Then d = -5 and the pair costs 1, which
    // with before[p] makes 6, the same as the swapped reading 1 + 2 + 3. Infinity never makes d
    // negative, so the cost stays k.
    cost_change_by_id_[id] =
        code >= 0 && code < kUnkeyedCode ? now[code] - before[code] : infinity;
  }
  const float* change = cost_change_by_id_.data();
  for (const PairRun& run : pair_runs_) {
    const float k = now[run.current];
    const float base = before[run.current] - k + penalty;
    float* out = costs + run.first_label;
    const float* change_of = change + run.first_id;
    for (int32_t i = 0; i < run.count; ++i) {
      const float d = base + change_of[i];
      out[i] = d < 0 ? std::max(k + d, 0.0f) : k;
    }
  }
  // Runs also cover the pairs of a key with itself, so this has to follow them to put back the
  // plain key cost.
  for (const LabelCodes& e : same_code_pairs_) costs[e.label] = now[e.current];
  for (const LabelCodes& e : other_pairs_) {
    const int32_t c = e.current;
    const int32_t p = e.previous;
    float cost = now[c];
    if (c != p && p < kUnkeyedCode) {
      const float d = before[c] + now[p] + penalty - (cost + before[p]);
      if (d < 0) cost = std::max(cost + d, 0.0f);
    }
    costs[e.label] = cost;
  }
  // After silence the previous code is negative: the key cost alone.
  for (const LabelCodes& e : after_silence_) costs[e.label] = KeyCost(costs_, e.current);
  // A tap beside the space bar may have been meant as a space, so the last key may pass into
  // silence at the neighbour cost.
  if (near_space_.count(target.code) != 0) {
    const float near = params_.space_neighbour_cost();
    for (const LabelCodes& e : silence_after_) costs[e.label] = near;
  }
  AddOwnedRow(std::move(row), false);
}

void BikeyModel::ScoreTapPoints(int first) {
  const int n = sequence_->size();
  if (first >= n) return;
  const bool charge_missing_space = params_.missing_space_cost() < kForbidden;
  bool after_space = true;
  // Resuming after earlier points: the last of them was scored without knowing a successor, so the
  // frame between it and this point is still owed. The loop below adds that frame itself for later
  // points.
  if (first > 0) {
    after_space = sequence_->KeyCodeAt(first - 1) == kSpaceCode;
    if (sequence_->KeyCodeAt(first) != kSpaceCode) {
      if (!after_space) {
        AddTapTransitionFrame(first);
      } else if (charge_missing_space) {
        AddRow(row_d_.data(), false);
      }
      Mark(first);
    }
  }
  // A letter takes a key frame, preceded by a transition frame when it follows another letter; a
  // space takes the two word-break frames. The first point counts as following a space.
  for (int i = first; i < n; ++i) {
    const bool last = i == n - 1;
    if (sequence_->KeyCodeAt(i) == kSpaceCode) {
      AddWordBreakFrames();
      Mark(i);
      if (!last && charge_missing_space) AddRow(row_d_.data(), false);
      after_space = true;
      continue;
    }
    AddTapKeyFrame(i, after_space);
    Mark(i);
    if (!last && sequence_->KeyCodeAt(i + 1) != kSpaceCode) {
      AddTapTransitionFrame(i + 1);
      Mark(i + 1);
    }
    after_space = false;
  }
}

void BikeyModel::ScoreGesturePoints(int first) {
  const int n = sequence_->size();
  const int32_t keys = keyboard_->num_keys();
  const float scale = params_.cost_scale();
  const bool finished = !sequence_->IsGestureInProgress();
  for (int i = first; i < n; ++i) {
    // The final point of a finished gesture gets no pair costs, so no new pair can begin there;
    // keys can still be left through the (0, key) labels.
    const bool last = i == n - 1 && finished;
    Row row = NewRow();
    float* costs = row.get();
    // A released row logs its index (once per point: its pair row is then
    // not asked for) and counts as scores of 0.
    const float* scores = sequence_->PointScores(i);
    auto key_score = [&](int32_t key) { return scores != nullptr ? scores[key] : 0.0f; };
    for (const LabelCodes& e : first_key_) {
      if (e.current >= 0 && e.current < keys) {
        costs[e.label] = Forbidden(-key_score(e.current) * scale);
      }
    }
    if (i > 0 && !last) {
      const float* pair_scores = scores != nullptr ? sequence_->PairScores(i) : nullptr;
      for (const LabelCodes& e : pairs_) {
        // A previous symbol without a key keeps a code from 1000 up, which must not index the
        // scores.
        if (e.previous >= keys || e.current >= keys) continue;
        float s;
        if (e.previous == e.current) {
          s = key_score(e.current);
        } else {
          s = pair_scores != nullptr ? pair_scores[e.previous + keys * e.current] : 0.0f;
        }
        costs[e.label] = Forbidden(-s * scale);
      }
    }
    AddOwnedRow(std::move(row), true);
  }
  // A gesture whose up point replaced its last point finishes without a new
  // point: it closes all the same.
  if (finished && !gesture_closed_) {
    AddRow(row_a_.data(), true);
    AddRow(row_b_.data(), true);
    gesture_closed_ = true;
  }
}

void BikeyModel::ScoreNewPoints(int first) {
  if (sequence_->is_gesture()) {
    ScoreGesturePoints(first);
  } else {
    ScoreTapPoints(first);
  }
  next_point_ = sequence_->size();
}

void BikeyModel::StartSegment(size_t segment) {
  const TouchData& record = segments_[segment];
  std::unique_ptr<TouchSequence> next =
      TouchSequence::ForSegment(record, 0, MinPointDistance());
  // Taps followed by another segment need a word break between them, unless a space tap on either
  // side already brings one. A gesture needs none, as it ends with its own closing frames.
  if (segment > 0 && !segments_[segment - 1].is_gesture() && sequence_ != nullptr &&
      sequence_->size() > 0 && next->size() > 0 &&
      sequence_->KeyCodeAt(sequence_->size() - 1) != kSpaceCode &&
      next->KeyCodeAt(0) != kSpaceCode) {
    AddWordBreakFrames();
  }
  sequence_ = std::move(next);
  sequence_source_points_ = record.touch_points_size();
  next_point_ = 0;
  gesture_closed_ = false;
  if (!record.is_gesture()) mark_base_ = tap_marks_.size();
  sequence_->UpdateKeyFeatures(*keyboard_, params_.decoder_params());
  ScoreNewPoints(0);
}

// Returns true when earlier frames were kept and new ones only appended; after false, frame
// numbers start again at 0. Without the incremental flag everything is scored afresh.
bool BikeyModel::UpdateTouchData(const TouchPointRange& touch_data, bool incremental) {
  if (keyboard_ == nullptr || touch_data.empty()) {
    Reset();
    return false;
  }
  bool continuing = false;
  if (incremental && sequence_ != nullptr &&
      TouchDataMatchesSegments(&segments_, touch_data)) {
    continuing = true;
    const TouchData& record = segments_[scored_segments_ - 1];
    if (record.touch_points_size() > sequence_source_points_) {
      sequence_->AddTouchPoints(record, sequence_source_points_, MinPointDistance());
      sequence_source_points_ = record.touch_points_size();
      sequence_->UpdateKeyFeatures(*keyboard_, params_.decoder_params());
      ScoreNewPoints(next_point_);
    }
  } else {
    Reset();
    SplitTouchDataIntoSegments(touch_data, 0, &segments_);
  }
  for (; scored_segments_ < segments_.size(); ++scored_segments_) {
    StartSegment(scored_segments_);
  }
  // Complete input that ends in taps gets a word break so that its last word can pass into
  // silence. Incremental input stays open, since the next tap may continue the word.
  if (!incremental && !segments_.empty() && !segments_.back().is_gesture()) {
    AddWordBreakFrames();
  }
  // is_gesture_ has one entry per frame since the last reset, while score_cache_ holds only those
  // not yet released.
  CHECK(score_cache_.size() + score_cache_offset_ == is_gesture_.size());
  return continuing;
}

}  // namespace decoder
}  // namespace keyboard

/*
 * Keeps tables of key costs per frame and answers the keyboard search's cost queries from them.
 * Frames are appended first and then filled label by label; the setters index with at(), so a
 * frame or label outside the tables throws, while the queries accept such indices and return a
 * fixed default. The exit costs can also be written out as a line-shaped acceptor, which gives a
 * composed graph the same key costs that the search sees.
 */
#include "speech/decoder2/testing/table_score_cache.h"

#include "base/logging.h"

namespace speech_decoder {
namespace testing {

namespace {
// Finite, so sums with it stay ordinary floats. It has to equal the 1e20f that Frame gives
// blank_cost, and ExitCostAcceptor treats costs from here up as no arc.
constexpr float kForbidden = 1e20f;
}  // namespace

TableScoreCache::TableScoreCache(int32_t num_labels)
    : num_labels_(num_labels),
      properties_(num_labels, KeyboardScoreCache::kNoLoop |
                                  KeyboardScoreCache::kNoOmission) {}

std::unique_ptr<TableScoreCache> TableScoreCache::FromTaps(
    int32_t num_labels, const std::vector<KeyCentre>& keys,
    const std::vector<TapPoint>& taps, float sigma) {
  auto cache = std::make_unique<TableScoreCache>(num_labels);
  for (const TapPoint& tap : taps) {
    const int32_t frame = cache->AddFrame();
    for (const KeyCentre& key : keys) {
      const float dx = tap.x - key.x, dy = tap.y - key.y;
      // With sigma 2, a tap 3 across and 4 down from a centre costs 25 / 8 = 3.125. If two centres
      // share a label, the later one overwrites the earlier.
      cache->SetExitCost(frame, key.label,
                         (dx * dx + dy * dy) / (2 * sigma * sigma));
    }
  }
  return cache;
}

void TableScoreCache::Assign(const TableScoreCache& other) {
  CHECK_EQ(num_labels_, other.num_labels_);
  properties_ = other.properties_;
  frames_ = other.frames_;
  same_frame_exit_ = other.same_frame_exit_;
  has_blank_ = other.has_blank_;
  // The record of prepared frames belongs to this cache's own use, so it restarts rather than
  // being copied.
  prepared_.clear();
}

int32_t TableScoreCache::AddFrame(bool tap) {
  Frame frame;
  frame.tap = tap;
  frame.costs.assign(num_labels_, kForbidden);
  frame.exit_costs.assign(num_labels_, kForbidden);
  frames_.push_back(std::move(frame));
  return NumFrames() - 1;
}

void TableScoreCache::SetCost(int32_t frame, int32_t label, float cost) {
  frames_.at(frame).costs.at(label) = cost;
}

void TableScoreCache::SetExitCost(int32_t frame, int32_t label, float cost) {
  frames_.at(frame).exit_costs.at(label) = cost;
}

void TableScoreCache::SetBlankCost(int32_t frame, float cost) {
  frames_.at(frame).blank_cost = cost;
}

void TableScoreCache::SetFrameParam(int32_t frame, int32_t special_label,
                                    float cost) {
  CHECK(special_label >= 1 && special_label <= kNumFrameParams);
  // Special labels count from 1, the array from 0: label 1 is params[0].
  frames_.at(frame).params[special_label - 1] = cost;
}

void TableScoreCache::SetProperties(int32_t label, uint8_t properties) {
  properties_.at(label) = properties;
}

// States are numbered as they are added, so frame f leaves state f for state f + 1 and the last
// state is NumFrames(). Label 0 is skipped because it is epsilon in an FST and would pass a frame
// without a key. A frame with no allowed label breaks the line, leaving no complete path; with no
// frames, the start state is final.
std::unique_ptr<::fst::StdVectorFst> TableScoreCache::ExitCostAcceptor(
    float per_frame) const {
  auto acceptor = std::make_unique<::fst::StdVectorFst>();
  acceptor->AddState();
  acceptor->SetStart(0);
  for (int32_t f = 0; f < NumFrames(); ++f) {
    const int32_t next = acceptor->AddState();
    for (int32_t label = 1; label < num_labels_; ++label) {
      const float cost = frames_[f].exit_costs[label];
      if (cost < kForbidden) {
        acceptor->AddArc(f, ::fst::StdArc(label, label, cost + per_frame, next));
      }
    }
  }
  acceptor->SetFinal(NumFrames(), ::fst::StdArc::Weight::One());
  return acceptor;
}

// Properties and the exit and blank rules survive; only per-frame data goes.
void TableScoreCache::Reset() {
  frames_.clear();
  prepared_.clear();
}

// The pointer is into frames_, so it holds only until the next AddFrame, Assign or Reset.
const TableScoreCache::Frame* TableScoreCache::FrameAt(int32_t frame) const {
  if (frame < 0 || frame >= NumFrames()) return nullptr;
  return &frames_[frame];
}

float TableScoreCache::GetCost(int32_t frame, int32_t label) const {
  const Frame* f = FrameAt(frame);
  if (f == nullptr || label < 0 || label >= num_labels_) return kForbidden;
  return f->costs[label];
}

float TableScoreCache::GetExitCost(int32_t frame, int32_t label) const {
  const Frame* f = FrameAt(frame);
  if (f == nullptr || label < 0 || label >= num_labels_) return kForbidden;
  return f->exit_costs[label];
}

const float* TableScoreCache::GetFrameParams(int32_t frame) const {
  const Frame* f = FrameAt(frame);
  return f == nullptr ? no_params_ : f->params;
}

float TableScoreCache::GetBlankCost(int32_t frame) const {
  const Frame* f = FrameAt(frame);
  return f == nullptr ? kForbidden : f->blank_cost;
}

bool TableScoreCache::IsTapFrame(int32_t frame) const {
  const Frame* f = FrameAt(frame);
  return f == nullptr || f->tap;
}

}  // namespace testing
}  // namespace speech_decoder

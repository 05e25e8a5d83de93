// The three inspectors and their registration under their class names.

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/logging.h"
#include "speech/decoder2/internal/basic_inspector.h"
#include "speech/decoder2/internal/best_path_inspector.h"
#include "speech/decoder2/internal/label_inspector.h"

namespace speech_decoder {

// ---------------------------------------------------------------------------
// BasicInspector

void BasicInspector::Counter::Finalize() {
  // Folds the frame's count into the peak and the running sum, then zeroes it so that the next
  // frame starts afresh: frames of 3 and 5 leave max 5 and sum 8.
  if (current > max) max = current;
  sum += current;
  current = 0;
}

void BasicInspector::Reset() {
  states_ = arcs_ = tokens_ = active_tokens_ = Counter();
  frames_ = 0;
}

void BasicInspector::StartFrame(int32_t frame, int64_t time) {
  frame_ = frame;
  time_ = time;
  // Frames are counted when they start, and Report divides by this count, so a started frame that
  // is never finalized still lowers the averages.
  ++frames_;
}

void BasicInspector::InspectTokens(const InspectedToken* tokens,
                                   int32_t count) {
  tokens_.current += count;
  for (int32_t i = 0; i < count; ++i) {
    // An entry without a trace counts as a token but not as an active one.
    if (tokens[i].first != nullptr) ++active_tokens_.current;
  }
}

void BasicInspector::FinalizeFrame() {
  states_.Finalize();
  arcs_.Finalize();
  tokens_.Finalize();
  active_tokens_.Finalize();
}

void BasicInspector::Report() {
  if (states_.sum < 1 || frames_ < 2) return;
  const float frames = static_cast<float>(frames_);
  LOG(INFO) << "# frames: " << frames_;
  LOG(INFO) << "states: avg=" << states_.sum / frames << " max=" << states_.max;
  LOG(INFO) << "arcs: avg=" << arcs_.sum / frames << " max=" << arcs_.max;
  LOG(INFO) << "tokens: avg=" << tokens_.sum / frames << " max=" << tokens_.max;
  LOG(INFO) << "active tokens: avg=" << active_tokens_.sum / frames
            << " max=" << active_tokens_.max;
}

// ---------------------------------------------------------------------------
// BestPathInspector

void BestPathInspector::StartFrame(int32_t frame, int64_t /*time*/) {
  frame_ = frame;
  best_ = nullptr;
  best_cost_ = 1e20f;
}

void BestPathInspector::InspectTokens(const InspectedToken* tokens,
                                      int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The best carries over between calls until StartFrame resets it. On equal costs the earlier
    // token stays, and a cost of 1e20 or more never wins.
    if (tokens[i].first != nullptr && tokens[i].second < best_cost_) {
      best_ = tokens[i].first;
      best_cost_ = tokens[i].second;
    }
  }
}

void BestPathInspector::FinalizeFrame() {
  if (best_ == nullptr) return;
  std::unordered_set<const Trace*> seen(193);
  std::vector<std::string> segments;
  for (const Trace* t = best_; t != nullptr; t = t->Predecessor()) {
    if (!seen.insert(t).second) return;  // a loop: print nothing
    const Trace* p = t->Predecessor();
    // The oldest trace only serves as the starting point of the first segment and gets none of its
    // own.
    if (p == nullptr) break;
    // Trace costs accumulate along the path, so differences give one segment's share. With cost
    // going from 7 to 12 and graph_cost from 3 to 4, the line shows 4 for the rest and 1 for the
    // graph.
    const float graph = t->graph_cost - p->graph_cost;
    char text[128];
    std::snprintf(text, sizeof(text), "([%d, %d], %d, %d, %f, %f) ",
                  p->Frame(), t->Frame(), t->ilabel, t->olabel,
                  (t->cost - p->cost) - graph, graph);
    segments.push_back(text);
  }
  std::string line = "best path: ";
  // The walk ran from the newest trace back, so reading the segments in reverse prints them in
  // time order.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) line += *it;
  LOG(INFO) << "frame: " << frame_;
  LOG(INFO) << line;
}

// ---------------------------------------------------------------------------
// LabelInspector

void LabelTable::Add(int32_t label) {
  // This also keeps a negative label from turning into a huge index below.
  if (label < 1) return;
  // The table is indexed by label, so its size follows the largest label seen: label 7 in an empty
  // table makes 8 entries.
  if (counts_.size() <= static_cast<size_t>(label)) counts_.resize(label + 1, 0);
  ++counts_[label];
}

void LabelTable::FinalizeFrame() {
  int64_t total = 0;
  for (int32_t count : counts_) total += count;
  // Labels first seen in this frame start at zero, which stands for the earlier frames without
  // them.
  if (fractions_.size() < counts_.size()) fractions_.resize(counts_.size(), 0);
  if (totals_.size() < counts_.size()) totals_.resize(counts_.size(), 0);
  // Counts of 3 and 1 add 0.75 and 0.25 to the two labels' fractions.
  for (size_t l = 0; l < counts_.size(); ++l) {
    // A frame that counted nothing leaves the fractions as they are.
    if (total > 0) fractions_[l] += static_cast<float>(counts_[l]) / total;
    totals_[l] += counts_[l];
    counts_[l] = 0;
  }
  // Frames that counted nothing are included, which lowers the mean fractions.
  ++frames_;
}

void LabelTable::Report(const std::string& name) const {
  if (frames_ == 0) return;
  int64_t sum = 0;
  for (int64_t total : totals_) sum += total;
  for (size_t l = 1; l < totals_.size(); ++l) {
    if (totals_[l] <= 0) continue;
    // The mean fraction weighs frames equally, the share weighs arcs equally. A label on 1 of 1
    // arcs, then on 2 of 8, prints 0.625, 3 and 0.333. The sum is above zero here, since this
    // label's total is.
    LOG(INFO) << name << " " << l << " " << fractions_[l] / frames_ << " "
              << totals_[l] << " "
              << static_cast<double>(totals_[l]) / static_cast<double>(sum);
  }
}

void LabelTable::Clear() {
  counts_.clear();
  fractions_.clear();
  totals_.clear();
  frames_ = 0;
}

LabelInspector::LabelInspector()
    : input_(new LabelTable), output_(new LabelTable) {}

void LabelInspector::Reset() {
  input_->Clear();
  output_->Clear();
}

void LabelInspector::VisitArc(int32_t /*position*/, int32_t ilabel,
                              int32_t olabel, float /*weight*/,
                              int32_t /*nextstate*/) {
  // An arc with label 0 on one side counts only in the other table, so the two tables' totals can
  // differ.
  input_->Add(ilabel);
  output_->Add(olabel);
}

void LabelInspector::FinalizeFrame() {
  input_->FinalizeFrame();
  output_->FinalizeFrame();
}

void LabelInspector::Report() {
  input_->Report("ilabels");
  output_->Report("olabels");
}

// ---------------------------------------------------------------------------
// Registration at load time.

namespace {
const InspectorRegisterer<BasicInspector> basic_registerer("BasicInspector");
const InspectorRegisterer<BestPathInspector> best_path_registerer(
    "BestPathInspector");
const InspectorRegisterer<LabelInspector> label_registerer("LabelInspector");
}  // namespace

}  // namespace speech_decoder

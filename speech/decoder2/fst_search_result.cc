#include "speech/decoder2/fst_search_result.h"

#include <algorithm>
#include <unordered_set>

#include "base/logging.h"
#include "speech/decoder2/backtrace.h"

namespace speech_decoder {
namespace {

// Whether following predecessors from `trace` ever comes back to a trace
// already passed (Floyd's two pointers: no memory, a loop is found within
// twice its length plus the steps before it).
bool ChainLoops(const Trace* trace) {
  const Trace* slow = trace;
  const Trace* fast = trace;
  while (fast != nullptr && fast->Predecessor() != nullptr) {
    fast = fast->Predecessor()->Predecessor();
    slow = slow->Predecessor();
    if (fast != nullptr && fast == slow) return true;
  }
  return false;
}

// Walks a chain backwards, calling step(trace, predecessor) for each step.
// Chains are read on every update and almost never loop: the set of traces
// seen is only kept for a chain found to loop.
template <class Step>
bool WalkChain(const Trace* trace, const Step& step) {
  if (!ChainLoops(trace)) {
    for (; trace != nullptr; trace = trace->Predecessor()) {
      const Trace* predecessor = trace->Predecessor();
      if (predecessor == nullptr) break;
      step(*trace, *predecessor);
    }
    return true;
  }
  std::unordered_set<const Trace*> seen(193);
  while (trace != nullptr) {
    seen.insert(trace);
    const Trace* predecessor = trace->Predecessor();
    if (predecessor == nullptr) return true;
    step(*trace, *predecessor);
    if (seen.count(predecessor) != 0) return false;
    trace = predecessor;
  }
  return true;
}

}  // namespace

bool FstSearchResult::GetLattice(
    ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) const {
  Backtrace* const backtrace_ = backtrace;
  CHECK(backtrace_ != nullptr);
  return backtrace_->GetLattice(hypotheses, lattice);
}

bool VisitTraceSegments(
    const Trace* trace,
    const std::function<void(const ResultSegment&)>& visitor) {
  return WalkChain(trace, [&visitor](const Trace& t, const Trace& p) {
    ResultSegment segment;
    segment.ilabel = t.ilabel;
    segment.olabel = t.olabel;
    segment.start_frame = p.Frame();
    segment.end_frame = t.Frame();
    segment.secondary_cost = t.graph_cost - p.graph_cost;
    segment.cost = (t.cost - p.cost) - segment.secondary_cost;
    visitor(segment);
  });
}

bool VisitTracePathSegments(
    const Trace* trace,
    const std::function<void(const speech::Segment&)>& visitor) {
  return WalkChain(trace, [&visitor](const Trace& t, const Trace& p) {
    speech::Segment segment;
    segment.start_frame = p.Frame();
    segment.end_frame = t.Frame();
    segment.secondary_cost = t.graph_cost - p.graph_cost;
    segment.total_cost = t.cost - p.cost;
    segment.cost = segment.total_cost - segment.secondary_cost;
    segment.ilabel = t.ilabel;
    segment.olabel = t.olabel;
    visitor(segment);
  });
}

std::vector<int32_t> FstSearchIntermediateResultIterator::GetPath(
    bool input_side) const {
  std::vector<int32_t> path;
  const bool complete = VisitTraceSegments(
      current_->first, [&path, input_side](const ResultSegment& segment) {
        const int32_t label = input_side ? segment.ilabel : segment.olabel;
        if (label != 0) path.push_back(label);
      });
  if (!complete) LOG(ERROR) << "cyclic backtrace detected";
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<ResultSegment> FstSearchIntermediateResultIterator::GetSegments()
    const {
  std::vector<ResultSegment> segments;
  const bool complete = VisitTraceSegments(
      current_->first,
      [&segments](const ResultSegment& segment) { segments.push_back(segment); });
  if (!complete) LOG(ERROR) << "cyclic backtrace detected";
  std::reverse(segments.begin(), segments.end());
  return segments;
}

}  // namespace speech_decoder

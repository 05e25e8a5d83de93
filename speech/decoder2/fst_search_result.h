// Reading a search's results: the best hypotheses as a lattice, and the
// trace chains of live hypotheses as label paths or timed segments.
//
// A hypothesis is a chain of traces, each knowing its predecessor, frame,
// costs and the labels of the arc that reached it (every backtrace's trace
// begins with the fields of Trace). Chains are read while their backtrace
// keeps them: collection only happens inside ProcessFrame.

#ifndef SPEECH_DECODER2_FST_SEARCH_RESULT_H_
#define SPEECH_DECODER2_FST_SEARCH_RESULT_H_

#include <fst/mutable-fst.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/search_space.h"
#include "speech/decoder2/trace.h"

namespace speech {

// One step of a trace chain, in the form shared with other decoders.
struct Segment {
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  float total_cost = 0;      // the step's cost, both parts
  float cost = 0;            // total minus the graph part
  float secondary_cost = 0;  // the graph part
  int32_t reserved = 0;
  int32_t ilabel = 0;
  int32_t olabel = 0;
  std::string name;
  std::string detail;
};

}  // namespace speech

namespace speech_decoder {

class Backtrace;

// One step of a trace chain: the arc that reached a trace from its
// predecessor.
struct ResultSegment {
  int32_t ilabel = 0;
  int32_t olabel = 0;
  int32_t start_frame = 0;  // the predecessor's frame
  int32_t end_frame = 0;    // the trace's frame
  float cost = 0;           // cost difference minus graph-cost difference
  float secondary_cost = 0; // graph-cost difference
};

// The answer of a search step.
struct FstSearchResult {
  Backtrace* backtrace = nullptr;  // the search's, at the time of the call
  std::vector<Trace*> hypotheses;
  float cost = 1e20f;              // absolute; 1e20: no token at all
  float secondary_cost = 0;        // final weight of the best final one
  bool ok = false;                 // a final hypothesis was found

  // The lattice of the hypotheses, written by the backtrace into
  // `lattice`; false when it writes nothing.
  bool GetLattice(::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) const;
};

// Walk `trace`'s chain backwards, giving each step to `visitor`; false when
// the chain loops back to a trace already seen (the steps before the loop
// were given).
bool VisitTraceSegments(const Trace* trace,
                        const std::function<void(const ResultSegment&)>& visitor);
bool VisitTracePathSegments(
    const Trace* trace,
    const std::function<void(const speech::Segment&)>& visitor);

// A position in a list of live hypotheses (GetActiveHypotheses).
class FstSearchIntermediateResultIterator {
 public:
  explicit FstSearchIntermediateResultIterator(
      const std::vector<ActiveHypothesis>& hypotheses)
      : begin_(hypotheses.data()),
        end_(hypotheses.data() + hypotheses.size()),
        current_(begin_) {}

  bool Done() const { return current_ == end_; }
  void Next() { ++current_; }
  void Seek(size_t index) { current_ = begin_ + index; }
  size_t Index() const { return current_ - begin_; }

  const Trace* trace() const { return current_->first; }
  int32_t state() const { return current_->second; }

  // The current hypothesis's absolute cost and graph cost.
  float Cost() const { return current_->first->cost; }
  float SecondaryCost() const { return current_->first->graph_cost; }
  // Its non-zero input (`input_side`) or output labels, first first. A
  // looping chain logs "cyclic backtrace detected" and gives the labels
  // before the loop.
  std::vector<int32_t> GetPath(bool input_side) const;
  // Its steps, first first (the same rule for loops).
  std::vector<ResultSegment> GetSegments() const;

 private:
  const ActiveHypothesis* begin_;
  const ActiveHypothesis* end_;
  const ActiveHypothesis* current_;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_FST_SEARCH_RESULT_H_

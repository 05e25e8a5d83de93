// The one-best backtraces keep, for each trace, only the best path that
// reached it, so their lattice is the best path of each final trace (the
// union of those paths, sharing common prefixes, when several are given).
//
// OneBestPhoneBacktrace records every extension: one lattice arc per
// decoder-graph arc of the best path. OneBestWordBacktrace records only
// extensions that emit an output label: one lattice arc per word.

#ifndef SPEECH_DECODER2_ONE_BEST_BACKTRACE_H_
#define SPEECH_DECODER2_ONE_BEST_BACKTRACE_H_

#include <vector>

#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/trace.h"

namespace speech_decoder {

class OneBestBacktrace : public Backtrace {
 public:
  // Frame 0; the start state is not recorded.
  Trace* CreateInitialTrace(int start_state) override;
  bool GetLattice(const std::vector<Trace*>& finals,
                  ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
  // Marks `trace` and its predecessors, stopping at the first marked one.
  void MarkTrace(Trace* trace) override;
  // The beam is not used.
  void Sweep(float beam) override;
  void Clear() override;
  int NumTraces() const override;

 protected:
  // Records the path through `from` in `into` when it is cheaper.
  static void Update(Trace* from, Trace* into, int ilabel, int olabel,
                     float graph_cost, float cost);

  LiveListChunk<Trace> traces_;
};

class OneBestPhoneBacktrace : public OneBestBacktrace {
 public:
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
};

class OneBestWordBacktrace : public OneBestBacktrace {
 public:
  // A new token that emits no word (olabel 0) keeps `from`: it still points
  // to the trace of the last word on its path.
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_ONE_BEST_BACKTRACE_H_

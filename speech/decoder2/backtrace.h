// Backtrace: the owner of a search's traces.
//
// The search drives it in this order: Init and SetLatticeBeam when it is
// initialised; per utterance Clear, then CreateInitialTrace for the start
// token (the search then sets that trace's cost to 0); per frame Extend for
// every token it creates or improves, then EndFrame; every few frames
// MarkTrace for the trace of every live token followed by one Sweep; at the
// end GetLattice with the final tokens' traces.
//
// A trace stays valid until the sweep that finds it unmarked, or Clear. A
// backtrace is used by one thread at a time.

#ifndef SPEECH_DECODER2_BACKTRACE_H_
#define SPEECH_DECODER2_BACKTRACE_H_

#include <fst/mutable-fst.h>

#include <vector>

#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/trace.h"

namespace speech_decoder {

class FstSearchParams;

class Backtrace {
 public:
  Backtrace() = default;
  virtual ~Backtrace() = default;

  Backtrace(const Backtrace&) = delete;
  Backtrace& operator=(const Backtrace&) = delete;

  // Reads the backtrace's own parameters; once per search initialisation.
  virtual void Init(const FstSearchParams& /*params*/) {}

  // The beam within which lattice backtraces keep alternatives.
  virtual void SetLatticeBeam(float beam) { lattice_beam_ = beam; }

  // The trace of the search's start token.
  virtual Trace* CreateInitialTrace(int start_state) = 0;

  // A path through `from` reached a token by an arc (labels, `graph_cost`
  // added by the arc) with total cost `cost` at `frame`. `into` is the trace
  // already recorded for that token in this frame, or null for a new token.
  // Returns the trace the token must point to now. A trace is updated only
  // when `cost` is strictly lower than its own, so among equal-cost paths
  // the first one recorded stays.
  virtual Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                        float graph_cost, float cost, int frame) = 0;

  virtual void EndFrame() {}

  // True when Extend prices the arriving path itself (rescoring its words),
  // so that the trace it hands back carries the token's cost. The one-best
  // backtraces hand back older traces whose costs say nothing of the token.
  virtual bool PricesPaths() const { return false; }

  // Adds the lattice of the given final traces to `lattice` (expected
  // empty). False, writing nothing, when there is nothing to write.
  virtual bool GetLattice(const std::vector<Trace*>& finals,
                          ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) = 0;

  // Keeps `trace` (and what it needs) alive through the next Sweep.
  virtual void MarkTrace(Trace* trace) = 0;
  // Frees every unmarked trace and clears the marks.
  virtual void Sweep(float beam) = 0;
  // Frees every trace; the backtrace can be used again.
  virtual void Clear() = 0;
  // Live traces.
  virtual int NumTraces() const = 0;

  virtual bool UsesReachability() const { return false; }
  virtual bool IsLabelReachable(Trace* /*trace*/, int /*label*/) {
    return false;
  }

  float lattice_beam() const { return lattice_beam_; }

 private:
  float lattice_beam_ = 1e20f;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_BACKTRACE_H_

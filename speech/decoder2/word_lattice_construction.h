// WordLatticeConstruction: the word lattice's storage and pruning, for
// either arc kind (LatticeArc<WordLatticeState>: words only;
// InputLatticeArc: input labels too).

#ifndef SPEECH_DECODER2_WORD_LATTICE_CONSTRUCTION_H_
#define SPEECH_DECODER2_WORD_LATTICE_CONSTRUCTION_H_

#include <fst/heap.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/word_lattice.h"

namespace speech_decoder {

// Orders the pruning heap by the extra cost of the best path through a
// state, smaller first.
struct PruneKeyLess {
  bool operator()(const WordLatticeState* a, const WordLatticeState* b) const {
    return a->total_cost + a->backward_cost < b->total_cost + b->backward_cost;
  }
};

// ReachesWithinFrame once `from` is known to be of `frame`, not `to`, and
// entered from a state of `frame`.
bool ReachesWithinFrameWalk(const WordLatticeState* to,
                            const WordLatticeState* from, int frame,
                            std::vector<const WordLatticeState*>* walk);

// Whether an arc from `from` to `to` at `frame` would close a cycle within
// the frame: `to` is `from`, or `from` is reached from `to` through states
// of that frame. Costs are never negative, so such an arc (an epsilon path
// of the graph back to a state of this frame) carries no path a lattice
// needs; it would only make it cyclic. `walk` is scratch.
// Inline: it runs for every arc added to a lattice, and most come from a
// state of an earlier frame, or from one entered from earlier frames only,
// which need no walk (nor a call) to answer.
inline bool ReachesWithinFrame(const WordLatticeState* to,
                               const WordLatticeState* from, int frame,
                               std::vector<const WordLatticeState*>* walk) {
  if (from->frame != frame) return false;
  if (from == to) return true;
  const LatticeArc<WordLatticeState>* r = from->incoming;
  while (r != nullptr && r->from->frame != frame) r = r->next;
  if (r == nullptr) return false;
  return ReachesWithinFrameWalk(to, from, frame, walk);
}

// Final: a backtrace that knows the arc kind calls AddState and AddArc, once
// per extension of the search, without a virtual call.
template <class Arc>
class WordLatticeConstruction final : public WordLatticeConstructionInterface {
 public:
  WordLatticeConstruction() : arcs_(sizeof(Arc)) {}
  ~WordLatticeConstruction() override { Clear(); }

  void Clear() override;
  WordLatticeState* AddState(int frame, const float costs[3]) override {
    return states_.New(frame, costs);
  }
  void AddArc(int ilabel, int olabel, const float deltas[3],
              WordLatticeState* to, WordLatticeState* from) override {
    Arc* arc = static_cast<Arc*>(arcs_.Allocate());
    arc->from = from;
    arc->label = olabel;
    arc->delta_total = deltas[0];
    arc->delta_input = deltas[1];
    arc->delta_graph = deltas[2];
    if constexpr (std::is_same_v<Arc, InputLatticeArc>) arc->ilabel = ilabel;
    arc->next = to->incoming;
    to->incoming = arc;
  }
  void MarkState(WordLatticeState* state) override;
  void Prune(float beam) override;
  int NumStates() const override { return states_.Count(); }
  std::unique_ptr<WordLatticeGenerator> CreateLatticeGenerator(
      const WordLatticeBacktraceParams& params) override;

  // Arcs handed out and not freed.
  int NumArcs() const { return arcs_.count(); }

 private:
  void FreeArc(LatticeArc<WordLatticeState>* arc) { arcs_.Free(arc); }

  LiveListChunk<WordLatticeState> states_;
  ::fst::Heap<WordLatticeState*, PruneKeyLess> heap_;
  MemChunk arcs_;
};

extern template class WordLatticeConstruction<LatticeArc<WordLatticeState>>;
extern template class WordLatticeConstruction<InputLatticeArc>;

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_WORD_LATTICE_CONSTRUCTION_H_

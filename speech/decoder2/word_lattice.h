// The word lattice that a lattice backtrace builds while the search runs.
//
// States and arcs are records in chunk allocators, linked backwards: each
// state heads the list of arcs that end in it. An arc carries the cost
// differences between its target and its source along it, so that the
// lattice can be pruned relative to the live tokens it leads to and written
// out as an OpenFst lattice by a lattice generator (lattice_generator.h).
//
// A lattice state is shared by every trace that has emitted no word (and,
// with input labels, no input label) since the state was made; the arcs of
// the lattice are therefore words, not decoder-graph arcs.

#ifndef SPEECH_DECODER2_WORD_LATTICE_H_
#define SPEECH_DECODER2_WORD_LATTICE_H_

#include <fst/mutable-fst.h>

#include <cstdint>
#include <memory>

#include "speech/decoder2/lattice_weight.h"

namespace speech_decoder {

class WordLatticeBacktraceParams;
struct WordLatticeState;

// An arc with one label, the output label: the lattice is an acceptor on
// words.
template <class State>
struct LatticeArc {
  LatticeArc* next;  // link of the target's incoming list
  State* from;
  int32_t label;
  float delta_total;
  float delta_input;
  float delta_graph;
};

// An arc that also keeps its input label.
struct InputLatticeArc : LatticeArc<WordLatticeState> {
  int32_t ilabel;
};

struct WordLatticeState {
  // Pruning marks kept in `heap_index` besides a heap key.
  static constexpr int32_t kNotQueued = -1;
  static constexpr int32_t kSettled = -2;
  static constexpr int32_t kPruned = -3;

  WordLatticeState(int32_t frame_index, const float costs[3])
      : frame(frame_index),
        total_cost(costs[0]),
        input_cost(costs[1]),
        graph_cost(costs[2]) {}

  void SetCosts(const float costs[3]) {
    total_cost = costs[0];
    input_cost = costs[1];
    graph_cost = costs[2];
  }

  WordLatticeState* next = nullptr;  // live-list link
  LatticeArc<WordLatticeState>* incoming = nullptr;  // newest first
  int32_t frame;
  int32_t heap_index = kNotQueued;
  float backward_cost = 1e20f;  // only meaningful while pruning
  float total_cost;             // best path to this state
  float input_cost;             // total_cost minus graph_cost
  float graph_cost;
};

// Writes the lattice reached backwards from the final states it is given.
class WordLatticeGenerator {
 public:
  virtual ~WordLatticeGenerator() = default;

  // `final_state` and everything it is reached from; a state already
  // written only becomes final.
  virtual void AddFinal(WordLatticeState* final_state) = 0;

  // Post-processes as `params` ask (pruning with `beam` unless they set a
  // final beam) into `lattice`, an empty vector FST. False, after an error
  // log, when no frame-0 state was reached.
  virtual bool Generate(const WordLatticeBacktraceParams& params, float beam,
                        ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) = 0;
};

class WordLatticeConstructionInterface {
 public:
  virtual ~WordLatticeConstructionInterface() = default;

  // Frees every state and arc.
  virtual void Clear() = 0;
  // `costs` are (total, input, graph).
  virtual WordLatticeState* AddState(int frame, const float costs[3]) = 0;
  // `deltas` are the (total, input, graph) differences along the arc.
  virtual void AddArc(int ilabel, int olabel, const float deltas[3],
                      WordLatticeState* to, WordLatticeState* from) = 0;
  // Queues a state that a live token points to; its `backward_cost` must
  // be minus its `total_cost`.
  virtual void MarkState(WordLatticeState* state) = 0;
  // Drops every state and arc whose best path to a marked state is `beam`
  // or more worse than that state's own; marked states always stay.
  virtual void Prune(float beam) = 0;
  virtual int NumStates() const = 0;
  virtual std::unique_ptr<WordLatticeGenerator> CreateLatticeGenerator(
      const WordLatticeBacktraceParams& params) = 0;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_WORD_LATTICE_H_

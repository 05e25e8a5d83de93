// Rescored word lattices: a word lattice whose word arcs carry costs
// rescored by a rescoring LM while the search runs.
//
// A rescored cost depends on the words before it, so a trace keeps up to
// num_word_tokens lattice states at once, one per rescoring history (its
// Histories); each word is rescored from every history of its predecessor,
// replacing the decoder-graph cost collected since the previous word. A
// trace that has emitted nothing since its nearest ancestor with Histories
// shares that ancestor's (its owner) instead of copying them.
//
// ProspectiveBacktrace adds, per trace, the labels its best history can
// still reach, which the search may ask to prune words ahead of time.

#ifndef SPEECH_DECODER2_RESCORED_WORD_LATTICE_BACKTRACE_H_
#define SPEECH_DECODER2_RESCORED_WORD_LATTICE_BACKTRACE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/trace.h"
#include "speech/decoder2/word_lattice.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {

class FstTupleStateMapper;
class RescoringReachability;
struct ReachableLabels;
struct RescoringComponents;

struct HistoryEntry {
  WordLatticeState* state;
  int32_t history;           // the rescoring LM's
  float pending_graph_cost;  // graph cost since the last word
};

// A count followed in memory by room for the entries. Below the limit the
// entries are in insertion order; once full, a max-heap on their states'
// total_cost (the worst first).
struct alignas(HistoryEntry) Histories {
  int32_t count;

  int NumHistories() const { return count; }
  HistoryEntry* entries() { return reinterpret_cast<HistoryEntry*>(this + 1); }
  const HistoryEntry* entries() const {
    return reinterpret_cast<const HistoryEntry*>(this + 1);
  }
  static uint32_t Bytes(int capacity) {
    return static_cast<uint32_t>(sizeof(Histories) +
                                 capacity * sizeof(HistoryEntry));
  }
};

struct RescoredWordLatticeBacktraceState : Trace {
  explicit RescoredWordLatticeBacktraceState(int32_t frame_index)
      : Trace(frame_index) {}

  bool HasLatticeStates() const { return histories != nullptr; }

  Histories* histories = nullptr;  // own ones, or null when sharing
  RescoredWordLatticeBacktraceState* owner = nullptr;  // when sharing
};

struct ProspectiveBacktraceState : RescoredWordLatticeBacktraceState {
  explicit ProspectiveBacktraceState(int32_t frame_index)
      : RescoredWordLatticeBacktraceState(frame_index) {}

  ReachableLabels* reachable_labels = nullptr;
};

// Everything but the trace storage.
class RescoredWordLatticeBacktraceBase : public Backtrace {
 public:
  // `components` are borrowed and may be null: then nothing is rescored.
  explicit RescoredWordLatticeBacktraceBase(RescoringComponents* components);
  ~RescoredWordLatticeBacktraceBase() override;

  // Reads the word-lattice parameters and num_word_tokens (which must be
  // positive: a fatal check), and starts a new lattice.
  void Init(const FstSearchParams& params) override;
  Trace* CreateInitialTrace(int start_state) override;
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
  bool PricesPaths() const override { return true; }
  bool GetLattice(const std::vector<Trace*>& finals,
                  ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
  // Marks the trace and its predecessors, and queues the states of its
  // histories (or its owner's) for pruning.
  void MarkTrace(Trace* trace) override;
  void Sweep(float beam) override;
  void Clear() override;

  // A fresh trace at `frame` on the live list: no path, no states.
  virtual RescoredWordLatticeBacktraceState* AllocateTrace(int frame) = 0;

  // null before Init.
  WordLatticeConstructionInterface* construction() const {
    return construction_.get();
  }
  int num_word_tokens() const { return num_word_tokens_; }

  // Records history `history` in `histories` with costs (total, input,
  // graph) and pending graph cost `pending`: a known history improves its
  // state when cheaper; a new one takes a new state at `frame` while there
  // is room or when it beats the worst, which it replaces. The history's
  // state, or null when it was rejected.
  WordLatticeState* AddHistory(Histories* histories, int32_t history,
                               const float costs[3], float pending,
                               int frame);

 protected:
  // Frees the traces `keep` rejects (and their Histories).
  virtual void SweepTraces() = 0;
  virtual void ClearTraces() = 0;
  virtual bool HasTraces() const = 0;

  void FreeHistories(RescoredWordLatticeBacktraceState* trace);

  // Extend, with `allocate`(frame) making the new trace it needs: a call
  // every kind of trace storage can make without a virtual call, as Extend
  // runs for every arrival of the search.
  template <class Allocate>
  Trace* ExtendWith(Trace* from, Trace* into, int ilabel, int olabel,
                    float graph_cost, float cost, int frame,
                    Allocate&& allocate);

 private:
  Histories* NewHistories();
  // `trace` stops sharing: a copy of its owner's histories in new states at
  // `frame`, each reached from the owner's by an epsilon arc.
  void GiveOwnHistories(int frame, RescoredWordLatticeBacktraceState* trace);
  // Extend's work on `into`, which has its own histories: each history of
  // `predecessor` (`from`'s states) extended by the arc, g being the graph
  // cost of the path through it.
  void ExtendHistories(RescoredWordLatticeBacktraceState* from,
                       const RescoredWordLatticeBacktraceState* predecessor,
                       RescoredWordLatticeBacktraceState* into, int ilabel,
                       int olabel, float g, float cost, int frame);

  std::unique_ptr<MemChunk> histories_chunk_;
  // The construction's calls made on every extension, without a virtual call
  // when the lattice keeps words only (the usual kind).
  WordLatticeState* AddLatticeState(int frame, const float costs[3]);
  void AddLatticeArc(int ilabel, int olabel, const float deltas[3],
                     WordLatticeState* to, WordLatticeState* from);

  std::unique_ptr<WordLatticeConstructionInterface> construction_;
  // construction_ when it keeps words only, else null.
  WordLatticeConstruction<LatticeArc<WordLatticeState>>* words_ = nullptr;
  WordLatticeBacktraceParams params_;
  int num_word_tokens_ = 0;
  bool use_input_labels_ = false;
  RescoringComponents* const rescoring_components_;
  std::vector<const WordLatticeState*> walk_;  // scratch of ReachesWithinFrame
};

template <class State>
class RescoredWordLatticeBacktraceTpl : public RescoredWordLatticeBacktraceBase {
 public:
  explicit RescoredWordLatticeBacktraceTpl(RescoringComponents* components)
      : RescoredWordLatticeBacktraceBase(components) {}
  ~RescoredWordLatticeBacktraceTpl() override;

  State* AllocateTrace(int frame) override;
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
  int NumTraces() const override { return traces_.Count(); }

 protected:
  void SweepTraces() override;
  void ClearTraces() override;
  bool HasTraces() const override { return traces_.head() != nullptr; }

 private:
  LiveListChunk<State> traces_;
};

extern template class RescoredWordLatticeBacktraceTpl<
    RescoredWordLatticeBacktraceState>;
extern template class RescoredWordLatticeBacktraceTpl<ProspectiveBacktraceState>;

using RescoredWordLatticeBacktrace =
    RescoredWordLatticeBacktraceTpl<RescoredWordLatticeBacktraceState>;

class ProspectiveBacktrace : public Backtrace {
 public:
  // All three are borrowed and required (fatal checks).
  ProspectiveBacktrace(RescoringComponents* rescoring,
                       RescoringReachability* reachability,
                       const FstTupleStateMapper* mapper);

  void Init(const FstSearchParams& params) override { embedded_.Init(params); }
  bool PricesPaths() const override { return true; }
  void SetLatticeBeam(float beam) override;
  Trace* CreateInitialTrace(int start_state) override;
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
  bool GetLattice(const std::vector<Trace*>& finals,
                  ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override {
    return embedded_.GetLattice(finals, lattice);
  }
  void MarkTrace(Trace* trace) override;
  void Sweep(float beam) override;
  void Clear() override;
  int NumTraces() const override { return embedded_.NumTraces(); }
  // The mapper is active and the reachability enabled.
  bool UsesReachability() const override;
  // Whether `trace`'s best history can still reach `label`; false without
  // reachable labels or when the mapper has no label for it.
  bool IsLabelReachable(Trace* trace, int label) override;

  const RescoredWordLatticeBacktraceBase& embedded() const { return embedded_; }

 private:
  const FstTupleStateMapper* const mapper_;
  RescoredWordLatticeBacktraceTpl<ProspectiveBacktraceState> embedded_;
  RescoringReachability* const reachability_;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_RESCORED_WORD_LATTICE_BACKTRACE_H_

// WordLatticeBacktrace: besides the best predecessor of every trace, every
// path the search extends into it, as a word lattice that is pruned with
// the lattice beam at each collection and written out by a lattice
// generator at the end.

#ifndef SPEECH_DECODER2_WORD_LATTICE_BACKTRACE_H_
#define SPEECH_DECODER2_WORD_LATTICE_BACKTRACE_H_

#include <memory>
#include <vector>

#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/trace.h"
#include "speech/decoder2/word_lattice.h"

namespace speech_decoder {

// A trace either owns its lattice state or shares its predecessor's: a
// shared state means no word (with input labels: no input label either)
// since that state.
struct WordLatticeTrace : Trace {
  explicit WordLatticeTrace(int32_t frame_index) : Trace(frame_index) {}

  WordLatticeState* lattice_state = nullptr;
  bool owns_state = false;
};

class WordLatticeBacktrace : public Backtrace {
 public:
  WordLatticeBacktrace() = default;
  ~WordLatticeBacktrace() override;

  // Reads the word-lattice parameters (the defaults when absent) and starts
  // a new lattice of the arc kind they ask for.
  void Init(const FstSearchParams& params) override;
  Trace* CreateInitialTrace(int start_state) override;
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
  bool GetLattice(const std::vector<Trace*>& finals,
                  ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
  // Marks the trace and its predecessors, and queues its lattice state for
  // pruning.
  void MarkTrace(Trace* trace) override;
  // Frees unmarked traces, then prunes the lattice with `beam`.
  void Sweep(float beam) override;
  void Clear() override;
  int NumTraces() const override;

  // The lattice under construction; null before Init.
  WordLatticeConstructionInterface* construction() const {
    return construction_.get();
  }

 private:
  // `trace` stops sharing: a state of its own at `frame`, reached from the
  // shared one by an epsilon arc.
  void GiveOwnState(WordLatticeTrace* trace, int frame);

  LiveListChunk<WordLatticeTrace> traces_;
  std::unique_ptr<WordLatticeConstructionInterface> construction_;
  WordLatticeBacktraceParams params_;
  bool use_input_labels_ = false;
  std::vector<const WordLatticeState*> walk_;  // scratch of ReachesWithinFrame
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_WORD_LATTICE_BACKTRACE_H_

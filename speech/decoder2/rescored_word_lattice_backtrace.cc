/*
 * Builds a word lattice while the search runs, rescoring each word with a language model when
 * rescoring components are given. A trace either has its own Histories, a bounded set of lattice
 * states with distinct histories, or borrows those of its `owner`; extensions that record no label
 * borrow, the others go through ExtendHistories. Init must come before the first trace, and traces
 * in use must be marked before each Sweep. ProspectiveBacktrace wraps such a backtrace and gives
 * each trace the labels reachable from its cheapest history.
 */
#include "speech/decoder2/rescored_word_lattice_backtrace.h"

#include <algorithm>

#include "base/logging.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "speech/decoder2/rescoring_reachability.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {

namespace {

// The cast is unchecked: traces passed in must have been made by this kind of backtrace.
RescoredWordLatticeBacktraceState* AsRescoredState(Trace* trace) {
  return static_cast<RescoredWordLatticeBacktraceState*>(trace);
}

// Max-heap order of entries: the worst state first.
bool CheaperEntry(const HistoryEntry& a, const HistoryEntry& b) {
  return a.state->total_cost < b.state->total_cost;
}

}  // namespace

RescoredWordLatticeBacktraceBase::RescoredWordLatticeBacktraceBase(
    RescoringComponents* components)
    : rescoring_components_(components) {}

RescoredWordLatticeBacktraceBase::~RescoredWordLatticeBacktraceBase() = default;

void RescoredWordLatticeBacktraceBase::Init(const FstSearchParams& params) {
  params_ = params.GetExtension(WordLatticeBacktraceParams::id);
  num_word_tokens_ = params.num_word_tokens();
  CHECK(num_word_tokens_ > 0);
  // Traces point into the chunk and the lattice about to be replaced.
  ClearTraces();
  // The element size depends on num_word_tokens_, so a new limit needs a new chunk.
  histories_chunk_.reset(new MemChunk(Histories::Bytes(num_word_tokens_)));
  use_input_labels_ = params_.use_input_labels();
  words_ = nullptr;
  if (use_input_labels_) {
    construction_.reset(new WordLatticeConstruction<InputLatticeArc>);
  } else {
    // words_ is a second pointer to the object construction_ owns. With it, AddLatticeState and
    // AddLatticeArc call the concrete class directly; it stays null when input labels are used.
    words_ = new WordLatticeConstruction<LatticeArc<WordLatticeState>>;
    construction_.reset(words_);
  }
}

inline WordLatticeState* RescoredWordLatticeBacktraceBase::AddLatticeState(
    int frame, const float costs[3]) {
  return words_ != nullptr ? words_->AddState(frame, costs)
                           : construction_->AddState(frame, costs);
}

inline void RescoredWordLatticeBacktraceBase::AddLatticeArc(
    int ilabel, int olabel, const float deltas[3], WordLatticeState* to,
    WordLatticeState* from) {
  if (words_ != nullptr) {
    words_->AddArc(ilabel, olabel, deltas, to, from);
  } else {
    construction_->AddArc(ilabel, olabel, deltas, to, from);
  }
}

Histories* RescoredWordLatticeBacktraceBase::NewHistories() {
  Histories* histories = static_cast<Histories*>(histories_chunk_->Allocate());
  // Allocate returns raw memory, so the count has to be set here. Entries at or beyond it are
  // uninitialised and must not be read.
  histories->count = 0;
  return histories;
}

void RescoredWordLatticeBacktraceBase::FreeHistories(
    RescoredWordLatticeBacktraceState* trace) {
  // A sharing trace has no Histories of its own, so its owner's are not touched here.
  if (trace->histories != nullptr) histories_chunk_->Free(trace->histories);
  trace->histories = nullptr;
}

Trace* RescoredWordLatticeBacktraceBase::CreateInitialTrace(
    int /*start_state*/) {
  CHECK(construction_ != nullptr) << "Init was not called";
  RescoredWordLatticeBacktraceState* trace = AllocateTrace(0);
  trace->histories = NewHistories();
  const float costs[3] = {0.0f, 0.0f, 0.0f};
  // One entry is sure to fit, because Init requires num_word_tokens_ to be positive.
  HistoryEntry& entry = trace->histories->entries()[0];
  entry.state = construction_->AddState(0, costs);
  entry.history = rescoring_components_ != nullptr
                      ? rescoring_components_->rescoring_lm->InitialHistory()
                      : 0;
  entry.pending_graph_cost = 0.0f;
  trace->histories->count = 1;
  return trace;
}

// Inlined into the extension's loop, which calls it once per history of
// every arrival; the public entry stays.
__attribute__((always_inline)) WordLatticeState*
RescoredWordLatticeBacktraceBase::AddHistory(
    Histories* histories, int32_t history, const float costs[3], float pending,
    int frame) {
  HistoryEntry* entries = histories->entries();
  const int count = histories->count;
  // Only a full set is kept as a heap; until then the entries lie in order of arrival.
  const bool full = count >= num_word_tokens_;
  for (int k = 0; k < count; ++k) {
    HistoryEntry& entry = entries[k];
    if (entry.history != history) continue;
    // Re-heaping moves the entries: the state is taken first.
    WordLatticeState* state = entry.state;
    if (costs[0] < state->total_cost) {
      // The state stays and only its costs drop, so arcs already leading to it remain valid.
      state->SetCosts(costs);
      entry.pending_graph_cost = pending;
      // The lowered cost may belong to the worst entry, and entries[0] must again be the worst one
      // for the eviction test below.
      if (full) std::make_heap(entries, entries + count, CheaperEntry);
    }
    // Returned for a dearer arrival too, so that the caller can still record it as an alternative
    // arc.
    return state;
  }
  if (!full) {
    WordLatticeState* state = AddLatticeState(frame, costs);
    entries[count] = {state, history, pending};
    histories->count = count + 1;
    // The last free slot has just been taken: from now on arrivals compete with the worst entry,
    // which the heap keeps in front.
    if (histories->count == num_word_tokens_) {
      std::make_heap(entries, entries + histories->count, CheaperEntry);
    }
    return state;
  }
  // With room for two and totals 5 and 7, an arrival at 6 replaces the 7, while one at 8 is
  // refused. The replaced lattice state is not deleted here; only its entry is overwritten.
  if (costs[0] < entries[0].state->total_cost) {
    WordLatticeState* state = AddLatticeState(frame, costs);
    std::pop_heap(entries, entries + count, CheaperEntry);
    entries[count - 1] = {state, history, pending};
    std::push_heap(entries, entries + count, CheaperEntry);
    return state;
  }
  // Null tells ExtendHistories to add no arc for this history.
  return nullptr;
}

// Gives a sharing trace states of its own, needed once a second path arrives or the trace is
// final. Each of the owner's entries gets a new lattice state at `frame`, joined to the old one by
// an arc without labels that carries the cost accumulated since the owner.
void RescoredWordLatticeBacktraceBase::GiveOwnHistories(
    int frame, RescoredWordLatticeBacktraceState* trace) {
  const RescoredWordLatticeBacktraceState* prev_trace = trace->owner;
  CHECK(prev_trace != nullptr);
  // With graph 1 and cost 3 at the owner, and 1.5 and 5 here, graph is 0.5, input is 1.5 and the
  // total delta is 2.
  const float graph = trace->graph_cost - prev_trace->graph_cost;
  const float input = (trace->cost - prev_trace->cost) - graph;
  const float deltas[3] = {input + graph, input, graph};
  const Histories& owned = *prev_trace->histories;
  Histories* copy = NewHistories();
  for (int k = 0; k < owned.count; ++k) {
    const HistoryEntry& entry = owned.entries()[k];
    WordLatticeState* prev_lattice_state = entry.state;
    CHECK(prev_lattice_state != nullptr);
    const float costs[3] = {prev_lattice_state->total_cost + deltas[0], 0.0f,
                            prev_lattice_state->graph_cost + deltas[2]};
    const float state_costs[3] = {costs[0], costs[0] - costs[2], costs[2]};
    WordLatticeState* state = AddLatticeState(frame, state_costs);
    // No word has been emitted since the owner, so the graph cost of the stretch is added to what
    // awaits the next word.
    copy->entries()[k] = {state, entry.history,
                          entry.pending_graph_cost + deltas[2]};
    AddLatticeArc(0, 0, deltas, state, prev_lattice_state);
  }
  // Entries keep their positions and all totals move by the same amount, so a full set is still a
  // heap after copying.
  copy->count = owned.count;
  trace->histories = copy;
  // A trace has either Histories or an owner, so the link goes once the copy is in place.
  trace->owner = nullptr;
}

// Most extensions make a new trace that shares its predecessor's states
// (an arc with no word, from a search state to the next): that case takes
// no lattice work, and is kept apart from the loop over histories so that
// it stays a short call.
template <class Allocate>
Trace* RescoredWordLatticeBacktraceBase::ExtendWith(
    Trace* from_trace, Trace* into_trace, int ilabel, int olabel,
    float graph_cost, float cost, int frame, Allocate&& allocate) {
  CHECK(from_trace != nullptr);
  RescoredWordLatticeBacktraceState* from = AsRescoredState(from_trace);
  RescoredWordLatticeBacktraceState* into = AsRescoredState(into_trace);
  // Sharing is one step deep: the states are taken from `from` itself or from its owner, and the
  // check below makes sure the latter has them.
  RescoredWordLatticeBacktraceState* predecessor =
      from->HasLatticeStates() ? from : from->owner;
  CHECK(predecessor != nullptr && predecessor->HasLatticeStates());
  const float g = graph_cost + from->graph_cost;
  // There is nothing to record on a lattice arc: no word, and no input label that would be kept.
  const bool shares = olabel == 0 && (ilabel == 0 || !use_input_labels_);

  // An extension of a trace into itself, or into the trace whose states it
  // shares (epsilon loops of the graph), is one into a new trace: the chain
  // of predecessors stays acyclic, and no Histories is read while it grows.
  if (into == nullptr || into == from || into == predecessor) {
    into = allocate(frame);
    if (shares) {
      // The owner is the trace that holds the states, which need not be `from`; `from` is recorded
      // as predecessor below.
      into->owner = predecessor;
      const float total = (cost - g) + g;
      if (total < into->cost) {
        into->cost = total;
        into->graph_cost = g;
        into->predecessor = from;
        into->ilabel = ilabel;
        into->olabel = olabel;
      }
      return into;
    }
    into->histories = NewHistories();
  } else if (!into->HasLatticeStates()) {
    // Until now `into` stood for a single path on borrowed states. A second path needs states that
    // belong to `into` alone, or its arcs would end in the owner's.
    GiveOwnHistories(frame, into);
  }
  ExtendHistories(from, predecessor, into, ilabel, olabel, g, cost, frame);
  return into;
}

Trace* RescoredWordLatticeBacktraceBase::Extend(Trace* from, Trace* into,
                                                int ilabel, int olabel,
                                                float graph_cost, float cost,
                                                int frame) {
  return ExtendWith(from, into, ilabel, olabel, graph_cost, cost, frame,
                    [this](int f) { return AllocateTrace(f); });
}

void RescoredWordLatticeBacktraceBase::ExtendHistories(
    RescoredWordLatticeBacktraceState* from,
    const RescoredWordLatticeBacktraceState* predecessor,
    RescoredWordLatticeBacktraceState* into, int ilabel, int olabel, float g,
    float cost, int frame) {
  // Both deltas are measured from the trace that holds the states, not from `from`, so they
  // include the arcs taken while sharing. With graph cost 1 there, 1.5 at `from` and 0.25 on this
  // arc, g is 1.75 and dg is 0.75.
  const float dg = g - predecessor->graph_cost;
  const float di = (cost - g) - (predecessor->cost - predecessor->graph_cost);
  // Collects the costs of the cheapest history accepted; 1e20 stands while there is none.
  float result[3] = {1e20f, 0.0f, 1e20f};
  const Histories& source = *predecessor->histories;
  for (int k = 0; k < source.count; ++k) {
    const HistoryEntry& entry = source.entries()[k];
    const WordLatticeState* state = entry.state;
    float costs[3];
    float deltas[3];
    int32_t history = entry.history;
    float pending;
    if (olabel != 0) {
      // The rescorer gets the whole graph cost since the last word, including the part already
      // added to the state's cost.
      const float x = dg + entry.pending_graph_cost;
      float rescored = x;
      if (rescoring_components_ != nullptr &&
          !RescoringComponents::Rescore(*rescoring_components_, entry.history,
                                        olabel, &rescored, &history)) {
        // Without a rescored value the plain graph cost is used, and the path goes on from the
        // empty history. Both are set again, whatever the call left in them.
        rescored = x;
        history = rescoring_components_->rescoring_lm->EmptyHistory();
      }
      // Takes out the part the state already contains. With 0.5 pending and dg 1, x is 1.5; if
      // rescoring makes it 2, this arc adds 1.5 and the word costs 2 in all.
      const float word_graph = rescored - entry.pending_graph_cost;
      deltas[0] = di + word_graph;
      deltas[2] = word_graph;
      // The word has settled the pending cost; the next one starts from nothing.
      pending = 0.0f;
    } else {
      deltas[0] = di + dg;
      deltas[2] = dg;
      pending = entry.pending_graph_cost + dg;
    }
    deltas[1] = di;
    costs[0] = state->total_cost + deltas[0];
    costs[2] = state->graph_cost + deltas[2];
    costs[1] = costs[0] - costs[2];
    WordLatticeState* target =
        AddHistory(into->histories, history, costs, pending, frame);
    // The set is full of histories at least as cheap, so this one is dropped.
    if (target == nullptr) continue;
    // Only the arc depends on this test; the costs count towards the trace either way.
    if (!ReachesWithinFrame(target, entry.state, frame, &walk_)) {
      AddLatticeArc(olabel != 0 || use_input_labels_ ? ilabel : 0, olabel,
                    deltas, target, entry.state);
    }
    if (costs[0] < result[0]) std::copy(costs, costs + 3, result);
  }

  // The trace takes the rescored total, which can differ from the `cost` passed in, and later
  // extensions build on it. If no history was accepted, 1e20 does not beat a new trace's cost and
  // nothing changes.
  if (result[0] < into->cost) {
    into->cost = result[0];
    into->graph_cost = result[2];
    into->predecessor = from;
    into->ilabel = ilabel;
    into->olabel = olabel;
  }
}

void RescoredWordLatticeBacktraceBase::MarkTrace(Trace* trace_base) {
  // The loop marks the traces of the chain; lattice states are marked below, and only for the
  // trace that was passed in.
  for (Trace* t = trace_base; t != nullptr && !t->IsMarked();
       t = t->Predecessor()) {
    t->Mark();
  }
  RescoredWordLatticeBacktraceState* trace = AsRescoredState(trace_base);
  if (trace->HasLatticeStates()) {
    const Histories& histories = *trace->histories;
    for (int k = 0; k < histories.count; ++k) {
      WordLatticeState* state = histories.entries()[k].state;
      // Makes the total and backward costs of each marked state add up to 0, however dear the
      // state is compared with its neighbours.
      state->backward_cost = -state->total_cost;
      construction_->MarkState(state);
    }
    return;
  }
  CHECK(trace->owner != nullptr) << "trace->Predecessor() != nullptr";
  // The loop above marks no lattice states, so the owner's are marked by this call. It goes no
  // deeper, since an owner has states of its own.
  MarkTrace(trace->owner);
}

void RescoredWordLatticeBacktraceBase::Sweep(float beam) {
  // Runs before Prune, so that no dropped trace still refers to a lattice state while the lattice
  // is pruned.
  SweepTraces();
  if (construction_ != nullptr) construction_->Prune(beam);
}

void RescoredWordLatticeBacktraceBase::Clear() {
  ClearTraces();
  // ClearTraces does not free the Histories one by one; recycling their chunk drops them together.
  // The null tests here and below let Clear run before Init.
  if (histories_chunk_ != nullptr) histories_chunk_->Recycle();
  if (construction_ != nullptr) construction_->Clear();
  if (rescoring_components_ != nullptr) {
    // Entries hold history numbers of the language model, so it is reset only after they are gone.
    rescoring_components_->rescoring_lm->ResetHistories();
  }
}

bool RescoredWordLatticeBacktraceBase::GetLattice(
    const std::vector<Trace*>& finals,
    ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) {
  CHECK(lattice != nullptr);
  if (finals.empty() || !HasTraces()) return false;
  std::unique_ptr<WordLatticeGenerator> generator =
      construction_->CreateLatticeGenerator(params_);
  for (Trace* final_trace : finals) {
    CHECK(final_trace != nullptr);
    RescoredWordLatticeBacktraceState* trace = AsRescoredState(final_trace);
    // A sharing final trace would otherwise end at its owner's states and lose the cost
    // accumulated since. This adds states and arcs to the lattice under construction, so the call
    // changes the backtrace.
    if (!trace->HasLatticeStates()) GiveOwnHistories(trace->Frame(), trace);
    const Histories& histories = *trace->histories;
    for (int k = 0; k < histories.count; ++k) {
      generator->AddFinal(histories.entries()[k].state);
    }
  }
  return generator->Generate(params_, lattice_beam(), lattice);
}

template <class State>
RescoredWordLatticeBacktraceTpl<State>::~RescoredWordLatticeBacktraceTpl() {
  traces_.Clear();
}

template <class State>
State* RescoredWordLatticeBacktraceTpl<State>::AllocateTrace(int frame) {
  return traces_.New(frame);
}

template <class State>
Trace* RescoredWordLatticeBacktraceTpl<State>::Extend(Trace* from, Trace* into,
                                                      int ilabel, int olabel,
                                                      float graph_cost,
                                                      float cost, int frame) {
  // Passing the allocation as a lambda lets ExtendWith create the record directly, without the
  // virtual AllocateTrace.
  return ExtendWith(from, into, ilabel, olabel, graph_cost, cost, frame,
                    [this](int f) { return traces_.New(f); });
}

template <class State>
void RescoredWordLatticeBacktraceTpl<State>::SweepTraces() {
  traces_.Sweep([this](State* t) {
    if (t->IsMarked()) {
      t->Unmark();
      return true;
    }
    // The live list runs no destructors, so the Histories must go back to their chunk before the
    // record is freed.
    FreeHistories(t);
    return false;
  });
}

template <class State>
void RescoredWordLatticeBacktraceTpl<State>::ClearTraces() {
  // The Histories chunk is cleared as a whole. The next word fills the
  // first block again at once.
  traces_.Recycle();
}

// The member templates are defined in this source file, so every state type in use has to be
// instantiated here; another type needs a line of its own.
template class RescoredWordLatticeBacktraceTpl<
    RescoredWordLatticeBacktraceState>;
template class RescoredWordLatticeBacktraceTpl<ProspectiveBacktraceState>;

// None of the arguments may be null: CHECK_NOTNULL aborts. The wrapped backtrace can do without
// rescoring components, but this class cannot.
ProspectiveBacktrace::ProspectiveBacktrace(RescoringComponents* rescoring,
                                           RescoringReachability* reachability,
                                           const FstTupleStateMapper* mapper)
    : mapper_(CHECK_NOTNULL(mapper)),
      embedded_(CHECK_NOTNULL(rescoring)),
      reachability_(CHECK_NOTNULL(reachability)) {}

void ProspectiveBacktrace::SetLatticeBeam(float beam) {
  Backtrace::SetLatticeBeam(beam);
  // The wrapped backtrace reads its own beam when it generates a lattice, so it has to be told as
  // well.
  embedded_.SetLatticeBeam(beam);
}

Trace* ProspectiveBacktrace::CreateInitialTrace(int start_state) {
  auto* state =
      static_cast<ProspectiveBacktraceState*>(embedded_.CreateInitialTrace(
          start_state));
  CHECK(state->HasLatticeStates());
  const Histories& histories = *state->histories;
  // The initial trace has exactly one history, so no search for the cheapest is needed here as it
  // is in Extend.
  CHECK(1 == histories.NumHistories());
  state->reachable_labels =
      reachability_->Lookup(histories.entries()[0].history);
  return state;
}

Trace* ProspectiveBacktrace::Extend(Trace* from, Trace* into, int ilabel,
                                    int olabel, float graph_cost, float cost,
                                    int frame) {
  auto* trace = static_cast<ProspectiveBacktraceState*>(
      embedded_.Extend(from, into, ilabel, olabel, graph_cost, cost, frame));
  if (trace->HasLatticeStates()) {
    const Histories& histories = *trace->histories;
    // A full set has its worst entry in front and a partly filled one has no order, so the
    // cheapest has to be looked for. The first of equals wins.
    const HistoryEntry* best = nullptr;
    for (int k = 0; k < histories.count; ++k) {
      const HistoryEntry& entry = histories.entries()[k];
      if (best == nullptr || entry.state->total_cost < best->state->total_cost) {
        best = &entry;
      }
    }
    trace->reachable_labels =
        best != nullptr ? reachability_->Lookup(best->history) : nullptr;
  } else {
    // Sharing means the same histories, hence the same cheapest one, so the owner's labels are
    // taken over without a lookup.
    trace->reachable_labels =
        static_cast<ProspectiveBacktraceState*>(trace->owner)->reachable_labels;
  }
  return trace;
}

void ProspectiveBacktrace::MarkTrace(Trace* trace) {
  ReachableLabels* labels =
      static_cast<ProspectiveBacktraceState*>(trace)->reachable_labels;
  // Has to be set before Sweep, which goes on to sweep the cache of label sets.
  if (labels != nullptr) labels->marked = true;
  embedded_.MarkTrace(trace);
}

void ProspectiveBacktrace::Sweep(float beam) {
  embedded_.Sweep(beam);
  reachability_->SweepCache();
}

void ProspectiveBacktrace::Clear() {
  embedded_.Clear();
  reachability_->ClearCache();
}

bool ProspectiveBacktrace::UsesReachability() const {
  return mapper_->IsActive() && reachability_->enabled();
}

bool ProspectiveBacktrace::IsLabelReachable(Trace* trace, int label) {
  const ReachableLabels* labels =
      static_cast<ProspectiveBacktraceState*>(trace)->reachable_labels;
  // Without a label set the answer is false, not unknown; the same goes for a label that maps to
  // 0.
  if (labels == nullptr) return false;
  const int32_t mapped = mapper_->MapLabel(label);
  if (mapped == 0) return false;
  // The search needs the labels in ascending order, and in the mapper's numbering, not the
  // caller's.
  return std::binary_search(labels->labels.begin(), labels->labels.end(),
                            mapped);
}

}  // namespace speech_decoder

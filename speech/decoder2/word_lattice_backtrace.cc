/*
 * Records a search's paths twice: as traces, each with its best predecessor, and as a word lattice
 * that also keeps the competing paths. Init picks the arc kind, CreateInitialTrace makes the
 * frame-0 state, and Extend grows both structures. At a collection the caller marks the live
 * traces and then sweeps, which frees unmarked traces and prunes the lattice by cost. GetLattice
 * passes the final traces' states to a generator that writes what leads to them.
 */
#include "speech/decoder2/word_lattice_backtrace.h"

#include "base/logging.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {

namespace {

const BacktraceRegisterer word_lattice_registerer(
    FstSearchParams::WORD_LATTICE, [](RescoringComponents*) {
      return std::unique_ptr<Backtrace>(new WordLatticeBacktrace);
    });

WordLatticeTrace* AsWordLatticeTrace(Trace* trace) {
  return static_cast<WordLatticeTrace*>(trace);
}

}  // namespace

WordLatticeBacktrace::~WordLatticeBacktrace() { traces_.Clear(); }

void WordLatticeBacktrace::Init(const FstSearchParams& params) {
  params_ = params.GetExtension(WordLatticeBacktraceParams::id);
  use_input_labels_ = params_.use_input_labels();
  if (use_input_labels_) {
    construction_.reset(new WordLatticeConstruction<InputLatticeArc>);
  } else {
    construction_.reset(
        new WordLatticeConstruction<LatticeArc<WordLatticeState>>);
  }
}

Trace* WordLatticeBacktrace::CreateInitialTrace(int /*start_state*/) {
  CHECK(construction_ != nullptr) << "Init was not called";
  WordLatticeTrace* trace = traces_.New(0);
  const float costs[3] = {0.0f, 0.0f, 0.0f};
  trace->lattice_state = construction_->AddState(0, costs);
  trace->owns_state = true;
  return trace;
}

// Runs while `trace` still holds the costs of its old path, which the new state and arc take over.
// Traces extended from it earlier go on sharing the old state.
void WordLatticeBacktrace::GiveOwnState(WordLatticeTrace* trace, int frame) {
  const WordLatticeState* shared = trace->lattice_state;
  const float input = trace->cost - trace->graph_cost;
  const float costs[3] = {input + trace->graph_cost, input, trace->graph_cost};
  WordLatticeState* own = construction_->AddState(frame, costs);
  const float d = costs[0] - shared->total_cost;
  const float graph = trace->graph_cost - shared->graph_cost;
  const float deltas[3] = {d, d - graph, graph};
  construction_->AddArc(0, 0, deltas, own, trace->lattice_state);
  trace->lattice_state = own;
  trace->owns_state = true;
}

Trace* WordLatticeBacktrace::Extend(Trace* from_trace, Trace* into_trace,
                                    int ilabel, int olabel, float graph_cost,
                                    float cost, int frame) {
  WordLatticeTrace* from = AsWordLatticeTrace(from_trace);
  WordLatticeTrace* into = AsWordLatticeTrace(into_trace);
  // Strict, so a tie keeps the first predecessor; an epsilon loop of cost 0 back to `into` then
  // does not make the trace its own ancestor.
  const bool better = into == nullptr || cost < into->cost;
  const float g = from->graph_cost + graph_cost;
  // `cost` covers the whole path, `graph_cost` only this step. The total is summed again from its
  // two parts, so it is exactly their rounded sum.
  const float c[3] = {(cost - g) + g, cost - g, g};
  const bool is_new = into == nullptr;
  if (is_new) into = traces_.New(frame);

  WordLatticeState* s = from->lattice_state;
  const bool emits_nothing =
      olabel == 0 && (ilabel == 0 || !use_input_labels_);
  if (emits_nothing && is_new) {
    into->lattice_state = s;
    into->owns_state = false;
  } else {
    if (is_new) {
      into->lattice_state = construction_->AddState(frame, c);
      into->owns_state = true;
    } else if (!into->owns_state) {
      // Has to precede the cost update below, or the epsilon arc would carry the new path's cost
      // instead of the old one's.
      GiveOwnState(into, frame);
    }
    if (!ReachesWithinFrame(into->lattice_state, s, frame, &walk_)) {
      // Measured with this path's cost, even if `into` keeps a better one: a source at 2 and a
      // path at 5 give 3, though the state may stay at 4.
      const float d = c[0] - s->total_cost;
      const float graph = c[2] - s->graph_cost;
      const float deltas[3] = {d, d - graph, graph};
      construction_->AddArc(ilabel, olabel, deltas, into->lattice_state, s);
    }
  }

  if (better) {
    into->cost = cost;
    into->predecessor = from;
    into->ilabel = ilabel;
    into->olabel = olabel;
    into->graph_cost = g;
    // A shared state holds the costs of the trace that owns it, so they are left alone.
    if (into->owns_state) into->lattice_state->SetCosts(c);
  }
  return into;
}

void WordLatticeBacktrace::MarkTrace(Trace* trace) {
  // A marked trace already has its whole chain marked, so the walk can stop there.
  for (Trace* t = trace; t != nullptr && !t->IsMarked(); t = t->Predecessor()) {
    t->Mark();
  }
  WordLatticeState* state = AsWordLatticeTrace(trace)->lattice_state;
  if (state != nullptr) {
    state->backward_cost = -state->total_cost;
    construction_->MarkState(state);
  }
}

void WordLatticeBacktrace::Sweep(float beam) {
  traces_.Sweep([](WordLatticeTrace* t) {
    if (!t->IsMarked()) return false;
    t->Unmark();
    return true;
  });
  if (construction_ != nullptr) construction_->Prune(beam);
}

void WordLatticeBacktrace::Clear() {
  traces_.Clear();
  if (construction_ != nullptr) construction_->Clear();
}

int WordLatticeBacktrace::NumTraces() const { return traces_.Count(); }

bool WordLatticeBacktrace::GetLattice(
    const std::vector<Trace*>& finals,
    ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) {
  CHECK(lattice != nullptr);
  if (finals.empty() || traces_.head() == nullptr) return false;
  std::unique_ptr<WordLatticeGenerator> generator =
      construction_->CreateLatticeGenerator(params_);
  for (Trace* final_trace : finals) {
    CHECK(final_trace != nullptr);
    WordLatticeTrace* trace = AsWordLatticeTrace(final_trace);
    // Making the shared state final would lose the cost of the epsilon steps since it was made.
    if (!trace->owns_state) GiveOwnState(trace, trace->Frame());
    generator->AddFinal(trace->lattice_state);
  }
  return generator->Generate(params_, lattice_beam(), lattice);
}

}  // namespace speech_decoder

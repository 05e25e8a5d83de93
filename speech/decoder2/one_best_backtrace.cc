/*
 * Keeps for each trace its cheapest incoming path and turns the predecessor chains into a lattice.
 * Extend picks or creates the target trace, and Update overwrites it only for a lower cost. Sweep
 * frees whatever MarkTrace has not reached since the last sweep, so traces still in use must be
 * marked first. GetLattice walks the chains backwards from the finals.
 */
#include "speech/decoder2/one_best_backtrace.h"

#include <unordered_map>

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/backtrace_registry.h"

namespace speech_decoder {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;

namespace {

constexpr StdLatticeArc::StateId kNoBacktraceLatticeState = ::fst::kNoStateId;

// Registers the factory during static initialisation. The components argument is ignored, as these
// backtraces do no rescoring.
const BacktraceRegisterer one_best_phone_registerer(
    FstSearchParams::ONEBEST_PHONEME, [](RescoringComponents*) {
      return std::unique_ptr<Backtrace>(new OneBestPhoneBacktrace);
    });
const BacktraceRegisterer one_best_word_registerer(
    FstSearchParams::ONEBEST_WORD, [](RescoringComponents*) {
      return std::unique_ptr<Backtrace>(new OneBestWordBacktrace);
    });

}  // namespace

Trace* OneBestBacktrace::CreateInitialTrace(int /*start_state*/) {
  return traces_.New(0);
}

void OneBestBacktrace::Update(Trace* from, Trace* into, int ilabel, int olabel,
                              float graph_cost, float cost) {
  // The comparison is strict, so the first of equally cheap paths stays.
  if (cost < into->cost) {
    into->cost = cost;
    into->predecessor = from;
    into->ilabel = ilabel;
    into->olabel = olabel;
    // The `graph_cost` argument is that of one arc and is summed along the path here, whereas
    // `cost` is already the total.
    into->graph_cost = from->graph_cost + graph_cost;
  }
}

Trace* OneBestPhoneBacktrace::Extend(Trace* from, Trace* into, int ilabel,
                                     int olabel, float graph_cost, float cost,
                                     int frame) {
  if (into == nullptr) into = traces_.New(frame);
  Update(from, into, ilabel, olabel, graph_cost, cost);
  return into;
}

Trace* OneBestWordBacktrace::Extend(Trace* from, Trace* into, int ilabel,
                                    int olabel, float graph_cost, float cost,
                                    int frame) {
  if (into == nullptr) {
    if (olabel == 0) return from;
    into = traces_.New(frame);
  }
  Update(from, into, ilabel, olabel, graph_cost, cost);
  return into;
}

void OneBestBacktrace::MarkTrace(Trace* trace) {
  // A marked trace has had its whole chain marked, so the walk can stop there and shared prefixes
  // are visited once.
  for (Trace* t = trace; t != nullptr && !t->IsMarked(); t = t->Predecessor()) {
    t->Mark();
  }
}

void OneBestBacktrace::Sweep(float /*beam*/) {
  traces_.Sweep([](Trace* t) {
    if (!t->IsMarked()) return false;
    // A mark left behind would stop the next MarkTrace before it reached the predecessors.
    t->Unmark();
    return true;
  });
}

void OneBestBacktrace::Clear() { traces_.Clear(); }

int OneBestBacktrace::NumTraces() const { return traces_.Count(); }

bool OneBestBacktrace::GetLattice(
    const std::vector<Trace*>& finals,
    ::fst::MutableFst<StdLatticeArc>* lattice) {
  CHECK(lattice != NULL);
  if (finals.empty() || traces_.head() == nullptr) return false;

  // One state per trace: this is what lets several finals share a prefix.
  std::unordered_map<const Trace*, StdLatticeArc::StateId> states;
  auto state_of = [&states](const Trace* t) {
    auto it = states.find(t);
    return it == states.end() ? kNoBacktraceLatticeState : it->second;
  };
  std::vector<Trace*> stack;
  for (Trace* s : finals) {
    CHECK(s != nullptr);
    const StdLatticeArc::StateId existing = state_of(s);
    // This final was already met as a predecessor of another one, or is listed twice; its chain is
    // done.
    if (existing != kNoBacktraceLatticeState) {
      lattice->SetFinal(existing, StdLatticeWeight::One());
      continue;
    }
    const StdLatticeArc::StateId final_state = lattice->AddState();
    states.emplace(s, final_state);
    lattice->SetFinal(final_state, StdLatticeWeight::One());

    stack.push_back(s);
    while (!stack.empty()) {
      Trace* t = stack.back();
      stack.pop_back();
      const StdLatticeArc::StateId lattice_state = state_of(t);
      CHECK(lattice_state != kNoBacktraceLatticeState);
      if (Trace* p = t->Predecessor()) {
        StdLatticeArc::StateId from = state_of(p);
        if (from == kNoBacktraceLatticeState) {
          from = lattice->AddState();
          states.emplace(p, from);
          stack.push_back(p);
        }
        // The arc carries the differences between the two totals. With cost 2 and graph 0.5 at p,
        // and 5 and 1.5 at t, graph is 1 and input is 2.
        const float graph = t->graph_cost - p->graph_cost;
        const float input = (t->cost - p->cost) - graph;
        lattice->AddArc(from, StdLatticeArc(t->ilabel, t->olabel,
                                            StdLatticeWeight(input, graph,
                                                             p->Frame(),
                                                             t->Frame()),
                                            lattice_state));
      } else if (t->Frame() == 0) {
        const StdLatticeArc::StateId state_id = lattice_state;
        CHECK(state_id != kNoBacktraceLatticeState);
        // Only a chain that begins at frame 0 gives the lattice a start state.
        lattice->SetStart(state_id);
      }
    }
  }
  return true;
}

}  // namespace speech_decoder

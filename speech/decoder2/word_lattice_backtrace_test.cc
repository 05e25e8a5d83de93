/*
 * Drives the backtrace as a search would and checks the traces and lattice states that result. The
 * tests start a trace, extend it frame by frame, mark the live traces before each sweep and pass
 * the last ones to GetLattice. Small lattices built by hand pin down exact costs, arcs and pruning
 * limits, and a seeded random run checks that collections keep what the live traces need. The
 * helpers only shorten the calls and cast the results, so that lattice states can be inspected.
 */
#include "speech/decoder2/word_lattice_backtrace.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;
using Lattice = ::fst::VectorFst<StdLatticeArc>;

FstSearchParams Params(bool use_input_labels) {
  FstSearchParams params;
  auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
  lattice->set_use_input_labels(use_input_labels);
  lattice->set_remove_epsilon(false);  // keep the internal lattice's shape
  lattice->set_preserve_time(false);
  return params;
}

// CreateInitialTrace leaves the trace's cost to its caller. It has to be set, because the costs
// given to later extensions are totals counted from here.
WordLatticeTrace* Start(WordLatticeBacktrace* backtrace) {
  Trace* t = backtrace->CreateInitialTrace(0);
  t->cost = 0;
  return static_cast<WordLatticeTrace*>(t);
}

// `graph` is the cost of this step alone, while `cost` is that of the whole path up to and
// including it.
WordLatticeTrace* Extend(WordLatticeBacktrace* backtrace, Trace* from,
                         Trace* into, int ilabel, int olabel, float graph,
                         float cost, int frame) {
  return static_cast<WordLatticeTrace*>(
      backtrace->Extend(from, into, ilabel, olabel, graph, cost, frame));
}

int NumIncoming(const WordLatticeState* state) {
  int n = 0;
  for (auto* r = state->incoming; r != nullptr; r = r->next) ++n;
  return n;
}

TEST(WordLatticeBacktraceTest, RegisteredForWordLattices) {
  auto backtrace =
      NewRegisteredBacktrace(FstSearchParams::WORD_LATTICE, nullptr);
  ASSERT_NE(backtrace, nullptr);
  EXPECT_NE(dynamic_cast<WordLatticeBacktrace*>(backtrace.get()), nullptr);
}

TEST(WordLatticeBacktraceTest, ExtensionsAndTheLatticeTheyBuild) {
  // An epsilon extension into a new trace shares the state; a second one
  // into that trace in the same frame gives it its own state with an
  // epsilon arc, then the arc of the new path.
  {
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(false));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* a = Extend(&backtrace, start, nullptr, 11, 7, 1, 3, 1);
    WordLatticeTrace* b = Extend(&backtrace, start, nullptr, 12, 8, 1, 4, 1);
    // The trace is at 3.5 with graph cost 1 + 0.5 = 1.5, but the shared state stays at a's 3 and
    // 1.
    WordLatticeTrace* e = Extend(&backtrace, a, nullptr, 0, 0, 0.5f, 3.5f, 1);
    EXPECT_EQ(a->lattice_state, e->lattice_state);
    EXPECT_FALSE(e->owns_state);
    EXPECT_EQ(1, NumIncoming(a->lattice_state));
    // The states of start, a and b; e adds none.
    EXPECT_EQ(3, backtrace.construction()->NumStates());

    // Better than e's 3.5, so this path also replaces e's costs and predecessor, after the old
    // path has been kept as an arc from a.
    EXPECT_EQ(e, Extend(&backtrace, b, e, 0, 0, 0.25f, 3.25f, 1));
    EXPECT_TRUE(e->owns_state);
    EXPECT_NE(a->lattice_state, e->lattice_state);
    EXPECT_EQ(4, backtrace.construction()->NumStates());
    ASSERT_EQ(2, NumIncoming(e->lattice_state));
    const auto* from_b = e->lattice_state->incoming;  // newest first
    const auto* from_a = from_b->next;
    EXPECT_EQ(b->lattice_state, from_b->from);
    EXPECT_EQ(a->lattice_state, from_a->from);
    EXPECT_FLOAT_EQ(0.5f, from_a->delta_total);  // 3.5 - 3
    EXPECT_FLOAT_EQ(0.5f, from_a->delta_graph);
    // The delta is negative because the path through b ends cheaper than b itself; pruning has to
    // cope with such arcs.
    EXPECT_FLOAT_EQ(-0.75f, from_b->delta_total);  // 3.25 - 4
    EXPECT_FLOAT_EQ(0.25f, from_b->delta_graph);
    EXPECT_EQ(b, e->Predecessor());  // the better path
    EXPECT_FLOAT_EQ(3.25f, e->lattice_state->total_cost);
    EXPECT_FLOAT_EQ(1.25f, e->lattice_state->graph_cost);
    // The input cost is what the graph cost leaves of the total: 3.25 - 1.25.
    EXPECT_FLOAT_EQ(2.0f, e->lattice_state->input_cost);
  }
  // An input label alone makes a state only with input labels.
  for (bool use_input_labels : {false, true}) {
    SCOPED_TRACE(use_input_labels);
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(use_input_labels));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* t = Extend(&backtrace, start, nullptr, 5, 0, 1, 2, 1);
    EXPECT_EQ(use_input_labels, t->owns_state);
    EXPECT_EQ(use_input_labels, t->lattice_state != start->lattice_state);
    if (use_input_labels) {
      ASSERT_EQ(1, NumIncoming(t->lattice_state));
      // The cast is valid only because Init chose InputLatticeArc for this lattice; the incoming
      // list is typed by the base arc.
      EXPECT_EQ(5, static_cast<const InputLatticeArc*>(
                       t->lattice_state->incoming)->ilabel);
      EXPECT_EQ(0, t->lattice_state->incoming->label);
    }
  }
  // A worse extension adds an arc and changes neither trace nor state.
  {
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(false));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* a = Extend(&backtrace, start, nullptr, 11, 7, 1, 2, 1);
    WordLatticeTrace* b = Extend(&backtrace, start, nullptr, 12, 8, 1, 2, 1);
    WordLatticeTrace* c = Extend(&backtrace, a, nullptr, 13, 9, 1, 4, 2);
    // Costs 5 against c's 4. The new arc still records 5 - 2 = 3 from b, so the worse path can be
    // recovered from the lattice.
    EXPECT_EQ(c, Extend(&backtrace, b, c, 14, 9, 1, 5, 2));
    EXPECT_EQ(2, NumIncoming(c->lattice_state));
    EXPECT_EQ(a, c->Predecessor());
    // The labels belong to the best path, so 14 appears only on the search side and not in the
    // trace.
    EXPECT_EQ(13, c->ilabel);
    EXPECT_FLOAT_EQ(4.0f, c->cost);
    EXPECT_FLOAT_EQ(4.0f, c->lattice_state->total_cost);
    EXPECT_FLOAT_EQ(2.0f, c->lattice_state->graph_cost);
  }
  // A final trace that shares its predecessor's state gets its own, final
  // in the lattice.
  {
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(false));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* a = Extend(&backtrace, start, nullptr, 11, 7, 1, 2, 1);
    WordLatticeTrace* e = Extend(&backtrace, a, nullptr, 0, 0, 0.5f, 3, 2);
    ASSERT_FALSE(e->owns_state);
    Lattice lattice;
    // GetLattice changes the trace: e gets a state at 3 with graph cost 1.5, and an epsilon arc of
    // 1 from a's state, half of it graph cost.
    ASSERT_TRUE(backtrace.GetLattice({e}, &lattice));
    EXPECT_TRUE(e->owns_state);
    EXPECT_EQ(2, e->lattice_state->frame);
    ASSERT_EQ(3, lattice.NumStates());
    // final <- a <- start: the epsilon arc ends the only path.
    const int final_state = 0;
    EXPECT_EQ(StdLatticeWeight::One(), lattice.Final(final_state));
    EXPECT_TRUE(lattice.Final(lattice.Start()).IsZero());
    ::fst::ArcIterator<Lattice> first(lattice, lattice.Start());
    EXPECT_EQ(7, first.Value().olabel);
    // The last two values match the frames of the arc's ends, 0 and 1 here, then 1 and 2 on the
    // epsilon arc.
    EXPECT_EQ(StdLatticeWeight(1, 1, 0, 1), first.Value().weight);
    ::fst::ArcIterator<Lattice> second(lattice, first.Value().nextstate);
    EXPECT_EQ(0, second.Value().olabel);
    EXPECT_EQ(final_state, second.Value().nextstate);
    EXPECT_EQ(StdLatticeWeight(0.5f, 0.5f, 1, 2), second.Value().weight);
  }
}

TEST(WordLatticeBacktraceTest, SweepPrunesRelativeToTheLiveTokens) {
  // The extra cost of the path through bad, just at the beam of 5 and just under it. A state is
  // dropped when its extra cost is equal to the beam or more.
  for (float extra : {5.0f, 4.9f}) {
    SCOPED_TRACE(extra);
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(false));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* good = Extend(&backtrace, start, nullptr, 11, 7, 1, 2, 1);
    WordLatticeTrace* bad =
        Extend(&backtrace, start, nullptr, 12, 8, 1, 2 + extra, 1);
    WordLatticeTrace* live = Extend(&backtrace, good, nullptr, 13, 9, 1, 3, 2);
    // This arc's delta is (3 + extra) - (2 + extra) = 1. From live's backward cost of -3, bad gets
    // -3 + 1 = -2, and its total of 2 + extra leaves exactly `extra` over the best path.
    Extend(&backtrace, bad, live, 14, 9, 1, 3 + extra, 2);
    WordLatticeState* bad_state = bad->lattice_state;
    backtrace.MarkTrace(live);
    backtrace.Sweep(5.0f);
    // Traces go by marks and not by the beam: live, good and start remain in both rounds, even
    // when bad's lattice state survives its trace.
    EXPECT_EQ(3, backtrace.NumTraces());  // bad is no token's trace
    const bool survives = extra < 5.0f;
    EXPECT_EQ(survives ? 4 : 3, backtrace.construction()->NumStates());
    EXPECT_EQ(survives ? 2 : 1, NumIncoming(live->lattice_state));
    if (survives) {
      EXPECT_EQ(bad_state, live->lattice_state->incoming->from);
      // A survivor's pruning fields are back at their initial values, as the next collection
      // relies on them.
      EXPECT_EQ(-1, bad_state->heap_index);
      EXPECT_EQ(1e20f, bad_state->backward_cost);
    }
  }
}

TEST(WordLatticeBacktraceTest, ABeamThatIsNotPositiveKeepsTheLiveStates) {
  // Prune replaces all three with the smallest normal float; NaN is caught because it fails the
  // test for being greater than 0. Both states here have an extra cost of 0, which stays below
  // that.
  for (float beam : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(false));
    WordLatticeTrace* start = Start(&backtrace);
    WordLatticeTrace* a = Extend(&backtrace, start, nullptr, 11, 7, 1, 2, 1);
    backtrace.MarkTrace(a);
    backtrace.Sweep(beam);
    EXPECT_EQ(2, backtrace.NumTraces());
    // a's state is still there to extend from.
    WordLatticeTrace* b = Extend(&backtrace, a, nullptr, 12, 8, 1, 3, 2);
    EXPECT_EQ(a->lattice_state, b->lattice_state->incoming->from);
  }
}

// An epsilon path back to a trace of the same frame would close a cycle.
TEST(WordLatticeBacktraceTest, NoArcClosesACycleWithinAFrame) {
  WordLatticeBacktrace backtrace;
  backtrace.Init(Params(false));
  WordLatticeTrace* start = Start(&backtrace);
  WordLatticeTrace* a = Extend(&backtrace, start, nullptr, 11, 7, 1, 2, 1);
  WordLatticeTrace* b = Extend(&backtrace, a, nullptr, 0, 0, 0, 2, 1);
  // b shares a's state, so the arc would run from that state to itself. The equal cost also leaves
  // a's predecessor as it was.
  EXPECT_EQ(a, Extend(&backtrace, b, a, 0, 0, 0, 2, 1));  // a -> b -> a
  EXPECT_EQ(1, NumIncoming(a->lattice_state));
  WordLatticeTrace* c = Extend(&backtrace, start, nullptr, 12, 8, 1, 3, 1);
  // Splits b from a: its new state gets an epsilon arc from a's state and a second arc from c's.
  EXPECT_EQ(b, Extend(&backtrace, c, b, 0, 0, 0, 3, 1));  // b owns a state
  WordLatticeTrace* d = Extend(&backtrace, b, nullptr, 0, 0, 0, 2, 1);
  // d shares b's state, which now differs from a's, so only the walk over arcs within the frame
  // finds the way back to a.
  EXPECT_EQ(a, Extend(&backtrace, d, a, 0, 0, 0, 2, 1));  // a -> b -> a
  EXPECT_EQ(1, NumIncoming(a->lattice_state));

  Lattice lattice;
  ASSERT_TRUE(backtrace.GetLattice({a, b}, &lattice));
  // Passing true makes OpenFst compute the property rather than rely on bits already known.
  EXPECT_TRUE(lattice.Properties(::fst::kAcyclic, true) & ::fst::kAcyclic);
}

// Seeded extensions and collections: marked traces keep their chains and
// states (ASan catches a state freed under a live trace).
TEST(WordLatticeBacktraceTest, CollectionKeepsExactlyWhatLiveTokensNeed) {
  // A fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(2026);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    WordLatticeBacktrace backtrace;
    backtrace.Init(Params(rng() % 2 == 0));
    std::vector<Trace*> live = {Start(&backtrace)};
    for (int frame = 1; frame <= 30; ++frame) {
      std::vector<Trace*> next;
      for (int n = 0; n < 6; ++n) {
        Trace* from = live[rng() % live.size()];
        // The first extension of a frame has to make a trace, so `next` is never left empty. Later
        // ones merge into a trace of the same frame about one time in three.
        Trace* into = next.empty() || rng() % 3 ? nullptr : next[rng() % next.size()];
        // Steps are multiples of 1/8 from 0 to 4.875, which floats hold exactly; some exceed the
        // beam of 3, so that pruning has work to do.
        const float cost = from->cost + static_cast<float>(rng() % 40) / 8;
        Trace* t = backtrace.Extend(from, into, static_cast<int>(rng() % 3),
                                    static_cast<int>(rng() % 3), 0.25f, cost,
                                    frame);
        if (into == nullptr) next.push_back(t);
      }
      // Traces of the last frame that nothing extended drop out here and become garbage for the
      // next sweep.
      live = next;
      if (frame % 5 == 0) {
        for (Trace* t : live) backtrace.MarkTrace(t);
        backtrace.Sweep(3.0f);
        // Chains share ancestors, so a set counts each trace once. A larger NumTraces would mean
        // garbage was kept, a smaller one that a needed trace was freed.
        std::set<const Trace*> kept;
        for (Trace* t : live) {
          for (const Trace* p = t; p != nullptr; p = p->Predecessor()) {
            EXPECT_FALSE(p->IsMarked());
            kept.insert(p);
          }
          const WordLatticeState* s =
              static_cast<WordLatticeTrace*>(t)->lattice_state;
          EXPECT_EQ(-1, s->heap_index);  // still a live state (not freed)
        }
        EXPECT_EQ(static_cast<int>(kept.size()), backtrace.NumTraces());
      }
    }
    Lattice lattice;
    // Succeeds only if a frame-0 state is still reached from the live ones after six collections.
    EXPECT_TRUE(backtrace.GetLattice(live, &lattice));
    backtrace.Clear();
    EXPECT_EQ(0, backtrace.NumTraces());
    // Clear empties the construction but keeps the object, so it can still be asked for its count.
    EXPECT_EQ(0, backtrace.construction()->NumStates());
  }
}

TEST(WordLatticeBacktraceTest, NothingToWrite) {
  WordLatticeBacktrace backtrace;
  backtrace.Init(Params(false));
  Lattice lattice;
  // Without finals GetLattice returns before it creates a generator, and the output stays
  // untouched.
  EXPECT_FALSE(backtrace.GetLattice({}, &lattice));
  EXPECT_EQ(0, lattice.NumStates());
}

}  // namespace
}  // namespace speech_decoder

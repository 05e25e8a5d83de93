/*
 * Drives both one-best backtraces by hand, as a search would, and checks the traces and a text
 * form of their lattices. The cost passed to Extend is the total of the path, while the graph cost
 * is that of one arc, and the expected numbers follow from this. Lattice states are numbered as
 * GetLattice finds them, from the finals back towards the start.
 */
#include "speech/decoder2/one_best_backtrace.h"

#include <fst/vector-fst.h>

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/backtrace_registry.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;
using Lattice = ::fst::VectorFst<StdLatticeArc>;

// The search sets the start token's cost to 0.
Trace* Start(Backtrace* backtrace) {
  // The state number is arbitrary, because CreateInitialTrace ignores it.
  Trace* t = backtrace->CreateInitialTrace(17);
  t->cost = 0;
  return t;
}

// Every state with its finality and arcs, one line each:
// "s[F]: ilabel:olabel/input,graph,start,end->next ..."; "start N" first.
std::string Describe(const Lattice& lattice) {
  std::ostringstream out;
  out << "start " << lattice.Start() << "\n";
  for (int s = 0; s < lattice.NumStates(); ++s) {
    // A state whose final weight is the semiring's Zero is not final.
    out << s << (lattice.Final(s) == StdLatticeWeight::Zero() ? "" : "F")
        << ":";
    for (::fst::ArcIterator<Lattice> a(lattice, s); !a.Done(); a.Next()) {
      const StdLatticeArc& arc = a.Value();
      out << " " << arc.ilabel << ":" << arc.olabel << "/" << arc.weight
          << "->" << arc.nextstate;
    }
    out << "\n";
  }
  return out.str();
}

TEST(OneBestBacktraceTest, PhoneBacktraceKeepsTheFirstOfEqualCostPaths) {
  OneBestPhoneBacktrace backtrace;
  Trace* start = Start(&backtrace);
  EXPECT_EQ(0, start->Frame());
  EXPECT_EQ(nullptr, start->Predecessor());

  Trace* a = backtrace.Extend(start, nullptr, 1, 0, 0.5f, 2.0f, 1);
  Trace* b = backtrace.Extend(start, nullptr, 2, 0, 0.25f, 3.0f, 1);
  EXPECT_EQ(3, backtrace.NumTraces());
  EXPECT_EQ(1, a->Frame());

  Trace* c = backtrace.Extend(a, nullptr, 3, 30, 1.0f, 4.0f, 2);
  // The path through b also totals 4.0, which is not below 4.0, so c keeps the path through a.
  EXPECT_EQ(c, backtrace.Extend(b, c, 4, 40, 0.0f, 4.0f, 2));  // tie
  EXPECT_EQ(a, c->Predecessor());
  EXPECT_EQ(3, c->ilabel);
  EXPECT_EQ(30, c->olabel);
  // 0.5 accumulated in a plus 1.0 for the arc.
  EXPECT_EQ(1.5f, c->graph_cost);

  EXPECT_EQ(c, backtrace.Extend(b, c, 4, 40, 0.125f, 3.5f, 2));  // cheaper
  EXPECT_EQ(b, c->Predecessor());
  EXPECT_EQ(4, c->ilabel);
  EXPECT_EQ(40, c->olabel);
  EXPECT_EQ(3.5f, c->cost);
  // Summed afresh along the new path, 0.25 of b plus 0.125, with nothing left of the old 1.5.
  EXPECT_EQ(0.375f, c->graph_cost);
  EXPECT_EQ(4, backtrace.NumTraces());
}

TEST(OneBestBacktraceTest, WordBacktraceMakesTracesOnlyForWords) {
  OneBestWordBacktrace backtrace;
  Trace* start = Start(&backtrace);
  EXPECT_EQ(start, backtrace.Extend(start, nullptr, 5, 0, 1.0f, 1.0f, 1));
  EXPECT_EQ(1, backtrace.NumTraces());
  EXPECT_EQ(0.0f, start->cost);  // untouched
  EXPECT_EQ(-1, start->ilabel);

  Trace* word = backtrace.Extend(start, nullptr, 6, 60, 1.0f, 2.0f, 2);
  EXPECT_NE(start, word);
  EXPECT_EQ(2, backtrace.NumTraces());
  // An existing trace is updated as the phone backtrace does, olabel 0 too.
  EXPECT_EQ(word, backtrace.Extend(start, word, 7, 0, 0.5f, 1.5f, 2));
  EXPECT_EQ(7, word->ilabel);
  EXPECT_EQ(0, word->olabel);
  EXPECT_EQ(0.5f, word->graph_cost);
  EXPECT_EQ(word, backtrace.Extend(start, word, 8, 80, 0.5f, 9.0f, 2));
  // A total of 9.0 loses to 1.5, so the labels of the last successful update stay.
  EXPECT_EQ(7, word->ilabel);
}

TEST(OneBestBacktraceTest, MarkAndSweepKeepExactlyTheMarkedChains) {
  OneBestPhoneBacktrace backtrace;
  Trace* start = Start(&backtrace);
  Trace* a = backtrace.Extend(start, nullptr, 1, 1, 0, 1, 1);
  Trace* b = backtrace.Extend(a, nullptr, 2, 2, 0, 2, 2);
  // This trace and its successor form a branch that no marked chain passes through, although their
  // common ancestor a survives.
  Trace* dead = backtrace.Extend(a, nullptr, 3, 3, 0, 3, 2);
  backtrace.Extend(dead, nullptr, 4, 4, 0, 4, 3);
  Trace* c = backtrace.Extend(b, nullptr, 5, 5, 0, 5, 3);
  EXPECT_EQ(6, backtrace.NumTraces());

  backtrace.MarkTrace(c);
  backtrace.MarkTrace(b);  // already marked: stops at once
  EXPECT_TRUE(start->IsMarked());
  // The accessor gives the plain frame even while the trace is marked.
  EXPECT_EQ(3, c->Frame());
  backtrace.Sweep(0.0f);
  // Of six traces, `dead` and its successor go.
  EXPECT_EQ(4, backtrace.NumTraces());
  for (Trace* t : {start, a, b, c}) {
    EXPECT_FALSE(t->IsMarked());
  }
  // Reads the raw field without the accessor: it holds the plain frame once the sweep has removed
  // the mark.
  EXPECT_EQ(3, c->frame);

  // A sweep without marks frees everything; freed traces are reused.
  backtrace.Sweep(0.0f);
  EXPECT_EQ(0, backtrace.NumTraces());
  Trace* reused = Start(&backtrace);
  // The free list hands out the newest freed element first, so the memory comes from the four
  // traces of the last sweep, not from the two freed earlier.
  EXPECT_TRUE(reused == start || reused == a || reused == b || reused == c);
  EXPECT_EQ(-1, reused->ilabel);
  // 2e20 is not below the 1e20 a new trace starts with, so Update records nothing and the initial
  // cost remains.
  EXPECT_EQ(1e20f, backtrace.Extend(reused, nullptr, 0, 0, 0, 2e20f, 4)->cost);
}

TEST(OneBestBacktraceTest, LatticeOfOneBestPath) {
  OneBestPhoneBacktrace backtrace;
  Trace* start = Start(&backtrace);
  Trace* p = backtrace.Extend(start, nullptr, 1, 10, 0.5f, 2.0f, 3);
  Trace* t = backtrace.Extend(p, nullptr, 2, 20, 1.0f, 5.0f, 7);
  backtrace.Extend(start, nullptr, 9, 90, 0.0f, 1.0f, 3);  // not on the path
  backtrace.MarkTrace(t);  // marks do not show in the frames

  Lattice lattice;
  ASSERT_TRUE(backtrace.GetLattice({t}, &lattice));
  // t is found first and becomes state 0, p is 1 and start is 2. The arc into t has graph cost 1.5
  // - 0.5 = 1 and input cost (5 - 2) - 1 = 2, and spans frames 3 to 7.
  EXPECT_EQ(
      "start 2\n"
      "0F:\n"
      "1: 2:20/2,1,3,7->0\n"
      "2: 1:10/1.5,0.5,0,3->1\n",
      Describe(lattice));
}

TEST(OneBestBacktraceTest, LatticeOfSeveralFinalsSharesPrefixes) {
  OneBestWordBacktrace backtrace;
  Trace* start = Start(&backtrace);
  Trace* w1 = backtrace.Extend(start, nullptr, 1, 10, 1, 1, 1);
  Trace* w2 = backtrace.Extend(w1, nullptr, 2, 20, 1, 2, 2);
  // Accumulates graph cost 1 + 2 = 3, so its arc from w1 shows graph cost 2 and input cost (4 - 1)
  // - 2 = 1.
  Trace* w3 = backtrace.Extend(w1, nullptr, 3, 30, 2, 4, 2);

  // w1 is final and the predecessor of other finals, first or last in the
  // list; a final given twice counts once.
  const std::string expected_w1_first =
      "start 1\n"
      "0F: 2:20/0,1,1,2->2 3:30/1,2,1,2->3\n"
      "1: 1:10/0,1,0,1->0\n"
      "2F:\n"
      "3F:\n";
  // w2 takes state 0, and the walk back from it numbers w1 as 1 and start as 2. w3 then gets 3 and
  // joins at state 1, which turns final when the list reaches w1.
  const std::string expected_w1_last =
      "start 2\n"
      "0F:\n"
      "1F: 2:20/0,1,1,2->0 3:30/1,2,1,2->3\n"
      "2: 1:10/0,1,0,1->1\n"
      "3F:\n";
  const struct {
    std::vector<Trace*> finals;
    const std::string& expected;
  } cases[] = {
      {{w1, w2, w3}, expected_w1_first},
      {{w1, w2, w2, w3, w1}, expected_w1_first},
      {{w2, w3, w1}, expected_w1_last},
  };
  for (const auto& c : cases) {
    // Each case needs an empty lattice, since GetLattice adds to what it is given.
    Lattice lattice;
    ASSERT_TRUE(backtrace.GetLattice(c.finals, &lattice));
    EXPECT_EQ(c.expected, Describe(lattice));
  }
}

TEST(OneBestBacktraceTest, LatticeEdgeCases) {
  OneBestPhoneBacktrace backtrace;
  Lattice lattice;
  EXPECT_FALSE(backtrace.GetLattice({}, &lattice));  // no finals, no traces

  Trace* start = Start(&backtrace);
  EXPECT_FALSE(backtrace.GetLattice({}, &lattice));
  EXPECT_EQ(0, lattice.NumStates());

  // A chain that begins after frame 0 without a predecessor: no start.
  Trace* orphan = backtrace.Extend(start, nullptr, 1, 1, 0, 2e20f, 5);
  // The total of 2e20 did not beat the initial 1e20, so Update left the predecessor null.
  EXPECT_EQ(nullptr, orphan->Predecessor());
  Trace* end = backtrace.Extend(orphan, nullptr, 2, 2, 0, 3, 6);
  ASSERT_TRUE(backtrace.GetLattice({end}, &lattice));
  EXPECT_EQ(2, lattice.NumStates());
  // The chain ends at `orphan`, whose frame is 5, and SetStart is called only for frame 0.
  EXPECT_EQ(::fst::kNoStateId, lattice.Start());

  backtrace.Clear();
  EXPECT_EQ(0, backtrace.NumTraces());
  Lattice after_clear;
  // `end` is gone by now, but the empty live list makes GetLattice return before it looks at the
  // finals.
  EXPECT_FALSE(backtrace.GetLattice({end}, &after_clear));
  EXPECT_EQ(0, after_clear.NumStates());
}

TEST(OneBestBacktraceDeathTest, NullArgumentsAreFatal) {
  OneBestPhoneBacktrace backtrace;
  Trace* start = Start(&backtrace);
  EXPECT_DEATH(backtrace.GetLattice({start}, nullptr),
               "Check failed: lattice != NULL");
  Lattice lattice;
  // `start` is handled normally first; the check fires when the loop comes to the null entry.
  EXPECT_DEATH(backtrace.GetLattice({start, nullptr}, &lattice),
               "Check failed: s != nullptr");
}

TEST(BacktraceRegistryTest, OneBestBacktracesByResponseType) {
  auto phone = NewRegisteredBacktrace(FstSearchParams::ONEBEST_PHONEME, nullptr);
  // Null components are enough here, as the factories of both one-best types ignore them.
  EXPECT_NE(nullptr, dynamic_cast<OneBestPhoneBacktrace*>(phone.get()));
  auto word = NewRegisteredBacktrace(FstSearchParams::ONEBEST_WORD, nullptr);
  EXPECT_NE(nullptr, dynamic_cast<OneBestWordBacktrace*>(word.get()));
  EXPECT_EQ(1e20f, word->lattice_beam());
  EXPECT_EQ(nullptr,
            NewRegisteredBacktrace(FstSearchParams::COMPLETE_LATTICE, nullptr));

  // A registered but empty factory gives null, just as a type without a factory does.
  RegisterBacktraceFactory(-5, BacktraceFactory());
  EXPECT_EQ(nullptr, NewRegisteredBacktrace(-5, nullptr));
}

}  // namespace
}  // namespace speech_decoder

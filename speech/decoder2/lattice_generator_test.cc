/*
 * Checks the lattice generators on small hand-built lattices and on seeded random ones, mostly by
 * comparing them with OpenFst run on the same input. RandomLattice builds an internal lattice, a
 * generator walks it back from the final states, and the result is set against a reference:
 * OpenFst's own epsilon removal or pruning, or a VectorFst written call by call with the far paths
 * deleted in place. Comparisons go through text, ArcsByState where arc order may differ and Dump
 * where order and stored properties must match too. A generator gathers state with each AddFinal,
 * so the tests make a fresh one for each Generate.
 */
#include "speech/decoder2/lattice_generator.h"

#include <fst/prune.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-distance.h>
#include <fst/topsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {
namespace {

using nlp_fst::LatticeDurationArc;
using nlp_fst::LatticeDurationWeight;
using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;
using Lattice = ::fst::VectorFst<StdLatticeArc>;
using WordArc = LatticeArc<WordLatticeState>;

// Drops everything up to the first space of each entry, and one trailing newline, so that tests
// compare the message alone. An entry with no space is kept whole, since npos + 1 wraps to 0.
std::vector<std::string> Texts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const auto& entry : log.entries()) {
    std::string text = entry.text.substr(entry.text.find(' ') + 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

// Sets only the four switches the tests vary; the other fields, the final beam among them, stay
// unset.
WordLatticeBacktraceParams Options(bool preserve_time, bool remove_epsilon,
                                   bool determinize, bool minimize) {
  WordLatticeBacktraceParams params;
  params.set_preserve_time(preserve_time);
  params.set_remove_epsilon(remove_epsilon);
  params.set_determinize(determinize);
  params.set_minimize(minimize);
  return params;
}

// The timed kind is expected when time is to be kept and epsilon removal or determinisation is on.
// Minimisation alone does not call for it, so the fourth row gets the plain kind and no warning.
TEST(LatticeGeneratorTest, OptionsPickTheGenerator) {
  struct Case {
    bool preserve_time, remove_epsilon, determinize, minimize;
    bool timed, warns;
  } cases[] = {
      {true, true, false, false, true, false},    // the defaults
      {true, false, true, false, true, false},
      {true, true, true, true, true, true},
      {true, false, false, true, false, false},   // nothing to keep time for
      {true, false, false, false, false, false},
      {false, true, true, true, false, false},
      {false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.preserve_time << c.remove_epsilon
                                      << c.determinize << c.minimize);
    // Has to exist before the generator is made, as the warning is expected from the creation
    // itself.
    platform::LogCapture log;
    auto generator = CreateLatticeGenerator<WordArc>(Options(
        c.preserve_time, c.remove_epsilon, c.determinize, c.minimize));
    // The two casts together require exactly one of the kinds: the first must succeed when `timed`
    // is set, and the second must then fail, and the other way round.
    EXPECT_EQ(c.timed, dynamic_cast<TimedLatticeGenerator<WordArc>*>(
                           generator.get()) != nullptr);
    EXPECT_EQ(c.timed, dynamic_cast<StdLatticeGenerator<WordArc>*>(
                           generator.get()) == nullptr);
    EXPECT_EQ(c.warns ? std::vector<std::string>{"Applying minimization to a "
                                                 "DurationLatticeFst is not "
                                                 "recommended"}
                      : std::vector<std::string>{},
              Texts(log));
  }
}

const float kZeroCosts[3] = {0, 0, 0};

// The deltas go in as total, input, graph, so the total has to be the sum of the other two. The
// label is used on both sides, which is what lets the tests declare the lattices acceptors. Note
// the order of the last two arguments: destination first, then source.
void AddArc(WordLatticeConstructionInterface* lattice, int label, float input,
            float graph, WordLatticeState* to, WordLatticeState* from) {
  const float deltas[3] = {input + graph, input, graph};
  lattice->AddArc(label, label, deltas, to, from);
}

// Two parallel arcs cost 1 and 4, so the second lies 3 past the best path. The beam of 10 given to
// Generate keeps both; a final beam of 2 in the params takes its place and leaves one.
TEST(LatticeGeneratorTest, FinalBeamOverridesTheLatticeBeam) {
  for (bool final_beam : {false, true}) {
    WordLatticeConstruction<WordArc> internal;
    WordLatticeState* start = internal.AddState(0, kZeroCosts);
    WordLatticeState* end = internal.AddState(2, kZeroCosts);
    AddArc(&internal, 7, 1, 0, end, start);
    AddArc(&internal, 8, 4, 0, end, start);
    WordLatticeBacktraceParams params = Options(false, false, false, false);
    if (final_beam) params.set_final_beam(2);
    auto generator = internal.CreateLatticeGenerator(params);
    generator->AddFinal(end);
    Lattice lattice;
    ASSERT_TRUE(generator->Generate(params, 10, &lattice));
    EXPECT_EQ(final_beam ? 1u : 2u, lattice.NumArcs(lattice.Start()));
  }
}

TEST(LatticeGeneratorTest, WalksEveryStateOnce) {
  // end2 <- end1 <- start: end1 is final and on end2's path.
  WordLatticeConstruction<WordArc> internal;
  WordLatticeState* start = internal.AddState(0, kZeroCosts);
  WordLatticeState* end1 = internal.AddState(1, kZeroCosts);
  WordLatticeState* end2 = internal.AddState(2, kZeroCosts);
  AddArc(&internal, 7, 1, 0, end1, start);
  AddArc(&internal, 8, 1, 0, end2, end1);
  WordLatticeBacktraceParams params = Options(false, false, false, false);
  StdLatticeGenerator<WordArc> generator;
  generator.AddFinal(end2);
  generator.AddFinal(end1);
  // A final state walked before must not be written again. `end1` above is the other case: it was
  // already reached on the way back from `end2`, so it only has to become final.
  generator.AddFinal(end2);
  const Lattice fst = generator.WalkedFst();
  EXPECT_EQ(3, fst.NumStates());
  // States 0 and 1 are the two ends and the start is state 2. One arc leaves the start and one
  // leaves `end1`; a second walk over the same states would raise this sum or the state count.
  EXPECT_EQ(2u, fst.NumArcs(fst.Start()) + fst.NumArcs(1) + fst.NumArcs(0));
  EXPECT_EQ(StdLatticeWeight::One(), fst.Final(0));
  EXPECT_EQ(StdLatticeWeight::One(), fst.Final(1));
  EXPECT_TRUE(fst.Final(fst.Start()).IsZero());
  Lattice lattice;
  ASSERT_TRUE(generator.Generate(params, 10, &lattice));
}

// The earliest state here is at frame 1, so the walk finds nothing to start from. Generate has to
// return false and log the reason, for both kinds.
TEST(LatticeGeneratorTest, NoStartStateWithoutAFrameZeroState) {
  WordLatticeConstruction<WordArc> internal;
  WordLatticeState* first = internal.AddState(1, kZeroCosts);
  WordLatticeState* end = internal.AddState(2, kZeroCosts);
  AddArc(&internal, 7, 1, 0, end, first);
  for (bool timed : {false, true}) {
    const WordLatticeBacktraceParams params = Options(timed, true, false, false);
    auto generator = internal.CreateLatticeGenerator(params);
    generator->AddFinal(end);
    // Opened after the generator is made and its final state added, so the expected message must
    // come from Generate.
    platform::LogCapture log;
    Lattice lattice;
    EXPECT_FALSE(generator->Generate(params, 10, &lattice));
    EXPECT_EQ(std::vector<std::string>{"no start state found"}, Texts(log));
  }
}

// State 1 is reached at cost 2 after 3 frames and at cost 1 after 5 frames. The cheaper path sets
// its time to 5, so the 2-frame arc leaving it runs from frame 5 to 7.
TEST(LatticeGeneratorTest, TimesComeFromTheBestPathToEachState) {
  // x is reached by a 3-frame path, then by a cheaper 5-frame one.
  ::fst::VectorFst<LatticeDurationArc> timed;
  for (int s = 0; s < 3; ++s) timed.AddState();
  timed.SetStart(0);
  timed.AddArc(0, LatticeDurationArc(7, 7, LatticeDurationWeight(2, 0, 3), 1));
  timed.AddArc(0, LatticeDurationArc(8, 8, LatticeDurationWeight(1, 0, 5), 1));
  timed.AddArc(1, LatticeDurationArc(9, 9, LatticeDurationWeight(1, 1, 2), 2));
  timed.SetFinal(2, LatticeDurationWeight(0.5f, 0, 0));
  Lattice lattice;
  ConvertTimedLattice(timed, &lattice);
  ::fst::ArcIterator<Lattice> from_x(lattice, 1);
  EXPECT_EQ(5, from_x.Value().weight.start_frame());
  EXPECT_EQ(7, from_x.Value().weight.end_frame());
  EXPECT_EQ(StdLatticeWeight(0.5f, 0), lattice.Final(2));
  EXPECT_TRUE(lattice.Final(0).IsZero());
  ::fst::ArcIterator<Lattice> from_start(lattice, 0);
  // The losing arc keeps its own duration and ends at frame 3, although the state it enters has
  // time 5. An arc's end frame therefore need not equal the start frame of the arcs after it.
  EXPECT_EQ(0, from_start.Value().weight.start_frame());
  EXPECT_EQ(3, from_start.Value().weight.end_frame());
}

// A random internal lattice: frames never decrease along arcs, some arcs
// are epsilons, the last states are final.
struct RandomLattice {
  WordLatticeConstruction<WordArc> internal;
  // Both lists hold pointers handed out by `internal`. `states` is in the order of adding, which
  // is also the order of frames.
  std::vector<WordLatticeState*> states;
  std::vector<WordLatticeState*> finals;

  explicit RandomLattice(std::mt19937* rng) {
    // Gives 3 to 12 states.
    const int n = 3 + static_cast<int>((*rng)() % 10);
    int frame = 0;
    for (int i = 0; i < n; ++i) {
      // In about one draw of three the state shares the frame of the one before it, so arcs of
      // zero duration occur as well.
      if (i > 0 && (*rng)() % 3 != 0) ++frame;
      WordLatticeState* state = internal.AddState(frame, kZeroCosts);
      // Makes one to three arcs into each state but the first. The bound is drawn anew at each
      // test: j = 0 always passes, as the bound is at least 1, and j = 3 never does. The draws are
      // part of the seeded sequence, so changing this loop changes all the lattices that follow.
      for (int j = 0; i > 0 && j < 1 + static_cast<int>((*rng)() % 3); ++j) {
        // The source is an earlier state, which keeps the lattice acyclic and makes each state
        // reachable from the first one.
        const int from = static_cast<int>((*rng)() % i);
        const float input = static_cast<float>((*rng)() % 1000) / 97.0f;
        const float graph = static_cast<float>((*rng)() % 1000) / 89.0f;
        // Labels run from 0 to 3, and 0 is OpenFst's epsilon, so about a quarter of the arcs are
        // epsilons.
        AddArc(&internal, static_cast<int>((*rng)() % 4), input, graph, state,
               states[from]);
      }
      states.push_back(state);
    }
    // The second final state, when there is one, may lie on a path to the last state or off it.
    // States that lead to no final state are not met by a walk from the finals.
    finals = {states[n - 1]};
    if (n > 4 && (*rng)() % 2 == 0) finals.push_back(states[n - 2]);
  }

  // The beam of 1e10 cuts nothing: an arc costs less than 22 and a path has at most 11 arcs. Tests
  // use this as the unpruned lattice.
  bool Generate(const WordLatticeBacktraceParams& params, Lattice* lattice) {
    auto generator = internal.CreateLatticeGenerator(params);
    for (WordLatticeState* f : finals) generator->AddFinal(f);
    return generator->Generate(params, 1e10f, lattice);
  }
};

// The frame of the best path to each state of a lattice.
std::vector<int> BestFrames(const Lattice& lattice) {
  // A plain copy, not sorted by state number; the order comes from the ranks computed below.
  Lattice sorted(lattice);
  std::vector<float> cost(sorted.NumStates(), 1e30f);
  std::vector<int> frame(sorted.NumStates(), 0);
  std::vector<int> order;
  bool acyclic = false;
  ::fst::TopOrderVisitor<StdLatticeArc> visitor(&order, &acyclic);
  ::fst::DfsVisit(sorted, &visitor);
  EXPECT_TRUE(acyclic);
  std::vector<int> by_rank(order.size());
  // The visitor gives each state's rank, and this inverts it into the state at each rank. With
  // order {0, 2, 1}, by_rank becomes {0, 2, 1}: state 2 is at rank 1 and state 1 at rank 2.
  for (size_t s = 0; s < order.size(); ++s) by_rank[order[s]] = s;
  cost[sorted.Start()] = 0;
  for (int s : by_rank) {
    for (::fst::ArcIterator<Lattice> a(sorted, s); !a.Done(); a.Next()) {
      const StdLatticeArc& arc = a.Value();
      const float c = cost[s] + arc.weight.Value();
      // States are taken in topological order, so cost[s] is settled before its arcs are followed.
      // Cost and frame change together, and on a tie the path met first keeps its frame.
      if (c < cost[arc.nextstate]) {
        cost[arc.nextstate] = c;
        frame[arc.nextstate] = arc.weight.end_frame();
      }
    }
  }
  return frame;
}

TEST(LatticeGeneratorTest, PostProcessingKeepsTheShortestDistance) {
  struct Case {
    bool preserve_time, remove_epsilon, determinize, minimize;
  } cases[] = {
      {true, true, false, false},  {true, true, true, false},
      {true, false, true, false},  {true, true, true, true},
      {false, true, false, false}, {false, false, false, false},
      {false, true, true, false},  {false, true, true, true},
  };
  std::mt19937 rng(115);
  for (int round = 0; round < 40; ++round) {
    RandomLattice random(&rng);
    Lattice plain;
    // With all four switches off and a beam that cuts nothing, this gives the distance the
    // processed lattices have to reproduce.
    WordLatticeBacktraceParams unchanged = Options(false, false, false, false);
    ASSERT_TRUE(random.Generate(unchanged, &plain));
    const float expected = ::fst::ShortestDistance(plain).Value();
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << " options " << c.preserve_time
                   << c.remove_epsilon << c.determinize << c.minimize);
      Lattice lattice;
      ASSERT_TRUE(random.Generate(
          Options(c.preserve_time, c.remove_epsilon, c.determinize,
                  c.minimize),
          &lattice));
      // The tolerance is relative, with a floor: 0.002 for a distance of 20, but 0.0001 for
      // distances below 1. Moving weights along paths adds floats in another order, so exact
      // equality cannot be asked for.
      EXPECT_NEAR(expected, ::fst::ShortestDistance(lattice).Value(),
                  1e-4f * std::max(1.0f, expected));
      if (c.preserve_time) {
        // Each arc leaving a state must start at the frame where the best path enters that state,
        // however the weights were moved before.
        const std::vector<int> frames = BestFrames(lattice);
        for (int s = 0; s < lattice.NumStates(); ++s) {
          for (::fst::ArcIterator<Lattice> a(lattice, s); !a.Done();
               a.Next()) {
            EXPECT_EQ(frames[s], a.Value().weight.start_frame()) << s;
          }
        }
      }
    }
  }
}

// OpenFst's epsilon removal with `threshold` of the whole lattice a
// Generator walks from `random`'s finals, as the generator hands it out.
template <class Generator, class Weight>
Lattice OpenFstEpsilonRemoval(const Weight& threshold, RandomLattice* random) {
  Generator whole;
  for (WordLatticeState* f : random->finals) whole.AddFinal(f);
  auto internal = whole.WalkedFst();
  // SetProperties records bits without testing them. A bit named in the mask but not in the value
  // is cleared, so kWeighted goes on and kUnweighted off. The claims hold here: sources precede
  // their targets, and both labels of an arc are equal.
  internal.SetProperties(::fst::kWeighted | ::fst::kAcyclic | ::fst::kAcceptor,
                         ::fst::kWeighted | ::fst::kUnweighted |
                             ::fst::kAcyclic | ::fst::kCyclic |
                             ::fst::kAcceptor | ::fst::kNotAcceptor);
  ::fst::RmEpsilon(&internal, /*connect=*/true, threshold, ::fst::kNoStateId,
                   1.0f / 1024);
  Lattice lattice;
  // The timed kind works on durations and needs the conversion to absolute frames; the plain kind
  // already has the arc type handed out.
  if constexpr (std::is_same_v<Weight, LatticeDurationWeight>) {
    ConvertTimedLattice(internal, &lattice);
  } else {
    lattice = internal;
  }
  return lattice;
}

// Each state's final weight and arcs, as text; the arcs sorted, as epsilon
// removal writes a state's arcs in the order it first met them on any path,
// pruned or not.
std::vector<std::string> ArcsByState(const Lattice& lattice) {
  std::vector<std::string> states;
  for (int s = 0; s < lattice.NumStates(); ++s) {
    const StdLatticeWeight& final_weight = lattice.Final(s);
    std::vector<std::string> arcs;
    for (::fst::ArcIterator<Lattice> a(lattice, s); !a.Done(); a.Next()) {
      const StdLatticeArc& arc = a.Value();
      std::ostringstream text;
      // Costs are printed with the stream's default of six significant digits, which is thus the
      // precision of the comparison. State numbers are printed as they are, so the numbering has
      // to match as well.
      text << arc.ilabel << ":" << arc.olabel << " " << arc.weight.input_cost()
           << "+" << arc.weight.graph_cost() << " [" << arc.weight.start_frame()
           << "," << arc.weight.end_frame() << "] -> " << arc.nextstate;
      arcs.push_back(text.str());
    }
    std::sort(arcs.begin(), arcs.end());
    std::ostringstream text;
    text << (s == lattice.Start() ? "start " : "") << s << " final "
         << final_weight.input_cost() << "+" << final_weight.graph_cost();
    for (const std::string& arc : arcs) text << "; " << arc;
    states.push_back(text.str());
  }
  return states;
}

// Epsilon removal with a beam gives the states, final weights and arcs
// that OpenFst's makes of the whole walked lattice: the paths the generator
// drops before it are those it would prune.
TEST(LatticeGeneratorTest, EpsilonRemovalWithABeamMatchesOpenFstOnTheWhole) {
  std::mt19937 rng(76);
  // Counts the comparisons in which the beam removed at least one state. The 1e10 beam can never
  // count, which leaves at most 2400: 300 rounds, four beams, two kinds. Without this check the
  // test could pass on beams that cut nothing.
  int pruned = 0;
  for (int round = 0; round < 300; ++round) {
    RandomLattice random(&rng);
    for (const float beam : {0.0f, 0.5f, 2.0f, 6.0f, 1e10f}) {
      for (const bool timed : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " beam " << beam << " timed "
                     << timed);
        const WordLatticeBacktraceParams params =
            Options(timed, true, false, false);
        auto generator = random.internal.CreateLatticeGenerator(params);
        for (WordLatticeState* f : random.finals) generator->AddFinal(f);
        Lattice lattice;
        ASSERT_TRUE(generator->Generate(params, beam, &lattice));
        const Lattice reference =
            timed ? OpenFstEpsilonRemoval<TimedLatticeGenerator<WordArc>>(
                        LatticeDurationWeight(::fst::TropicalWeight(beam),
                                              ::fst::TropicalWeight(0.0f), 0),
                        &random)
                  : OpenFstEpsilonRemoval<StdLatticeGenerator<WordArc>>(
                        StdLatticeWeight(beam, 0.0f, 0, 0), &random);
        ASSERT_EQ(ArcsByState(lattice), ArcsByState(reference));
        Lattice whole;
        // The same options with a beam that cuts nothing, so a difference in the number of states
        // comes from the beam.
        ASSERT_TRUE(random.Generate(params, &whole));
        if (whole.NumStates() > lattice.NumStates()) ++pruned;
      }
    }
  }
  // The beams do cut paths.
  EXPECT_GT(pruned, 300);
}

// The whole lattice walked by `random`'s finals, written into a VectorFst
// call by call.
template <class A>
::fst::VectorFst<A> WalkedCallByCall(const RandomLattice& random) {
  ::fst::VectorFst<A> fst;
  // Shared by the walks from all finals, so that a state on paths to two of them is written once.
  std::unordered_map<const WordLatticeState*, typename A::StateId> states;
  for (WordLatticeState* f : random.finals) {
    WalkLattice<WordArc>(f, A::Weight::One(), &fst, &states);
  }
  return fst;
}

// Adds in double to keep rounding out of the path sums. Frames and durations are left out of both
// overloads, so a path costs the same in either kind.
double Cost(const StdLatticeWeight& w) {
  return static_cast<double>(w.input_cost()) + w.graph_cost();
}
double Cost(const LatticeDurationWeight& w) {
  return static_cast<double>(w.input_cost().Value()) + w.graph_cost().Value();
}

// Deletes in place, through the VectorFst's own calls, the states and arcs
// of the acyclic `fst` whose best path costs more than the best path plus
// `beam` plus 1/64: the generators' pruning as it ran on the written
// lattice before it moved to their own lists.
template <class A>
void DeleteFarPathsInPlace(float beam, ::fst::VectorFst<A>* fst) {
  const int n = fst->NumStates();
  std::vector<int> order;
  bool acyclic = false;
  ::fst::TopOrderVisitor<A> visitor(&order, &acyclic);
  ::fst::DfsVisit(*fst, &visitor);
  ASSERT_TRUE(acyclic);
  std::vector<int> by_rank(n);
  for (int s = 0; s < n; ++s) by_rank[order[s]] = s;
  const double kNone = std::numeric_limits<double>::infinity();
  // forward[s] is the cost of the best path from the start to s, backward[s] that of the best path
  // from s to a final state. Their sum is the best path through s; infinity means there is none.
  std::vector<double> forward(n, kNone), backward(n, kNone);
  forward[fst->Start()] = 0;
  for (int s : by_rank) {
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(*fst, s); !a.Done();
         a.Next()) {
      const double c = forward[s] + Cost(a.Value().weight);
      if (c < forward[a.Value().nextstate]) forward[a.Value().nextstate] = c;
    }
  }
  // Goes against the topological order, so backward of an arc's target is settled before it is
  // read.
  for (auto it = by_rank.rbegin(); it != by_rank.rend(); ++it) {
    const int s = *it;
    double best = fst->Final(s) == A::Weight::Zero() ? kNone
                                                      : Cost(fst->Final(s));
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(*fst, s); !a.Done();
         a.Next()) {
      best = std::min(best,
                      Cost(a.Value().weight) + backward[a.Value().nextstate]);
    }
    backward[s] = best;
  }
  // With no path to a final state there is no best cost to measure from, and the lattice is left
  // as it is.
  if (!(backward[fst->Start()] < kNone)) return;
  // For a best path of 2 and a beam of 0.5 the limit is 2.515625. The margin leaves borderline
  // paths for OpenFst's own prune, which runs afterwards with the exact beam.
  const double limit = backward[fst->Start()] + beam + 1.0 / 64;
  std::vector<int> far;
  for (int s = 0; s < n; ++s) {
    // The arcs of a far state go with it. Arcs into a far state need no special case: a path
    // through them costs at least the best path through that state, so the test below cuts them
    // too.
    if (forward[s] + backward[s] > limit) {
      far.push_back(s);
      continue;
    }
    // Closes the gaps in place and keeps the order. With arcs a, b, c and b far, c is written to
    // slot 1, `kept` ends at 2 and `total` at 3, and DeleteArcs drops the last one. The iterator
    // has to return to `total` after each write, or the loop would go over arcs again.
    size_t kept = 0, total = 0;
    for (::fst::MutableArcIterator<::fst::VectorFst<A>> a(fst, s); !a.Done();
         a.Next(), ++total) {
      const A arc = a.Value();
      if (forward[s] + Cost(arc.weight) + backward[arc.nextstate] > limit) {
        continue;
      }
      if (kept != total) {
        a.Seek(kept);
        a.SetValue(arc);
        a.Seek(total);
      }
      ++kept;
    }
    if (kept != total) fst->DeleteArcs(s, total - kept);
  }
  // Comes last because DeleteStates renumbers the states that remain, while the costs above are
  // indexed by the old numbers.
  if (!far.empty()) fst->DeleteStates(far);
}

// Everything of a lattice as text, in its own order, properties included.
template <class A>
std::string Dump(const ::fst::VectorFst<A>& fst) {
  std::ostringstream text;
  // Passing false reads the stored property bits without computing unknown ones, so the texts
  // differ even when two FSTs merely know different things about equal content.
  text << "start " << fst.Start() << " properties " << std::hex
       << fst.Properties(::fst::kFstProperties, false) << std::dec << "\n";
  for (int s = 0; s < fst.NumStates(); ++s) {
    text << s << " final " << fst.Final(s) << ":";
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(fst, s); !a.Done();
         a.Next()) {
      text << " " << a.Value().ilabel << "/" << a.Value().olabel << "/"
           << a.Value().weight << "/" << a.Value().nextstate;
    }
    text << "\n";
  }
  return text.str();
}

// The generators keep the walked lattice in lists of their own and write
// only what lies within the beam: the walked lattice, its properties, and
// the lattice handed out are those of writing it call by call into a
// VectorFst and deleting the far paths there, to the order of every arc.
// Without epsilon removal, the lattice is pruned whole as OpenFst's prune
// of the walked lattice leaves it.
template <class Generator>
void ExpectSameAsWritingCallByCall(RandomLattice* random, float beam,
                                   bool remove_epsilon = true) {
  using A = typename Generator::Arc;
  Generator whole;
  for (WordLatticeState* f : random->finals) whole.AddFinal(f);
  ::fst::VectorFst<A> reference = WalkedCallByCall<A>(*random);
  // Compares the walk itself first, so that a difference here is not taken for one of pruning.
  ASSERT_EQ(Dump(reference), Dump(whole.WalkedFst()));

  const WordLatticeBacktraceParams params = Options(
      std::is_same_v<A, LatticeDurationArc>, remove_epsilon, false, false);
  Generator generator;
  for (WordLatticeState* f : random->finals) generator.AddFinal(f);
  Lattice lattice;
  ASSERT_TRUE(generator.Generate(params, beam, &lattice));

  // PostProcess's steps, with the far paths deleted in place.
  const uint64_t properties =
      ::fst::kWeighted | ::fst::kAcyclic | ::fst::kAcceptor;
  const uint64_t mask = ::fst::kWeighted | ::fst::kUnweighted |
                        ::fst::kAcyclic | ::fst::kCyclic | ::fst::kAcceptor |
                        ::fst::kNotAcceptor;
  // Each pair is named in full in the mask, so the opposite bit is cleared and does not stay
  // beside the new one.
  reference.SetProperties(properties, mask);
  typename A::Weight threshold;
  if constexpr (std::is_same_v<A, LatticeDurationArc>) {
    threshold = LatticeDurationWeight(::fst::TropicalWeight(beam),
                                      ::fst::TropicalWeight(0.0f), 0);
  } else {
    threshold = StdLatticeWeight(beam, 0.0f, 0, 0);
  }
  // With epsilon removal the far paths go first and OpenFst then prunes with the exact beam;
  // without it, Prune alone works on the whole lattice.
  if (remove_epsilon) {
    DeleteFarPathsInPlace(beam, &reference);
    // `properties` holds neither of the two sorting bits, so adding them to the mask makes the
    // sorting of the states unknown again.
    reference.SetProperties(properties,
                            mask | ::fst::kTopSorted | ::fst::kNotTopSorted);
    ::fst::RmEpsilon(&reference, /*connect=*/true, threshold,
                     ::fst::kNoStateId, 1.0f / 1024);
  } else {
    ::fst::Prune(&reference, threshold, ::fst::kNoStateId);
  }
  // Compared before the conversion to frames, which tells a difference in pruning from one in the
  // times.
  ASSERT_EQ(Dump(reference), Dump(generator.internal_fst()));
  Lattice expected;
  if constexpr (std::is_same_v<A, LatticeDurationArc>) {
    ConvertTimedLattice(reference, &expected);
  } else {
    expected = reference;
  }
  EXPECT_EQ(Dump(expected), Dump(lattice));
}

// A few weights of either kind: none, the unit, a cost, and for durations
// no cost over a frame (weighted all the same).
std::vector<StdLatticeWeight> SomeWeights(const StdLatticeWeight*) {
  return {StdLatticeWeight::Zero(), StdLatticeWeight::One(),
          StdLatticeWeight(1.5f, 0.25f, 0, 0)};
}
// The argument is not read; its type alone picks the overload, as callers know only the weight
// type.
std::vector<LatticeDurationWeight> SomeWeights(const LatticeDurationWeight*) {
  return {LatticeDurationWeight::Zero(), LatticeDurationWeight::One(),
          LatticeDurationWeight(::fst::TropicalWeight(1.5f),
                                ::fst::TropicalWeight(0.25f), 2),
          LatticeDurationWeight(::fst::TropicalWeight(0.0f),
                                ::fst::TropicalWeight(0.0f), 1)};
}

// Random calls on a staged lattice and, one by one, on a VectorFst: after
// every call, the staged lattice written whole into either kind of FST is
// that VectorFst, properties included. The calls cover what moves the
// properties: epsilons on either side or both, labels out of order, arcs
// forward and back, weights and final weights set, replaced and cleared.
template <class A>
void ExpectStagedAsCallByCall(std::mt19937* rng) {
  using Weight = typename A::Weight;
  const std::vector<Weight> weights =
      SomeWeights(static_cast<const Weight*>(nullptr));
  ::fst::VectorFst<A> reference;
  // Starts from the properties of an empty VectorFst, the kind of FST the calls are compared with.
  // Room for two states and two arcs is soon used up, so the lists also have to grow.
  StagedLattice<A> staged(reference.Properties(::fst::kFstProperties, false),
                          2, 2);
  // Gives 0 to n - 1, so n has to be at least 1.
  auto pick = [rng](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(*rng);
  };
  for (int call = 0; call < 60; ++call) {
    const int n = reference.NumStates();
    // Without a state the other calls have nothing to act on, so the first one adds a state. After
    // that, adding a state, a final weight and a start each take one draw of eight, and arcs the
    // other five.
    const int kind = n == 0 ? 0 : pick(8);
    if (kind == 0) {
      ASSERT_EQ(reference.AddState(), staged.AddState());
    } else if (kind == 1) {
      const int s = pick(n);
      const Weight& w = weights[pick(weights.size())];
      reference.SetFinal(s, w);
      staged.SetFinal(s, w);
    } else if (kind == 2) {
      const int s = pick(n);
      reference.SetStart(s);
      staged.SetStart(s);
    } else {
      const int s = pick(n);
      // The target may be any state, the source included, so loops and cycles arise. The same arc
      // goes to both lattices.
      const A arc(pick(3), pick(3), weights[pick(weights.size())], pick(n));
      reference.AddArc(s, arc);
      staged.AddArc(s, arc);
    }
    SCOPED_TRACE(::testing::Message() << "call " << call);
    ::fst::VectorFst<A> plain;
    // Write expects an empty FST, hence a new one after each call. The null beam asks for
    // everything, including states on no path.
    staged.Write(nullptr, &plain);
    ASSERT_EQ(Dump(reference), Dump(plain));
    AcyclicLatticeFst<A> lattice;
    staged.Write(nullptr, &lattice);
    ASSERT_EQ(Dump(reference), Dump(lattice));
  }
}

TEST(LatticeGeneratorTest, StagedLatticeWritesWhatCallByCallGives) {
  std::mt19937 rng(517);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ExpectStagedAsCallByCall<StdLatticeArc>(&rng);
    ExpectStagedAsCallByCall<LatticeDurationArc>(&rng);
  }
}

TEST(LatticeGeneratorTest, WritesWhatWritingCallByCallAndDeletingGives) {
  std::mt19937 rng(1076);
  for (int round = 0; round < 300; ++round) {
    RandomLattice random(&rng);
    for (const float beam : {0.0f, 0.5f, 2.0f, 6.0f, 1e10f}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " beam "
                                        << beam);
      ExpectSameAsWritingCallByCall<StdLatticeGenerator<WordArc>>(&random,
                                                                  beam);
      ExpectSameAsWritingCallByCall<TimedLatticeGenerator<WordArc>>(&random,
                                                                    beam);
    }
  }
}

// How much more than the best path the best path through each state and
// arc of `fst` costs: the beams at which a prune starts to cut them.
template <class A>
std::vector<double> ThroughGaps(const ::fst::VectorFst<A>& fst) {
  std::vector<int> order;
  bool acyclic = false;
  ::fst::TopOrderVisitor<A> visitor(&order, &acyclic);
  ::fst::DfsVisit(fst, &visitor);
  const int n = fst.NumStates();
  std::vector<int> by_rank(n);
  for (int s = 0; s < n; ++s) by_rank[order[s]] = s;
  const double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> forward(n, kNone), backward(n, kNone);
  forward[fst.Start()] = 0;
  for (int s : by_rank) {
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(fst, s); !a.Done();
         a.Next()) {
      const double c = forward[s] + Cost(a.Value().weight);
      if (c < forward[a.Value().nextstate]) forward[a.Value().nextstate] = c;
    }
  }
  for (auto it = by_rank.rbegin(); it != by_rank.rend(); ++it) {
    const int s = *it;
    double best =
        fst.Final(s) == A::Weight::Zero() ? kNone : Cost(fst.Final(s));
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(fst, s); !a.Done();
         a.Next()) {
      best = std::min(best,
                      Cost(a.Value().weight) + backward[a.Value().nextstate]);
    }
    backward[s] = best;
  }
  std::vector<double> gaps;
  const double best = backward[fst.Start()];
  for (int s = 0; s < n; ++s) {
    // Skips states that are unreachable or lead to no final state; an infinite sum gives no beam
    // to try.
    if (!(forward[s] + backward[s] < kNone)) continue;
    gaps.push_back(forward[s] + backward[s] - best);
    for (::fst::ArcIterator<::fst::VectorFst<A>> a(fst, s); !a.Done();
         a.Next()) {
      const double c = forward[s] + Cost(a.Value().weight) +
                       backward[a.Value().nextstate];
      // The arc may lead to a state from which no final state is reached, even when its source is
      // on a path.
      if (c < kNone) gaps.push_back(c - best);
    }
  }
  std::sort(gaps.begin(), gaps.end());
  // Removes exact duplicates only; gaps that differ by rounding stay as separate entries.
  gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
  return gaps;
}

// Beams right at, and within a margin of, where a state or an arc starts to
// be cut, with and without epsilon removal: where the generators decide
// from their own sums that OpenFst's prune would cut nothing, and where
// they leave the decision to it.
TEST(LatticeGeneratorTest, PrunesAsOpenFstAtTheEdgesOfTheBeam) {
  std::mt19937 rng(327);
  for (int round = 0; round < 120; ++round) {
    RandomLattice random(&rng);
    // Cost leaves out frames and durations, so the gaps of the plain kind are used for both kinds.
    const std::vector<double> gaps =
        ThroughGaps(WalkedCallByCall<StdLatticeArc>(random));
    // The step limits the work to at most four gaps a lattice: ten gaps give indices 0, 3, 6 and
    // 9. The first is the smallest one, the best path itself at gap 0.
    for (size_t g = 0; g < gaps.size(); g += 1 + gaps.size() / 4) {
      // For a gap of 2 the beams are 1.984375, 2 and 2.015625, each also taken slightly lower and
      // higher. At gap - 1/64 the deletion with the margin starts to cut, and at the gap itself
      // the exact prune does.
      for (const double margin : {-1.0 / 64, 0.0, 1.0 / 64}) {
        for (const double nudge : {-1.0 / 4096, 0.0, 1.0 / 4096}) {
          const float beam = static_cast<float>(gaps[g] + margin + nudge);
          // Happens at small gaps, such as 0 with the negative margin.
          if (beam < 0) continue;
          for (const bool remove_epsilon : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "round " << round << " beam " << beam
                         << " remove_epsilon " << remove_epsilon);
            ExpectSameAsWritingCallByCall<StdLatticeGenerator<WordArc>>(
                &random, beam, remove_epsilon);
            ExpectSameAsWritingCallByCall<TimedLatticeGenerator<WordArc>>(
                &random, beam, remove_epsilon);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace speech_decoder

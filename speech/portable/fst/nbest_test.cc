/*
 * Checks the lazy n-best search from outside, through paths read back with GetNthPath after each
 * FindNextPath. Random acyclic lattices are compared with an exhaustive enumeration, then with
 * renumbered copies of themselves. A small fixed lattice with hand-computable costs covers
 * merging, the dead band, inputs without paths, a final start state and the fatal checks. The
 * random tests seed their generators with constants, and a search cannot be rewound, so each
 * comparison builds its own NbestFst.
 */
#include "speech/portable/fst/nbest.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace nlp_fst {
namespace {

using Lattice = ::fst::VectorFst<StdLatticeArc>;
using Labels = std::vector<int>;

// Every complete path's total value, best per output sequence, best first.
std::vector<std::pair<float, Labels>> BruteForce(const Lattice& lattice) {
  std::map<Labels, float> best;
  struct Item {
    int state;
    StdLatticeWeight weight;
    Labels labels;
  };
  // Depth-first walk with an explicit stack. It ends only because the lattice is acyclic, and it
  // needs a valid start state, which RandomLattice provides.
  std::vector<Item> stack = {{lattice.Start(), StdLatticeWeight::One(), {}}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const StdLatticeWeight final_weight = lattice.Final(item.state);
    // A final state ends one path but does not stop the walk: its arcs are still followed below,
    // so a path and its extensions are all counted.
    if (!final_weight.IsZero()) {
      const float value = Times(item.weight, final_weight).Value();
      auto it = best.find(item.labels);
      if (it == best.end() || value < it->second) best[item.labels] = value;
    }
    for (::fst::ArcIterator<Lattice> a(lattice, item.state); !a.Done();
         a.Next()) {
      const StdLatticeArc& arc = a.Value();
      Item next{arc.nextstate, Times(item.weight, arc.weight), item.labels};
      // Epsilon outputs leave the key unchanged, so paths that differ only in them compete for one
      // entry of the map.
      if (arc.olabel != 0) next.labels.push_back(arc.olabel);
      stack.push_back(next);
    }
  }
  std::vector<std::pair<float, Labels>> sorted;
  for (const auto& entry : best) sorted.emplace_back(entry.second, entry.first);
  // Only costs are compared, so sequences of equal cost stay in the map's label order. The search
  // may rank such ties differently, and callers must not rely on their order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

// A random acyclic lattice (arcs only to later states), costs multiples of
// 1/8 so that sums are exact.
Lattice RandomLattice(std::mt19937* rng) {
  std::uniform_int_distribution<int> num_states(1, 7);
  // Costs run from 0 to 3 in steps of 0.125. Two different totals are thus at least 0.125 apart,
  // far beyond the 1/1024 dead band, so the search's order can be compared with exact sorting.
  std::uniform_int_distribution<int> cost(0, 24);
  std::uniform_int_distribution<int> label(0, 3);
  std::uniform_int_distribution<int> coin(0, 3);
  Lattice lattice;
  const int n = num_states(*rng);
  for (int s = 0; s < n; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s < n; ++s) {
    for (int t = s + 1; t < n; ++t) {
      // The draws 0, 1, 2, 3 become 0, 1, 2, 0, so about half the state pairs get no arc. Parallel
      // arcs make several paths with the same outputs likely.
      const int copies = coin(*rng) % 3;  // 0, 1 or 2 parallel arcs
      for (int c = 0; c < copies; ++c) {
        lattice.AddArc(s, StdLatticeArc(label(*rng), label(*rng),
                                        StdLatticeWeight(cost(*rng) / 8.0f,
                                                         cost(*rng) / 8.0f, s,
                                                         t),
                                        t));
      }
    }
    // The last state is final in every lattice, but the start may not reach it, so a lattice can
    // still have no complete path. With a single state, the start itself is final and the only
    // path has no outputs.
    if (s == n - 1 || coin(*rng) == 0) {
      lattice.SetFinal(s, coin(*rng) == 0
                              ? StdLatticeWeight(cost(*rng) / 8.0f, 0.5f)
                              : StdLatticeWeight::One());
    }
  }
  return lattice;
}

Labels OutputLabels(const std::vector<StdLatticeArc>& arcs) {
  Labels labels;
  for (const StdLatticeArc& arc : arcs) {
    if (arc.olabel != 0) labels.push_back(arc.olabel);
  }
  return labels;
}

TEST(NbestFstTest, MatchesEveryPathEnumerated) {
  std::mt19937 rng(26);
  // Counts the paths checked, so that the test cannot pass merely because the random lattices were
  // nearly all empty.
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Lattice lattice = RandomLattice(&rng);
    const auto expected = BruteForce(lattice);
    // Looked up by sequence because ties may come out in another order than in `expected`. The
    // i-th result must match the i-th cost, but its labels are checked through this map.
    std::map<Labels, float> best;  // by sequence
    for (const auto& e : expected) best[e.second] = e.first;

    NbestFst nbest(lattice);
    std::vector<Labels> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(nbest.FindNextPath()) << i;
      std::vector<StdLatticeArc> arcs;
      StdLatticeWeight total;
      ASSERT_TRUE(nbest.GetNthPath(i, &arcs, &total, false));
      const Labels labels = OutputLabels(arcs);
      ASSERT_EQ(1u, best.count(labels));
      EXPECT_EQ(best[labels], total.Value());       // the sequence's best
      EXPECT_EQ(expected[i].first, total.Value());  // in rank order
      EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), labels));
      seen.push_back(labels);

      // The final weight alone: the lattice's own where the path ended.
      std::vector<StdLatticeArc> again;
      StdLatticeWeight final_weight;
      ASSERT_TRUE(nbest.GetNthPath(i, &again, &final_weight, true));
      StdLatticeWeight product = final_weight;
      // Starting from the final weight and multiplying in the arcs gives the same Value as path
      // order, since these costs add up exactly.
      for (const StdLatticeArc& arc : again) product = Times(product, arc.weight);
      EXPECT_EQ(total.Value(), product.Value());
      ++compared;
    }
    // Exactly as many paths as distinct output sequences: one more call must find nothing.
    EXPECT_FALSE(nbest.FindNextPath());
    EXPECT_EQ(nbest.Start() == ::fst::kNoStateId, expected.empty());
  }
  EXPECT_GT(compared, 300);
}

// `lattice` with state s renumbered to order[s]; each state's arcs keep
// their order.
Lattice Renumbered(const Lattice& lattice, const std::vector<int>& order) {
  Lattice renumbered;
  // All states are created first because an arc may lead to any number. `order` must be a
  // permutation, or two states would be folded into one.
  for (size_t s = 0; s < order.size(); ++s) renumbered.AddState();
  renumbered.SetStart(order[lattice.Start()]);
  for (size_t s = 0; s < order.size(); ++s) {
    for (::fst::ArcIterator<Lattice> a(lattice, s); !a.Done(); a.Next()) {
      StdLatticeArc arc = a.Value();
      arc.nextstate = order[arc.nextstate];
      renumbered.AddArc(order[s], arc);
    }
    renumbered.SetFinal(order[s], lattice.Final(s));
  }
  return renumbered;
}

// The lattices the decoder hands over are numbered from the final states
// back; the paths found, ties included, must not depend on the numbering.
TEST(NbestFstTest, FindsTheSamePathsWhateverTheStateNumbering) {
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const Lattice lattice = RandomLattice(&rng);
    std::vector<int> reversed(lattice.NumStates());
    for (size_t s = 0; s < reversed.size(); ++s) {
      // With 4 states, 0 becomes 3 and 3 becomes 0. Arcs then lead to lower numbers, so the search
      // gets a numbering that is not topological.
      reversed[s] = static_cast<int>(reversed.size() - 1 - s);
    }
    // Shuffling a copy of a permutation keeps it a permutation, as Renumbered needs.
    std::vector<int> shuffled(reversed);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const std::vector<int>* order : {&reversed, &shuffled}) {
      // Built anew for each order, because the inner loop runs the search to its end.
      NbestFst expected(lattice);
      NbestFst nbest(Renumbered(lattice, *order));
      for (int i = 0;; ++i) {
        SCOPED_TRACE(i);
        const bool found = expected.FindNextPath();
        // Both searches must also run out at the same step, not just agree on the paths they
        // share.
        ASSERT_EQ(found, nbest.FindNextPath());
        if (!found) break;
        std::vector<StdLatticeArc> want, got;
        StdLatticeWeight want_final, got_final;
        ASSERT_TRUE(expected.GetNthPath(i, &want, &want_final, true));
        ASSERT_TRUE(nbest.GetNthPath(i, &got, &got_final, true));
        EXPECT_EQ(want_final, got_final);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < want.size(); ++k) {
          // The next states are not compared; labels and weights identify the arcs taken,
          // including which of several tied paths won.
          EXPECT_EQ(want[k].ilabel, got[k].ilabel);
          EXPECT_EQ(want[k].olabel, got[k].olabel);
          EXPECT_EQ(want[k].weight, got[k].weight);
        }
      }
    }
  }
}

// Two paths to state 2 (after word 7 or word 8), each with two ways in.
Lattice TwoWords(float second_input_cost) {
  Lattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, StdLatticeArc(1, 7, StdLatticeWeight(1.0f, 0.0f, 0, 1), 1));
  lattice.AddArc(0, StdLatticeArc(2, 7, StdLatticeWeight(second_input_cost,
                                                         0.0f, 0, 1), 1));
  lattice.AddArc(0, StdLatticeArc(3, 8, StdLatticeWeight(3.0f, 0.0f, 0, 1), 1));
  // Both words share this tail of 0.75. With the final 0.125, word 7 costs 1.875 by its first way
  // and word 8 costs 3.875.
  lattice.AddArc(1, StdLatticeArc(4, 0, StdLatticeWeight(0.5f, 0.25f, 1, 2), 2));
  lattice.SetFinal(2, StdLatticeWeight(0.0f, 0.125f));
  return lattice;
}

TEST(NbestFstTest, MergesPathsOfTheSameOutputsOutsideTheDeadBand) {
  struct Case {
    float second_input_cost;
    int first_ilabel;  // which way into word 7 the best path takes
  } cases[] = {
      {2.0f, 1},            // the second way is worse
      {0.5f, 2},            // better: it replaces the open path
      {1.0f - 0.0009f, 1},  // better by less than 1/1024: not reordered
      {1.0f - 0.0011f, 2},
  };
  // The band is 1/1024, about 0.00098. A second way cheaper by 0.0009 falls inside it and the
  // first way stays; one cheaper by 0.0011 falls outside and takes over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_input_cost);
    NbestFst nbest(TwoWords(c.second_input_cost));
    ASSERT_TRUE(nbest.FindNextPath());
    std::vector<StdLatticeArc> arcs;
    StdLatticeWeight final_weight;
    ASSERT_TRUE(nbest.GetNthPath(0, &arcs, &final_weight, true));
    // The word's arc and the shared epsilon arc. The lattice's final weight comes back separately,
    // not as a third arc.
    ASSERT_EQ(2u, arcs.size());
    EXPECT_EQ(c.first_ilabel, arcs[0].ilabel);
    EXPECT_EQ(7, arcs[0].olabel);
    EXPECT_EQ(StdLatticeWeight(0.0f, 0.125f), final_weight);

    ASSERT_TRUE(nbest.FindNextPath());
    // GetNthPath appends and requires an empty vector, so a reused one must be cleared first.
    arcs.clear();
    ASSERT_TRUE(nbest.GetNthPath(1, &arcs, &final_weight, false));
    EXPECT_EQ(Labels{8}, OutputLabels(arcs));
    EXPECT_FLOAT_EQ(3.875f, final_weight.Value());
    EXPECT_FALSE(nbest.FindNextPath());  // word 7's other way is no candidate
  }
}

TEST(NbestFstTest, AnswersWithoutPaths) {
  // All final weights Zero: no start state, no path.
  Lattice no_final = TwoWords(2.0f);
  // State 2 is the only final state, so this leaves no complete path although the start state and
  // arcs remain.
  no_final.SetFinal(2, StdLatticeWeight::Zero());
  NbestFst empty(no_final);
  EXPECT_EQ(::fst::kNoStateId, empty.Start());
  EXPECT_FALSE(empty.FindNextPath());
  std::vector<StdLatticeArc> arcs;
  // Starts as One so that the Zero seen below must have been written by the failing call.
  StdLatticeWeight weight = StdLatticeWeight::One();
  EXPECT_FALSE(empty.GetNthPath(0, &arcs, &weight, true));
  EXPECT_TRUE(weight.IsZero());

  // Braces are needed here: with parentheses the line would declare a function.
  NbestFst no_start{Lattice()};
  EXPECT_EQ(::fst::kNoStateId, no_start.Start());
  EXPECT_FALSE(no_start.FindNextPath());

  // Beyond the paths found so far: false, arcs left empty.
  NbestFst nbest(TwoWords(2.0f));
  // GetNthPath does not search by itself; even the best path is absent until FindNextPath has run.
  EXPECT_FALSE(nbest.GetNthPath(0, &arcs, &weight, true));
  ASSERT_TRUE(nbest.FindNextPath());
  EXPECT_FALSE(nbest.GetNthPath(1, &arcs, &weight, true));
  EXPECT_TRUE(arcs.empty());
  EXPECT_TRUE(weight.IsZero());
  EXPECT_EQ(nbest.InputSymbols(), nullptr);
}

TEST(NbestFstTest, AFinalStartStateIsAPathOfOneEpsilonArc) {
  Lattice lattice = TwoWords(2.0f);
  // Stopping at once costs 0.25 against 1.875 for word 7, so the empty output sequence ranks
  // first.
  lattice.SetFinal(0, StdLatticeWeight(0.25f, 0.0f));
  NbestFst nbest(lattice);
  ASSERT_TRUE(nbest.FindNextPath());
  std::vector<StdLatticeArc> arcs;
  StdLatticeWeight weight;
  ASSERT_TRUE(nbest.GetNthPath(0, &arcs, &weight, false));
  ASSERT_EQ(1u, arcs.size());
  EXPECT_EQ(0, arcs[0].olabel);
  EXPECT_EQ(StdLatticeWeight(0.25f, 0.0f), weight);
  ASSERT_TRUE(nbest.FindNextPath());
  arcs.clear();
  ASSERT_TRUE(nbest.GetNthPath(1, &arcs, &weight, false));
  EXPECT_EQ(Labels{7}, OutputLabels(arcs));  // the next path is in place
}

TEST(NbestFstDeathTest, RefusesCyclesAndMisuse) {
  Lattice cyclic = TwoWords(2.0f);
  // Leads from the final state back to the start, closing a cycle that no topological order can
  // hold.
  cyclic.AddArc(2, StdLatticeArc(0, 0, StdLatticeWeight::One(), 0));
  EXPECT_DEATH(NbestFst{cyclic}, "Check failed: TopSort\\(&fst_\\) ");

  NbestFst nbest(TwoWords(2.0f));
  // With path 0 in place, the calls below die because of their arguments; a path not yet found
  // would only return false. Each death statement runs in a child process, so `nbest` and `arcs`
  // keep their state here.
  ASSERT_TRUE(nbest.FindNextPath());
  std::vector<StdLatticeArc> arcs;
  StdLatticeWeight weight;
  EXPECT_DEATH(nbest.GetNthPath(0, nullptr, &weight, true),
               "Check failed: parcs != nullptr ");
  EXPECT_DEATH(nbest.GetNthPath(0, &arcs, nullptr, true),
               "Check failed: weight != nullptr ");
  arcs.resize(1);
  EXPECT_DEATH(nbest.GetNthPath(0, &arcs, &weight, true), "Check failed");
  EXPECT_DEATH(nbest.Copy(true), "not implemented");

  // An unsafe copy shares the paths found.
  std::unique_ptr<NbestFst> copy(nbest.Copy(false));
  EXPECT_EQ(nbest.NumStates(), copy->NumStates());
  ASSERT_TRUE(copy->FindNextPath());
  // State 0 has one arc per path found: the first came from `nbest`, the second from the search
  // continued through `copy`.
  EXPECT_EQ(nbest.NumArcs(0), 2u);
}

}  // namespace
}  // namespace nlp_fst

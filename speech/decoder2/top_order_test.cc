/*
 * Checks DfsTopOrder against OpenFst's own depth-first visit on random lattices, and by hand on
 * small inputs where it fails or returns an empty order. RandomFst makes the lattices, and
 * ExpectSameAsOpenFst runs both orderings through the same filter and compares them.
 */
#include "speech/decoder2/top_order.h"

#include <fst/dfs-visit.h>
#include <fst/topsort.h>
#include <fst/vector-fst.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/testing/random_lattice.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;
using Lattice = ::fst::VectorFst<StdLatticeArc>;

// Forward arcs only unless `back_arcs`, then now and then one back (a
// cycle, or none through the filter when it carries a label).
Lattice RandomFst(std::mt19937* rng, bool back_arcs) {
  testing::RandomLatticeShape shape;
  shape.min_states = 1;
  shape.max_states = 40;
  shape.back_arc_one_in = back_arcs ? 8 : 0;
  shape.final_one_in = 4;
  return testing::RandomLattice<StdLatticeArc>(
      rng, shape, [] { return StdLatticeWeight(1, 0, 0, 0); },
      [] { return StdLatticeWeight::One(); });
}

template <class Filter>
void ExpectSameAsOpenFst(const Lattice& fst, Filter filter) {
  std::vector<int> expected;
  bool acyclic = false;
  ::fst::TopOrderVisitor<StdLatticeArc> visitor(&expected, &acyclic);
  ::fst::DfsVisit(fst, &visitor, filter);
  // The stale entry lets the comparison also show that old contents are replaced.
  std::vector<int> order = {7};
  ASSERT_EQ(DfsTopOrder(fst, filter, &order), acyclic);
  // `order` is unspecified once a cycle is found, so then only the return value can be compared.
  if (acyclic) EXPECT_EQ(order, expected);
}

TEST(DfsTopOrderTest, OrdersAsOpenFstsVisitWithEitherFilter) {
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // Odd rounds may contain cycles; the fixed seed makes a failing round repeatable.
    const Lattice fst = RandomFst(&rng, /*back_arcs=*/round % 2 == 1);
    ExpectSameAsOpenFst(fst, ::fst::AnyArcFilter<StdLatticeArc>());
    ExpectSameAsOpenFst(fst, ::fst::EpsilonArcFilter<StdLatticeArc>());
  }
}

TEST(DfsTopOrderTest, EdgeCases) {
  std::vector<int> order = {3, 4};
  Lattice empty;
  // Without a start state the result is true, and the old entries must be gone.
  EXPECT_TRUE(DfsTopOrder(empty, ::fst::AnyArcFilter<StdLatticeArc>(), &order));
  EXPECT_TRUE(order.empty());

  Lattice loop;
  loop.AddState();
  loop.SetStart(0);
  loop.AddArc(0, StdLatticeArc(0, 0, StdLatticeWeight::One(), 0));
  // The arc leads back to state 0 while it is still on the stack, which counts as a cycle.
  EXPECT_FALSE(DfsTopOrder(loop, ::fst::AnyArcFilter<StdLatticeArc>(), &order));

  // An arc to a state the FST does not have: left to OpenFst.
  Lattice dangling;
  dangling.AddState();
  dangling.SetStart(0);
  dangling.AddArc(0, StdLatticeArc(1, 1, StdLatticeWeight::One(), 5));
  EXPECT_FALSE(DfsTopOrder(dangling, ::fst::AnyArcFilter<StdLatticeArc>(),
                           &order));
}

}  // namespace
}  // namespace speech_decoder

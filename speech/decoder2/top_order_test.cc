#include "speech/decoder2/top_order.h"

#include <fst/dfs-visit.h>
#include <fst/topsort.h>
#include <fst/vector-fst.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/lattice_weight.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;
using Lattice = ::fst::VectorFst<StdLatticeArc>;

// States in a random numbering, arcs in a random order, about a third of
// them epsilons; forward arcs of a hidden rank only unless `back_arcs`,
// then now and then one back (a cycle, or none through the filter when it
// carries a label). Some states are reached from nowhere.
Lattice RandomFst(std::mt19937* rng, bool back_arcs) {
  const int n = 1 + (*rng)() % 40;
  std::vector<int> id(n);
  for (int i = 0; i < n; ++i) id[i] = i;
  std::shuffle(id.begin(), id.end(), *rng);
  Lattice fst;
  for (int i = 0; i < n; ++i) fst.AddState();
  fst.SetStart(id[(*rng)() % 3 == 0 ? (*rng)() % n : 0]);
  for (int rank = 0; rank < n; ++rank) {
    const int arcs = (*rng)() % 4;
    for (int k = 0; k < arcs; ++k) {
      int to;
      if (back_arcs && (*rng)() % 8 == 0) {
        to = (*rng)() % (rank + 1);
      } else if (rank + 1 < n) {
        to = rank + 1 + (*rng)() % (n - rank - 1);
      } else {
        continue;
      }
      const int label = (*rng)() % 3 == 0 ? 0 : 1 + (*rng)() % 5;
      fst.AddArc(id[rank], StdLatticeArc(label, label,
                                         StdLatticeWeight(1, 0, 0, 0), id[to]));
    }
    if ((*rng)() % 4 == 0) fst.SetFinal(id[rank], StdLatticeWeight::One());
  }
  return fst;
}

template <class Filter>
void ExpectSameAsOpenFst(const Lattice& fst, Filter filter) {
  std::vector<int> expected;
  bool acyclic = false;
  ::fst::TopOrderVisitor<StdLatticeArc> visitor(&expected, &acyclic);
  ::fst::DfsVisit(fst, &visitor, filter);
  std::vector<int> order = {7};
  ASSERT_EQ(DfsTopOrder(fst, filter, &order), acyclic);
  if (acyclic) EXPECT_EQ(order, expected);
}

TEST(DfsTopOrderTest, OrdersAsOpenFstsVisitWithEitherFilter) {
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const Lattice fst = RandomFst(&rng, /*back_arcs=*/round % 2 == 1);
    ExpectSameAsOpenFst(fst, ::fst::AnyArcFilter<StdLatticeArc>());
    ExpectSameAsOpenFst(fst, ::fst::EpsilonArcFilter<StdLatticeArc>());
  }
}

TEST(DfsTopOrderTest, EdgeCases) {
  std::vector<int> order = {3, 4};
  Lattice empty;
  EXPECT_TRUE(DfsTopOrder(empty, ::fst::AnyArcFilter<StdLatticeArc>(), &order));
  EXPECT_TRUE(order.empty());

  Lattice loop;
  loop.AddState();
  loop.SetStart(0);
  loop.AddArc(0, StdLatticeArc(0, 0, StdLatticeWeight::One(), 0));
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

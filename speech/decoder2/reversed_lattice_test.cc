#include "speech/decoder2/reversed_lattice.h"

#include <fst/arc-map.h>
#include <fst/reverse.h>
#include <fst/shortest-distance.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/lattice_duration_weight.h"
#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/testing/random_lattice.h"

namespace speech_decoder {
namespace {

using nlp_fst::LatticeDurationArc;
using nlp_fst::LatticeDurationWeight;
using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;

// Costs on a grid of 1/4096, so that many sums lie within 1/1024 of each
// other and the order of the relaxations decides which one a distance keeps.
float GridCost(std::mt19937* rng) { return 1.0f + ((*rng)() % 16) / 4096.0f; }

StdLatticeWeight GridWeight(std::mt19937* rng, const StdLatticeWeight*) {
  return StdLatticeWeight(GridCost(rng), GridCost(rng), 0, 1 + (*rng)() % 3);
}
LatticeDurationWeight GridWeight(std::mt19937* rng,
                                   const LatticeDurationWeight*) {
  return LatticeDurationWeight(::fst::TropicalWeight(GridCost(rng)),
                               ::fst::TropicalWeight(GridCost(rng)),
                               1 + (*rng)() % 3);
}

enum class Numbering { kDownward, kShuffled, kWithBackArcs };

// Numbered so that every arc goes to a lower number (the reversal then
// stays known to be sorted), at random, or at random with now and then an
// arc back (a cycle); sometimes no start state, sometimes told acyclic.
template <class A>
::fst::VectorFst<A> RandomGridLattice(std::mt19937* rng, Numbering numbering) {
  using Weight = typename A::Weight;
  testing::RandomLatticeShape shape;
  shape.shuffled = numbering != Numbering::kDownward;
  shape.back_arc_one_in = numbering == Numbering::kWithBackArcs ? 6 : 0;
  shape.no_start_one_in = 8;
  shape.start_anywhere_one_in = 4;
  const auto grid = [rng] { return GridWeight(rng, static_cast<Weight*>(nullptr)); };
  ::fst::VectorFst<A> fst = testing::RandomLattice<A>(
      rng, shape, grid, [rng, &grid] { return (*rng)() % 2 == 0 ? Weight::One() : grid(); });
  if (numbering != Numbering::kWithBackArcs && (*rng)() % 2 == 0) {
    fst.SetProperties(::fst::kAcyclic, ::fst::kAcyclic);
  }
  return fst;
}

// A weight's bits: a distance kept from another path differs in the last
// places only.
template <class W>
std::string WeightBits(const W& weight) {
  std::ostringstream text;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&weight);
  for (size_t i = 0; i < sizeof(weight); ++i) text << int{p[i]} << ".";
  return text.str();
}

template <class F>
std::string DumpBits(const F& fst) {
  using Arc = typename F::Arc;
  std::ostringstream text;
  text << "start " << fst.Start() << " properties " << std::hex
       << (fst.Properties(::fst::kFstProperties, false) & ~::fst::kMutable)
       << std::dec << "\n";
  for (::fst::StateIterator<::fst::Fst<Arc>> s(fst); !s.Done(); s.Next()) {
    text << s.Value() << " final " << WeightBits(fst.Final(s.Value())) << ":";
    for (::fst::ArcIterator<::fst::Fst<Arc>> a(fst, s.Value()); !a.Done();
         a.Next()) {
      text << " " << a.Value().ilabel << "/" << a.Value().olabel << "/"
           << WeightBits(a.Value().weight) << "/" << a.Value().nextstate;
    }
    text << "\n";
  }
  return text.str();
}

template <class A>
void ExpectReversalAsOpenFst(const ::fst::VectorFst<A>& fst) {
  ::fst::VectorFst<::fst::ReverseArc<A>> expected;
  ::fst::Reverse(fst, &expected);
  ReversedLattice<A> reversed;
  ASSERT_TRUE(reversed.Reverse(fst));
  EXPECT_EQ(DumpBits(reversed), DumpBits(expected));

  std::vector<typename A::Weight> want, got = {A::Weight::One()};
  ::fst::ShortestDistance(fst, &want, /*reverse=*/true, ::fst::kDelta);
  ASSERT_TRUE(ReverseShortestDistance(fst, ::fst::kDelta, &got));
  ASSERT_EQ(got.size(), want.size());
  for (size_t s = 0; s < want.size(); ++s) {
    EXPECT_EQ(WeightBits(got[s]), WeightBits(want[s])) << "state " << s;
  }
}

// The reversal and the distances are OpenFst's to the bit, the reversal's
// known properties included (they pick the queue), whatever the numbering.
TEST(ReversedLatticeTest, ReversesAndMeasuresAsOpenFst) {
  std::mt19937 rng(83);
  for (int round = 0; round < 600; ++round) {
    const Numbering numbering = static_cast<Numbering>(round % 3);
    SCOPED_TRACE(round);
    ExpectReversalAsOpenFst(RandomGridLattice<LatticeDurationArc>(&rng, numbering));
    ExpectReversalAsOpenFst(RandomGridLattice<StdLatticeArc>(&rng, numbering));
  }
}

TEST(ReversedLatticeTest, LeavesToOpenFstWhatItCannotReverse) {
  std::vector<StdLatticeWeight> distance;
  // Not expanded.
  ::fst::VectorFst<StdLatticeArc> one;
  one.AddState();
  one.SetStart(0);
  one.SetFinal(0, StdLatticeWeight::One());
  const ::fst::ArcMapFst<StdLatticeArc, StdLatticeArc,
                         ::fst::IdentityArcMapper<StdLatticeArc>>
      delayed(one, ::fst::IdentityArcMapper<StdLatticeArc>());
  EXPECT_FALSE(ReverseShortestDistance(delayed, ::fst::kDelta, &distance));
  // An arc to a state the FST does not have.
  ::fst::VectorFst<StdLatticeArc> dangling = one;
  dangling.AddArc(0, StdLatticeArc(1, 1, StdLatticeWeight::One(), 4));
  ReversedLattice<StdLatticeArc> reversed;
  EXPECT_FALSE(reversed.Reverse(dangling));
  EXPECT_EQ(reversed.NumStates(), 0);
}

}  // namespace
}  // namespace speech_decoder

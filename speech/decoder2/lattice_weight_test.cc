/*
 * Checks the arithmetic, text form and byte form of the lattice weights, then runs OpenFst
 * algorithms on small hand-built lattices whose best path can be added up by hand. W's equality
 * skips the frames and fails on NaN, so tests that care about either compare printed text through
 * ExpectSame, while those that use EXPECT_EQ on W check the costs alone. Equality of D includes
 * the duration, so its tests use EXPECT_EQ directly. Each test builds its own data and they can
 * run in any order.
 */
#include "speech/decoder2/lattice_weight.h"

#include <fst/fst.h>
#include <fst/shortest-distance.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/lattice_algorithms.h"
#include "speech/decoder2/lattice_duration_weight.h"

namespace nlp_fst {
namespace {

using W = StdLatticeWeight;
using D = LatticeDurationWeight;
using ::fst::TropicalWeight;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// All four fields, bit for bit (NaN equals NaN), unlike operator==.
void ExpectSame(const W& expected, const W& actual) {
  // Comparing through operator<< brings in both frames and prints each NaN as BadNumber, so
  // NoWeight can be an expected result. Costs print with the stream's default six significant
  // digits, so expected costs should be short numbers.
  std::ostringstream e, a;
  e << expected;
  a << actual;
  EXPECT_EQ(e.str(), a.str());
}

std::string Text(const W& w) {
  std::ostringstream out;
  out << w;
  return out.str();
}

TEST(StdLatticeWeightTest, PlusSelectsOneOperandWhole) {
  struct Case {
    W a, b, expected;
  };
  const Case cases[] = {
      // Equal sums: the second operand with its frames.
      {W(1, 2, 5, 7), W(2, 1, 3, 4), W(2, 1, 3, 4)},
      {W(1, 1, 5, 7), W(2, 1, 3, 4), W(1, 1, 5, 7)},
      {W(3, 1, 5, 7), W(2, 1, 3, 4), W(2, 1, 3, 4)},
      // Zero is the identity in either order; of two Zeros, the second.
      {W::Zero(), W(3, 4, 1, 2), W(3, 4, 1, 2)},
      {W(3, 4, 1, 2), W::Zero(), W(3, 4, 1, 2)},
      {W(kInf, kInf, 1, 1), W(kInf, kInf, 2, 2), W(kInf, kInf, 2, 2)},
      // Only one infinite cost: not Zero, its value is infinite.
      {W(kInf, 0, 1, 1), W(5, 5, 2, 2), W(5, 5, 2, 2)},
      // NaN anywhere wins over Zero.
      {W(kNaN, 1, 4, 4), W::Zero(), W::NoWeight()},
      {W::Zero(), W(1, kNaN, 4, 4), W::NoWeight()},
      {W(1, 1, 4, 4), W(kNaN, kNaN, 9, 9), W::NoWeight()},
  };
  for (const Case& c : cases) {
    // Names the two operands in a failure message, since all cases share one assertion line.
    SCOPED_TRACE(Text(c.a) + " + " + Text(c.b));
    ExpectSame(c.expected, Plus(c.a, c.b));
  }
}

TEST(StdLatticeWeightTest, TimesAndDivideWorkPerCostAndKeepFirstFrames) {
  ExpectSame(W(4, 6, 5, 7), Times(W(1, 2, 5, 7), W(3, 4, 9, 9)));
  ExpectSame(W(kInf, 6, 5, 7), Times(W(1, 2, 5, 7), W(kInf, 4, 9, 9)));
  // A cost of -Infinity is no valid operand for Times and turns into NaN, but only in its own
  // component: the graph cost is still 2 + 4 = 6.
  ExpectSame(W(kNaN, 6, 5, 7), Times(W(-kInf, 2, 5, 7), W(1, 4, 9, 9)));
  ExpectSame(W(-2, -2, 5, 7), Divide(W(1, 2, 5, 7), W(3, 4, 9, 9)));
  // Infinity divided by a finite cost stays Infinity, while dividing by Infinity gives NaN. One
  // call covers both because the components do not affect each other.
  ExpectSame(W(kInf, kNaN, 5, 7), Divide(W(kInf, 2, 5, 7), W(1, kInf, 9, 9)));
}

TEST(StdLatticeWeightTest, ValueMemberEqualityAndHash) {
  // An infinite cost decides the value whatever the other cost is. Such a weight is still a
  // Member, as only NaN is excluded.
  EXPECT_EQ(kInf, W(kInf, -5).Value());
  EXPECT_TRUE(std::isnan(W(1, kNaN).Value()));
  EXPECT_FALSE(W(1, kNaN).Member());
  EXPECT_TRUE(W(kInf, -5).Member());
  EXPECT_EQ(3.5f, W(1, 2.5f).Value());

  // Frames are payload.
  EXPECT_EQ(W(1, 2, 3, 4), W(1, 2, 9, 9));
  // Equal weights must hash alike, so the hash may not depend on the frames that equality ignores.
  // It uses only the sum of the costs, so the unequal W(1, 2) and W(2, 1) collide on 3, which is
  // allowed.
  EXPECT_EQ(W(1, 2, 3, 4).Hash(), W(1, 2, 9, 9).Hash());
  EXPECT_NE(W(1, 2), W(2, 1));
  // The sum of two -0 costs is -0, whose sign bit would change the hash; adding +0 in Hash()
  // clears it.
  EXPECT_EQ(W(0, 0).Hash(), W(-0.0f, -0.0f).Hash());

  ExpectSame(W(0, 0, 0, 0), W::One());
  ExpectSame(W(kInf, kInf, 0, 0), W::Zero());
  EXPECT_TRUE(W::Zero().IsZero());
  EXPECT_TRUE(W(kInf, kInf, 3, 3).IsZero());
  EXPECT_FALSE(W(kInf, 1).IsZero());
  EXPECT_FALSE(W::NoWeight().Member());
}

TEST(StdLatticeWeightTest, QuantizeRoundsEachCostAndKeepsFrames) {
  // Each cost goes to the nearest multiple of 0.5: 0.6 is 1.2 steps and becomes 0.5, 0.8 is 1.6
  // steps and becomes 1.
  ExpectSame(W(0.5f, 1.0f, 3, 4), W(0.6f, 0.8f, 3, 4).Quantize(0.5f));
  ExpectSame(W(kInf, 0, 1, 2), W(kInf, 0.1f, 1, 2).Quantize(0.5f));
}

TEST(StdLatticeWeightTest, TextForm) {
  EXPECT_EQ("Infinity,Infinity,0,0", Text(W::Zero()));
  EXPECT_EQ("BadNumber,BadNumber,0,0", Text(W::NoWeight()));
  EXPECT_EQ("0,0,0,0", Text(W::One()));
  EXPECT_EQ("-Infinity,1.5,-3,12", Text(W(-kInf, 1.5f, -3, 12)));
}

TEST(StdLatticeWeightTest, BinaryFormIsSixteenLittleEndianBytes) {
  std::ostringstream out;
  W(1.0f, -2.0f, 3, -1).Write(out);
  const std::string bytes = out.str();
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end before the first one and be empty.
  const std::string expected(
      "\x00\x00\x80\x3f"
      "\x00\x00\x00\xc0"
      "\x03\x00\x00\x00"
      "\xff\xff\xff\xff",
      16);
  EXPECT_EQ(expected, bytes);

  std::istringstream in(bytes);
  W read;
  read.Read(in);
  ExpectSame(W(1.0f, -2.0f, 3, -1), read);
  // Still good only if Read takes exactly the 16 bytes; asking for one more would set the
  // end-of-file state.
  EXPECT_TRUE(in.good());
}

TEST(StdLatticeWeightTest, TypeNames) {
  EXPECT_EQ("tropical lattice", W::Type());
  // OpenFst stores the arc type name in the file header and checks it on reading, so changing a
  // name makes lattices already written under it unreadable.
  EXPECT_EQ("tropical lattice", StdLatticeArc::Type());
  EXPECT_EQ("reverse_tropical lattice", ::fst::ReverseArc<StdLatticeArc>::Type());
  EXPECT_EQ("log lattice", LogLatticeArc::Type());
  EXPECT_EQ("lattice_duration_tropical", D::Type());
  EXPECT_EQ("lattice_duration_tropical", LatticeDurationArc::Type());
}

// Writes a one-arc lattice and reads it back through the generic Fst reader, which picks the
// implementation by the type name in the header. That works only if vector FSTs are registered for
// Arc in the test binary; otherwise Read returns null.
template <class Arc>
void ExpectReadableByTypeName(const typename Arc::Weight& weight) {
  ::fst::VectorFst<Arc> lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, Arc(3, 4, weight, 1));
  lattice.SetFinal(1, Arc::Weight::One());
  std::stringstream file;
  ASSERT_TRUE(lattice.Write(file, ::fst::FstWriteOptions("lattice")));

  std::unique_ptr<::fst::Fst<Arc>> read(
      ::fst::Fst<Arc>::Read(file, ::fst::FstReadOptions("lattice")));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("vector", read->Type());
  ::fst::ArcIterator<::fst::Fst<Arc>> aiter(*read, 0);
  EXPECT_EQ(4, aiter.Value().olabel);
  // Both sides are rebuilt as StdLatticeWeight because Text accepts only that type, while Arc may
  // carry LogLatticeWeight.
  EXPECT_EQ(Text(StdLatticeWeight(weight.input_cost(), weight.graph_cost(),
                                  weight.start_frame(), weight.end_frame())),
            Text(StdLatticeWeight(aiter.Value().weight.input_cost(),
                                  aiter.Value().weight.graph_cost(),
                                  aiter.Value().weight.start_frame(),
                                  aiter.Value().weight.end_frame())));
}

TEST(LatticeFstTest, VectorLatticesOfBothArcTypesReadByTypeName) {
  ExpectReadableByTypeName<StdLatticeArc>(W(1.5f, 2.5f, 3, 8));
  ExpectReadableByTypeName<LogLatticeArc>(LogLatticeWeight(0.5f, 1, 0, 2));
}

// Two word paths over epsilons: 1 -> 2 via (a) and (b), where the cheaper
// one must win every algorithm.
::fst::VectorFst<StdLatticeArc> TwoPathLattice() {
  ::fst::VectorFst<StdLatticeArc> fst;
  for (int i = 0; i < 5; ++i) fst.AddState();
  fst.SetStart(0);
  // Through state 1 the costs to state 2 are (0.5 + 1, 0.5 + 0.5) = (1.5, 1), value 2.5, which
  // beats the direct arc's value 3.
  fst.AddArc(0, StdLatticeArc(0, 0, W(0.5f, 0.5f, 0, 1), 1));
  fst.AddArc(0, StdLatticeArc(7, 7, W(2, 1, 0, 3), 2));
  fst.AddArc(1, StdLatticeArc(7, 7, W(1, 0.5f, 1, 3), 2));
  // Label 8 adds 2 and label 9 adds 8, so the best complete paths cost 4.5 and 10.5.
  fst.AddArc(2, StdLatticeArc(8, 8, W(1, 1, 3, 5), 3));
  fst.AddArc(2, StdLatticeArc(9, 9, W(4, 4, 3, 5), 4));
  fst.SetFinal(3, W::One());
  fst.SetFinal(4, W::One());
  return fst;
}

TEST(LatticeFstTest, OpenFstAlgorithmsRunOnStdLattices) {
  auto fst = TwoPathLattice();

  std::vector<W> distance;
  ::fst::ShortestDistance(fst, &distance, /*reverse=*/true);
  // Reverse distances run from a state to the final states, so the start state holds the best
  // total, (1.5 + 1, 1 + 1).
  EXPECT_EQ(W(2.5f, 2), distance[0]);

  ::fst::VectorFst<StdLatticeArc> best;
  ::fst::ShortestPath(fst, &best);
  std::vector<int> labels;
  // The best path is a single chain, followed until a state with a non-Zero final weight. The
  // one-arc assertion inside stops the walk at a dead end before the iterator is read.
  for (int s = best.Start(); best.Final(s) == W::Zero();) {
    ASSERT_EQ(1u, best.NumArcs(s));
    ::fst::ArcIterator<decltype(best)> a(best, s);
    if (a.Value().olabel != 0) labels.push_back(a.Value().olabel);
    s = a.Value().nextstate;
  }
  EXPECT_EQ((std::vector<int>{7, 8}), labels);

  ::fst::RmEpsilon(&fst);
  ::fst::VectorFst<StdLatticeArc> det;
  ::fst::Determinize(fst, &det);
  ::fst::Minimize(&det);
  ::fst::Prune(&det, W(1, 1));
  // RmEpsilon had to run before Determinize, which treats label 0 like any other label: only then
  // do both arcs labelled 7 leave the start state and merge into the cheaper one.
  std::vector<W> det_distance;
  ::fst::ShortestDistance(det, &det_distance, /*reverse=*/true);
  EXPECT_EQ(W(2.5f, 2), det_distance[det.Start()]);
  // Pruning with a beam of 2 keeps the paths within 2 of the best.
  int num_arcs = 0;
  for (::fst::StateIterator<decltype(det)> s(det); !s.Done(); s.Next()) {
    num_arcs += det.NumArcs(s.Value());
  }
  // The arcs for 7 and 8 remain. The path ending in 9 costs 10.5, above the limit of 4.5 + 2 =
  // 6.5.
  EXPECT_EQ(2, num_arcs);
}

TEST(LatticeDurationWeightTest, Arithmetic) {
  EXPECT_EQ(D(1.5f, 1, 5), Times(D(1, 1, 2), D(0.5f, 0, 3)));
  // Equal sums: smaller input cost, then shorter duration.
  EXPECT_EQ(D(1, 2, 4), Plus(D(1, 2, 4), D(2, 1, 3)));
  // The same pair in swapped order gives the same result, so ties here do not depend on operand
  // position as they do in StdLatticeWeight.
  EXPECT_EQ(D(1, 2, 4), Plus(D(2, 1, 3), D(1, 2, 4)));
  EXPECT_EQ(D(1, 2, 3), Plus(D(1, 2, 4), D(1, 2, 3)));
  EXPECT_EQ(D(1, 2, 3), Plus(D(1, 2, 3), D(1, 2, 4)));
  EXPECT_EQ(D(5, 5, 9), Plus(D::Zero(), D(5, 5, 9)));
  EXPECT_EQ(D(5, 5, 9), Plus(D(5, 5, 9), D::Zero()));
  EXPECT_FALSE(Plus(D(5, 5, 9), D(kNaN, 0, 0)).Member());
  EXPECT_FALSE(D(1, -kInf, 0).Member());
  // An invalid operand must stay visible even against Zero, which otherwise absorbs the product as
  // in the next check.
  EXPECT_FALSE(Times(D(1, -kInf, 0), D::Zero()).Member());
  EXPECT_EQ(D::Zero(), Times(D::Zero(), D(1, 1, 4)));
  // The product is (4, 2.5, 6); dividing subtracts costs and duration alike and restores (1, 2,
  // 4). Determinisation relies on this when it factors out a common weight.
  EXPECT_EQ(D(1, 2, 4), Divide(Times(D(1, 2, 4), D(3, 0.5f, 2)), D(3, 0.5f, 2)));
  EXPECT_FALSE(Divide(D(1, 2, 4), D::Zero()).Member());
  EXPECT_NE(D(1, 2, 4), D(1, 2, 5));
  EXPECT_EQ(D(0.5f, 1, 7), D(0.6f, 0.8f, 7).Quantize(0.5f));

  std::ostringstream out;
  D(1, 2, -3).Write(out);
  EXPECT_EQ(12u, out.str().size());
  std::istringstream in(out.str());
  D read;
  read.Read(in);
  EXPECT_EQ(D(1, 2, -3), read);
}

TEST(LatticeDurationWeightTest, DurationsSurviveEpsilonRemovalAndDeterminisation) {
  using Arc = LatticeDurationArc;
  ::fst::VectorFst<Arc> fst;
  for (int i = 0; i < 4; ++i) fst.AddState();
  fst.SetStart(0);
  fst.AddArc(0, Arc(0, 0, D(0.5f, 0, 2), 1));  // epsilon, 2 frames
  fst.AddArc(1, Arc(5, 5, D(1, 1, 3), 2));
  // Its duration of 1 is shorter than the 2 + 3 frames of the epsilon route, but its value 4 loses
  // to 2.5: duration matters only between equal costs.
  fst.AddArc(0, Arc(5, 5, D(2, 2, 1), 2));      // same word, costlier
  fst.AddArc(2, Arc(6, 6, D(1, 0, 4), 3));
  fst.SetFinal(3, D::One());

  ::fst::RmEpsilon(&fst);
  ::fst::VectorFst<Arc> det;
  ::fst::Determinize(fst, &det);
  std::vector<D> distance;
  ::fst::ShortestDistance(det, &distance);
  // The cheaper path reaches the final state after 2 + 3 + 4 frames.
  int final_state = -1;
  for (::fst::StateIterator<decltype(det)> s(det); !s.Done(); s.Next()) {
    // Determinize numbers its states itself, so the final state has to be searched for. There is
    // just one here, as both arcs labelled 5 lead to the same state.
    if (det.Final(s.Value()) != D::Zero()) final_state = s.Value();
  }
  ASSERT_NE(-1, final_state);
  EXPECT_EQ(D(2.5f, 1, 9), distance[final_state]);
}

}  // namespace
}  // namespace nlp_fst

/*
 * Checks the window sums of the lookahead accumulator on small generated models by computing each
 * sum a second way. Every test hands the accumulator stored sums of a main model, or null, then
 * calls Init with the composite LM, then SetState before Sum. One test compares with arc by arc
 * log sums within a tolerance, another with FastLogAccumulator by bit pattern, and the last passes
 * sums that belong to a different model and expects correct results without them.
 */
#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"

#include <fst/accumulator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/decoder2/testing/search_kit.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;
using Weight = StdArc::Weight;

// Precomputed sums of `lm` for states with at least `limit` arcs.
std::shared_ptr<::fst::FastLogAccumulatorData> SumsOf(
    const ::fst::Fst<StdArc>& lm, int limit, int period) {
  ::fst::FastLogAccumulator<StdArc> builder(limit, period);
  // Init fills the stored sums, so it must come before GetData; the shared pointer keeps them
  // alive after the builder is gone.
  builder.Init(lm);
  return builder.GetData();
}

// Every window of every composite state, summed by the accumulator and
// arc by arc.
void ExpectSumsOfEveryWindow(LmLookaheadAccumulator* accumulator,
                             const CompositeLmFst& lm) {
  ::fst::LogAccumulator<StdArc> plain;
  // Seeded anew on every call, so an accumulator and its copy face the same windows and a failure
  // repeats.
  std::mt19937 random(3);
  for (StateId s = 0; s < lm.NumStates(); ++s) {
    const ssize_t narcs = lm.NumArcs(s);
    accumulator->SetState(s);
    for (int trial = 0; trial < 12; ++trial) {
      // The modulus is narcs + 1 because a window's end may equal narcs: with 4 arcs the draws run
      // from 0 to 4. It also avoids dividing by zero at a state without arcs.
      const ssize_t a = static_cast<ssize_t>(random() % (narcs + 1));
      const ssize_t b = static_cast<ssize_t>(random() % (narcs + 1));
      const ssize_t begin = std::min(a, b), end = std::max(a, b);
      ::fst::ArcIterator<::fst::Fst<StdArc>> it1(lm, s);
      ::fst::ArcIterator<::fst::Fst<StdArc>> it2(lm, s);
      // A start weight other than Zero shows whether Sum carries it through, also for empty
      // windows, where it is the whole answer.
      const Weight start(0.5f);
      const Weight ours = accumulator->Sum(start, &it1, begin, end);
      const Weight theirs = plain.Sum(start, &it2, begin, end);
      // Only near equality can hold: a difference of stored sums rounds differently from adding
      // the arcs one by one.
      ASSERT_NEAR(ours.Value(), theirs.Value(), 1e-4)
          << "state " << s << " window [" << begin << ", " << end << ")";
    }
  }
}

TEST(LmLookaheadAccumulatorTest, SumsEqualPlainLogSums) {
  for (int further = 0; further <= 2; ++further) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE("further " + std::to_string(further) +
                   (shared ? ", shared sums" : ", own sums"));
      testing::KitModelOptions options;
      options.num_further_lms = further;
      // The seed does not depend on `shared`, so both modes run on a model made from the same
      // options.
      options.seed = 20 + further;
      testing::KitModel kit = testing::MakeKitModel(options);
      // A tiny arc limit, so that stored sums are read at every state with
      // two arcs or more, the unigram state above all.
      LmLookaheadAccumulator accumulator(
          shared ? SumsOf(*kit.main_lm, 2, 1) : nullptr, 2, 1);
      accumulator.Init(*kit.lm);
      EXPECT_EQ(accumulator.UsesSharedData(), shared);
      ExpectSumsOfEveryWindow(&accumulator, *kit.lm);
      // A copy shares the sums and learns the layout again.
      LmLookaheadAccumulator copy(accumulator);
      copy.Init(*kit.lm, /*copy=*/true);
      ExpectSumsOfEveryWindow(&copy, *kit.lm);
    }
  }
}

// Comparing bit patterns tells 0 from -0 and lets equal NaNs match, which comparing floats would
// not.
uint32_t Bits(Weight w) {
  const float value = w.Value();
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The sums must be OpenFst's FastLogAccumulator's, bit for bit: over the
// main model's arcs with the same stored sums, and at the unigram state the
// linking arcs added one by one before them; read through the FST's
// iterator and, where the composite hands them out, from its arrays.
TEST(LmLookaheadAccumulatorTest, SumsAreFastLogAccumulatorsBitForBit) {
  struct Case {
    int further;
    int limit;
    int period;
  };
  // Periods above 1 make windows start and end between stored positions. With period 3, window [1,
  // 8) takes arcs 3 to 5 from the stored sums and adds arcs 1, 2, 6 and 7 singly.
  for (const Case& c : {Case{0, 2, 1}, Case{0, 3, 2}, Case{1, 4, 3},
                        Case{2, 5, 2}, Case{1, 1000, 20}, Case{0, 11, 10},
                        Case{2, 10, 10}}) {
    SCOPED_TRACE("further " + std::to_string(c.further) + ", limit " +
                 std::to_string(c.limit) + ", period " +
                 std::to_string(c.period));
    testing::KitModelOptions options;
    options.num_further_lms = c.further;
    options.seed = 30 + c.further;
    testing::KitModel kit = testing::MakeKitModel(options);
    ::fst::FastLogAccumulator<StdArc> reference(c.limit, c.period);
    reference.Init(*kit.main_lm);
    LmLookaheadAccumulator accumulator(reference.GetData(), c.limit,
                                       c.period);
    accumulator.Init(*kit.lm);
    ASSERT_TRUE(accumulator.UsesSharedData());
    const StateId unigram = kit.lm->impl().unigram_state();
    const ssize_t entries = c.further;
    int states_with_arrays = 0;
    // A main model state has the same number in the composite, so `s` serves both accumulators.
    for (StateId s = 0; s < kit.main_lm->NumStates(); ++s) {
      accumulator.SetState(s);
      reference.SetState(s);
      ArcArrays arrays;
      const bool has_arrays = kit.lm->impl().GetArcArrays(s, &arrays);
      if (has_arrays) ++states_with_arrays;
      // Composite position p is main model position p - shift. With two linking arcs, window [1,
      // 5) adds linking arc 1 and then main model arcs [0, 3).
      const ssize_t shift = s == unigram ? entries : 0;
      const ssize_t narcs = kit.lm->NumArcs(s);
      for (ssize_t begin = 0; begin <= narcs; ++begin) {
        for (ssize_t end = begin; end <= narcs; ++end) {
          // Begins 0, 3, 6 and so on start from Zero, which is infinity as a float; the others
          // start from a finite weight.
          const Weight start(begin % 3 == 0 ? Weight::Zero() : Weight(1.25f));
          ::fst::ArcIterator<::fst::Fst<StdArc>> ours_it(*kit.lm, s);
          const Weight ours = accumulator.Sum(start, &ours_it, begin, end);
          Weight theirs = start;
          ::fst::ArcIterator<::fst::Fst<StdArc>> entry_it(*kit.lm, s);
          for (ssize_t pos = begin; pos < std::min(end, shift); ++pos) {
            entry_it.Seek(pos);
            // Rounded log addition depends on order, so the linking arcs must go in first for the
            // bits to agree.
            theirs = reference.Sum(theirs, entry_it.Value().weight);
          }
          // A window that ends within the linking arcs has no main model part; without this test,
          // [0, 1) with a shift of 2 would ask for [0, -1).
          if (end > shift) {
            ::fst::ArcIterator<::fst::Fst<StdArc>> main_it(*kit.main_lm, s);
            theirs = reference.Sum(theirs, &main_it,
                                   std::max(begin, shift) - shift,
                                   end - shift);
          }
          ASSERT_EQ(Bits(ours), Bits(theirs))
              << "state " << s << " window [" << begin << ", " << end << ")";
          if (has_arrays) {
            ArcArrayIterator array_it(arrays);
            ASSERT_EQ(Bits(accumulator.Sum(start, &array_it, begin, end)),
                      Bits(theirs))
                << "arrays of state " << s << " window [" << begin << ", "
                << end << ")";
          }
        }
      }
    }
    // Guards against the array comparison being skipped at every state without notice.
    EXPECT_GT(states_with_arrays, 0);
  }
}

TEST(LmLookaheadAccumulatorTest, SumsOfAnotherModelAreNotRead) {
  testing::KitModelOptions options;
  options.num_further_lms = 1;
  testing::KitModel kit = testing::MakeKitModel(options);
  options.num_words = 120;
  options.order = 3;
  options.seed = 99;
  testing::KitModel other = testing::MakeKitModel(options);
  // The capture must exist before Init runs, or the expected line would be missed.
  platform::LogCapture log;
  LmLookaheadAccumulator accumulator(SumsOf(*other.main_lm, 2, 1), 2, 1);
  accumulator.Init(*kit.lm);
  EXPECT_FALSE(accumulator.UsesSharedData());
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].text, ::testing::HasSubstr("does not fit"));
  ExpectSumsOfEveryWindow(&accumulator, *kit.lm);
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder

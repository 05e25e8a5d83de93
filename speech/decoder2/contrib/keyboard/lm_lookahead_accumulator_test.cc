#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"

#include <fst/accumulator.h>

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
  builder.Init(lm);
  return builder.GetData();
}

// Every window of every composite state, summed by the accumulator and
// arc by arc.
void ExpectSumsOfEveryWindow(LmLookaheadAccumulator* accumulator,
                             const CompositeLmFst& lm) {
  ::fst::LogAccumulator<StdArc> plain;
  std::mt19937 random(3);
  for (StateId s = 0; s < lm.NumStates(); ++s) {
    const ssize_t narcs = lm.NumArcs(s);
    accumulator->SetState(s);
    for (int trial = 0; trial < 12; ++trial) {
      const ssize_t a = static_cast<ssize_t>(random() % (narcs + 1));
      const ssize_t b = static_cast<ssize_t>(random() % (narcs + 1));
      const ssize_t begin = std::min(a, b), end = std::max(a, b);
      ::fst::ArcIterator<::fst::Fst<StdArc>> it1(lm, s);
      ::fst::ArcIterator<::fst::Fst<StdArc>> it2(lm, s);
      const Weight start(0.5f);
      const Weight ours = accumulator->Sum(start, &it1, begin, end);
      const Weight theirs = plain.Sum(start, &it2, begin, end);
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

TEST(LmLookaheadAccumulatorTest, SumsOfAnotherModelAreNotRead) {
  testing::KitModelOptions options;
  options.num_further_lms = 1;
  testing::KitModel kit = testing::MakeKitModel(options);
  options.num_words = 120;
  options.order = 3;
  options.seed = 99;
  testing::KitModel other = testing::MakeKitModel(options);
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

#include "speech/decoder2/contrib/keyboard/lm_label_reachable.h"

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher-fst.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/testing/search_kit.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;
using Data = ::fst::LabelReachableData<int>;
using PlainReachable = ::fst::LabelReachable<StdArc, LmLookaheadAccumulator>;

template <class Reachable>
using Matcher = ::fst::LabelLookAheadMatcher<
    ::fst::SortedMatcher<::fst::ConstFst<StdArc>>,
    ::fst::olabel_lookahead_flags, LmLookaheadAccumulator, Reachable>;

std::string ArcText(const StdArc& arc) {
  return std::to_string(arc.ilabel) + ":" + std::to_string(arc.olabel) + "/" +
         std::to_string(arc.weight.Value()) + "->" +
         std::to_string(arc.nextstate);
}

// What a lookahead found.
struct Answer {
  bool passed = false;
  bool has_prefix = false;
};

// Asks `matcher` and `plain` the lookahead from lexicon state `s1` into LM
// state `s2` and expects the same answer: whether it passes, its weight and
// its prefix arc.
void ExpectAnswerAsPlain(::fst::LookAheadMatcherBase<StdArc>* matcher,
                         Matcher<PlainReachable>* plain,
                         const ::fst::Fst<StdArc>& lm, StateId s1, StateId s2,
                         Answer* answer) {
  matcher->SetState(s1);
  plain->SetState(s1);
  answer->passed = plain->LookAheadFst(lm, s2);
  ASSERT_EQ(matcher->LookAheadFst(lm, s2), answer->passed);
  if (!answer->passed) return;
  EXPECT_EQ(matcher->LookAheadWeight(), plain->LookAheadWeight());
  StdArc arc, expected_arc;
  answer->has_prefix = plain->LookAheadPrefix(&expected_arc);
  ASSERT_EQ(matcher->LookAheadPrefix(&arc), answer->has_prefix);
  if (answer->has_prefix) EXPECT_EQ(ArcText(arc), ArcText(expected_arc));
}

// Kit models with and without further LMs, with main models of order 2 and
// 3: parameter p has p % 3 further models and a main model of order
// 2 + p / 3.
class LmLabelReachableTest : public ::testing::TestWithParam<int> {
 protected:
  testing::KitModel MakeModel() const {
    testing::KitModelOptions options;
    options.num_further_lms = GetParam() % 3;
    options.order = 2 + GetParam() / 3;
    options.num_words = 60;
    options.seed = 40 + GetParam();
    return testing::MakeKitModel(options);
  }
};

// The lookahead at every pair of lexicon and LM states: whether it passes,
// its weight and its prefix arc, against OpenFst's LabelReachable.
TEST_P(LmLabelReachableTest, LookaheadAnswersAsThePlainReachable) {
  testing::KitModel kit = MakeModel();
  std::shared_ptr<Data> data = kit.lexicon->GetSharedData(::fst::MATCH_OUTPUT);
  ASSERT_NE(data, nullptr);
  const StateId unigram = kit.lm->impl().unigram_state();
  ArcArrays arrays;
  ASSERT_TRUE(kit.lm->impl().GetArcArrays(unigram, &arrays));
  EXPECT_EQ(arrays.num_entry, static_cast<size_t>(GetParam() % 3));
  EXPECT_EQ(arrays.num_entry + arrays.num_own,
            kit.lm->NumArcs(unigram));
  // An arc per word in label order: the unigram's searches are narrowed,
  // and every answer below is checked with that narrowing at work.
  EXPECT_TRUE(arrays.own_labels_increasing);

  Matcher<LmLabelReachable<>> ours(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                   data, new LmLookaheadAccumulator());
  Matcher<PlainReachable> plain(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                data, new LmLookaheadAccumulator());
  ours.InitLookAheadFst(*kit.lm);
  plain.InitLookAheadFst(*kit.lm);
  // A copy looks the arrays up again.
  Matcher<LmLabelReachable<>> copy(ours, /*safe=*/true);
  copy.InitLookAheadFst(*kit.lm, /*copy=*/true);
  int passed = 0, prefixes = 0;
  for (StateId s1 = 0; s1 < kit.lexicon->NumStates(); ++s1) {
    for (StateId s2 = 0; s2 < kit.lm->NumStates(); ++s2) {
      SCOPED_TRACE("lexicon state " + std::to_string(s1) + ", LM state " +
                   std::to_string(s2));
      for (auto* matcher : {static_cast<::fst::LookAheadMatcherBase<StdArc>*>(
                                &ours),
                            static_cast<::fst::LookAheadMatcherBase<StdArc>*>(
                                &copy)}) {
        Answer answer;
        ASSERT_NO_FATAL_FAILURE(
            ExpectAnswerAsPlain(matcher, &plain, *kit.lm, s1, s2, &answer));
        passed += answer.passed;
        prefixes += answer.has_prefix;
      }
    }
  }
  // Both kinds of answer were seen.
  EXPECT_GT(passed, 0);
  EXPECT_GT(prefixes, 0);
}

// Many lookaheads in a row at one LM state, the lexicon states visited in
// ascending, descending and shuffled order: each one starts from the
// bound the previous one left (an interval following it, preceding it, or
// overlapping it), and still answers as the plain reachable.
TEST_P(LmLabelReachableTest, LookaheadsInARowAtOneLmStateInAnyOrder) {
  testing::KitModel kit = MakeModel();
  std::shared_ptr<Data> data = kit.lexicon->GetSharedData(::fst::MATCH_OUTPUT);
  Matcher<LmLabelReachable<>> ours(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                   data, new LmLookaheadAccumulator());
  Matcher<PlainReachable> plain(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                data, new LmLookaheadAccumulator());
  ours.InitLookAheadFst(*kit.lm);
  plain.InitLookAheadFst(*kit.lm);
  std::vector<StateId> ascending(kit.lexicon->NumStates());
  for (StateId s1 = 0; s1 < kit.lexicon->NumStates(); ++s1) {
    ascending[s1] = s1;
  }
  std::vector<StateId> descending(ascending.rbegin(), ascending.rend());
  std::vector<StateId> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(GetParam()));
  int passed = 0, searched_states = 0;
  for (StateId s2 = 0; s2 < kit.lm->NumStates(); ++s2) {
    ArcArrays arrays;
    // States with a few own arcs are left to the base alone.
    if (kit.lm->impl().GetArcArrays(s2, &arrays) && arrays.num_own >= 8) {
      ++searched_states;
    }
    for (const auto* order : {&ascending, &descending, &shuffled}) {
      for (const StateId s1 : *order) {
        SCOPED_TRACE("LM state " + std::to_string(s2) + ", lexicon state " +
                     std::to_string(s1));
        Answer answer;
        ASSERT_NO_FATAL_FAILURE(
            ExpectAnswerAsPlain(&ours, &plain, *kit.lm, s1, s2, &answer));
        passed += answer.passed;
      }
    }
  }
  EXPECT_GT(passed, 0);
  // More states than the unigram one had their windows narrowed.
  EXPECT_GT(searched_states, 1);
}

// Reach over windows of every LM state's arcs, narrow ones scanned arc by
// arc and wide ones searched interval by interval: positions and weights as
// the plain reachable finds them through the composite's own iterator.
TEST_P(LmLabelReachableTest, WindowsOfEveryStateAsThePlainReachable) {
  testing::KitModel kit = MakeModel();
  std::shared_ptr<Data> data = kit.lexicon->GetSharedData(::fst::MATCH_OUTPUT);
  LmLabelReachable<> ours(data, new LmLookaheadAccumulator());
  PlainReachable plain(data, new LmLookaheadAccumulator());
  ours.ReachInit(*kit.lm, /*reach_input=*/true);
  plain.ReachInit(*kit.lm, /*reach_input=*/true);
  std::mt19937 random(GetParam());
  int reached = 0;
  for (StateId s2 = 0; s2 < kit.lm->NumStates(); ++s2) {
    const ssize_t narcs = kit.lm->NumArcs(s2);
    for (StateId s1 = 0; s1 < kit.lexicon->NumStates(); s1 += 3) {
      ours.SetState(s1, s2);
      plain.SetState(s1, s2);
      for (int trial = 0; trial < 4; ++trial) {
        const ssize_t begin = static_cast<ssize_t>(random() % (narcs + 1));
        const ssize_t width =
            trial % 2 == 0 ? 1 + static_cast<ssize_t>(random() % 2) : narcs;
        const ssize_t end = std::min(narcs, begin + width);
        SCOPED_TRACE("LM state " + std::to_string(s2) + ", lexicon state " +
                     std::to_string(s1) + ", window [" +
                     std::to_string(begin) + ", " + std::to_string(end) + ")");
        ::fst::ArcIterator<::fst::Fst<StdArc>> aiter1(*kit.lm, s2);
        ::fst::ArcIterator<::fst::Fst<StdArc>> aiter2(*kit.lm, s2);
        const bool expected = plain.Reach(&aiter2, begin, end, true);
        ASSERT_EQ(ours.Reach(&aiter1, begin, end, true), expected);
        EXPECT_EQ(ours.ReachBegin(), plain.ReachBegin());
        EXPECT_EQ(ours.ReachEnd(), plain.ReachEnd());
        EXPECT_EQ(ours.ReachWeight(), plain.ReachWeight());
        reached += expected;
      }
    }
  }
  EXPECT_GT(reached, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, LmLabelReachableTest,
                         ::testing::Values(0, 1, 2, 3, 4, 5));

// Arrays come from the main model's own states only: not from a further
// model's, nor from a main model whose arcs are cached rather than held (a
// delayed FST, counting references to its cached states).
TEST(LmLabelReachableLayoutTest, ArraysOnlyFromTheMainModelsOwnStates) {
  testing::KitModelOptions options;
  options.num_further_lms = 1;
  testing::KitModel kit = testing::MakeKitModel(options);
  const CompositeLmFstImpl& impl = kit.lm->impl();
  ::fst::ArcMapFst<StdArc, StdArc, ::fst::IdentityArcMapper<StdArc>> delayed(
      *kit.main_lm, ::fst::IdentityArcMapper<StdArc>());
  CompositeLmFst composite(delayed, {kit.further_lms[0].get()});
  ASSERT_EQ(composite.impl().unigram_state(), impl.unigram_state());
  for (StateId s = 0; s < kit.lm->NumStates(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s));
    const bool in_main = s < impl.offsets()[0];
    ArcArrays arrays;
    ASSERT_EQ(impl.GetArcArrays(s, &arrays), in_main);
    EXPECT_FALSE(composite.impl().GetArcArrays(s, &arrays));
    if (!in_main) continue;
    impl.GetArcArrays(s, &arrays);
    EXPECT_EQ(arrays.num_entry,
              s == impl.unigram_state() ? size_t{1} : size_t{0});
    // Only the unigram state's labels are checked (once).
    EXPECT_EQ(arrays.own_labels_increasing, s == impl.unigram_state());
    ASSERT_EQ(arrays.num_entry + arrays.num_own, kit.lm->NumArcs(s));
    ::fst::ArcIterator<::fst::Fst<StdArc>> aiter(*kit.lm, s);
    for (ArcArrayIterator it(arrays); !it.Done(); it.Next(), aiter.Next()) {
      EXPECT_EQ(ArcText(it.Value()), ArcText(aiter.Value()));
    }
  }
}

// A unigram state whose labels do not strictly increase (a label twice)
// is searched whole, and the lookahead still answers as the plain
// reachable's.
TEST(LmLabelReachableLayoutTest, RepeatedUnigramLabelIsSearchedWhole) {
  testing::KitModel kit = testing::MakeKitModel(testing::KitModelOptions());
  const StateId unigram = kit.lm->impl().unigram_state();
  ::fst::StdVectorFst repeated(*kit.main_lm);
  ASSERT_GT(repeated.NumArcs(unigram), 2u);
  StdArc copy = ::fst::ArcIterator<::fst::StdVectorFst>(repeated, unigram)
                    .Value();
  for (::fst::ArcIterator<::fst::StdVectorFst> it(repeated, unigram);
       !it.Done(); it.Next()) {
    if (it.Value().ilabel > 0) {
      copy = it.Value();
      break;
    }
  }
  copy.weight = StdArc::Weight(copy.weight.Value() + 1.0f);
  repeated.AddArc(unigram, copy);
  ::fst::ArcSort(&repeated, ::fst::ILabelCompare<StdArc>());
  const ::fst::StdConstFst main_lm(repeated);
  CompositeLmFst lm(main_lm, {});
  ASSERT_EQ(lm.impl().unigram_state(), unigram);
  ArcArrays arrays;
  ASSERT_TRUE(lm.impl().GetArcArrays(unigram, &arrays));
  EXPECT_FALSE(arrays.own_labels_increasing);

  std::shared_ptr<Data> data = kit.lexicon->GetSharedData(::fst::MATCH_OUTPUT);
  Matcher<LmLabelReachable<>> ours(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                   data, new LmLookaheadAccumulator());
  Matcher<PlainReachable> plain(&kit.lexicon->GetFst(), ::fst::MATCH_OUTPUT,
                                data, new LmLookaheadAccumulator());
  ours.InitLookAheadFst(lm);
  plain.InitLookAheadFst(lm);
  int passed = 0;
  for (StateId s1 = 0; s1 < kit.lexicon->NumStates(); ++s1) {
    SCOPED_TRACE("lexicon state " + std::to_string(s1));
    ours.SetState(s1);
    plain.SetState(s1);
    const bool expected = plain.LookAheadFst(lm, unigram);
    ASSERT_EQ(ours.LookAheadFst(lm, unigram), expected);
    if (!expected) continue;
    ++passed;
    EXPECT_EQ(ours.LookAheadWeight(), plain.LookAheadWeight());
  }
  EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder

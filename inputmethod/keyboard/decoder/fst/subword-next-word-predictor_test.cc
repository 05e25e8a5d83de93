/*
 * Checks the predictor, its backoff walk and its cache against the small character LM of
 * MakeCharUnitLm, whose costs can be added up by hand. Most predictors here are built directly,
 * with neither rescoring model nor discounter, so the expected numbers are LM costs plus the
 * backoff penalty. One test goes through the factory, and the last builds its own LM in which no
 * word can end.
 */
#include "inputmethod/keyboard/decoder/fst/subword-next-word-predictor.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/subword-lm-kit.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Rounding to three decimals removes the error of summing floats, so that the results can be
// compared exactly with literals such as 2.4f.
std::vector<std::pair<std::string, float>> SwRounded(const PredictionList& list) {
  std::vector<std::pair<std::string, float>> rounded;
  for (const auto& [word, cost] : list) {
    rounded.emplace_back(word, std::round(cost * 1000.0f) / 1000.0f);
  }
  return rounded;
}

TEST(SubwordNextWordPredictorTest, ExpandsWordsAlongTheBackoffChain) {
  const UnitLm f = MakeCharUnitLm();
  struct Case {
    const char* name;
    std::vector<int32_t> labels;
    bool sentence_start;
    float penalty;
    int max;
    std::vector<std::pair<std::string, float>> expected;
  };
  // A label list is empty in each case, so the start is the unigram state or, with
  // `sentence_start`, the start state. The penalty of 10 is charged once per word and not once per
  // unit: 1.5 becomes 11.5 and 2.4 becomes 12.4. Of the six paths in the last case, two are second
  // spellings of "aba" and "ababa", which leaves four words.
  const std::vector<Case> cases = {
      // "a" 1 + 0.5; "aba" spelled "ab" "a" (0.9 + 1 + 0.5) and "a" "b" "a"
      // (2.7), the cheaper once: the list of three paths gives two words.
      {"unigram", {}, false, 0.0f, 3, {{"a", 1.5f}, {"aba", 2.4f}}},
      {"unigram, penalty", {}, false, 10.0f, 2, {{"a", 11.5f}, {"aba", 12.4f}}},
      // "ba" from the start state (1.1) beats its backed-off cost (4.0).
      {"start", {}, true, 0.0f, 3, {{"ba", 1.1f}, {"a", 2.0f}, {"baba", 2.3f}}},
      {"six paths", {}, false, 0.0f, 6, {{"a", 1.5f}, {"aba", 2.4f}, {"ababa", 3.3f}, {"ba", 3.5f}}},
  };
  for (const Case& c : cases) {
    SubwordNextWordPredictor predictor(f.fst.get(), f.symbols.get(), kCharUnitBoundary, nullptr,
                                       nullptr, c.penalty, {});
    std::vector<std::pair<std::string, float>> got =
        SwRounded(predictor.PredictFromLabels(c.labels, c.sentence_start, c.max));
    std::vector<std::pair<std::string, float>> expected = c.expected;
    // Both sides are sorted with the word as tie-breaker, so this test fixes the words and costs
    // but not the order in which they are returned.
    const auto by_cost = [](const auto& a, const auto& b) {
      return a.second < b.second || (a.second == b.second && a.first < b.first);
    };
    std::sort(expected.begin(), expected.end(), by_cost);
    std::sort(got.begin(), got.end(), by_cost);
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(SubwordNextWordPredictorTest, ContextWordsBecomeUnitsClosedByTheBoundary) {
  const UnitLm f = MakeCharUnitLm();
  SubwordNextWordPredictor predictor(f.fst.get(), f.symbols.get(), kCharUnitBoundary, nullptr,
                                     nullptr, 0.0f, {});
  // "xz" has characters outside the units: it adds nothing.
  EXPECT_THAT(predictor.WordsToLabels({"ab", "xz", "\xC3\xA9"}),
              ElementsAre(4, 5, kCharUnitBoundary, 6, kCharUnitBoundary));
  // "b" at a sentence start, then "a" units.
  EXPECT_EQ(SwRounded(predictor.PredictNextWords(std::vector<std::string>{}, 1)),
            SwRounded(predictor.PredictFromLabels({}, true, 1)));
}

TEST(SubwordNextWordPredictorTest, FactoryBuildsItForCharacterLms) {
  const UnitLm f = MakeCharUnitLm();
  fst::FstModelParams params;
  params.set_lm_type(fst::SUBWORD);
  params.set_word_terminator_symbol("</w>");
  params.mutable_prediction_params()->set_cost_offset(0.0);
  std::unique_ptr<NextWordPredictorInterface> made = CreateNextWordPredictor(
      params, f.fst.get(), f.symbols.get(), nullptr, nullptr, nullptr, {}, nullptr);
  // An assertion, because `made` is dereferenced next; a null `made` fails here too.
  ASSERT_NE(dynamic_cast<SubwordNextWordPredictor*>(made.get()), nullptr);
  // "b" then the boundary ends at the unigram state.
  EXPECT_THAT(SwRounded(made->PredictNextWords(std::vector<std::string>{"b"}, 1)),
              ElementsAre(Pair("a", 1.5f)));
}

TEST(SubwordLmFstStateTest, BacksOffFromTheLastCheckpoint) {
  const UnitLm f = MakeCharUnitLm();
  SubwordLmFstState state(*f.fst);
  // "a" reaches state 2, which has no "a": back to it, back off to the
  // unigram state, "a" again.
  SubwordLmFstState::WalkResult walk = state.Walk(1, {4, 0, 4});
  EXPECT_EQ(walk.state, 2);
  EXPECT_FLOAT_EQ(walk.backoff_cost, 1.0f);
  EXPECT_FLOAT_EQ(walk.total_cost, 3.0f);
  // Label 99 is missing in state 2 and, after backing off, in the unigram state 1, which is
  // returned with an infinite cost.
  walk = state.Walk(1, {4, 99});
  EXPECT_EQ(walk.state, 1);
  EXPECT_TRUE(std::isinf(walk.total_cost));
  walk = state.Walk(-1, {4});
  EXPECT_EQ(walk.state, -1);
  // Starts at -1 so that the expected 0 proves GetState wrote it: "b" "a" from the start state
  // needs no backoff.
  float backoff = -1;
  EXPECT_EQ(state.GetState({5, 4}, false, &backoff), 2);
  EXPECT_FLOAT_EQ(backoff, 0.0f);
}

TEST(PredictionCacheTest, DropsTheLeastRecentlyUsedState) {
  PredictionCache cache(1000);
  for (int state = 0; state < 1000; ++state) cache.Insert(state, {{{state}, 1.0f}});
  // The lookup makes state 0 the most recently used, which leaves state 1 as the one to go when
  // state 1000 arrives.
  ASSERT_NE(cache.Lookup(0), nullptr);
  cache.Insert(1000, {});
  EXPECT_EQ(cache.Size(), 1000);
  EXPECT_NE(cache.Lookup(0), nullptr);
  EXPECT_EQ(cache.Lookup(1), nullptr);
  // State 2 is already present, so its list is replaced and nothing is evicted: state 3, by now
  // the oldest, must still be there.
  cache.Insert(2, {{{7, 8}, 2.0f}});
  EXPECT_EQ(cache.Size(), 1000);
  ASSERT_NE(cache.Lookup(2), nullptr);
  EXPECT_EQ(cache.Lookup(2)->front().first, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(cache.Lookup(3)->front().first, (std::vector<int32_t>{3}));
}

TEST(SubwordNextWordPredictorTest, CachedListsAnswerUpToTheirLengthAndRoundTrip) {
  const UnitLm f = MakeCharUnitLm();
  fst::PrecomputedPredictionsData data;
  // State 2 is the state after "a". Its list has a cost that the LM itself would not give, which
  // shows whether an answer came from the cache.
  fst::PredictionsForState* after_a = data.add_predictions_for_state();
  after_a->set_state(2);
  fst::Prediction* p = after_a->add_prediction();
  p->add_label(6);
  p->add_label(kCharUnitBoundary);
  p->set_cost(0.25);
  SubwordNextWordPredictor predictor(f.fst.get(), f.symbols.get(), kCharUnitBoundary, nullptr,
                                     nullptr, 0.0f, data);
  // One prediction is wanted and one is cached, so the stored 0.25 comes back without expansion.
  EXPECT_THAT(SwRounded(predictor.PredictFromLabels({4}, false, 1)),
              ElementsAre(Pair("\xC3\xA9", 0.25f)));
  // More than cached: "a" is walked from state 2, "b a" 0.2 + 1 + 0.5.
  EXPECT_THAT(SwRounded(predictor.PredictFromLabels({4}, false, 2)),
              ElementsAre(Pair("ba", 1.7f), Pair("a", 2.5f)));

  // Holds only the two empty-context states, the unigram state 1 before the start state 0; the
  // list loaded for state 2 is not passed on.
  const fst::PrecomputedPredictionsData made = predictor.GetPrecomputedPredictionsData();
  ASSERT_EQ(made.predictions_for_state_size(), 2);
  EXPECT_EQ(made.predictions_for_state(0).state(), 1);
  EXPECT_EQ(made.predictions_for_state(1).state(), 0);
  EXPECT_THAT(made.predictions_for_state(0).prediction(0).label(),
              ElementsAre(4, kCharUnitBoundary));
  SubwordNextWordPredictor again(f.fst.get(), f.symbols.get(), kCharUnitBoundary, nullptr,
                                 nullptr, 0.0f, made);
  for (const bool start : {false, true}) {
    // Compared without rounding, so the costs have to come through the stored data unchanged.
    EXPECT_EQ(again.PredictFromLabels({}, start, 3), predictor.PredictFromLabels({}, start, 3));
  }
}

// Zero-cost cycles and no word end: the expansion ends at its bounds.
TEST(SubwordNextWordPredictorTest, ExpansionWithoutAWordEndStops) {
  UnitLm f;
  f.symbols = std::make_unique<::fst::SymbolTable>();
  // AddSymbol numbers the units from 0 in this order, which gives "a" to "c" the labels 4 to 6
  // used below and "</w>" the value of kCharUnitBoundary.
  for (const char* unit : {"<epsilon>", "<S>", "</S>", "<UNK>", "a", "b", "c", "</w>"}) {
    f.symbols->AddSymbol(unit);
  }
  ::fst::StdVectorFst& lm = *(f.fst = std::make_unique<::fst::StdVectorFst>());
  lm.AddState();
  lm.AddState();
  lm.SetStart(0);
  lm.AddArc(0, ::fst::StdArc(0, 0, 0.0f, 1));
  // Three arcs lead back to the same state, so the paths triple with each unit. No arc carries the
  // boundary, so the list stays empty, cost never prunes, and the arc budget has to end the search
  // long before all paths of 64 units are tried.
  for (int label = 4; label <= 6; ++label) lm.AddArc(1, ::fst::StdArc(label, label, -0.1f, 1));
  lm.SetFinal(1, 0.0f);
  SubwordNextWordPredictor predictor(f.fst.get(), f.symbols.get(), kCharUnitBoundary, nullptr,
                                     nullptr, 0.0f, {});
  EXPECT_THAT(predictor.PredictFromLabels({}, false, 5), IsEmpty());
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

/*
 * Checks the predictor on small unit LMs, mainly by comparing its search with an exhaustive
 * recursive enumeration that follows the same word rules. Further tests go through the public
 * calls to cover spelling, caching, the round trip of precomputed predictions and the arc limit.
 * The last two cover LMs and arguments from which no predictor can be made.
 */
#include "inputmethod/keyboard/decoder/fst/bise-subword-next-word-predictor.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <map>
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

using ::testing::IsEmpty;

// Only the unit limit varies between tests. The same parameters go to the symbols and to the
// predictor, so both work with one limit.
fst::FstModelParams BwParams(int max_units) {
  fst::FstModelParams params;
  params.set_lm_type(fst::BISE_SUBWORD);
  params.set_bise_max_units_per_word(max_units);
  params.mutable_prediction_params()->set_cost_offset(1.5);
  return params;
}

// Every complete word from `state` by the search's rules, each unit path at
// its cheapest.
void BwEnumerate(const ::fst::StdVectorFst& lm, const BiseSymbols& bise, int32_t unknown,
                 int max_units, float penalty, int32_t state, std::vector<int32_t>* path,
                 float cost, std::map<std::vector<int32_t>, float>* words) {
  // Walks depth first with no queue, pruning or caches, so its answer does not depend on the
  // machinery under test. It also knows no 50-arc limit. The recursion ends because each unit
  // lengthens the path and self-loops are skipped; longer backoff loops would not end.
  for (::fst::ArcIterator<::fst::StdVectorFst> it(lm, state); !it.Done(); it.Next()) {
    const ::fst::StdArc& arc = it.Value();
    const int32_t label = arc.ilabel;
    if (label == unknown) continue;
    const float next_cost = cost + arc.weight.Value();
    if (label == 0) {
      // The penalty is added per backoff arc and the path stays as it is, matching the cost the
      // predictor gives such an arc.
      if (arc.nextstate != state && static_cast<int>(path->size()) < max_units) {
        BwEnumerate(lm, bise, unknown, max_units, penalty, arc.nextstate, path,
                    next_cost + penalty, words);
      }
      continue;
    }
    const bool begins = bise.begin_flags()[label];
    const bool ends = bise.end_flags()[label];
    // One comparison covers both rules: the first unit must begin a word, and no later unit may.
    if (begins != path->empty()) continue;
    if (static_cast<int>(path->size()) >= max_units && !ends) continue;
    path->push_back(label);
    if (ends) {
      // The same units can be reached directly and through backoff at different costs, so the
      // lower cost is kept.
      auto found = words->find(*path);
      if (found == words->end() || next_cost < found->second) (*words)[*path] = next_cost;
    } else if (static_cast<int>(path->size()) < max_units) {
      BwEnumerate(lm, bise, unknown, max_units, penalty, arc.nextstate, path, next_cost,
                  words);
    }
    path->pop_back();
  }
}

// Every LM state is searched directly, not just those some context reaches. NbestSearch is called
// without the result cache in between, so each list size runs a real search.
TEST(BiseSubwordNextWordPredictorTest, SearchFindsTheCheapestWordsOfABruteForceEnumeration) {
  const UnitLm lm = MakeBiseUnitLm();
  for (const int max_units : {1, 2, 3, 5}) {
    const fst::FstModelParams params = BwParams(max_units);
    const BiseSymbols bise(*lm.symbols, params);
    std::unique_ptr<BiseSubwordNextWordPredictor> predictor = BiseSubwordNextWordPredictor::Create(
        5.0f, 1.5f, lm.fst.get(), lm.symbols.get(), &bise, nullptr, params, {});
    ASSERT_NE(predictor, nullptr);
    for (int32_t state = 0; state < lm.fst->NumStates(); ++state) {
      std::map<std::vector<int32_t>, float> words;
      std::vector<int32_t> path;
      // The penalty of 1.5 has to equal the one given to Create above, or every word reached
      // through backoff would differ in cost.
      BwEnumerate(*lm.fst, bise, static_cast<int32_t>(lm.symbols->Find("<UNK>")), max_units, 1.5f,
                  state, &path, 0.0f, &words);
      std::vector<std::pair<float, std::vector<int32_t>>> expected;
      for (const auto& [units, cost] : words) expected.emplace_back(cost, units);
      std::sort(expected.begin(), expected.end());
      for (const int n : {1, 3, 6}) {
        BiseSubwordNextWordPredictor::NBest nbest(n);
        // The default records start a new word at cost 0, so the costs found are plain path costs.
        predictor->NbestSearch(state, {}, false, nullptr, {}, &nbest);
        std::vector<std::pair<float, std::vector<int32_t>>> got;
        while (!nbest.Empty()) {
          got.emplace_back(nbest.Top().value.cost, nbest.Top().key);
          nbest.PopWorst();
        }
        std::reverse(got.begin(), got.end());
        // A state with fewer words than asked for must give all of them, and nothing more.
        const size_t want = std::min<size_t>(n, expected.size());
        ASSERT_EQ(got.size(), want) << max_units << " " << state << " " << n;
        for (size_t i = 0; i < got.size(); ++i) {
          // Ranks are compared by cost and not by units, because words of equal cost may come in
          // either order.
          EXPECT_NEAR(got[i].first, expected[i].first, 1e-4) << max_units << " " << state;
          // Each word at its own cheapest cost.
          EXPECT_NEAR(got[i].first, words.at(got[i].second), 1e-4);
          EXPECT_LE(static_cast<int>(got[i].second.size()), max_units);
        }
      }
    }
  }
}

// One predictor serves the whole test, so the later requests meet the cache entries left by the
// earlier ones.
TEST(BiseSubwordNextWordPredictorTest, PredictsSpelledWordsAndCachesByLmState) {
  const UnitLm lm = MakeBiseUnitLm();
  const fst::FstModelParams params = BwParams(3);
  const BiseSymbols bise(*lm.symbols, params);
  std::unique_ptr<BiseSubwordNextWordPredictor> predictor = BiseSubwordNextWordPredictor::Create(
      5.0f, 1.5f, lm.fst.get(), lm.symbols.get(), &bise, nullptr, params, {});
  ASSERT_NE(predictor, nullptr);
  // After "a": its own history prefers "ca..." and "dog".
  const PredictionList after_a = predictor->PredictNextWords(std::vector<std::string>{"a"}, 3);
  ASSERT_EQ(after_a.size(), 3u);
  for (const auto& [word, cost] : after_a) {
    EXPECT_NE(word, "<UNK>");
    EXPECT_EQ(word.find("___"), std::string::npos) << word;
  }
  for (size_t i = 1; i < after_a.size(); ++i) EXPECT_LE(after_a[i - 1].second, after_a[i].second);
  // Another context that ends in the same LM state is answered from the
  // cache.
  const uint64_t searches = predictor->cache_lookups() - predictor->cache_hits();
  const PredictionList again =
      predictor->PredictNextWords(std::vector<std::string>{"dog", "a"}, 3);
  EXPECT_EQ(predictor->cache_lookups() - predictor->cache_hits(), searches);
  ASSERT_EQ(again.size(), after_a.size());
  // Each text once: "cat" has three spellings.
  const PredictionList all = predictor->PredictNextWords(std::vector<std::string>{}, 20);
  std::vector<std::string> texts;
  for (const auto& [word, cost] : all) texts.push_back(word);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "cat"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "<UNK>"), 0);
  EXPECT_TRUE(predictor->PredictNextWords(static_cast<WordContextInterface*>(nullptr), 3).empty());

  // Round trip: the start state first, then the unigram state.
  const fst::PrecomputedPredictionsData data = predictor->GetPrecomputedPredictionsData();
  ASSERT_EQ(data.predictions_for_state_size(), 2);
  EXPECT_EQ(data.predictions_for_state(0).state(), lm.fst->Start());
  std::unique_ptr<BiseSubwordNextWordPredictor> loaded = BiseSubwordNextWordPredictor::Create(
      5.0f, 1.5f, lm.fst.get(), lm.symbols.get(), &bise, nullptr, params, data);
  // Asking for 4 words lets the loaded lists answer whenever they hold that many. The comparison
  // covers texts, order and costs.
  EXPECT_EQ(loaded->PredictNextWords(std::vector<std::string>{}, 4),
            predictor->PredictNextWords(std::vector<std::string>{}, 4));
}

// A state with more than 49 arcs offers the search its 50 cheapest; "<UNK>"
// never counts.
TEST(BiseSubwordNextWordPredictorTest, AStateOffersAtMostItsFiftyCheapestArcs) {
  // The three sizes surround the limit: 49 is below it, 50 reaches it without losing a word, and
  // 51 loses one.
  for (const int units : {49, 50, 51}) {
    UnitLm lm;
    lm.symbols = std::make_unique<::fst::SymbolTable>();
    // Symbols are numbered from 0 in this order, which makes "<UNK>" label 3 and the first unit
    // label 4.
    for (const char* symbol : {"<epsilon>", "<S>", "</S>", "<UNK>"}) lm.symbols->AddSymbol(symbol);
    ::fst::StdVectorFst& fst = *(lm.fst = std::make_unique<::fst::StdVectorFst>());
    fst.AddState();
    fst.AddState();
    fst.SetStart(0);
    fst.AddArc(0, ::fst::StdArc(0, 0, 0.0f, 1));
    // At cost 0 the unknown word is the cheapest arc. If it took one of the 50 places, the case
    // with 50 units would lose "w49".
    fst.AddArc(1, ::fst::StdArc(3, 3, 0.0f, 1));
    for (int i = 0; i < units; ++i) {
      const int64_t label = lm.symbols->AddSymbol("S___w" + std::to_string(i));
      // Costs rise with the index, from 1 for "w0" to 51 for "w50", so with 51 units the one
      // dropped is known to be "w50".
      fst.AddArc(1, ::fst::StdArc(label, label, 1.0f + i, 1));
    }
    fst.SetFinal(1, 0.0f);
    ::fst::ArcSort(&fst, ::fst::StdILabelCompare());
    const fst::FstModelParams params = BwParams(3);
    const BiseSymbols bise(*lm.symbols, params);
    std::unique_ptr<BiseSubwordNextWordPredictor> predictor = BiseSubwordNextWordPredictor::Create(
        5.0f, 0.0f, lm.fst.get(), lm.symbols.get(), &bise, nullptr, params, {});
    // A request for 60 exceeds every word count here, so only the arc limit can shorten the
    // answer. It also exceeds the 20 words precomputed at creation, so a new search has to run.
    const PredictionList words = predictor->PredictNextWords(std::vector<std::string>{}, 60);
    EXPECT_EQ(words.size(), static_cast<size_t>(std::min(units, 50))) << units;
    EXPECT_EQ(words.front().first, "w0");
    for (const auto& [word, cost] : words) EXPECT_NE(word, "w50");
  }
}

// The only state has a single unit arc back to itself and no epsilon arc, so there is nothing to
// back off to. Creation must report this with null and not end the process.
TEST(BiseSubwordNextWordPredictorTest, LmWithoutUnigramStateGivesNoPredictor) {
  UnitLm lm;
  lm.symbols = std::make_unique<::fst::SymbolTable>();
  lm.symbols->AddSymbol("<epsilon>");
  lm.symbols->AddSymbol("S___a");
  lm.fst = std::make_unique<::fst::StdVectorFst>();
  lm.fst->AddState();
  lm.fst->SetStart(0);
  lm.fst->AddArc(0, ::fst::StdArc(1, 1, 1.0f, 0));
  const fst::FstModelParams params = BwParams(3);
  const BiseSymbols bise(*lm.symbols, params);
  EXPECT_EQ(BiseSubwordNextWordPredictor::Create(5.0f, 1.0f, lm.fst.get(), lm.symbols.get(), &bise,
                                                 nullptr, params, {}),
            nullptr);
}

TEST(BiseSubwordNextWordPredictorDeathTest, FactoryNeedsBiseSymbols) {
  const UnitLm lm = MakeBiseUnitLm();
  // The expected text quotes the checked condition itself, so rewriting that expression breaks
  // this test even if the check still fires.
  EXPECT_DEATH(CreateNextWordPredictor(BwParams(3), lm.fst.get(), lm.symbols.get(), nullptr,
                                       nullptr, nullptr, {}, nullptr),
               "Check failed: bise_symbols != nullptr");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

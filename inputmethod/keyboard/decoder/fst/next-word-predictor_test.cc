#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A trigram LM with exact costs. States: 0 start ("<S>"), 1 unigram, 2 "a",
// 3 "b", 4 "a b". The unigram state knows "<UNK>", which is never offered;
// "d" costs 6 after "a" but 4 + 1 after backing off, and "e" 7 after "a b"
// but 0.4 + 1.5 after backing off to "b": the longer history wins.
struct NwpFixture {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> lm;
};

NwpFixture MakeNwpFixture() {
  NwpFixture f;
  f.symbols = std::make_unique<::fst::SymbolTable>();
  for (const char* word : {"<epsilon>", "<S>", "</S>", "<UNK>", "a", "b", "c", "d", "e"}) {
    f.symbols->AddSymbol(word);
  }
  f.lm = std::make_unique<::fst::StdVectorFst>();
  ::fst::StdVectorFst& lm = *f.lm;
  for (int i = 0; i < 5; ++i) lm.AddState();
  lm.SetStart(0);
  auto arc = [&lm](int from, int label, float cost, int to) {
    lm.AddArc(from, ::fst::StdArc(label, label, cost, to));
  };
  // Start.
  arc(0, 0, 0.3f, 1);
  arc(0, 4, 0.5f, 2);
  arc(0, 6, 2.5f, 1);
  // Unigram.
  arc(1, 3, 0.5f, 1);
  arc(1, 4, 1.0f, 2);
  arc(1, 5, 2.0f, 3);
  arc(1, 6, 3.0f, 1);
  arc(1, 7, 4.0f, 1);
  arc(1, 8, 5.0f, 1);
  // "a"
  arc(2, 0, 1.0f, 1);
  arc(2, 5, 0.2f, 4);
  arc(2, 7, 6.0f, 1);
  // "b"
  arc(3, 0, 0.7f, 1);
  arc(3, 8, 1.5f, 1);
  // "a b"
  arc(4, 0, 0.4f, 3);
  arc(4, 8, 7.0f, 1);
  for (int s = 0; s < 5; ++s) lm.SetFinal(s, 1.0f);
  ::fst::ArcSort(&lm, ::fst::StdILabelCompare());
  return f;
}

// A rescoring LM whose weight of a label does not depend on the history
// (the history counts the labels scored); labels without a weight get no
// opinion.
class NwpScriptedRescoringLm : public ::speech_decoder::keyboard::KeyboardRescoringLm {
 public:
  explicit NwpScriptedRescoringLm(std::map<int32_t, float> weights)
      : weights_(std::move(weights)) {}
  int32_t InitialHistory() const override { return 0; }
  bool Score(int32_t history, int32_t label, float,
             ::speech_decoder::RescoringWeights* weights,
             int32_t* next_history) override {
    const auto it = weights_.find(label);
    if (it == weights_.end()) return false;
    weights->push_back(it->second);
    *next_history = history + 1;
    return true;
  }
  void SetContextLabels(const std::vector<int32_t>&, bool) override {}
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool) override {
    return static_cast<int32_t>(labels.size());
  }
  bool OffersNextWordPredictions() const override { return false; }
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>&,
                                                         bool) override {
    return {};
  }
  void ClearUnscoredLabel(int32_t) override {}

 protected:
  speech::Status InitImpl(const ::speech_decoder::RescoringLmParams&) override { return speech::Status(); }

 private:
  std::map<int32_t, float> weights_;
};

// Cost = lattice cost + weight; `offered` are its own next words.
class NwpScriptedRescoringModel : public ::speech_decoder::keyboard::RescoringModel {
 public:
  NwpScriptedRescoringModel(std::map<int32_t, float> weights, std::vector<int32_t> offered)
      : lm_(std::move(weights)), combiner_(Params()), offered_(std::move(offered)) {
    components_.rescoring_lm = &lm_;
    components_.weight_combiner = &combiner_;
  }
  bool Init(const ::speech_decoder::RescoringLmParams&) override { return true; }
  ::speech_decoder::RescoringComponents* GetRescoringComponents() override {
    return &components_;
  }
  void SetContextLabels(const std::vector<int32_t>&, bool) override {}
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool start) override {
    return lm_.HistoryForLabels(labels, start);
  }
  bool OffersNextWordPredictions() const override { return !offered_.empty(); }
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>&,
                                                         bool) override {
    std::unordered_map<int32_t, float> words;
    for (int32_t label : offered_) words[label] = 99.0f;
    return words;
  }

 private:
  static ::speech_decoder::WeightCombinationParams Params() {
    ::speech_decoder::WeightCombinationParams params;
    params.set_lattice_lm_scale(1.0f);
    params.set_rescore_lm_scale(1.0f);
    return params;
  }

  NwpScriptedRescoringLm lm_;
  ::speech_decoder::keyboard::SimpleWeightCombiner combiner_;
  std::vector<int32_t> offered_;
  ::speech_decoder::RescoringComponents components_;
};

std::vector<std::pair<std::string, float>> Rounded(const PredictionList& list) {
  std::vector<std::pair<std::string, float>> rounded;
  for (const auto& [word, cost] : list) {
    rounded.emplace_back(word, std::round(cost * 1000.0f) / 1000.0f);
  }
  return rounded;
}

std::vector<std::pair<std::string, float>> NwpSortedForTies(
    std::vector<std::pair<std::string, float>> list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.second < b.second || (a.second == b.second && a.first < b.first);
  });
  return list;
}

TEST(NextWordPredictorTest, WalksTheBackoffChain) {
  const NwpFixture f = MakeNwpFixture();
  struct Case {
    const char* name;
    std::vector<int32_t> labels;
    bool sentence_start;
    float penalty;
    int max;
    std::vector<std::pair<std::string, float>> expected;
  };
  const std::vector<Case> cases = {
      // The penalty once before the unigram state's first arc.
      {"empty, unigram", {}, false, 10.0f, 3, {{"a", 11}, {"b", 12}, {"c", 13}}},
      {"empty, start", {}, true, 10.0f, 3, {{"a", 0.5f}, {"c", 2.5f}, {"b", 12.3f}}},
      {"a b, penalty 10", {4, 5}, true, 10.0f, 3, {{"e", 7}, {"a", 22.1f}, {"b", 23.1f}}},
      // "e" keeps its trigram cost 7 though backing off reaches 1.9.
      {"a b, penalty 0",
       {4, 5},
       true,
       0.0f,
       5,
       {{"a", 2.1f}, {"b", 3.1f}, {"c", 4.1f}, {"d", 5.1f}, {"e", 7}}},
      // "d" keeps 6 from the bigram.
      {"a", {4}, false, 0.0f, 5, {{"b", 0.2f}, {"a", 2}, {"c", 4}, {"d", 6}, {"e", 6}}},
      // An unknown word backs off to the unigram state; the history goes on.
      {"unknown then a", {-1, 4}, true, 0.0f, 2, {{"b", 0.2f}, {"a", 2}}},
      {"zero predictions", {4}, false, 0.0f, 0, {}},
  };
  for (const Case& c : cases) {
    NextWordPredictor predictor(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f,
                                c.penalty, {});
    const PredictionList got = predictor.PredictFromLabels(c.labels, c.sentence_start, c.max);
    // Equal costs leave in no fixed order.
    EXPECT_EQ(NwpSortedForTies(Rounded(got)), NwpSortedForTies(c.expected)) << c.name;
  }
}

// Followers of equal cost (a history seen a few times gives each the same)
// come in the order the shorter histories rank them, whatever their labels
// and the order of the arcs.
TEST(NextWordPredictorTest, EqualCostsFollowTheShorterHistory) {
  ::fst::SymbolTable symbols;
  for (const char* word : {"<epsilon>", "<S>", "</S>", "<UNK>", "x", "p", "q", "r", "s"}) {
    symbols.AddSymbol(word);
  }
  // States: 0 start, 1 unigram, 2 "x", 3 "<S> x" (backs off to "x").
  ::fst::StdVectorFst lm;
  for (int i = 0; i < 4; ++i) lm.AddState();
  lm.SetStart(0);
  auto arc = [&lm](int from, int label, float cost, int to) {
    lm.AddArc(from, ::fst::StdArc(label, label, cost, to));
  };
  arc(0, 0, 0.5f, 1);
  arc(0, 4, 1.0f, 3);
  arc(1, 4, 2.0f, 2);
  arc(1, 5, 4.0f, 1);
  arc(1, 6, 3.0f, 1);
  arc(1, 7, 1.0f, 1);
  arc(1, 8, 5.0f, 1);
  // "x": p, q and r alike; the unigram state ranks r, q, p.
  arc(2, 0, 1.0f, 1);
  arc(2, 5, 2.0f, 1);
  arc(2, 6, 2.0f, 1);
  arc(2, 7, 2.0f, 1);
  // "<S> x": s and p alike; "x" ranks p (2) before s (1 + 5).
  arc(3, 0, 0.5f, 2);
  arc(3, 8, 1.5f, 1);
  arc(3, 5, 1.5f, 1);
  for (int s = 0; s < 4; ++s) lm.SetFinal(s, 1.0f);
  ::fst::ArcSort(&lm, ::fst::StdILabelCompare());
  struct Case {
    const char* name;
    bool sentence_start;
    int max;
    std::vector<std::pair<std::string, float>> expected;
  };
  const Case cases[] = {
      {"after x", false, 3, {{"r", 2}, {"q", 2}, {"p", 2}}},
      {"after <S> x: the bigram decides", true, 2, {{"p", 1.5f}, {"s", 1.5f}}},
  };
  for (const Case& c : cases) {
    NextWordPredictor predictor(&lm, &symbols, nullptr, nullptr, 5.0f, 10.0f, {});
    EXPECT_EQ(Rounded(predictor.PredictFromLabels({4}, c.sentence_start, c.max)), c.expected)
        << c.name;
  }
}

TEST(NextWordPredictorTest, WordsStartAtTheSentenceStartAndUnknownWordsBackOff) {
  const NwpFixture f = MakeNwpFixture();
  NextWordPredictor predictor(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f, 0.0f, {});
  EXPECT_THAT(predictor.WordsToLabels({"a", "", "zzz", "b"}), ElementsAre(4, -1, 5));
  EXPECT_EQ(Rounded(predictor.PredictNextWords(std::vector<std::string>{"a", "b"}, 1)),
            Rounded(predictor.PredictFromLabels({4, 5}, true, 1)));
  EXPECT_THAT(Rounded(predictor.PredictNextWords(std::vector<std::string>{}, 2)),
              ElementsAre(Pair("a", 0.5f), Pair("b", 2.3f)));
  EXPECT_TRUE(predictor.PredictNextWords(static_cast<WordContextInterface*>(nullptr), 3).empty());
}

TEST(NextWordPredictorTest, PrecomputedListsAnswerRequestsUpToTheirLength) {
  const NwpFixture f = MakeNwpFixture();
  fst::PrecomputedPredictionsData data;
  fst::PredictionsForState* for_a = data.add_predictions_for_state();
  for_a->set_state(2);
  fst::Prediction* p = for_a->add_prediction();
  p->add_label(6);
  p->set_cost(0.1);
  // Two labels: skipped with a log line.
  p = for_a->add_prediction();
  p->add_label(7);
  p->add_label(8);
  p->set_cost(0.05);
  platform::LogCapture log;
  NextWordPredictor predictor(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f, 0.0f, data);
  bool logged = false;
  for (const platform::LogEntry& entry : log.entries()) {
    logged |= entry.text.find("Skipped 1 precomputed predictions") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_THAT(Rounded(predictor.PredictFromLabels({4}, false, 1)),
              ElementsAre(Pair("c", 0.1f)));
  // Asked for more than the list holds: the LM is walked.
  EXPECT_THAT(Rounded(predictor.PredictFromLabels({4}, false, 2)),
              ElementsAre(Pair("b", 0.2f), Pair("a", 2.0f)));
}

TEST(NextWordPredictorTest, RoundTripsItsPrecomputedPredictions) {
  const NwpFixture f = MakeNwpFixture();
  NextWordPredictor first(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f, 10.0f, {});
  const fst::PrecomputedPredictionsData data = first.GetPrecomputedPredictionsData();
  ASSERT_EQ(data.predictions_for_state_size(), 2);
  EXPECT_EQ(data.predictions_for_state(0).state(), 1);
  EXPECT_EQ(data.predictions_for_state(1).state(), 0);
  // Every word but "<UNK>", best first.
  ASSERT_EQ(data.predictions_for_state(0).prediction_size(), 5);
  EXPECT_EQ(data.predictions_for_state(0).prediction(0).label(0), 4);
  EXPECT_DOUBLE_EQ(data.predictions_for_state(0).prediction(0).cost(), 11.0);

  fst::PrecomputedPredictionsData parsed;
  ASSERT_TRUE(parsed.ParseFromString(data.SerializeAsString()));
  NextWordPredictor second(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f, 10.0f, parsed);
  for (const bool start : {false, true}) {
    const uint64_t hits = second.cache_hits();
    EXPECT_EQ(second.PredictFromLabels({}, start, 5), first.PredictFromLabels({}, start, 5));
    EXPECT_EQ(second.cache_hits(), hits + 1);
  }
}

TEST(NextWordPredictorTest, FactoryAddsThePenaltyToOldModelsUnigramLists) {
  const NwpFixture f = MakeNwpFixture();
  fst::PrecomputedPredictionsData data;
  fst::PredictionsForState* unigram = data.add_predictions_for_state();
  unigram->set_state(1);
  fst::Prediction* p = unigram->add_prediction();
  p->add_label(8);
  p->set_cost(1.0);
  for (const auto& [version, expected] :
       std::vector<std::pair<int, float>>{{20170515, 11.0f}, {20170516, 1.0f}, {0, 11.0f}}) {
    fst::FstModelParams params;
    params.set_content_version(version);
    std::unique_ptr<NextWordPredictorInterface> predictor = CreateNextWordPredictor(
        params, f.lm.get(), f.symbols.get(), nullptr, nullptr, nullptr, data, nullptr);
    ASSERT_NE(predictor, nullptr);
    NextWordPredictor* word = dynamic_cast<NextWordPredictor*>(predictor.get());
    ASSERT_NE(word, nullptr);
    EXPECT_THAT(Rounded(word->PredictFromLabels({}, false, 1)),
                ElementsAre(Pair("e", expected)))
        << version;
  }
  fst::FstModelParams params;
  EXPECT_EQ(CreateNextWordPredictor(params, nullptr, f.symbols.get(), nullptr, nullptr,
                                    nullptr, data, nullptr),
            nullptr);
  EXPECT_EQ(CreateNextWordPredictor(params, f.lm.get(), nullptr, nullptr, nullptr, nullptr,
                                    data, nullptr),
            nullptr);
}

// A chain of bigram states: word i (label 4 + i) leads to a state with i + 1
// cheap words (and a costly backoff), so a walk from it visits i + 2 arcs.
struct NwpChainFixture {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> lm;
};

NwpChainFixture MakeNwpChainFixture(int words) {
  NwpChainFixture f;
  f.symbols = std::make_unique<::fst::SymbolTable>();
  for (const char* word : {"<epsilon>", "<S>", "</S>", "<UNK>"}) f.symbols->AddSymbol(word);
  for (int i = 0; i < words; ++i) f.symbols->AddSymbol("w" + std::to_string(i));
  ::fst::StdVectorFst& lm = *(f.lm = std::make_unique<::fst::StdVectorFst>());
  lm.AddState();  // start
  lm.AddState();  // unigram
  lm.SetStart(0);
  lm.AddArc(0, ::fst::StdArc(0, 0, 0.0f, 1));
  for (int i = 0; i < words; ++i) {
    const int state = lm.AddState();
    lm.AddArc(1, ::fst::StdArc(4 + i, 4 + i, 5.0f, state));
    lm.AddArc(state, ::fst::StdArc(0, 0, 50.0f, 1));
    for (int j = 0; j <= i && j < words; ++j) {
      lm.AddArc(state, ::fst::StdArc(4 + j, 4 + j, 1.0f, state));
    }
  }
  for (int s = 0; s < lm.NumStates(); ++s) lm.SetFinal(s, 0.0f);
  ::fst::ArcSort(&lm, ::fst::StdILabelCompare());
  return f;
}

TEST(NextWordPredictorTest, CacheKeepsTheMostWorkedStatesAndEveryPrecomputedOne) {
  const int kWords = 150;
  const NwpChainFixture f = MakeNwpChainFixture(kWords);
  fst::PrecomputedPredictionsData data;
  fst::PredictionsForState* first = data.add_predictions_for_state();
  first->set_state(2);  // the state after w0, the least worked
  first->add_prediction()->add_label(4);
  NextWordPredictor predictor(f.lm.get(), f.symbols.get(), nullptr, nullptr, 5.0f, 0.0f, data);
  auto hit = [&predictor](int word) {
    const uint64_t hits = predictor.cache_hits();
    predictor.PredictFromLabels({4 + word}, false, 1);
    return predictor.cache_hits() == hits + 1;
  };
  for (int i = 1; i < kWords; ++i) EXPECT_FALSE(hit(i)) << i;
  // 151 states were walked (the empty contexts at construction, the start
  // state's in one arc); the 100 that visited the most arcs stay: the
  // unigram state (150 arcs) and the states after w51 to w149.
  EXPECT_FALSE(hit(1));
  EXPECT_FALSE(hit(50));
  EXPECT_TRUE(hit(51));
  EXPECT_TRUE(hit(kWords - 1));
  EXPECT_TRUE(hit(0));
  // A list shorter than asked is walked again, and stays cached.
  const uint64_t hits = predictor.cache_hits();
  predictor.PredictFromLabels({4 + 100}, false, 2);
  EXPECT_EQ(predictor.cache_hits(), hits);
  EXPECT_TRUE(hit(100));
}

TEST(NextWordPredictorTest, RescoresOncePerAnswerWhetherCachedOrWalked) {
  const NwpFixture f = MakeNwpFixture();
  // Weights for a, b, c, e; "d" has no opinion and keeps its LM cost.
  NwpScriptedRescoringModel model({{4, 3.0f}, {5, 0.5f}, {6, -2.0f}, {8, 1.0f}}, {});
  NextWordPredictor rescored(f.lm.get(), f.symbols.get(), nullptr, &model, 5.0f, 0.0f, {});
  const PredictionList walked = rescored.PredictFromLabels({4}, false, 3);
  EXPECT_THAT(Rounded(walked), ElementsAre(Pair("b", 0.7f), Pair("c", 2.0f), Pair("a", 5.0f)));
  const uint64_t hits = rescored.cache_hits();
  EXPECT_EQ(rescored.PredictFromLabels({4}, false, 3), walked);
  EXPECT_EQ(rescored.cache_hits(), hits + 1);
  // The LM's best two are chosen, then rescored: "c" (2.5) is not among
  // them though rescoring would make it the cheapest.
  EXPECT_THAT(Rounded(rescored.PredictFromLabels({}, true, 2)),
              ElementsAre(Pair("b", 2.8f), Pair("a", 3.5f)));
}

TEST(NextWordPredictorTest, AddsTheRescoringModelsOwnWordsAtTheDynamicBaseCost) {
  const NwpFixture f = MakeNwpFixture();
  // "d" is offered by the model; unscored offers and "<UNK>" are not added.
  NwpScriptedRescoringModel model({{7, -4.5f}, {3, -100.0f}}, {7, 3, 6});
  NextWordPredictor predictor(f.lm.get(), f.symbols.get(), nullptr, &model, 5.0f, 0.0f, {});
  EXPECT_THAT(Rounded(predictor.PredictFromLabels({4}, false, 2)),
              ElementsAre(Pair("b", 0.2f), Pair("d", 0.5f)));

  // Without offers, the words added to the symbols are candidates.
  AugmentedSymbolTable augmented(*f.symbols);
  const int64_t added = augmented.AddSymbol("zebra");
  NwpScriptedRescoringModel quiet({{static_cast<int32_t>(added), -4.0f}}, {});
  NextWordPredictor with_added(f.lm.get(), &augmented, &augmented.GetAddedSymbols(), &quiet,
                               5.0f, 0.0f, {});
  EXPECT_THAT(Rounded(with_added.PredictFromLabels({4}, false, 2)),
              ElementsAre(Pair("b", 0.2f), Pair("zebra", 1.0f)));
}

// Compound parts ("haus+", "+tuer") share the LM with whole words.
TEST(CompoundNextWordPredictorTest, NeverPredictsPartsAndLooksUpFreeStandingWords) {
  NwpFixture f;
  f.symbols = std::make_unique<::fst::SymbolTable>();
  for (const char* word : {"<epsilon>", "<S>", "</S>", "<UNK>", "haus+", "+tuer", "haus", "tuer",
                           "+"}) {
    f.symbols->AddSymbol(word);
  }
  f.lm = std::make_unique<::fst::StdVectorFst>();
  f.lm->AddState();
  f.lm->AddState();
  f.lm->SetStart(0);
  f.lm->AddArc(0, ::fst::StdArc(0, 0, 0.0f, 1));
  for (int label = 4; label <= 8; ++label) {
    f.lm->AddArc(1, ::fst::StdArc(label, label, static_cast<float>(label) / 10, 1));
  }
  f.lm->SetFinal(1, 0.0f);
  fst::FstModelParams params;
  params.set_compound_marker("+");
  params.mutable_prediction_params()->set_cost_offset(0.0);
  std::unique_ptr<NextWordPredictorInterface> made = CreateNextWordPredictor(
      params, f.lm.get(), f.symbols.get(), nullptr, nullptr, nullptr, {}, nullptr);
  auto* predictor = dynamic_cast<CompoundNextWordPredictor*>(made.get());
  ASSERT_NE(predictor, nullptr);
  EXPECT_THAT(Rounded(predictor->PredictFromLabels({}, false, 5)),
              ElementsAre(Pair("haus", 0.6f), Pair("tuer", 0.7f)));
  EXPECT_EQ(predictor->WordToLabel("haus"), 6);
  EXPECT_EQ(predictor->WordToLabel("haus+"), -1);
  EXPECT_EQ(predictor->WordToLabel("+tuer"), -1);
  EXPECT_EQ(predictor->WordToLabel("haustuer"), -1);
  EXPECT_FALSE(predictor->IsAllowedPrediction(8));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

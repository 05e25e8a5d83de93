#include "inputmethod/keyboard/decoder/fst/subword-completions.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bise-subword-completions.h"
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/subword-lm-kit.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace keyboard {
namespace decoder {
namespace {

using ::speech_decoder::ActiveHypothesis;
using ::speech_decoder::FstSearchIntermediateResultIterator;
using ::speech_decoder::keyboard::CompletionPredictorFactory;
using ::speech_decoder::keyboard::CompletionResult;
using ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph;
using ::speech_decoder::keyboard::KeyboardFstDecoderParams;
using ::speech_decoder::keyboard::ScoredPath;
using ::speech_decoder::keyboard::WordCompletionPredictorInterface;
using ::speech_decoder::testing::KitModel;

constexpr int kScKeyA = ::speech_decoder::testing::kFirstKitKey;
constexpr int kScKeyB = kScKeyA + 1;
constexpr int kScKeyC = kScKeyA + 2;
constexpr int kScKeyT = kScKeyA + 3;
constexpr int kScKeyD = kScKeyA + 4;
constexpr int kScKeyO = kScKeyA + 5;
constexpr int kScKeyG = kScKeyA + 6;
constexpr int kScKeySpace = kScKeyA + 7;
constexpr int kScNumLabels =
    ::speech_decoder::testing::kFirstKitKey + ::speech_decoder::testing::kNumKitKeys;
// The spatial cost of every typed key.
constexpr float kScKeyCost = 0.25f;

// Forwards to a completion predictor and keeps what it was last asked and
// answered, so that tests can read the live tokens of the real search.
class ScSpyPredictor : public WordCompletionPredictorInterface {
 public:
  ScSpyPredictor(std::unique_ptr<WordCompletionPredictorInterface> inner,
                 std::vector<ActiveHypothesis>* asked)
      : inner_(std::move(inner)), asked_(asked) {}
  bool IsValid() const override { return inner_->IsValid(); }
  CompletionResult Predict(const std::vector<ActiveHypothesis>& hypotheses,
                           int32_t last_frame) override {
    *asked_ = hypotheses;
    return inner_->Predict(hypotheses, last_frame);
  }

 private:
  std::unique_ptr<WordCompletionPredictorInterface> inner_;
  std::vector<ActiveHypothesis>* asked_;
};

// A keyboard search over a subword model with a completion factory, typed
// one key per frame.
class ScSearch {
 public:
  // Given the component FST the search hands on (the kit's first further
  // LM, or null).
  using Factory = std::function<std::unique_ptr<WordCompletionPredictorInterface>(
      const KeyboardFstDecoderParams&, const ComposedKeyboardDecoderGraph&,
      const ::fst::Fst<::fst::StdArc>&, const ::speech_decoder::keyboard::CompositeLmFst&,
      const ::fst::ExpandedFst<::fst::StdArc>*)>;

  ScSearch(KitModel kit, const KeyboardFstDecoderParams& keyboard, const Factory& factory)
      : kit_(std::move(kit)), cache_(kScNumLabels) {
    ::speech_decoder::FstSearchParams params = ::speech_decoder::testing::OracleSearchParams();
    *params.MutableExtension(KeyboardFstDecoderParams::id) = keyboard;
    CompletionPredictorFactory completion =
        [this, factory](const KeyboardFstDecoderParams& p, const ComposedKeyboardDecoderGraph& g,
                        const ::fst::Fst<::fst::StdArc>& lexicon,
                        const ::speech_decoder::keyboard::CompositeLmFst& lm,
                        ::speech_decoder::RescoringComponents*,
                        const ::fst::ExpandedFst<::fst::StdArc>* component) {
          graph_ = &g;
          return std::make_unique<ScSpyPredictor>(factory(p, g, lexicon, lm, component),
                                                  &asked_);
        };
    const ::fst::ExpandedFst<::fst::StdArc>* component =
        kit_.further_lms.empty() ? nullptr : kit_.further_lms[0].get();
    decoder_ = ::speech_decoder::keyboard::KeyboardDecoder::Create(
        params, *kit_.lexicon, *kit_.lm, *kit_.words, &cache_, nullptr, component, nullptr,
        completion);
    CHECK(decoder_ != nullptr);
  }

  // Completions after typing `keys` after the unigram state, or after the
  // context's labels.
  CompletionResult Type(const std::vector<int>& keys, const std::vector<int32_t>& context = {}) {
    cache_.Reset();
    for (size_t f = 0; f < keys.size(); ++f) {
      cache_.AddFrame();
      cache_.SetExitCost(static_cast<int32_t>(f), keys[f], kScKeyCost);
    }
    decoder_->ResetWithContext(context, /*sentence_start=*/false);
    decoder_->Decode(0, static_cast<int32_t>(keys.size()) - 1);
    return decoder_->GetIntermediateResults();
  }

  // The text of a completion's labelled words.
  std::string Text(const ScoredPath& path) const {
    std::string text;
    for (const auto& word : path.words) {
      if (word.label == 0) continue;
      std::string unit = kit_.words->Find(word.label);
      const size_t marker = unit.find("___");
      if (marker != std::string::npos) unit = unit.substr(marker + 3);
      if (unit != "</w>") text += unit;
    }
    return text;
  }
  std::vector<std::string> Units(const ScoredPath& path) const {
    std::vector<std::string> units;
    for (const auto& word : path.words) {
      if (word.label != 0) units.push_back(kit_.words->Find(word.label));
    }
    return units;
  }

  const KitModel& kit() const { return kit_; }
  const ComposedKeyboardDecoderGraph& graph() const { return *graph_; }
  const std::vector<ActiveHypothesis>& asked() const { return asked_; }

 private:
  KitModel kit_;
  ::speech_decoder::testing::TableScoreCache cache_;
  const ComposedKeyboardDecoderGraph* graph_ = nullptr;
  std::vector<ActiveHypothesis> asked_;
  std::unique_ptr<::speech_decoder::keyboard::KeyboardDecoderInterface> decoder_;
};

// Units in, units out: a unit per key ("ab" takes the keys a, b, so the
// graph pushes it after a), the boundary on the space key, which ends the
// lexicon's path; otherwise the lexicon goes on with the next unit.
KitModel ScCharModel(const UnitLm& lm) {
  ::fst::StdVectorFst lexicon;
  const int units = lexicon.AddState();
  const int after_a = lexicon.AddState();
  const int done = lexicon.AddState();
  lexicon.SetStart(units);
  lexicon.SetFinal(done, 0.0f);
  const int a = static_cast<int>(lm.symbols->Find("a"));
  lexicon.AddArc(units, ::fst::StdArc(kScKeyA, a, 0.0f, units));
  lexicon.AddArc(units, ::fst::StdArc(kScKeyB, lm.symbols->Find("b"), 0.0f, units));
  lexicon.AddArc(units, ::fst::StdArc(kScKeyC, lm.symbols->Find("\xC3\xA9"), 0.0f, units));
  lexicon.AddArc(units, ::fst::StdArc(kScKeyA, 0, 0.0f, after_a));
  lexicon.AddArc(after_a, ::fst::StdArc(kScKeyB, lm.symbols->Find("ab"), 0.0f, units));
  lexicon.AddArc(units, ::fst::StdArc(kScKeySpace, kCharUnitBoundary, 0.0f, done));
  return ::speech_decoder::testing::MakeKitModelFromFsts(lexicon, *lm.fst, *lm.symbols);
}

// The character LM with a history after "ab" (state 4): "ab" then the
// boundary 0.4, "a" 0.3, else back to the unigram state.
UnitLm ScCharLmWithAbHistory() {
  UnitLm lm = MakeCharUnitLm();
  ::fst::StdVectorFst& fst = *lm.fst;
  const int after_ab = fst.AddState();
  for (::fst::MutableArcIterator<::fst::StdVectorFst> it(&fst, 1); !it.Done(); it.Next()) {
    ::fst::StdArc arc = it.Value();
    if (arc.ilabel != 8) continue;
    arc.nextstate = after_ab;
    it.SetValue(arc);
  }
  fst.AddArc(after_ab, ::fst::StdArc(0, 0, 0.0f, 1));
  fst.AddArc(after_ab, ::fst::StdArc(4, 4, 0.3f, 2));
  fst.AddArc(after_ab, ::fst::StdArc(kCharUnitBoundary, kCharUnitBoundary, 0.4f, 1));
  fst.SetFinal(after_ab, 0.0f);
  return lm;
}

struct ScExpected {
  std::vector<std::string> units;
  float lm_cost;
};

void ScExpectCompletions(const ScSearch& search, const CompletionResult& result,
                         const std::vector<ScExpected>& expected) {
  ASSERT_EQ(result.completions.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const ScoredPath& path = result.completions[k];
    EXPECT_EQ(search.Units(path), expected[k].units);
    EXPECT_NEAR(path.secondary_cost, expected[k].lm_cost, 1e-4);
    EXPECT_NEAR(path.cost, kScKeyCost, 1e-4);
    ASSERT_FALSE(path.words.empty());
    EXPECT_EQ(path.words.back().end_frame, 1);
  }
  EXPECT_TRUE(result.next_keys.empty());
}

std::unique_ptr<WeightDiscounter> ScDiscounter(
    const std::vector<std::pair<std::vector<int>, unsigned char>>& codes) {
  std::vector<std::pair<std::vector<unsigned char>, unsigned char>> entries;
  for (const auto& [labels, code] : codes) {
    std::vector<unsigned char> bytes;
    for (const int label : labels) bytes.push_back(static_cast<unsigned char>(label & 0xFF));
    entries.emplace_back(bytes, code);
  }
  auto trie = std::make_unique<WeightDiscounter::Trie>();
  CHECK(trie->Build(entries));
  return std::make_unique<WeightDiscounter>(0.5f, std::move(trie));
}

ScSearch::Factory ScCharFactory(SubwordNextWordPredictor* predictor,
                                const WeightDiscounter* discounter) {
  return [predictor, discounter](const KeyboardFstDecoderParams& p,
                                 const ComposedKeyboardDecoderGraph& g,
                                 const ::fst::Fst<::fst::StdArc>& lexicon,
                                 const ::speech_decoder::keyboard::CompositeLmFst& lm,
                                 const ::fst::ExpandedFst<::fst::StdArc>* component) {
    return CreateSubwordCompletionPredictor(discounter, predictor, p, g, lexicon, lm, nullptr,
                                            component);
  };
}

// After "a" (LM state 2) the cheapest words that go on from it, the most
// costly first, with the discounts of every prefix of the word; the token
// that pushed "ab" sits at the unigram state and offers none.
TEST(SubwordCompletionPredictorTest, TypedUnitsCompleteToTheCheapestWords) {
  const UnitLm lm = MakeCharUnitLm();
  KeyboardFstDecoderParams keyboard;
  keyboard.set_word_completion_max_results(3);
  struct Case {
    const char* name;
    bool discounts;
    std::vector<ScExpected> expected;
  };
  // From the unigram state: "a" 1, then from state 2: "</w>" 0.5, "b" 0.2
  // back to the unigram state, where "a" 1, "ab" 0.9 and "b" 2 go on. With
  // discounts: "a" typed 0.5 (code 1), the word "a" 2 more (code 4).
  const std::vector<Case> cases = {
      {"no discounter",
       false,
       {{{"a", "b", "ab", "a", "</w>"}, 3.6f},
        {{"a", "b", "a", "</w>"}, 2.7f},
        {{"a", "</w>"}, 1.5f}}},
      {"discounts",
       true,
       {{{"a", "b", "ab", "a", "</w>"}, 4.1f},
        {{"a", "</w>"}, 4.0f},
        {{"a", "b", "a", "</w>"}, 3.2f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitModel kit = ScCharModel(lm);
    const int a = kit.word_label[4];
    const int boundary = kit.word_label[kCharUnitBoundary];
    std::unique_ptr<WeightDiscounter> discounter;
    if (c.discounts) discounter = ScDiscounter({{{a}, 1}, {{a, boundary}, 4}});
    SubwordNextWordPredictor predictor(kit.main_lm.get(), kit.words.get(), boundary, nullptr,
                                       discounter.get(), 0.0f, {});
    ScSearch search(std::move(kit), keyboard, ScCharFactory(&predictor, discounter.get()));
    const CompletionResult result = search.Type({kScKeyA});
    ScExpectCompletions(search, result, c.expected);
    // The predictor is ready for the next call.
    EXPECT_EQ(search.Type({kScKeyA}).completions.size(), c.expected.size());
  }
}

// A unit the graph pushed ahead is part of the word: the LM state is past it
// and its label stays on the completion.
TEST(SubwordCompletionPredictorTest, APushedUnitStaysInTheCompletedWord) {
  const UnitLm lm = ScCharLmWithAbHistory();
  KeyboardFstDecoderParams keyboard;
  keyboard.set_word_completion_max_results(4);
  KitModel kit = ScCharModel(lm);
  const int boundary = kit.word_label[kCharUnitBoundary];
  const int ab = kit.word_label[8];
  SubwordNextWordPredictor predictor(kit.main_lm.get(), kit.words.get(), boundary, nullptr,
                                     nullptr, 0.0f, {});
  ScSearch search(std::move(kit), keyboard, ScCharFactory(&predictor, nullptr));
  const CompletionResult result = search.Type({kScKeyA});
  bool pushed = false;
  for (const ActiveHypothesis& token : search.asked()) {
    if (search.graph().PushedLabel(token.second) == ab) pushed = true;
  }
  ASSERT_TRUE(pushed);
  // "ab" 0.9 then from state 4: "</w>" 0.4, "a" 0.3 + "</w>" 0.5; "a" 1
  // then "</w>" 0.5, "b" 0.2 + "ab" 0.9 + "</w>" 0.4.
  ScExpectCompletions(search, result,
                      {{{"a", "b", "ab", "</w>"}, 2.5f},
                       {{"ab", "a", "</w>"}, 1.7f},
                       {{"a", "</w>"}, 1.5f},
                       {{"ab", "</w>"}, 1.3f}});
}

TEST(SubwordCompletionPredictorDeathTest, FactoryNeedsThePredictor) {
  const UnitLm lm = MakeCharUnitLm();
  EXPECT_DEATH(
      {
        ScSearch search(ScCharModel(lm), KeyboardFstDecoderParams(),
                        ScCharFactory(nullptr, nullptr));
      },
      "Check failed: next_word_predictor != nullptr");
}

// BISE units of the kit LM, each spelled by its letters, in a lexicon that
// goes on with the next unit after each and ends on the space key. "c" is
// both a unit ("B___c") and the start of "ca" and "cat"; after "c a" only
// "S___cat" is left (pushed), after "d" only "S___dog".
KitModel ScBiseModel(const UnitLm& lm, const ::fst::StdVectorFst* component = nullptr) {
  ::fst::StdVectorFst lexicon;
  const int units = lexicon.AddState();
  const int done = lexicon.AddState();
  lexicon.SetStart(units);
  lexicon.SetFinal(done, 0.0f);
  const std::vector<std::pair<const char*, std::vector<int>>> spellings = {
      {"S___a", {kScKeyA}},
      {"S___cat", {kScKeyC, kScKeyA, kScKeyT}},
      {"B___ca", {kScKeyC, kScKeyA}},
      {"E___t", {kScKeyT}},
      {"B___c", {kScKeyC}},
      {"E___at", {kScKeyA, kScKeyT}},
      {"at", {kScKeyA, kScKeyT}},
      {"S___dog", {kScKeyD, kScKeyO, kScKeyG}}};
  std::map<std::pair<int, int>, int> children;
  for (const auto& [unit, keys] : spellings) {
    const int64_t label = lm.symbols->Find(unit);
    CHECK_GT(label, 0) << unit;
    int state = units;
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
      auto found = children.find({state, keys[k]});
      if (found == children.end()) {
        const int child = lexicon.AddState();
        lexicon.AddArc(state, ::fst::StdArc(keys[k], 0, 0.0f, child));
        found = children.emplace(std::make_pair(state, keys[k]), child).first;
      }
      state = found->second;
    }
    lexicon.AddArc(state, ::fst::StdArc(keys.back(), label, 0.0f, units));
  }
  lexicon.AddArc(units, ::fst::StdArc(kScKeySpace, 0, 0.0f, done));
  std::vector<const ::fst::StdVectorFst*> further;
  if (component != nullptr) further.push_back(component);
  return ::speech_decoder::testing::MakeKitModelFromFsts(lexicon, *lm.fst, *lm.symbols, further);
}

fst::FstModelParams ScBiseParams() {
  fst::FstModelParams params;
  params.set_lm_type(fst::BISE_SUBWORD);
  params.set_bise_max_units_per_word(4);
  return params;
}

// The BISE search of a kit model, the next-word predictor without a backoff
// penalty.
struct ScBise {
  explicit ScBise(const KeyboardFstDecoderParams& keyboard,
                  const ::fst::StdVectorFst* component = nullptr)
      : lm(MakeBiseUnitLm()),
        kit(ScBiseModel(lm, component)),
        bise(*kit.words, ScBiseParams()) {
    predictor = BiseSubwordNextWordPredictor::Create(0.0f, 0.0f, kit.main_lm.get(),
                                                     kit.words.get(), &bise, nullptr,
                                                     ScBiseParams(), {});
    CHECK(predictor != nullptr);
    BiseSubwordNextWordPredictor* next = predictor.get();
    search = std::make_unique<ScSearch>(
        std::move(kit), keyboard,
        [next](const KeyboardFstDecoderParams& p, const ComposedKeyboardDecoderGraph& g,
               const ::fst::Fst<::fst::StdArc>& lexicon,
               const ::speech_decoder::keyboard::CompositeLmFst& composite,
               const ::fst::ExpandedFst<::fst::StdArc>* component) {
          return CreateBiseSubwordCompletionPredictor(next, p, g, lexicon, composite, nullptr,
                                                      component);
        });
  }

  // The completion of `keys` that is the live token at a state whose pushed
  // unit is `unit`, checked to have the token's own costs.
  void ExpectPushedWordWithoutSearch(const std::vector<int>& keys, const std::string& unit) {
    SCOPED_TRACE(unit);
    const CompletionResult result = search->Type(keys);
    const int label = static_cast<int>(search->kit().words->Find(unit));
    int found = 0;
    for (FstSearchIntermediateResultIterator it(search->asked()); !it.Done(); it.Next()) {
      if (search->graph().PushedLabel(it.state()) != label) continue;
      ++found;
      bool offered = false;
      for (const ScoredPath& path : result.completions) {
        if (search->Units(path) != std::vector<std::string>{unit}) continue;
        offered = true;
        EXPECT_NEAR(path.cost + path.secondary_cost, it.Cost(), 1e-4);
        EXPECT_NEAR(path.secondary_cost, it.SecondaryCost(), 1e-4);
      }
      EXPECT_TRUE(offered);
    }
    EXPECT_EQ(found, 1);
  }

  UnitLm lm;
  KitModel kit;
  BiseSymbols bise;
  std::unique_ptr<BiseSubwordNextWordPredictor> predictor;
  std::unique_ptr<ScSearch> search;
};

bool ScIsBiseWord(const std::vector<std::string>& units) {
  if (units.empty()) return false;
  if (units.size() == 1) return units[0].rfind("S___", 0) == 0;
  if (units.front().rfind("B___", 0) != 0 || units.back().rfind("E___", 0) != 0) return false;
  for (size_t k = 1; k + 1 < units.size(); ++k) {
    if (units[k].find("___") != std::string::npos) return false;
  }
  return true;
}

// "c" typed: the unit "B___c" searched on, and "ca"/"cat" reachable from
// the lexicon state inside their spelling. Every completion is one whole
// word beginning with "c", at most 6 come out, the most costly first.
TEST(BiseSubwordCompletionPredictorTest, APartlyTypedWordCompletesToWholeWords) {
  KeyboardFstDecoderParams keyboard;
  ScBise f(keyboard);
  const CompletionResult result = f.search->Type({kScKeyC});
  ASSERT_FALSE(result.completions.empty());
  EXPECT_LE(result.completions.size(), 6u);
  std::vector<std::vector<std::string>> spellings;
  for (size_t k = 0; k < result.completions.size(); ++k) {
    const ScoredPath& path = result.completions[k];
    const std::vector<std::string> units = f.search->Units(path);
    spellings.push_back(units);
    EXPECT_TRUE(ScIsBiseWord(units)) << ::testing::PrintToString(units);
    EXPECT_EQ(f.search->Text(path).substr(0, 1), "c");
    EXPECT_EQ(path.words.back().end_frame, 1);
    if (k > 0) {
      const ScoredPath& before = result.completions[k - 1];
      EXPECT_GE(before.cost + before.secondary_cost + 1e-5f, path.cost + path.secondary_cost);
    }
  }
  // Three spellings of "cat", each once.
  using ::testing::Contains;
  EXPECT_THAT(spellings, Contains(std::vector<std::string>{"S___cat"}));
  EXPECT_THAT(spellings, Contains(std::vector<std::string>{"B___ca", "E___t"}));
  EXPECT_THAT(spellings, Contains(std::vector<std::string>{"B___c", "E___at"}));
  // Next keys: the keys of the best states' arcs, the most costly first.
  ASSERT_FALSE(result.next_keys.empty());
  EXPECT_LE(result.next_keys.size(), 10u);
  for (size_t k = 1; k < result.next_keys.size(); ++k) {
    const auto& before = result.next_keys[k - 1];
    const auto& key = result.next_keys[k];
    EXPECT_GE(before.cost + before.secondary_cost + 1e-5f, key.cost + key.secondary_cost);
  }
  std::vector<int> labels;
  for (const auto& key : result.next_keys) labels.push_back(key.label);
  EXPECT_THAT(labels, Contains(kScKeyA));
  EXPECT_THAT(labels, Contains(kScKeyT));
}

TEST(BiseSubwordCompletionPredictorTest, APushedWordEndIsOfferedWithoutASearch) {
  KeyboardFstDecoderParams keyboard;
  keyboard.set_word_completion_max_to_return(100);
  // Every live token is asked, not only the few best.
  keyboard.set_word_completion_num_states(100);
  keyboard.set_word_completion_max_states(100);
  ScBise f(keyboard);
  f.ExpectPushedWordWithoutSearch({kScKeyC, kScKeyA}, "S___cat");
  f.ExpectPushedWordWithoutSearch({kScKeyD}, "S___dog");
}

// After "a" the model has an arc for "ca" but none for "cat": typed "c",
// "cat" completes all the same, from the tokens the search keeps at the
// backoff state of "a", at the price the search gives it (one key later the
// graph has pushed it, at that price plus the key's).
TEST(BiseSubwordCompletionPredictorTest, AUnitTheContextNeverSawCompletesThroughItsBackoff) {
  KeyboardFstDecoderParams keyboard;
  keyboard.set_word_completion_max_to_return(100);
  // Every live token is asked, not only the few best.
  keyboard.set_word_completion_num_states(100);
  keyboard.set_word_completion_max_states(100);
  ScBise f(keyboard);
  const std::vector<int32_t> context = {
      static_cast<int32_t>(f.search->kit().words->Find("S___a"))};
  auto cost_of = [&f](const CompletionResult& result, const std::vector<std::string>& units) {
    for (const ScoredPath& path : result.completions) {
      if (f.search->Units(path) == units) return path.cost + path.secondary_cost;
    }
    return std::numeric_limits<float>::infinity();
  };
  const CompletionResult typed_c = f.search->Type({kScKeyC}, context);
  EXPECT_TRUE(std::isfinite(cost_of(typed_c, {"B___ca", "E___t"})));
  const float cat = cost_of(typed_c, {"S___cat"});
  ASSERT_TRUE(std::isfinite(cat));
  const float pushed = cost_of(f.search->Type({kScKeyC, kScKeyA}, context), {"S___cat"});
  ASSERT_TRUE(std::isfinite(pushed));
  EXPECT_NEAR(pushed - cat, kScKeyCost, 1e-4);
}

// A token in a further LM component offers the words the component writes
// from its state there, at the token's costs; a component state that
// writes none (a final one) offers nothing. The component reads units and
// writes a word at its end: "B___ca" then "E___t" write "S___cat".
TEST(BiseSubwordCompletionPredictorTest, ComponentStatesOfferTheWordsTheyLeadTo) {
  const UnitLm units = MakeBiseUnitLm();
  auto label = [&units](const char* unit) { return units.symbols->Find(unit); };
  ::fst::StdVectorFst component;
  for (int s = 0; s < 4; ++s) component.AddState();
  component.SetStart(0);
  component.AddArc(0, ::fst::StdArc(label("B___ca"), 0, 0.5f, 2));
  component.AddArc(2, ::fst::StdArc(label("E___t"), label("S___cat"), 0.5f, 1));
  component.AddArc(0, ::fst::StdArc(label("E___at"), 0, 0.5f, 3));
  component.SetFinal(3, 0.0f);
  KeyboardFstDecoderParams keyboard;
  keyboard.set_word_completion_max_to_return(100);
  keyboard.set_word_completion_num_states(100);
  keyboard.set_word_completion_max_states(100);
  ScBise with(keyboard, &component);
  ScBise without(keyboard);
  const int32_t first = with.search->kit().lm->impl().Offset(1);
  ASSERT_GT(first, 0);
  // The token in local state `local` after `keys`.
  auto token = [&with, first](int32_t local, float* cost, float* second) {
    int found = 0;
    for (FstSearchIntermediateResultIterator it(with.search->asked()); !it.Done(); it.Next()) {
      if (with.search->graph().StatePair(it.state()).second - first != local) continue;
      ++found;
      *cost = it.Cost();
      *second = it.SecondaryCost();
    }
    return found;
  };
  float cost = 0, second = 0;
  // "c a" is "B___ca" read by the component: local state 2, "S___cat" next.
  CompletionResult result = with.search->Type({kScKeyC, kScKeyA});
  ASSERT_EQ(token(2, &cost, &second), 1);
  bool offered = false;
  for (const ScoredPath& path : result.completions) {
    if (with.search->Units(path) != std::vector<std::string>{"S___cat"}) continue;
    offered = true;
    EXPECT_NEAR(path.cost + path.secondary_cost, cost, 1e-4);
    EXPECT_NEAR(path.secondary_cost, second, 1e-4);
  }
  EXPECT_TRUE(offered);
  // "a t" is "E___at" read by the component: local state 3 is final and
  // writes nothing; the completions are those of the model without it.
  result = with.search->Type({kScKeyA, kScKeyT});
  ASSERT_EQ(token(3, &cost, &second), 1);
  const CompletionResult alone = without.search->Type({kScKeyA, kScKeyT});
  ASSERT_EQ(result.completions.size(), alone.completions.size());
  for (size_t k = 0; k < alone.completions.size(); ++k) {
    EXPECT_EQ(with.search->Units(result.completions[k]),
              without.search->Units(alone.completions[k]));
  }
}

// Nine completions are cut to the six cheapest, still the most costly
// first.
TEST(BiseSubwordCompletionPredictorTest, KeepsTheCheapestToReturn) {
  KeyboardFstDecoderParams all;
  all.set_word_completion_max_results(9);
  all.set_word_completion_max_to_return(100);
  KeyboardFstDecoderParams six = all;
  six.set_word_completion_max_to_return(6);
  ScBise uncut(all);
  ScBise cut(six);
  const CompletionResult nine = uncut.search->Type({kScKeyC});
  const CompletionResult kept = cut.search->Type({kScKeyC});
  ASSERT_EQ(nine.completions.size(), 9u);
  ASSERT_EQ(kept.completions.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(cut.search->Units(kept.completions[k]),
              uncut.search->Units(nine.completions[k + 3]));
    EXPECT_FLOAT_EQ(kept.completions[k].cost, nine.completions[k + 3].cost);
  }
}

TEST(BiseSubwordCompletionPredictorDeathTest, FactoryNeedsThePredictor) {
  const UnitLm lm = MakeBiseUnitLm();
  using ::speech_decoder::keyboard::CompositeLmFst;
  const ScSearch::Factory factory = [](const KeyboardFstDecoderParams& p,
                                       const ComposedKeyboardDecoderGraph& g,
                                       const ::fst::Fst<::fst::StdArc>& lexicon,
                                       const CompositeLmFst& composite,
                                       const ::fst::ExpandedFst<::fst::StdArc>*) {
    return CreateBiseSubwordCompletionPredictor(nullptr, p, g, lexicon, composite, nullptr,
                                                nullptr);
  };
  EXPECT_DEATH({ ScSearch search(ScBiseModel(lm), KeyboardFstDecoderParams(), factory); },
               "Check failed: next_word_predictor != nullptr");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

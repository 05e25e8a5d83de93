/*
 * Checks both subword rescoring LMs against a small in-memory user model, so expected weights are
 * computed from that model and not written down as constants. The character tests share a fixture
 * that builds symbols, a toy character LM and the rescoring LM; the BISE tests build their own.
 * Most checks feed labels through Score, carrying the returned history into the next call, and
 * then compare the weights or the history reached with those of an equivalent label context.
 */
#include "inputmethod/keyboard/decoder/fst/subword-rescoring-lm.h"

#include <fst/vector-fst.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::kNoOpinion;
using speech_decoder::RescoringWeights;

// The counts are added in memory. The model knows "cat" and "sat" after "cat"; the tests depend on
// "zz" being absent.
std::unique_ptr<lm::DynamicLm> SubwordUserLm() {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(USER_HISTORY);
  descriptor.set_file_path("/nonexistent/subword.lm");
  descriptor.set_file_format_version(
      static_cast<DynamicLmFormatVersion>(keyboard::lm::triemap::kTrieMapFormat));
  auto lm = std::make_unique<lm::DynamicLm>(descriptor, 3, -10.0f, 1000);
  lm->IncrementNgram("cat", "", 3, 0, 100);
  lm->IncrementNgram("sat", "cat", 2, 0, 100);
  return lm;
}

// Weights are costs, so the log probability is negated. The last word is the one scored and those
// before it are its context.
float SubwordUserWeight(lm::DynamicLm* lm, const std::vector<std::string>& words) {
  int order = 0;
  return -lm->LogProbability(words, &order);
}

// A character LM whose start backs off to a unigram state holding every
// unit at cost 1.
std::unique_ptr<::fst::StdVectorFst> CharUnitLm(int32_t num_units) {
  auto lm = std::make_unique<::fst::StdVectorFst>();
  const auto start = lm->AddState();
  const auto unigram = lm->AddState();
  lm->SetStart(start);
  // Label 0 is epsilon, so this arc consumes no unit. The start state has no unit arcs of its own,
  // which forces every walk from it through this backoff.
  lm->AddArc(start, ::fst::StdArc(0, 0, 0.5f, unigram));
  // Unit labels must run from 1 to num_units without gaps. Each arc loops back to the same state,
  // so a unit costs 1 whatever came before it.
  for (int32_t label = 1; label <= num_units; ++label) {
    lm->AddArc(unigram, ::fst::StdArc(label, label, 1.0f, unigram));
  }
  lm->SetFinal(unigram, 0.0f);
  return lm;
}

// Holds everything the rescoring LM points to, so that it outlives the LM within each test.
class CharSubwordRescoringLmTest : public ::testing::Test {
 protected:
  CharSubwordRescoringLmTest() {
    ::fst::SymbolTable units;
    // With epsilon at 0, the six units take labels 1 to 6, which matches the count given to
    // CharUnitLm below.
    units.AddSymbol("<eps>", 0);
    for (const char* unit : {"c", "a", "t", "s", "z", "</w>"}) units.AddSymbol(unit);
    symbols_ = std::make_unique<AugmentedSymbolTable>(units);
    // The words go into the added symbols, apart from the units, so a word lookup cannot find a
    // bare unit.
    for (const char* word : {"cat", "sat"}) symbols_->AddSymbol(word);
    char_lm_ = CharUnitLm(6);
    lm_ = std::make_unique<CharSubwordRescoringLm>(
        Unit("</w>"), &symbols_->GetBaseSymbols(), &symbols_->GetAddedSymbols(), *char_lm_, nullptr,
        std::make_unique<MultiDynamicRescoringLm>(std::vector<lm::DynamicLm*>{user_.get()},
                                                  symbols_.get(), 200, false, false));
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed Init
    // is reported without stopping.
    EXPECT_EQ(lm_->Init(speech_decoder::RescoringLmParams()).code(), 0);
  }

  int32_t Unit(const char* text) const { return static_cast<int32_t>(symbols_->Find(text)); }
  // Splits by byte, which suits the single-letter units here; the boundary unit has to be added
  // separately.
  std::vector<int32_t> Units(const std::string& text) const {
    std::vector<int32_t> labels;
    for (const char c : text) labels.push_back(Unit(std::string(1, c).c_str()));
    return labels;
  }

  // Members are destroyed in reverse order, so lm_, declared last, goes before the model and
  // symbols it holds pointers to.
  std::unique_ptr<lm::DynamicLm> user_ = SubwordUserLm();
  std::unique_ptr<AugmentedSymbolTable> symbols_;
  std::unique_ptr<::fst::StdVectorFst> char_lm_;
  std::unique_ptr<CharSubwordRescoringLm> lm_;
};

// Three units at 1.5 store 1.5, 3.0 and 4.5 in turn, and the boundary's 0.25 makes the reported
// cost 4.75.
TEST_F(CharSubwordRescoringLmTest, InsideAWordCostsGatherUntilItEnds) {
  EXPECT_EQ(lm_->NumScores(), 1);
  EXPECT_EQ(lm_->NumOwnScores(), 2);
  EXPECT_EQ(lm_->LabelClass(Unit("c")), 0);
  int32_t history = lm_->EmptyHistory();
  float gathered = 0;
  for (const int32_t unit : Units("cat")) {
    RescoringWeights weights;
    // The same variable can be input and output because Score takes the old history by value.
    ASSERT_TRUE(lm_->Score(history, unit, 1.5f, &weights, &history));
    EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion, kNoOpinion}));
    gathered += 1.5f;
    EXPECT_FLOAT_EQ(lm_->history_state(history).cost, gathered);
  }
  RescoringWeights weights;
  ASSERT_TRUE(lm_->Score(history, Unit("</w>"), 0.25f, &weights, &history));
  ASSERT_EQ(weights.size(), 3u);
  // The fixture passes no discounter, so the wrapped weight arrives undiminished.
  EXPECT_FLOAT_EQ(weights[0], SubwordUserWeight(user_.get(), {"cat"}));
  EXPECT_FLOAT_EQ(weights[1], gathered + 0.25f);
  SubwordLmFstState walker(*char_lm_);
  const float walk_cost = walker.Walk(char_lm_->Start(), Units("cat")).total_cost;
  EXPECT_GE(walk_cost, 3.0f);  // three units at 1 each, after the start's backoff
  EXPECT_FLOAT_EQ(weights[2], walk_cost);
  // The next word is scored after the finished one.
  for (const int32_t unit : Units("sat")) {
    weights.clear();
    ASSERT_TRUE(lm_->Score(history, unit, 0.0f, &weights, &history));
  }
  weights.clear();
  ASSERT_TRUE(lm_->Score(history, Unit("</w>"), 0.0f, &weights, &history));
  // Matches only if the boundary after "cat" advanced the wrapped history; otherwise "sat" would
  // be scored without its context.
  EXPECT_FLOAT_EQ(weights[0], SubwordUserWeight(user_.get(), {"cat", "sat"}));
  // A word the user's models lack has no score at all.
  for (const int32_t unit : Units("zz")) {
    weights.clear();
    ASSERT_TRUE(lm_->Score(history, unit, 0.0f, &weights, &history));
  }
  weights.clear();
  ASSERT_TRUE(lm_->Score(history, Unit("</w>"), 0.0f, &weights, &history));
  EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion, kNoOpinion}));
}

// Walking labels one by one and looking them up as a list must agree, because both fold the same
// hash from the sentence-start seed.
TEST_F(CharSubwordRescoringLmTest, OneLabelSequenceIsOneHistory) {
  std::vector<int32_t> labels = Units("cat");
  labels.push_back(Unit("</w>"));
  labels.push_back(Unit("s"));
  int32_t walked = lm_->EmptyHistory();
  for (const int32_t label : labels) {
    RescoringWeights weights;
    ASSERT_TRUE(lm_->Score(walked, label, 0.0f, &weights, &walked));
  }
  EXPECT_EQ(lm_->HistoryForLabels(labels, true), walked);
  // The other seed gives another hash, so this lookup appends a history of its own.
  EXPECT_NE(lm_->HistoryForLabels(labels, false), walked);
  // Counted after both contexts exist, so the repeated lookup below must leave the number
  // unchanged.
  const int32_t histories = lm_->num_histories();
  EXPECT_EQ(lm_->HistoryForLabels(labels, true), walked);
  EXPECT_EQ(lm_->num_histories(), histories);
}

// In the second case "cat" is collected and then dropped when "zz" ends; in the third "zz" clears
// an empty list, so "sat" survives.
TEST_F(CharSubwordRescoringLmTest, ContextsBecomeWordContexts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    std::string partial;
  } cases[] = {
      {"two words and a partial one", "cat sat ca", {"cat", "sat"}, "ca"},
      {"an unknown last word cuts the context", "cat zz ", {}, ""},
      {"an unknown word before a known one", "zz sat s", {"sat"}, "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> labels;
    for (const char ch : c.text) {
      // A space in the case text stands for the boundary unit, so a trailing space finishes the
      // last word.
      labels.push_back(ch == ' ' ? Unit("</w>") : Unit(std::string(1, ch).c_str()));
    }
    std::vector<int32_t> word_labels;
    std::string partial;
    lm_->SplitContext(labels, &word_labels, &partial);
    std::vector<int32_t> expected;
    for (const std::string& word : c.words) {
      expected.push_back(static_cast<int32_t>(symbols_->Find(word)));
    }
    EXPECT_EQ(word_labels, expected);
    EXPECT_EQ(partial, c.partial);
  }
  // The context's words reach the wrapped LM, its partial word the history.
  std::vector<int32_t> labels = Units("cat");
  labels.push_back(Unit("</w>"));
  labels.push_back(Unit("s"));
  lm_->SetContextLabels(labels, true);
  const auto& initial = lm_->history_state(lm_->InitialHistory());
  EXPECT_EQ(initial.wrapped_history, lm_->wrapped_lm()->HistoryForLabels(
                                         {static_cast<int32_t>(symbols_->Find("cat"))}, true));
  // The initial history already spells "s", so a, t and the boundary complete "sat", scored after
  // "cat".
  int32_t history = lm_->InitialHistory();
  RescoringWeights weights;
  for (const int32_t label : {Unit("a"), Unit("t"), Unit("</w>")}) {
    weights.clear();
    ASSERT_TRUE(lm_->Score(history, label, 0.0f, &weights, &history));
  }
  EXPECT_FLOAT_EQ(weights[0], SubwordUserWeight(user_.get(), {"cat", "sat"}));
  // Resetting keeps the initial history as history 1.
  lm_->ResetHistories();
  EXPECT_EQ(lm_->InitialHistory(), 1);
  EXPECT_EQ(lm_->num_histories(), 2);
  // The context's hash is still indexed after the reset, so the lookup finds the kept record and
  // appends nothing.
  EXPECT_EQ(lm_->HistoryForLabels(labels, true), 1);
}

// Follows one path through split words, a single-unit word and whole word labels, then checks
// failures and context splitting.
TEST(BiseSubwordRescoringLmTest, UnitsSpellWords) {
  ::fst::SymbolTable units;
  units.AddSymbol("<eps>", 0);
  for (const char* unit : {"B___ca", "E___t", "S___dog", "B___zz", "E___zz"}) units.AddSymbol(unit);
  AugmentedSymbolTable symbols(units);
  // Added after the units, these labels lie beyond the BISE range, so Score and SplitContext treat
  // them as whole words.
  const int32_t cat = static_cast<int32_t>(symbols.AddSymbol("cat"));
  const int32_t dog = static_cast<int32_t>(symbols.AddSymbol("dog"));
  auto user = SubwordUserLm();
  // Without this count the user model would not know "dog", and the "cat dog" step below would
  // have nothing to score.
  user->IncrementNgram("dog", "cat", 1, 0, 100);
  const BiseSymbols bise(units, fst::FstModelParams());
  BiseSubwordRescoringLm lm(
      &bise, &symbols.GetBaseSymbols(), &symbols.GetAddedSymbols(),
      std::make_unique<MultiDynamicRescoringLm>(std::vector<lm::DynamicLm*>{user.get()}, &symbols,
                                                200, true, false));
  ASSERT_EQ(lm.Init(speech_decoder::RescoringLmParams()).code(), 0);
  auto unit = [&units](const char* text) { return static_cast<int32_t>(units.Find(text)); };
  int32_t history = lm.EmptyHistory();
  RescoringWeights weights;
  ASSERT_TRUE(lm.Score(history, unit("B___ca"), 2.0f, &weights, &history));
  EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion}));
  weights.clear();
  ASSERT_TRUE(lm.Score(history, unit("E___t"), 1.0f, &weights, &history));
  // The gathered cost is 2.0 from the first unit plus 1.0 from the second.
  EXPECT_EQ(weights, RescoringWeights({SubwordUserWeight(user.get(), {"cat"}), 3.0f}));
  weights.clear();
  ASSERT_TRUE(lm.Score(history, unit("S___dog"), 1.0f, &weights, &history));
  // Only this unit's 1.0 is reported, which shows that gathering starts again after a finished
  // word.
  EXPECT_EQ(weights, RescoringWeights({SubwordUserWeight(user.get(), {"cat", "dog"}), 1.0f}));
  // A whole word label goes to the wrapped LM as it is.
  weights.clear();
  ASSERT_TRUE(lm.Score(lm.EmptyHistory(), cat, 0.0f, &weights, &history));
  EXPECT_EQ(weights, RescoringWeights({SubwordUserWeight(user.get(), {"cat"}), kNoOpinion}));
  // "dog" was the last symbol added, so this label is past the end of the word symbols and Score
  // refuses it.
  EXPECT_FALSE(lm.Score(lm.EmptyHistory(), dog + 100, 0.0f, &weights, &history));
  // Units spelling no known word have no score.
  int32_t other = lm.EmptyHistory();
  weights.clear();
  ASSERT_TRUE(lm.Score(other, unit("B___zz"), 0.0f, &weights, &other));
  weights.clear();
  // The two units spell "zzzz", which is no known word; Score still succeeds but offers no
  // opinion.
  ASSERT_TRUE(lm.Score(other, unit("E___zz"), 0.0f, &weights, &other));
  EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion}));

  std::vector<int32_t> word_labels;
  std::string partial;
  // Mixes both label kinds: units spelling "cat", the whole word "dog", and an unfinished "ca"
  // that ends up in `partial`.
  lm.SplitContext({unit("B___ca"), unit("E___t"), dog, unit("B___ca")}, &word_labels, &partial);
  EXPECT_EQ(word_labels, std::vector<int32_t>({cat, dog}));
  EXPECT_EQ(partial, "ca");
  word_labels.clear();
  partial.clear();
  lm.SplitContext({cat, unit("B___zz"), unit("E___zz")}, &word_labels, &partial);
  // "cat" was collected first, then cleared when the unknown spelling ended.
  EXPECT_TRUE(word_labels.empty());
  // The BISE LM forwards the label class to the wrapped LM, where the character LM returns 0 for
  // every label.
  EXPECT_EQ(lm.LabelClass(cat), 1);
}

TEST(BiseSubwordRescoringLmDeathTest, NeedsItsSymbols) {
  ::fst::SymbolTable units;
  AugmentedSymbolTable symbols(units);
  auto user = SubwordUserLm();
  // The wrapped LM is a real one so that the base class's own check passes and the expected
  // message comes from the BISE constructor.
  EXPECT_DEATH(BiseSubwordRescoringLm(
                   nullptr, &units, &units,
                   std::make_unique<MultiDynamicRescoringLm>(
                       std::vector<lm::DynamicLm*>{user.get()}, &symbols, 200, true, false)),
               "'bise_symbols' Must be non NULL");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

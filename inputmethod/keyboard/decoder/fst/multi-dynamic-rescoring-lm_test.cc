/*
 * Tests the rescoring LM over two small user models of order 3 and 2 that share one symbol table.
 * Expected weights are not fixed numbers: the Weight helper asks a model directly, and the tests
 * compare that with what Score appends. The cases cover the per-model weights, the memory of
 * unscored labels and its size limit, both kinds of history store, next-word predictions and label
 * classes. Because Score appends, the tests clear or recreate the weight vector before each call.
 */
#include "inputmethod/keyboard/decoder/fst/multi-dynamic-rescoring-lm.h"

#include <map>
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

// The descriptor's path is not meant to exist; the tests fill the models through IncrementNgram.
std::unique_ptr<lm::DynamicLm> NewMultiDynamicUserLm(LanguageModelType type, int max_order = 3) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(type);
  descriptor.set_file_path("/nonexistent/user.lm");
  descriptor.set_file_format_version(
      static_cast<DynamicLmFormatVersion>(keyboard::lm::triemap::kTrieMapFormat));
  return std::make_unique<lm::DynamicLm>(descriptor, max_order, -10.0f, 1000);
}

// Two user models: the first knows a few sentences, the second two words.
class MultiDynamicRescoringLmTest : public ::testing::Test {
 protected:
  MultiDynamicRescoringLmTest() {
    ::fst::SymbolTable base;
    base.AddSymbol("<eps>", 0);
    base.AddSymbol("<S>", 1);
    // Fillers keep the words' labels apart from twice "<S>"'s: the 30-bit
    // history hash maps a label that is twice the state to state 0.
    for (int key = 2; key < 10; ++key) base.AddSymbol("f" + std::to_string(key), key);
    // Added without a key, the words take the next free ones: "the" is 10, "cat" 11, "dog" 12,
    // "sat" 13 and "mat" 14.
    for (const char* word : {"the", "cat", "dog", "sat", "mat"}) base.AddSymbol(word);
    symbols_ = std::make_unique<AugmentedSymbolTable>(base);
    // Added after the base table was handed over, so the label counts as an added one in
    // LabelClasses.
    zork_ = static_cast<int32_t>(symbols_->AddSymbol("zork"));
    first_->IncrementNgram("the", "<S>", 4, 0, 100);
    first_->IncrementNgram("cat", "<S> the", 5, 0, 100);
    first_->IncrementNgram("sat", "the cat", 3, 0, 100);
    first_->IncrementNgram("zork", "cat", 2, 0, 100);
    // "qux" is deliberately missing from the symbols, so a prediction of it can only appear under
    // label -1.
    first_->IncrementNgram("qux", "<S>", 1, 0, 100);
    // The second model knows just "cat" and "dog", which keeps it under the default threshold of 3
    // at a sentence start.
    second_->IncrementNgram("cat", "<S>", 1, 0, 100);
    second_->IncrementNgram("dog", "cat", 6, 0, 100);
  }

  // The LM holds plain pointers to the fixture's models and symbols, so it must not outlive the
  // fixture, and later changes to them show through it.
  std::unique_ptr<MultiDynamicRescoringLm> NewLm(bool exact = false, bool bise = false,
                                                 int32_t threshold = 3) {
    return std::make_unique<MultiDynamicRescoringLm>(
        std::vector<lm::DynamicLm*>{first_.get(), second_.get()}, symbols_.get(), threshold, bise,
        exact);
  }

  int32_t Label(const char* word) const { return static_cast<int32_t>(symbols_->Find(word)); }

  // Applies the same cut-off as Score, so NaN and values below -kNoOpinion both turn into
  // kNoOpinion.
  float Weight(lm::DynamicLm* lm, const std::vector<std::string>& words) {
    int order = 0;
    const float logp = lm->LogProbability(words, &order);
    return logp >= -kNoOpinion ? -logp : kNoOpinion;
  }

  std::unique_ptr<lm::DynamicLm> first_ = NewMultiDynamicUserLm(USER_HISTORY);
  std::unique_ptr<lm::DynamicLm> second_ = NewMultiDynamicUserLm(LM_TYPE_2, 2);
  std::unique_ptr<AugmentedSymbolTable> symbols_;
  int32_t zork_ = -1;
};

TEST_F(MultiDynamicRescoringLmTest, OneWeightPerModel) {
  auto lm = NewLm();
  EXPECT_EQ(lm->NumScores(), 2);
  EXPECT_EQ(lm->max_order(), 3);
  EXPECT_FALSE(lm->HasExactHistories());
  // The sentence start puts "<S>" before "the", so a word scored from here reaches the models as
  // the last of three.
  const int32_t after_the = lm->HistoryForLabels({Label("the")}, true);
  struct Case {
    const char* name;
    int32_t history;
    const char* word;
    float first, second;
  } cases[] = {
      {"known to both", lm->EmptyHistory(), "cat", Weight(first_.get(), {"cat"}),
       Weight(second_.get(), {"cat"})},
      {"known to the second only", lm->EmptyHistory(), "dog", kNoOpinion,
       Weight(second_.get(), {"dog"})},
      {"after a context", after_the, "cat", Weight(first_.get(), {"<S>", "the", "cat"}),
       Weight(second_.get(), {"<S>", "the", "cat"})},
      {"an added word", after_the, "zork", Weight(first_.get(), {"<S>", "the", "zork"}),
       kNoOpinion},
      {"known to the first only", lm->EmptyHistory(), "sat", Weight(first_.get(), {"sat"}),
       kNoOpinion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RescoringWeights weights;
    int32_t next = -1;
    // The cost of 3 must not show in the weights, since Score ignores it.
    ASSERT_TRUE(lm->Score(c.history, Label(c.word), 3.0f, &weights, &next));
    EXPECT_EQ(weights, RescoringWeights({c.first, c.second}));
  }
  // A context reaching the trigram differs from the bare word.
  EXPECT_NE(Weight(first_.get(), {"<S>", "the", "cat"}), Weight(first_.get(), {"cat"}));
  // Makes sure that the "known to the first only" case expects a real weight, not kNoOpinion from
  // both models.
  EXPECT_NE(Weight(first_.get(), {"sat"}), kNoOpinion);
}

TEST_F(MultiDynamicRescoringLmTest, UnscoredLabelsAreRememberedUntilCleared) {
  auto lm = NewLm();
  // "dog" is known to the second model only, "mat" to neither at first.
  const int32_t dog = Label("dog"), mat = Label("mat");
  RescoringWeights weights;
  int32_t next = -1;
  ASSERT_TRUE(lm->Score(lm->EmptyHistory(), dog, 0, &weights, &next));
  EXPECT_FALSE(lm->IsUnscoredLabel(dog));  // one model knows it
  weights.clear();
  // This call finds no match in either model and thereby sets the label's bit.
  ASSERT_TRUE(lm->Score(lm->EmptyHistory(), mat, 0, &weights, &next));
  EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion}));
  EXPECT_TRUE(lm->IsUnscoredLabel(mat));

  // A model learns the word: the cache still answers for it, without asking...
  first_->IncrementNgram("mat", "", 1, 0, 100);
  weights.clear();
  ASSERT_TRUE(lm->Score(lm->EmptyHistory(), mat, 0, &weights, &next));
  EXPECT_EQ(weights, RescoringWeights({kNoOpinion, kNoOpinion}));
  // ...until it is told.
  lm->ClearUnscoredLabel(mat);
  EXPECT_FALSE(lm->IsUnscoredLabel(mat));
  weights.clear();
  ASSERT_TRUE(lm->Score(lm->EmptyHistory(), mat, 0, &weights, &next));
  // The second model was taught nothing, so only the first weight changes.
  EXPECT_EQ(weights, RescoringWeights({Weight(first_.get(), {"mat"}), kNoOpinion}));
  EXPECT_NE(weights[0], kNoOpinion);
  // Labels outside the cache are ignored.
  lm->ClearUnscoredLabel(-1);
  lm->ClearUnscoredLabel(1 << 30);
}

TEST(MultiDynamicRescoringLmCacheTest, LabelsBeyondTheCacheAreAlwaysAsked) {
  ::fst::SymbolTable base;
  // Three symbols more than the cache holds, so labels 300000 to 300002 have no bit of their own.
  const int32_t kCount = MultiDynamicRescoringLm::kMaxCachedLabels + 3;
  for (int32_t i = 0; i < kCount; ++i) base.AddSymbol("w" + std::to_string(i), i);
  AugmentedSymbolTable symbols(base);
  auto user = NewMultiDynamicUserLm(USER_HISTORY);
  MultiDynamicRescoringLm lm({user.get()}, &symbols, 200, false, false);
  // Covers the last label with a bit, 299999, the first without one and the last of the table.
  for (const int32_t label :
       {MultiDynamicRescoringLm::kMaxCachedLabels - 1, MultiDynamicRescoringLm::kMaxCachedLabels,
        MultiDynamicRescoringLm::kMaxCachedLabels + 2}) {
    SCOPED_TRACE(label);
    const bool cached = label < MultiDynamicRescoringLm::kMaxCachedLabels;
    RescoringWeights weights;
    int32_t next = -1;
    ASSERT_TRUE(lm.Score(lm.EmptyHistory(), label, 0, &weights, &next));
    EXPECT_EQ(weights[0], kNoOpinion);
    EXPECT_EQ(lm.IsUnscoredLabel(label), cached);
    // The model learns the word but ClearUnscoredLabel is not called on purpose: a cached label
    // must go on giving kNoOpinion, while one beyond the cache is asked again and gets a weight.
    user->IncrementNgram("w" + std::to_string(label), "", 1, 0, 100);
    weights.clear();
    ASSERT_TRUE(lm.Score(lm.EmptyHistory(), label, 0, &weights, &next));
    EXPECT_EQ(weights[0] == kNoOpinion, cached);
  }
}

TEST_F(MultiDynamicRescoringLmTest, HistoriesFollowTheContext) {
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "hashed");
    auto lm = NewLm(exact);
    EXPECT_EQ(lm->HasExactHistories(), exact);
    const int32_t start = lm->HistoryForLabels({Label("<S>")}, false);
    // An empty context with a sentence start must be the same state as "<S>" given as a label.
    EXPECT_EQ(lm->HistoryForLabels({}, true), start);
    EXPECT_EQ(lm->HistoryForLabels({}, false), lm->EmptyHistory());
    // Only the last three labels count.
    EXPECT_EQ(lm->HistoryForLabels({Label("dog"), Label("<S>"), Label("the"), Label("cat")}, true),
              lm->HistoryForLabels({Label("<S>"), Label("the"), Label("cat")}, false));

    lm->SetContextLabels({Label("the")}, true);
    // Within one store equal contexts give equal states, so comparing the integers compares the
    // contexts.
    EXPECT_EQ(lm->InitialHistory(), lm->HistoryForLabels({Label("<S>"), Label("the")}, false));
    RescoringWeights weights;
    int32_t next = -1;
    ASSERT_TRUE(lm->Score(lm->InitialHistory(), Label("cat"), 0, &weights, &next));
    EXPECT_EQ(weights[0], Weight(first_.get(), {"<S>", "the", "cat"}));
    lm->ResetHistories();
    // Both sides are computed after the reset, because states from before it no longer count.
    EXPECT_EQ(lm->InitialHistory(), lm->HistoryForLabels({Label("<S>"), Label("the")}, false));

    // A word no model knows cuts the context: only exact stores say so.
    weights.clear();
    // No n-gram contains "<eps>", so the order is 0. The hashing store steps from 8 (1 for "<S>",
    // then 10 ^ 2 for "the") to 16, which has no labels stored, and returns true; the exact store
    // returns false with its initial state.
    EXPECT_EQ(lm->Score(lm->InitialHistory(), Label("<eps>"), 0, &weights, &next), !exact);
    weights.clear();
    // Either way next is usable and stands for an empty context, so "cat" is weighed as a bare
    // word.
    ASSERT_TRUE(lm->Score(next, Label("cat"), 0, &weights, &next));
    EXPECT_EQ(weights[0], Weight(first_.get(), {"cat"}));
  }
}

TEST_F(MultiDynamicRescoringLmTest, NextWordsAtTheSentenceStartNeedEnoughWords) {
  auto lm = NewLm();
  EXPECT_TRUE(lm->OffersNextWordPredictions());
  std::map<std::string, float> first_start;
  // The first model's own answer is the reference: at the start the second has too few words to
  // take part.
  first_->AddNextWordPredictions({"<S>"}, &first_start);
  ASSERT_FALSE(first_start.empty());
  const auto at_start = lm->NextWordPredictions({}, true);
  // Equal sizes show that the second model added nothing. They can be equal because "qux" is the
  // only word to fall under -1.
  EXPECT_EQ(at_start.size(), first_start.size());
  EXPECT_FLOAT_EQ(at_start.at(Label("the")), -first_start.at("the"));
  EXPECT_FLOAT_EQ(at_start.at(-1), -first_start.at("qux"));
  EXPECT_EQ(at_start.count(Label("cat")), first_start.count("cat"));

  // Anywhere else both models take part.
  const auto after_cat = lm->NextWordPredictions({Label("cat")}, false);
  // "dog" after "cat" comes from the second model and "zork" from the first, so both were asked
  // despite the threshold.
  EXPECT_EQ(after_cat.count(Label("dog")), 1u);
  EXPECT_EQ(after_cat.count(zork_), 1u);
  // A lower threshold lets the second model in at the start.
  auto low = NewLm(false, false, 1);
  // Two words exceed a threshold of 1, so the second model's "cat" after "<S>" now appears.
  EXPECT_EQ(low->NextWordPredictions({}, true).count(Label("cat")), 1u);
}

TEST_F(MultiDynamicRescoringLmTest, LabelClasses) {
  auto plain = NewLm();
  auto bise = NewLm(false, true);
  // Marked after both LMs were built: they share the table and read the mark at each call.
  symbols_->MarkAsAdded(Label("dog"));
  struct Case {
    int32_t label;
    int32_t plain, bise;
  } cases[] = {
      {Label("cat"), 1, 1},
      {Label("dog"), 1, 2},  // marked in the table's own bits
      {zork_, 2, 1},
      {zork_ + 1, 2, 1},  // beyond the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain->LabelClass(c.label), c.plain) << c.label;
    EXPECT_EQ(bise->LabelClass(c.label), c.bise) << c.label;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using keyboard::lm::testing::TakeLmStatuses;
using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::kTrieMapFormat;
using testing::LoadModel;
using testing::ModelDump;
using testing::NewModel;
using testing::Teach;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
const int32_t kBothFormats[] = {kTrieMapFormat, kMutableFormat};

float LnOf(double x) { return static_cast<float>(std::log(static_cast<double>(static_cast<float>(x)))); }

TEST(DynamicLmTest, LearningAndTheLexiconLimit) {
  for (int32_t format : kBothFormats) {
    SCOPED_TRACE(format);
    auto lm = NewModel("unused", format, /*max_words=*/2);
    EXPECT_EQ(lm->IncrementNgram("a", "", 1, 0, 0), 1);
    EXPECT_EQ(lm->IncrementNgram("b", "a", 1, 0, 0), 1);
    // Full: a new word is refused, a known one still learns.
    EXPECT_EQ(lm->IncrementNgram("c", "", 1, 0, 0), 0);
    EXPECT_FALSE(lm->ContainsWord("c"));
    EXPECT_EQ(lm->IncrementNgram("a", "b", 1, 0, 0), 2);
    for (const char* reserved : {"<S>", "</S>", "<UNK>", "<NONE>"}) {
      EXPECT_FALSE(lm->ContainsWord(reserved));
    }
    // A decrement to nothing removes the word and every n-gram holding it.
    EXPECT_EQ(lm->IncrementNgram("b", "", -5, 0, 0), 0);
    EXPECT_FALSE(lm->ContainsWord("b"));
    EXPECT_EQ(lm->GetNgramCount("a", "b"), 0);
    EXPECT_EQ(lm->NumStoredNgrams(), 1);
    EXPECT_TRUE(lm->modified());
  }
}

TEST(DynamicLmTest, ContextsAreCutAtUnknownWords) {
  for (int32_t format : kBothFormats) {
    SCOPED_TRACE(format);
    auto lm = NewModel("unused", format);
    lm->IncrementNgram("x", "", 1, 0, 0);
    lm->IncrementNgram("y", "", 1, 0, 0);
    // The middle context word is unknown: only "y" precedes "w".
    lm->IncrementNgram("w", "x zz y", 1, 0, 0);
    EXPECT_EQ(lm->GetNgramCount("w", "y"), 1);
    EXPECT_EQ(lm->GetNgramCount("w", "x zz y"), 0);
    EXPECT_FALSE(lm->ContainsWord("zz"));
    lm->lm_backend()->SetMinUnigramDenominator(1);
    lm->lm_backend()->SetMinNgramDenominator(1);
    int order = -1;
    EXPECT_EQ(lm->LogProbability({"x", "nope"}, &order), kNegInf);
    EXPECT_EQ(order, 0);
    // "q" is unknown: one left-out word, and the unigram of "w" (1 of 3).
    EXPECT_FLOAT_EQ(lm->LogProbability({"q", "w"}, &order), LnOf(1.0 / 3) - 1.0f);
    EXPECT_EQ(order, 1);
    EXPECT_FLOAT_EQ(lm->LogProbability({"y", "w"}, &order), LnOf(1.0));
    EXPECT_EQ(order, 2);

    std::map<std::string, float> candidates;
    lm->AddNextWordPredictions({}, &candidates);
    EXPECT_THAT(candidates, IsEmpty());
    lm->AddNextWordPredictions({"q"}, &candidates);
    EXPECT_THAT(candidates, IsEmpty());
    candidates["w"] = 0.0f;  // a better score from another model stays
    lm->AddNextWordPredictions({"x", "y"}, &candidates);
    EXPECT_THAT(candidates, ElementsAre(Pair("w", 0.0f)));

    // A scorer bound to two words, max order 3: the cut costs nothing
    // (3 - 3), the LM's own back-off to the unigram costs 2 penalties.
    auto scorer = lm->CreateScorer("y x");
    ASSERT_NE(scorer, nullptr);
    EXPECT_FLOAT_EQ(scorer->Score({"w"}), LnOf(1.0 / 3) - 2.0f);
    EXPECT_EQ(scorer->FinalScore(), kNegInf);
    std::vector<std::pair<std::string, float>> predictions;
    lm->CreateScorer("q")->GetPredictions({}, &predictions);
    EXPECT_THAT(predictions, IsEmpty());
    lm->CreateScorer("")->GetPredictions({"y"}, &predictions);
    EXPECT_THAT(predictions, ElementsAre(Pair("w", LnOf(1.0 / 1))));
  }
}

TEST(DynamicLmTest, PruningIterationAndFreedIds) {
  constexpr int kDay = 86400;
  for (int32_t format : kBothFormats) {
    SCOPED_TRACE(format);
    auto lm = NewModel("unused", format);
    lm->IncrementNgram("a", "", 3, 0, kDay * 5);
    lm->IncrementNgram("b", "", 1, 0, kDay * 5);
    lm->IncrementNgram("c", "a", 1, 0, kDay * 9);
    // Ties: of b and c (one count each) the smaller id goes first.
    EXPECT_EQ(lm->PruneToMaxWords(5), 0);
    EXPECT_EQ(lm->PruneToMaxWords(2), 1);
    EXPECT_FALSE(lm->ContainsWord("b"));
    EXPECT_TRUE(lm->ContainsWord("c"));
    // The iteration protocol: every word once, by id, then the empty word.
    EXPECT_EQ(lm->NextWord("", 0), "a");
    EXPECT_EQ(lm->NextWord("a", 0), "c");
    EXPECT_EQ(lm->NextWord("c", 0), "");
    EXPECT_EQ(lm->NextWord("", kDay * 7), "c");  // a was last used on day 5
    std::vector<WordNgram> ngrams;
    lm->GetNgramsOfWord("a", 0, &ngrams);
    ASSERT_EQ(ngrams.size(), 2u);
    EXPECT_EQ(ngrams[0].ngram, "a");
    EXPECT_EQ(ngrams[1].ngram, "a c");
    EXPECT_EQ(ngrams[1].time, kDay * 9);

    // A word freed by a pruning takes every n-gram naming it along, also
    // those it ends: the next word given its id starts from nothing.
    lm->PruneBelowCount(2);
    EXPECT_FALSE(lm->ContainsWord("c"));
    EXPECT_EQ(lm->GetNgramCount("c", "a"), 0);
    lm->IncrementNgram("d", "", 1, 0, kDay * 9);
    EXPECT_EQ(lm->GetNgramCount("d", "a"), 0);
    lm->SetNgram("e", "a", 4, kDay * 9);
    EXPECT_EQ(lm->GetNgramCount("e", "a"), 4);
    lm->SetNgram("e", "", 0, kDay * 9);  // count 0: the word goes
    EXPECT_FALSE(lm->ContainsWord("e"));
    lm->IncrementNgram("f", "", 1, 0, kDay * 9);
    EXPECT_EQ(lm->GetNgramCount("f", "a"), 0);
    lm->PruneOlderThan(kDay * 7);
    EXPECT_FALSE(lm->ContainsWord("a"));
    EXPECT_EQ(lm->NumWords(), 2);
    // A negative count from the application is refused.
    lm->SetNgram("g", "", -1, 0);
    EXPECT_FALSE(lm->ContainsWord("g"));
    EXPECT_TRUE(lm->DeleteWord("d"));
    EXPECT_FALSE(lm->DeleteWord("d"));
    EXPECT_EQ(lm->NumWords(), 1);
    EXPECT_TRUE(lm->IsValid());
  }
}

TEST(DynamicLmTest, SetNgramStopsAtTheIdsTheReadersAccept) {
  auto lm = NewModel("unused", kTrieMapFormat, /*max_words=*/1);
  // Ids may run to max words + 2000 = 2001: 4..2001 are 1998 words.
  for (int i = 0; i < 1998; ++i) lm->SetNgram("w" + std::to_string(i), "", 1, 0);
  EXPECT_EQ(lm->NumWords(), 1998);
  lm->SetNgram("one-too-many", "", 1, 0);
  EXPECT_FALSE(lm->ContainsWord("one-too-many"));
  EXPECT_TRUE(lm->IsValid());
  // A freed id is taken again.
  EXPECT_TRUE(lm->DeleteWord("w5"));
  lm->SetNgram("one-too-many", "", 1, 0);
  EXPECT_TRUE(lm->ContainsWord("one-too-many"));
  EXPECT_TRUE(lm->IsValid());
}

TEST(DynamicLmTest, DamageReloadsOnceThenEmpties) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  auto lm = NewModel(path, kTrieMapFormat);
  Teach(lm.get(), 1);
  ASSERT_TRUE(lm->SaveIfDirty(path));
  const std::string saved = ModelDump(lm.get());
  lm->IncrementNgram("unsaved", "", 1, 0, 0);
  auto taint = [&] {
    dynamic_cast<keyboard::lm::triemap::TrieMapLm*>(lm->lm_backend())
        ->trie()
        ->GetBuffer()
        ->markTainted();
  };
  TakeLmStatuses();
  taint();
  EXPECT_TRUE(lm->IsCorrupt());
  EXPECT_FALSE(lm->IsValid());
  EXPECT_EQ(lm->CreateScorer(""), nullptr);
  EXPECT_EQ(lm->NextWord("", 0), "");  // refused, no recovery
  int order;
  lm->LogProbability({"the"}, &order);  // recovers: the file again
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(2));
  EXPECT_EQ(ModelDump(lm.get()), saved);
  EXPECT_FALSE(lm->modified());  // it holds what its file holds
  taint();
  lm->IncrementNgram("after", "", 1, 0, 0);  // the second time: empty
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(2));
  EXPECT_EQ(lm->NumWords(), 1);
  EXPECT_TRUE(lm->IsValid());
}

// A model read from its file changes the file's private mapping and an
// extension area of at most 1 MiB; when that is full, updates are refused
// and the model stays sound, saves and reloads with all it learnt.
TEST(DynamicLmTest, AFullExtensionAreaRefusesUpdatesAndLosesNothing) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  {
    auto lm = NewModel(path, kTrieMapFormat);
    lm->IncrementNgram("seed", "", 1, 0, 0);
    ASSERT_TRUE(lm->SaveIfDirty(path));
  }
  auto lm = LoadModel(path, kTrieMapFormat);
  ASSERT_NE(lm, nullptr);
  std::vector<std::pair<std::string, std::string>> learnt;
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    for (int j = 0; j < 400 && !refused; ++j) {
      const std::string word = "w" + std::to_string(j), context = "w" + std::to_string(i);
      lm->IncrementNgram(word, context, 1, 0, 0);
      if (lm->GetNgramCount(word, context) == 0 && lm->ContainsWord(context)) {
        refused = true;
      } else if (lm->ContainsWord(context)) {
        learnt.emplace_back(word, context);
      }
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_FALSE(lm->IsCorrupt());
  EXPECT_TRUE(lm->IsValid());
  ASSERT_TRUE(lm->SaveIfDirty(path));
  auto reloaded = LoadModel(path, kTrieMapFormat);
  ASSERT_NE(reloaded, nullptr);
  for (const auto& [word, context] : learnt) {
    ASSERT_EQ(reloaded->GetNgramCount(word, context), lm->GetNgramCount(word, context))
        << context << " " << word;
    ASSERT_GT(reloaded->GetNgramCount(word, context), 0);
  }
}

// The same seeded updates on a model of each back end give the same
// model, by words, also through their files (times are whole days, which
// both keep alike).
TEST(DynamicLmTest, BothBackEndsAgreeUnderSeededUpdates) {
  platform::TempDir dir;
  std::unique_ptr<DynamicLm> models[2];
  std::string paths[2];
  for (int m = 0; m < 2; ++m) {
    paths[m] = dir.path() + "/model" + std::to_string(m);
    models[m] = NewModel(paths[m], kBothFormats[m], /*max_words=*/20);
  }
  std::mt19937 rng(5);
  auto word = [&] { return "w" + std::to_string(rng() % 24); };
  for (int step = 0; step < 400; ++step) {
    const int kind = static_cast<int>(rng() % 10);
    const std::string w = word(), c1 = word(), c2 = word();
    const int value = static_cast<int>(rng() % 7) - 2;
    const int time = 86400 * static_cast<int>(rng() % 10);
    const int cap = rng() % 3 == 0 ? 3 : 0;
    for (int m = 0; m < 2; ++m) {
      DynamicLm* lm = models[m].get();
      switch (kind) {
        case 0: case 1: case 2: case 3:
          lm->IncrementNgram(w, c1 + " " + c2, value, cap, time);
          break;
        case 4:
          lm->SetNgram(w, c1, std::max(value, 0), time);
          break;
        case 5:
          lm->DeleteWord(w);
          break;
        case 6:
          lm->PruneOlderThan(86400 * 2);
          break;
        case 7:
          lm->PruneBelowCount(2);
          break;
        default:
          ASSERT_TRUE(lm->SaveIfDirty(paths[m]));
          models[m] = LoadModel(paths[m], kBothFormats[m], 20);
          ASSERT_NE(models[m], nullptr) << step;
          break;
      }
    }
    ASSERT_EQ(ModelDump(models[0].get()), ModelDump(models[1].get())) << step;
    int o0 = -1, o1 = -1;
    const std::vector<std::string> probe = {c1, w};
    EXPECT_EQ(models[0]->LogProbability(probe, &o0), models[1]->LogProbability(probe, &o1));
    EXPECT_EQ(o0, o1);
    std::map<std::string, float> p0, p1;
    models[0]->AddNextWordPredictions({c2, c1}, &p0);
    models[1]->AddNextWordPredictions({c2, c1}, &p1);
    EXPECT_EQ(p0, p1) << step;
  }
  TakeLmStatuses();
}

}  // namespace
}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

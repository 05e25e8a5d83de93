#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/lm-reference.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::AlignedBuffer;
using testing::Logged;
using testing::ReferenceLm;
using testing::RunAgainstReference;
using testing::TakeLmStatuses;
using testing::WalkTermIds;
using testing::WriteToString;

constexpr int kA = 4, kB = 5, kC = 6, kD = 7;

// An LM read back from what it wrote, with the bytes it lives in.
struct TrieLmRead {
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<TrieMapLm> lm;
  bool initialized = false;
};

std::string TrieLmBlock(TrieMapLm* lm, bool compact) {
  return WriteToString([&](FILE* file) { return lm->Write(file, compact); });
}

TrieLmRead ReadTrieLm(const std::string& block, int max_term_id = 0xFFFE) {
  TrieLmRead read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.lm = TrieMapLm::Read(read.buffer->data(), read.buffer->size(), &position);
  if (read.lm != nullptr) {
    EXPECT_EQ(position, block.size());
    read.initialized = read.lm->InitializeAfterRead(max_term_id, 13000);
  }
  return read;
}

float Ln(double x) { return static_cast<float>(std::log(static_cast<double>(static_cast<float>(x)))); }

TEST(TrieMapLmTest, IncrementsStoreEverySuffixAndPrefix) {
  TrieMapLm lm;
  EXPECT_EQ(lm.IncrementNgram(kC, {kA, kB}, 1, 0, 100), 1);
  for (const std::vector<int>& ids : std::vector<std::vector<int>>{
           {kC}, {kB, kC}, {kA, kB, kC}, {kB}, {kA}, {kA, kB}}) {
    EXPECT_EQ(lm.GetCount(ids), 1);
  }
  EXPECT_EQ(lm.TotalCount(), 3);
  EXPECT_EQ(lm.NumNgrams(), 6);
  EXPECT_EQ(lm.GetUnigram(kC), std::make_pair(1, 100));
  EXPECT_EQ(lm.GetUnigram(kD), std::make_pair(0, 0));

  // A cap bounds the count.
  for (int i = 0; i < 3; ++i) lm.IncrementNgram(kD, {}, 1, 2, 200);
  EXPECT_EQ(lm.GetCount({kD}), 2);
  EXPECT_EQ(lm.IncrementNgram(kD, {}, 5, 3, 200), 3);

  // A decrement to 0 removes the unigram with everything below it.
  lm.IncrementNgram(kC, {kA}, 1, 0, 300);
  EXPECT_EQ(lm.GetCount({kA}), 2);
  EXPECT_EQ(lm.IncrementNgram(kA, {}, -2, 0, 400), 0);
  EXPECT_EQ(lm.GetCount({kA}), 0);
  EXPECT_EQ(lm.GetCount({kA, kB}), 0);
  EXPECT_EQ(lm.GetCount({kB, kC}), 1);
  // A decrement of a missing context changes nothing.
  EXPECT_EQ(lm.IncrementNgram(kC, {kD, kD}, -1, 0, 500), 2 - 1);
  EXPECT_EQ(lm.GetCount({kD, kD}), 0);
}

TEST(TrieMapLmTest, TheNumbersOfTheProbabilityFormula) {
  TrieMapLm lm;
  lm.IncrementNgram(kB, {}, 1, 0, 0);
  int order = -1;
  // Only the unigram b: a backed-off (a b).
  EXPECT_FLOAT_EQ(lm.LogProbability({kA, kB}, &order), Ln(1.0 / 10000) - 1.0f);
  EXPECT_EQ(order, 1);
  lm.IncrementNgram(kB, {kA}, 1, 0, 0);
  EXPECT_FLOAT_EQ(lm.LogProbability({kA, kB}, &order), Ln(1.0 / 100));
  EXPECT_EQ(order, 2);
  EXPECT_EQ(lm.LogProbability({kA, kC}, &order), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(order, 0);
  lm.SetMinUnigramDenominator(1);
  lm.SetMinNgramDenominator(1);
  // b seen 2 times of 3 in all, a once.
  EXPECT_FLOAT_EQ(lm.LogProbability({kB}, &order), Ln(2.0 / 3));
  EXPECT_FLOAT_EQ(lm.LogProbability({kA, kB}, &order), Ln(1.0 / 1));
  std::map<int, float> predictions;
  lm.GetPredictions({}, &predictions);
  EXPECT_THAT(predictions, IsEmpty());
  lm.GetPredictions({kD, kA}, &predictions);  // (d a) is unseen, (a) predicts b
  EXPECT_THAT(predictions, ElementsAre(Pair(kB, Ln(1.0) - 1.0f)));
}

TEST(TrieMapLmTest, SetNgramRaisesPrefixesAndSuffixes) {
  TrieMapLm lm;
  lm.SetNgram({kA, kB}, 5, 7);
  EXPECT_EQ(lm.GetCount({kA}), 5);
  EXPECT_EQ(lm.GetCount({kB}), 5);
  lm.SetNgram({kC}, 9, 7);
  lm.SetNgram({kA, kC}, 2, 7);
  EXPECT_EQ(lm.GetCount({kA}), 7);  // the sum of its continuations
  EXPECT_EQ(lm.GetCount({kC}), 9);  // not lowered
  // Counts saturate at 24 bits instead of being refused.
  lm.SetNgram({kD}, 0xFFFFFF, 7);
  EXPECT_EQ(lm.GetCount({kD}), 0xFFFFFF);
  lm.SetNgram({kD}, 0x1000000, 7);
  EXPECT_EQ(lm.GetCount({kD}), 0xFFFFFF);
  lm.IncrementNgram(kD, {}, 5, 0, 7);
  EXPECT_EQ(lm.GetCount({kD}), 0xFFFFFF);
  lm.SetNgram({kD, kA}, -3, 7);  // refused
  EXPECT_EQ(lm.GetCount({kD, kA}), 0);
  EXPECT_TRUE(lm.Validate(10, 0));
  // A cap below the continuations' sum keeps the sum, also with increment 0.
  lm.IncrementNgram(kA, {}, 0, 1, 7);
  EXPECT_EQ(lm.GetCount({kA}), 7);
}

TEST(TrieMapLmTest, IterationPruningAndRemoval) {
  TrieMapLm lm;
  lm.IncrementNgram(kB, {kA}, 1, 0, 10);
  lm.IncrementNgram(kC, {kA}, 1, 0, 30);
  lm.IncrementNgram(kD, {}, 2, 0, 20);
  EXPECT_EQ(lm.NextTermId(2, 0), kA);
  EXPECT_EQ(lm.NextTermId(kA, 0), kB);
  EXPECT_EQ(lm.NextTermId(kA, 25), kC);  // b was last used at 10
  EXPECT_EQ(lm.NextTermId(kD, 0), -1);
  std::vector<NgramRecord> records;
  // Increments of (a b) and (a c) leave the unigram a at its time, 10.
  lm.GetNgramsOfTerm(kA, 20, &records);
  EXPECT_THAT(records, IsEmpty());
  lm.GetNgramsOfTerm(kA, 5, &records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].term_ids, std::vector<int>{kA});
  EXPECT_EQ(records[0].count, 2);
  EXPECT_EQ(records[0].time, 10);
  records.clear();
  lm.GetNgramsOfTerm(kA, 5, &records);
  std::map<std::vector<int>, std::pair<int, int>> of;
  for (const NgramRecord& r : records) of[r.term_ids] = {r.count, r.time};
  EXPECT_EQ(of, (std::map<std::vector<int>, std::pair<int, int>>{
                    {{kA}, {2, 10}}, {{kA, kB}, {1, 10}}, {{kA, kC}, {1, 30}}}));
  EXPECT_THAT(lm.GetUnigramCounts(),
              UnorderedElementsAre(Pair(kA, 2), Pair(kB, 1), Pair(kC, 1), Pair(kD, 2)));

  EXPECT_THAT(lm.PruneOlderThan(15), UnorderedElementsAre(kA, kB));
  EXPECT_EQ(lm.GetCount({kA, kC}), 0);
  EXPECT_EQ(lm.GetCount({kC}), 1);
  EXPECT_THAT(lm.PruneBelowCount(2), ElementsAre(kC));
  EXPECT_EQ(lm.TotalCount(), 2);
  lm.IncrementNgram(kA, {kD}, 1, 0, 40);
  lm.RemoveTerms({kA});
  EXPECT_THAT(lm.GetUnigramCounts(), ElementsAre(Pair(kD, 2)));
  EXPECT_EQ(lm.NumNgrams(), 1);
  EXPECT_EQ(lm.TotalCount(), 2);
}

TEST(TrieMapLmTest, ValidationFindings) {
  struct Case {
    const char* name;
    std::vector<int> ngram;  // set with count 1
    int max_term_id;
    int damage_child_count;  // a count put under (a) directly, 0 for none
    const char* message;
    int status;
  };
  const std::vector<Case> cases = {
      {"sound", {kA, kB}, 10, 0, nullptr, 0},
      {"id above the highest", {kA, 11}, 10, 0, "Invalid termid 11", 15},
      {"child above its parent", {kA, kB}, 10, 5, "Invalid count 5", 16},
      {"nine levels", {4, 4, 4, 4, 4, 4, 4, 4, 4}, 10, 0, nullptr, 0},
      {"ten levels", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 10, 0, "Exceeded max depth.", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrieMapLm lm;
    lm.SetNgram(c.ngram, 1, 0);
    if (c.damage_child_count > 0) {
      lexorim::TrieMap* trie = lm.trie();
      const int level = trie->GetNextLevelBitmapEntryIndex(kA, 0);
      trie->Put(kB, static_cast<uint64_t>(c.damage_child_count) << 32, level);
    }
    // Through the file, as a damaged file would come.
    const std::string block = TrieLmBlock(&lm, false);
    TakeLmStatuses();
    platform::LogCapture log;
    TrieLmRead read = ReadTrieLm(block, c.max_term_id);
    ASSERT_NE(read.lm, nullptr);
    EXPECT_EQ(read.initialized, c.message == nullptr);
    EXPECT_EQ(read.lm->IsCorrupt(), c.message != nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(log, c.message));
      EXPECT_THAT(TakeLmStatuses(), ElementsAre(c.status));
    }
  }
}

TEST(TrieMapLmTest, BlocksReadBackAndDamageIsRefused) {
  TrieMapLm lm;
  lm.IncrementNgram(kC, {kA, kB}, 3, 0, 11);
  lm.IncrementNgram(kD, {kA}, 2, 0, 12);
  lm.IncrementNgram(kD, {}, -1, 0, 13);
  std::vector<NgramRecord> expected;
  lm.GetAllNgrams(&expected);
  for (bool compact : {false, true}) {
    const std::string block = TrieLmBlock(&lm, compact);
    TrieLmRead read = ReadTrieLm(block);
    ASSERT_TRUE(read.initialized);
    EXPECT_EQ(read.lm->ComputeChecksum(), lm.StoredChecksum());
    EXPECT_EQ(read.lm->TotalCount(), lm.TotalCount());
    std::vector<NgramRecord> got;
    read.lm->GetAllNgrams(&got);
    ASSERT_EQ(got.size(), expected.size());
    for (const NgramRecord& record : expected) {
      EXPECT_EQ(read.lm->GetCount(record.term_ids), record.count);
    }
  }
  const std::string block = TrieLmBlock(&lm, false);
  {
    platform::LogCapture log;
    for (size_t cut = 0; cut < block.size(); ++cut) {
      EXPECT_EQ(ReadTrieLm(block.substr(0, cut)).lm, nullptr) << cut;
    }
    EXPECT_TRUE(Logged(log, "Cannot read TrieMapLm, buffer too small."));
  }
  for (size_t i = 4; i < block.size(); ++i) {
    for (uint8_t flip : {0x01, 0x10, 0xFF}) {
      std::string damaged = block;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      TrieLmRead read = ReadTrieLm(damaged, 10);
      if (read.lm == nullptr || !read.initialized) continue;
      // Accepted bytes make a usable LM.
      int order;
      read.lm->LogProbability({kA, kB, kC}, &order);
      read.lm->IncrementNgram(kC, {kA, kB}, 1, 0, 20);
      read.lm->RemoveTerms({kB});
      // Damage found only now is reported, and a write may then fail.
      if (!read.lm->IsCorrupt()) {
        EXPECT_NE(TrieLmBlock(read.lm.get(), true), "<failed>") << i;
      }
    }
  }
  TakeLmStatuses();
}

TEST(TrieMapLmTest, AgreesWithAReferenceOfItsRulesThroughWritesAndReads) {
  for (unsigned seed : {1u, 2u, 3u}) {
    auto lm = std::make_unique<TrieMapLm>();
    TrieLmRead read;  // holds the bytes the current LM lives in
    ReferenceLm ref(1, TrieMapLm::kMaxCount);
    RunAgainstReference(seed, &ref, [&] { return lm.get(); }, [&](bool compact) {
      TrieLmRead next = ReadTrieLm(TrieLmBlock(lm.get(), compact));
      if (!next.initialized) return false;
      lm = std::move(next.lm);
      read = std::move(next);
      return true;
    });
  }
}

// Both back ends, over thousands of words at scattered ids: a walk hands
// out every id in ascending order, skips those not used since the asked
// time, and sees each change made between two of its steps.
TEST(CountsLmTest, NextTermIdWalksEveryWordAcrossChanges) {
  constexpr uint32_t kDay = 86400;
  std::vector<std::unique_ptr<MutableLmInterface>> lms;
  lms.push_back(std::make_unique<TrieMapLm>());
  lms.push_back(std::make_unique<MutableLm>());
  for (const auto& lm : lms) {
    std::set<int> all, recent;  // recent: last used on day 3 or later
    for (int i = 0; i < 3000; ++i) {
      const int id = 4 + (i * 37) % 65521;  // distinct, over 4..65524
      const uint32_t day = static_cast<uint32_t>(i % 5);
      lm->IncrementNgram(id, {}, 1, 0, day * kDay);
      all.insert(id);
      if (day >= 3) recent.insert(id);
    }
    EXPECT_EQ(WalkTermIds(lm.get(), 0), std::vector<int>(all.begin(), all.end()));
    EXPECT_EQ(WalkTermIds(lm.get(), 3 * kDay), std::vector<int>(recent.begin(), recent.end()));
    EXPECT_EQ(lm->NextTermId(*all.rbegin(), 0), -1);
    EXPECT_EQ(lm->NextTermId(70000, 0), -1);

    // A walk stands at `at`; a word is added right after it, the one after
    // that is removed, an old word is used again.
    auto gap = std::adjacent_find(all.begin(), all.end(), [](int a, int b) { return b - a > 1; });
    ASSERT_NE(gap, all.end());
    const int at = *gap;
    const int removed = *std::next(gap);
    const int after_removed = *std::next(gap, 2);
    ASSERT_EQ(lm->NextTermId(at, 0), removed);
    lm->IncrementNgram(at + 1, {}, 1, 0, 4 * kDay);
    EXPECT_EQ(lm->NextTermId(at, 0), at + 1);
    lm->RemoveTerms({removed});
    EXPECT_EQ(lm->NextTermId(at + 1, 0), after_removed);
    const int old = *std::find_if(all.begin(), all.end(), [&](int id) {
      return id > *recent.begin() && id != at && id != removed && !recent.count(id);
    });
    const int before_old = *std::prev(recent.lower_bound(old));
    ASSERT_NE(lm->NextTermId(before_old, 3 * kDay), old);
    lm->IncrementNgram(old, {}, 1, 0, 3 * kDay);
    EXPECT_EQ(lm->NextTermId(before_old, 3 * kDay), old);

    // Pruning leaves the words used since day 3.
    recent.insert({at + 1, old});
    recent.erase(removed);
    lm->PruneOlderThan(3 * kDay);
    EXPECT_EQ(WalkTermIds(lm.get(), 0), std::vector<int>(recent.begin(), recent.end()));
  }
}

// The holders of a user model list its words under a shared lock: walks
// made at once, each starting on an index the last change left stale, all
// hand out the whole list.
TEST(CountsLmTest, WalksAtOnceAgree) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<MutableLmInterface>> lms;
  lms.push_back(std::make_unique<TrieMapLm>());
  lms.push_back(std::make_unique<MutableLm>());
  for (const auto& lm : lms) {
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 200; ++i) {
        lm->IncrementNgram(4 + (round * 200 + i) * 7 % 60000, {}, 1, 0, 86400);
      }
      std::vector<int> expected;
      for (const auto& [id, count] : lm->GetUnigramCounts()) expected.push_back(id);
      std::sort(expected.begin(), expected.end());
      std::vector<std::vector<int>> walked(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { walked[t] = WalkTermIds(lm.get(), 0); });
      }
      for (std::thread& thread : threads) thread.join();
      for (int t = 0; t < kThreads; ++t) ASSERT_EQ(walked[t], expected) << round << " " << t;
    }
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

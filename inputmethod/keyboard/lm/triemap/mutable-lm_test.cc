#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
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
using testing::TakeLmStatuses;
using testing::WriteToString;

constexpr uint32_t kDay = 86400;
const float kMinusInfinity = -std::numeric_limits<float>::infinity();

using Ids = std::vector<int>;

// An LM read back from what it wrote, with the bytes it lives in.
struct ReadLm {
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<MutableLm> lm;
};

ReadLm WriteAndRead(MutableLm* lm, bool compact) {
  const std::string block =
      WriteToString([&](FILE* file) { return lm->Write(file, compact); });
  ReadLm read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.lm = MutableLm::Read(read.buffer->data(), read.buffer->size(), &position);
  EXPECT_NE(read.lm, nullptr);
  if (read.lm != nullptr) {
    EXPECT_EQ(position, block.size());
    EXPECT_TRUE(read.lm->InitializeAfterRead(0xFFFE, 13000));
  }
  return read;
}

TEST(MutableLmTest, TheNumbersOfTheProbabilityFormula) {
  MutableLm lm;
  int order = -1;
  EXPECT_EQ(lm.IncrementNgram(5, {}, 1, 0, 3 * kDay + 5), 1);
  EXPECT_FLOAT_EQ(lm.LogProbability({5}, &order), std::log(1.0f / 10000));
  EXPECT_EQ(order, 1);
  EXPECT_EQ(lm.GetUnigram(5), std::make_pair(1, static_cast<int>(3 * kDay)));

  EXPECT_EQ(lm.IncrementNgram(6, {5}, 1, 0, 3 * kDay), 1);
  EXPECT_EQ(lm.GetCount({5, 6}), 1);
  EXPECT_EQ(lm.GetCount({6}), 1);
  EXPECT_EQ(lm.GetCount({5}), 1);
  EXPECT_EQ(lm.TotalCount(), 2);
  EXPECT_FLOAT_EQ(lm.LogProbability({5, 6}, &order), std::log(1.0f / 100));
  EXPECT_EQ(order, 2);
  // An unseen bigram backs off to the unigram with one penalty.
  EXPECT_FLOAT_EQ(lm.LogProbability({6, 5}, &order), std::log(1.0f / 10000) - 1.0f);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(lm.LogProbability({6, 9}, &order), kMinusInfinity);
  EXPECT_EQ(order, 0);
  order = 7;
  EXPECT_EQ(lm.LogProbability({65535}, &order), kMinusInfinity);
  EXPECT_EQ(order, 7);

  // Denominators as the manager sets them.
  lm.SetMinUnigramDenominator(1);
  lm.SetMinNgramDenominator(1);
  EXPECT_FLOAT_EQ(lm.LogProbability({5}, &order), std::log(0.5f));
  EXPECT_FLOAT_EQ(lm.LogProbability({5, 6}, &order), 0.0f);
  EXPECT_DEATH(lm.SetMinNgramDenominator(0), "min_denominator > 0");

  std::map<int, float> predictions;
  lm.GetPredictions({}, &predictions);
  EXPECT_THAT(predictions, IsEmpty());
  lm.SetMinNgramDenominator(100);
  lm.GetPredictions({5}, &predictions);
  EXPECT_THAT(predictions, ElementsAre(Pair(6, std::log(1.0f / 100))));
  predictions = {{6, 0.0f}};
  lm.GetPredictions({9, 5}, &predictions);
  EXPECT_THAT(predictions, ElementsAre(Pair(6, 0.0f)));
}

TEST(MutableLmTest, CapsDecrementsAndRemovals) {
  MutableLm lm;
  EXPECT_EQ(lm.IncrementNgram(7, {4}, 5, 3, 0), 3);
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  EXPECT_EQ(lm.GetCount({4}), 5);  // a created context takes the increment
  // A decrement on a missing context changes nothing.
  EXPECT_EQ(lm.IncrementNgram(7, {9}, -1, 0, 0), 2);
  EXPECT_EQ(lm.GetCount({9}), 0);
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  // To zero: gone with everything below it, the answer 0.
  EXPECT_EQ(lm.IncrementNgram(7, {}, -2, 0, 0), 0);
  EXPECT_EQ(lm.GetCount({7}), 0);
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  EXPECT_EQ(lm.IncrementNgram(7, {4}, -3, 0, 0), 0);
  EXPECT_EQ(lm.GetCount({4, 7}), 0);
  EXPECT_EQ(lm.NumNgrams(), 1);

  // A capped count stays at least the sum of its continuations.
  MutableLm capped;
  for (int i = 0; i < 6; ++i) capped.IncrementNgram(9 + i % 2, {4, 5}, 1, 0, 0);
  EXPECT_EQ(capped.GetCount({4, 5}), 6);
  // (5) and (4 5) both continue with (9) and (10), six times in all.
  EXPECT_EQ(capped.IncrementNgram(5, {4}, 1, 3, 0), 6);
  EXPECT_EQ(capped.GetCount({4, 5}), 6);
  EXPECT_EQ(capped.IncrementNgram(5, {4}, 0, 2, 0), 6);
  EXPECT_EQ(capped.GetCount({4, 5}), 6);
  EXPECT_TRUE(capped.Validate(0xFFFE, 0));
  // Without continuations the cap holds, also with a zero increment.
  EXPECT_EQ(capped.IncrementNgram(6, {}, 5, 0, 0), 5);
  EXPECT_EQ(capped.IncrementNgram(6, {}, 0, 2, 0), 2);

  // Counts saturate instead of wrapping into a deletion.
  MutableLm big;
  const int max = std::numeric_limits<int>::max();
  big.IncrementNgram(4, {}, max, 0, 0);
  EXPECT_EQ(big.IncrementNgram(4, {}, max, 0, 0), max);
  big.IncrementNgram(5, {}, max, 0, 0);
  EXPECT_EQ(big.TotalCount(), max);
  EXPECT_EQ(big.IncrementNgram(4, {}, -1, 0, 0), max - 1);
}

TEST(MutableLmTest, SetNgramKeepsEveryCountAboveItsContinuationsAndSuffixes) {
  MutableLm lm;
  lm.SetNgram({1, 2, 3}, 7, 2 * kDay);
  EXPECT_EQ(lm.GetCount({1, 2, 3}), 7);
  EXPECT_EQ(lm.GetCount({2, 3}), 7);
  EXPECT_EQ(lm.GetCount({3}), 7);
  EXPECT_EQ(lm.GetCount({1, 2}), 7);
  EXPECT_EQ(lm.GetCount({1}), 7);
  EXPECT_EQ(lm.TotalCount(), 7 + 7 + 7);

  // Restoring the shorter n-gram afterwards with a smaller count.
  lm.SetNgram({1, 2}, 2, 2 * kDay);
  EXPECT_EQ(lm.GetCount({1, 2}), 7);
  lm.SetNgram({1}, 1, 2 * kDay);
  EXPECT_EQ(lm.GetCount({1}), 7);
  EXPECT_TRUE(lm.Validate(3, 0));
  lm.SetNgram({4}, -1, 0);
  EXPECT_EQ(lm.GetCount({4}), 0);
}

TEST(MutableLmTest, IterationAndPruning) {
  MutableLm lm;
  lm.IncrementNgram(9, {}, 1, 0, 5 * kDay);
  lm.IncrementNgram(4, {}, 1, 0, 2 * kDay);
  lm.IncrementNgram(6, {9}, 3, 0, 7 * kDay);
  lm.IncrementNgram(7, {9, 6}, 1, 0, 1 * kDay);
  EXPECT_EQ(lm.NextTermId(2, 0), 4);
  EXPECT_EQ(lm.NextTermId(2, 3 * kDay), 6);
  EXPECT_EQ(lm.NextTermId(6, 3 * kDay), 9);
  EXPECT_EQ(lm.NextTermId(9, 0), -1);
  EXPECT_EQ(lm.NextTermId(70000, 0), -1);

  std::vector<NgramRecord> records;
  lm.GetNgramsOfTerm(9, 2 * kDay, &records);
  ASSERT_EQ(records.size(), 2u);  // (9 6 7) was last used on day 1
  EXPECT_EQ(records[0].term_ids, Ids({9}));
  // A context the increments walked through keeps its own day; its count
  // was only raised to its continuations.
  EXPECT_EQ(records[0].count, 3);
  EXPECT_EQ(records[0].time, static_cast<int>(5 * kDay));
  EXPECT_EQ(records[1].term_ids, Ids({9, 6}));
  records.clear();
  lm.GetNgramsOfTerm(4, 3 * kDay, &records);
  EXPECT_THAT(records, IsEmpty());

  // Unigrams 4 (day 2) and 7 (day 1) go, and below 9 and 6 the bigram
  // continuing with 7.
  EXPECT_THAT(lm.PruneOlderThan(3 * kDay), UnorderedElementsAre(4, 7));
  EXPECT_EQ(lm.GetCount({9, 6, 7}), 0);
  EXPECT_EQ(lm.GetCount({6, 7}), 0);
  EXPECT_EQ(lm.GetCount({9, 6}), 3);
  EXPECT_EQ(lm.TotalCount(), 3 + 3);
  lm.IncrementNgram(9, {}, 2, 0, 7 * kDay);
  EXPECT_THAT(lm.PruneBelowCount(4), ElementsAre(6));
  EXPECT_EQ(lm.GetCount({9, 6}), 0);
  EXPECT_EQ(lm.GetCount({9}), 5);
  EXPECT_EQ(lm.TotalCount(), 5);
  EXPECT_THAT(lm.PruneBelowCount(6), ElementsAre(9));
  EXPECT_EQ(lm.NumNgrams(), 0);
  EXPECT_EQ(lm.TotalCount(), 0);
}

TEST(MutableLmTest, RemoveTermsAtAnyPositionAndItsGuards) {
  MutableLm lm;
  lm.IncrementNgram(6, {4, 5}, 1, 0, 0);
  lm.IncrementNgram(5, {6}, 1, 0, 0);
  lm.RemoveTerms({5});
  std::vector<NgramRecord> all;
  lm.GetAllNgrams(&all);
  for (const NgramRecord& record : all) {
    EXPECT_EQ(std::count(record.term_ids.begin(), record.term_ids.end(), 5), 0);
  }
  EXPECT_EQ(lm.TotalCount(), lm.GetCount({4}) + lm.GetCount({6}));
  EXPECT_FALSE(lm.IsCorrupt());

  // A path of 12 ids: removal refuses to descend below order 11.
  MutableLm deep;
  Ids chain;
  for (int id = 4; id < 16; ++id) chain.push_back(id);
  deep.SetNgram(chain, 1, 0);
  TakeLmStatuses();
  deep.RemoveTerms({100});
  EXPECT_TRUE(deep.IsCorrupt());
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(kStatusRemovalTooDeep));
}

TEST(MutableLmTest, ValidationFindings) {
  struct Case {
    const char* what;
    void (*build)(MutableNgramTrie* trie);
    int max_term_id;
    const char* message;
    int status;
  };
  const Case cases[] = {
      {"id above the highest",
       [](MutableNgramTrie* t) { t->SetChild(t->Root(), 9, {1, 0}); }, 8,
       "Invalid termid 9", kStatusValidationInvalidTermId},
      {"negative count",
       [](MutableNgramTrie* t) { t->SetChild(t->Root(), 4, {-1, 0}); }, 8,
       "Invalid count -1", kStatusValidationInvalidCount},
      {"count above the parent's",
       [](MutableNgramTrie* t) {
         t->SetChild(t->Root(), 4, {2, 0});
         t->SetChild(t->GetChild(t->Root(), 4), 5, {3, 0});
       },
       8, "Invalid count 3", kStatusValidationInvalidCount},
      {"too deep",
       [](MutableNgramTrie* t) {
         NgramNode node = t->Root();
         for (int depth = 0; depth < 11; ++depth) {
           t->SetChild(node, 4, {1, 0});
           node = t->GetChild(node, 4);
         }
       },
       8, "Exceeded max depth.", kStatusValidationTooDeep},
      {"more children than ids",
       [](MutableNgramTrie* t) {
         for (uint16_t id = 0; id < 3; ++id) t->SetChild(t->Root(), id, {1, 0});
       },
       2, "Exceeded max allocated termid.", kStatusValidationTooManyChildren},
  };
  for (const Case& c : cases) {
    auto trie = std::make_unique<MutableNgramTrie>();
    c.build(trie.get());
    MutableLm lm(std::move(trie));
    TakeLmStatuses();
    platform::LogCapture log;
    EXPECT_FALSE(lm.Validate(c.max_term_id, 0)) << c.what;
    EXPECT_TRUE(lm.IsCorrupt()) << c.what;
    EXPECT_TRUE(Logged(log, c.message)) << c.what;
    EXPECT_THAT(TakeLmStatuses(), ElementsAre(c.status)) << c.what;
  }
  // Up to order 9 a node may have children.
  auto trie = std::make_unique<MutableNgramTrie>();
  NgramNode node = trie->Root();
  for (int depth = 0; depth < 10; ++depth) {
    trie->SetChild(node, 4, {1, 0});
    node = trie->GetChild(node, 4);
  }
  MutableLm lm(std::move(trie));
  EXPECT_TRUE(lm.Validate(4, 0));
}

TEST(MutableLmTest, FromLmSkipsIdsAboveSixteenBits) {
  MutableLm source;
  source.IncrementNgram(5, {4}, 2, 0, 3 * kDay + 7);
  // A source whose ids pass 16 bits: a stand-in of the other back end.
  class WideLm : public MutableLm {
   public:
    void GetAllNgrams(std::vector<NgramRecord>* records) override {
      MutableLm::GetAllNgrams(records);
      records->push_back({{70000}, 3, 0});
      records->push_back({{70000, 4}, 1, 0});
    }
  } wide;
  wide.IncrementNgram(5, {4}, 2, 0, 3 * kDay + 7);
  TakeLmStatuses();
  platform::LogCapture log;
  std::unique_ptr<MutableLm> converted = MutableLm::FromLm(&wide);
  ASSERT_NE(converted, nullptr);
  EXPECT_TRUE(Logged(log, "termid too large."));
  EXPECT_THAT(TakeLmStatuses(),
              ElementsAre(kStatusConversionSkippedNgram, kStatusConversionSkippedNgram));
  std::vector<NgramRecord> expected, got;
  source.GetAllNgrams(&expected);
  converted->GetAllNgrams(&got);
  std::map<Ids, int> expected_counts, got_counts;
  for (const NgramRecord& r : expected) expected_counts[r.term_ids] = r.count;
  for (const NgramRecord& r : got) {
    got_counts[r.term_ids] = r.count;
    EXPECT_EQ(r.time, static_cast<int>(3 * kDay));
  }
  EXPECT_EQ(got_counts, expected_counts);
}

// The rules of the counts LM over a plain map of n-grams.
class ReferenceLm {
 public:
  struct Value {
    int64_t count = 0;
    uint16_t day = 0;
    bool operator==(const Value& o) const { return count == o.count && day == o.day; }
  };
  using Key = std::vector<uint16_t>;

  int IncrementNgram(int id, const Ids& preceding, int increment, int cap, uint32_t time) {
    Key ids(preceding.begin(), preceding.end());
    ids.push_back(static_cast<uint16_t>(id));
    const uint16_t day = static_cast<uint16_t>(time / kDay);
    for (size_t start = ids.size(); start-- > 0;) {
      IncrementSuffix(Key(ids.begin() + start, ids.end()), increment, cap, day);
    }
    return static_cast<int>(Count({ids.back()}));
  }

  void SetNgram(const Ids& term_ids, int count, uint32_t time) {
    Set(Key(term_ids.begin(), term_ids.end()), count, static_cast<uint16_t>(time / kDay));
  }

  void RemoveTerms(const Ids& ids) {
    std::vector<Key> doomed;
    for (const auto& [key, value] : ngrams_) {
      for (int id : ids) {
        if (std::count(key.begin(), key.end(), id) != 0) doomed.push_back(key);
      }
    }
    for (const Key& key : doomed) ngrams_.erase(key);
  }

  std::vector<int> Prune(bool (*doomed)(const Value&, int64_t), int64_t limit) {
    std::vector<int> removed;
    std::vector<Key> keys;
    for (const auto& entry : ngrams_) keys.push_back(entry.first);
    for (const Key& key : keys) {  // parents come before their children
      auto it = ngrams_.find(key);
      if (it == ngrams_.end() || !doomed(it->second, limit)) continue;
      if (key.size() == 1) removed.push_back(key[0]);
      EraseSubtree(key);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  int64_t Count(const Key& key) const {
    auto it = ngrams_.find(key);
    return it == ngrams_.end() ? 0 : it->second.count;
  }
  int64_t Total() const {
    int64_t total = 0;
    for (const auto& [key, value] : ngrams_) {
      if (key.size() == 1) total += value.count;
    }
    return std::min<int64_t>(total, std::numeric_limits<int32_t>::max());
  }

  float LogProbability(const Key& ids, int* order) const {
    for (size_t start = 0; start < ids.size(); ++start) {
      const Key context(ids.begin() + start, ids.end() - 1);
      const Key ngram(ids.begin() + start, ids.end());
      if (!context.empty() && !ngrams_.count(context)) continue;
      if (!ngrams_.count(ngram)) continue;
      const int k = static_cast<int>(ngram.size());
      const float lp = MutableLm::ComputeLogProbability(
          static_cast<int>(Count(ngram)),
          k == 1 ? static_cast<int>(Total()) : static_cast<int>(Count(context)), k,
          10000, 100);
      if (std::isfinite(lp)) {
        *order = k;
        return lp - static_cast<float>(start);
      }
    }
    *order = 0;
    return kMinusInfinity;
  }

  std::map<int, float> Predictions(const Key& context) const {
    std::map<int, float> out;
    for (size_t start = 0; start < context.size(); ++start) {
      const Key suffix(context.begin() + start, context.end());
      if (!ngrams_.count(suffix)) continue;
      for (uint16_t child : Children(suffix)) {
        Key ngram = suffix;
        ngram.push_back(child);
        const float score =
            MutableLm::ComputeLogProbability(static_cast<int>(Count(ngram)),
                                             static_cast<int>(Count(suffix)),
                                             static_cast<int>(ngram.size()), 10000, 100) -
            static_cast<float>(start);
        auto [it, added] = out.emplace(child, score);
        if (!added && score > it->second) it->second = score;
      }
    }
    return out;
  }

  int NextTermId(int id, uint32_t time) const {
    const uint16_t day = static_cast<uint16_t>(time / kDay);
    for (const auto& [key, value] : ngrams_) {
      if (key.size() == 1 && key[0] > id && value.day >= day) return key[0];
    }
    return -1;
  }

  // (ids, count, time) of the n-grams starting with id used since `time`.
  std::map<Key, std::pair<int, int>> NgramsOf(int id, uint32_t time) const {
    const uint16_t day = static_cast<uint16_t>(time / kDay);
    std::map<Key, std::pair<int, int>> out;
    for (const auto& [key, value] : ngrams_) {
      if (key[0] != id) continue;
      bool fresh = true;
      for (size_t n = 1; n <= key.size(); ++n) {
        if (ngrams_.at(Key(key.begin(), key.begin() + n)).day < day) fresh = false;
      }
      if (fresh) {
        out[key] = {static_cast<int>(value.count), static_cast<int>(value.day * kDay)};
      }
    }
    return out;
  }

  const std::map<Key, Value>& ngrams() const { return ngrams_; }

 private:
  std::vector<uint16_t> Children(const Key& prefix) const {
    std::vector<uint16_t> children;
    for (auto it = ngrams_.upper_bound(prefix);
         it != ngrams_.end() && it->first.size() > prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), it->first.begin());
         ++it) {
      if (it->first.size() == prefix.size() + 1) children.push_back(it->first.back());
    }
    return children;
  }
  int64_t ChildSum(const Key& prefix) const {
    int64_t sum = 0;
    for (uint16_t child : Children(prefix)) {
      Key key = prefix;
      key.push_back(child);
      sum += Count(key);
    }
    return sum;
  }
  void EraseSubtree(const Key& key) {
    auto it = ngrams_.lower_bound(key);
    while (it != ngrams_.end() && it->first.size() >= key.size() &&
           std::equal(key.begin(), key.end(), it->first.begin())) {
      it = ngrams_.erase(it);
    }
  }
  static int64_t Saturate(int64_t v) {
    return std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
  }
  void FixAncestors(const Key& ids) {
    for (size_t end = ids.size() - 1; end >= 1; --end) {
      const Key prefix(ids.begin(), ids.begin() + end);
      auto it = ngrams_.find(prefix);
      if (it == ngrams_.end()) continue;
      const int64_t sum = ChildSum(prefix);
      if (!Children(prefix).empty() && it->second.count < sum) {
        it->second.count = Saturate(sum);
      }
    }
  }
  void IncrementSuffix(const Key& ids, int increment, int cap, uint16_t day) {
    for (size_t k = 1; k < ids.size(); ++k) {
      const Key prefix(ids.begin(), ids.begin() + k);
      if (!ngrams_.count(prefix)) {
        if (increment < 1) return;
        ngrams_[prefix] = {increment, day};
      }
    }
    const int64_t sum = Count(ids) + increment;
    int64_t count;
    if (cap >= 1 && sum > cap) {
      count = cap;
    } else if (sum < 1) {
      EraseSubtree(ids);
      return;
    } else {
      count = Saturate(sum);
    }
    const bool has_children = !Children(ids).empty();
    if (increment >= 0 && count < sum && has_children) {
      count = std::max(count, Saturate(ChildSum(ids)));
    }
    if (increment < 0 && has_children && count < ChildSum(ids)) EraseSubtree(ids);
    ngrams_[ids] = {count, day};
    if (ids.size() > 1 && increment > 0) FixAncestors(ids);
  }
  void Set(const Key& ids, int64_t count, uint16_t day) {
    for (size_t k = 1; k < ids.size(); ++k) {
      const Key prefix(ids.begin(), ids.begin() + k);
      if (!ngrams_.count(prefix)) ngrams_[prefix] = {count, day};
    }
    int64_t effective = count;
    if (!Children(ids).empty()) effective = std::max(count, Saturate(ChildSum(ids)));
    ngrams_[ids] = {effective, day};
    if (ids.size() > 1) FixAncestors(ids);
    if (ids.size() >= 2) {
      const Key suffix(ids.begin() + 1, ids.end());
      if (Count(suffix) < effective) Set(suffix, effective, day);
    }
  }

  std::map<Key, Value> ngrams_;
};

void ExpectSame(MutableLm* lm, const ReferenceLm& ref, std::mt19937* rng,
                const std::string& where) {
  std::vector<NgramRecord> all;
  lm->GetAllNgrams(&all);
  std::map<ReferenceLm::Key, ReferenceLm::Value> got;
  for (const NgramRecord& record : all) {
    got[ReferenceLm::Key(record.term_ids.begin(), record.term_ids.end())] = {
        record.count, static_cast<uint16_t>(static_cast<uint32_t>(record.time) / kDay)};
  }
  ASSERT_EQ(got, ref.ngrams()) << where;
  EXPECT_EQ(lm->NumNgrams(), static_cast<int>(ref.ngrams().size())) << where;
  EXPECT_EQ(lm->TotalCount(), ref.Total()) << where;
  // The invariant that validation checks.
  EXPECT_TRUE(lm->Validate(0xFFFE, 0)) << where;
  for (int probe = 0; probe < 12; ++probe) {
    ReferenceLm::Key ids(1 + (*rng)() % 3);
    for (auto& id : ids) id = static_cast<uint16_t>(4 + (*rng)() % 7);
    int order = -1, ref_order = -1;
    const float lp = lm->LogProbability(Ids(ids.begin(), ids.end()), &order);
    const float expected = ref.LogProbability(ids, &ref_order);
    EXPECT_EQ(order, ref_order) << where;
    if (std::isfinite(expected)) {
      EXPECT_FLOAT_EQ(lp, expected) << where;
    } else {
      EXPECT_EQ(lp, expected) << where;
    }
    ReferenceLm::Key context(ids.begin(), ids.end() - 1);
    std::map<int, float> predictions;
    lm->GetPredictions(Ids(context.begin(), context.end()), &predictions);
    EXPECT_EQ(predictions, ref.Predictions(context)) << where;
    const int id = static_cast<int>(2 + (*rng)() % 9);
    const uint32_t time = ((*rng)() % 12) * kDay;
    EXPECT_EQ(lm->NextTermId(id, time), ref.NextTermId(id, time)) << where;
    std::vector<NgramRecord> records;
    lm->GetNgramsOfTerm(id, time, &records);
    std::map<ReferenceLm::Key, std::pair<int, int>> of;
    for (const NgramRecord& r : records) {
      of[ReferenceLm::Key(r.term_ids.begin(), r.term_ids.end())] = {r.count, r.time};
    }
    EXPECT_EQ(of, ref.NgramsOf(id, time)) << where;
  }
}

TEST(MutableLmTest, AgreesWithAReferenceOfItsRulesThroughWritesAndReads) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    auto lm = std::make_unique<MutableLm>();
    ReadLm read;  // holds the bytes the current LM lives in
    ReferenceLm ref;
    auto ids = [&](int n) {
      Ids out(n);
      for (int& id : out) id = static_cast<int>(4 + rng() % 7);
      return out;
    };
    for (int step = 0; step < 300; ++step) {
      const uint32_t time = (rng() % 12) * kDay + rng() % kDay;
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step);
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const Ids preceding = ids(static_cast<int>(rng() % 3));
          const int id = ids(1)[0];
          const int increment = static_cast<int>(rng() % 9) - 3;
          const int cap = rng() % 4 == 0 ? static_cast<int>(1 + rng() % 6) : 0;
          EXPECT_EQ(lm->IncrementNgram(id, preceding, increment, cap, time),
                    ref.IncrementNgram(id, preceding, increment, cap, time))
              << where;
          break;
        }
        case 4:
        case 5: {
          const Ids ngram = ids(static_cast<int>(1 + rng() % 3));
          const int count = static_cast<int>(rng() % 12);
          lm->SetNgram(ngram, count, time);
          ref.SetNgram(ngram, count, time);
          break;
        }
        case 6: {
          const Ids doomed = ids(1);
          lm->RemoveTerms(doomed);
          ref.RemoveTerms(doomed);
          break;
        }
        case 7: {
          const uint32_t day = static_cast<uint32_t>(rng() % 4);
          if (rng() % 2) {
            std::vector<int> removed = lm->PruneOlderThan(day * kDay);
            std::sort(removed.begin(), removed.end());
            EXPECT_EQ(removed, ref.Prune(
                                   [](const ReferenceLm::Value& v, int64_t d) {
                                     return v.day < d;
                                   },
                                   day))
                << where;
          } else {
            std::vector<int> removed = lm->PruneBelowCount(static_cast<int>(day));
            std::sort(removed.begin(), removed.end());
            EXPECT_EQ(removed, ref.Prune(
                                   [](const ReferenceLm::Value& v, int64_t c) {
                                     return v.count < c;
                                   },
                                   day))
                << where;
          }
          break;
        }
        default: {
          // Through the file: with overlays, or compacted without them.
          const bool compact = rng() % 2 == 0;
          ReadLm next = WriteAndRead(lm.get(), compact);
          ASSERT_NE(next.lm, nullptr) << where;
          if (compact) {
            EXPECT_EQ(next.lm->trie()->num_added_subtries(), 0u) << where;
            EXPECT_EQ(next.lm->trie()->num_updated_values(), 0u) << where;
            EXPECT_EQ(next.lm->trie()->num_deleted_nodes(), 0u) << where;
          }
          lm = std::move(next.lm);
          read = std::move(next);
          break;
        }
      }
      ExpectSame(lm.get(), ref, &rng, where);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(MutableLmTest, SuffixesCountAtLeastTheirNgramsUnderIncrements) {
  std::mt19937 rng(11);
  MutableLm lm;
  for (int step = 0; step < 400; ++step) {
    Ids ids(1 + rng() % 3);
    for (int& id : ids) id = static_cast<int>(4 + rng() % 6);
    const int last = ids.back();
    ids.pop_back();
    lm.IncrementNgram(last, ids, static_cast<int>(1 + rng() % 3), 0, 0);
  }
  std::vector<NgramRecord> all;
  lm.GetAllNgrams(&all);
  for (const NgramRecord& record : all) {
    if (record.term_ids.size() < 2) continue;
    const Ids suffix(record.term_ids.begin() + 1, record.term_ids.end());
    EXPECT_GE(lm.GetCount(suffix), record.count);
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

/*
 * Checks the bounded best-N list in two ways: short insert sequences whose outcome can be worked
 * out by hand, and long random runs compared step by step with a brute-force model. The random
 * runs feed the same keys and values to both, compare each answer, and finally drain the list and
 * compare the whole order. They use distinct values because the list fixes no order among equal
 * ones.
 */
#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

// Returns the entries worst first and leaves the list empty. Each entry is copied before
// PopWorst(), since Top() only returns a reference into the list's storage.
template <typename List>
std::vector<typename List::Entry> Drain(List* list) {
  std::vector<typename List::Entry> out;
  while (!list->Empty()) {
    out.push_back(list->Top());
    list->PopWorst();
  }
  return out;
}

// HigherCost compares `cost` alone, so the filler in the other fields cannot affect the order.
CandidateValue Cost(float c) { return CandidateValue{c, 0.0f, -1, -1}; }

std::vector<float> DrainedCosts(WordCandidateNBest* list) {
  std::vector<float> costs;
  for (const auto& e : Drain(list)) costs.push_back(e.value.cost);
  return costs;
}

TEST(KeyedNBestTest, KeepsTheBestPerKeyAndReplacesOnlyWithBetter) {
  WordCandidateNBest list(3);
  EXPECT_TRUE(list.Insert(1, Cost(5)));
  EXPECT_TRUE(list.Insert(2, Cost(7)));
  EXPECT_TRUE(list.Insert(3, Cost(6)));
  EXPECT_TRUE(list.Insert(4, Cost(4)));  // drops 7
  EXPECT_EQ(list.Size(), 3);
  EXPECT_EQ(list.Capacity(), 3);
  EXPECT_FALSE(list.Contains(2));
  // Costs 5, 6 and 4 remain, so key 3 with 6 is now the worst.
  EXPECT_EQ(list.Top().key, 3);
  EXPECT_FALSE(list.Insert(3, Cost(6)));    // same cost for its key
  EXPECT_FALSE(list.Insert(3, Cost(6.5)));  // worse for its key
  // 5.5 beats the stored 6 and replaces it in place. Key 3 stays on top because the others cost 5
  // and 4.
  EXPECT_TRUE(list.Insert(3, Cost(5.5)));
  EXPECT_EQ(list.Top().key, 3);
  EXPECT_EQ(DrainedCosts(&list), (std::vector<float>{5.5, 5, 4}));
  EXPECT_FALSE(list.Contains(3));
}

TEST(KeyedNBestTest, FullListRefusesAnEntryEqualToItsTop) {
  WordCandidateNBest list(2);
  ASSERT_TRUE(list.Insert(1, Cost(1)));
  ASSERT_TRUE(list.Insert(2, Cost(2)));
  // A full list admits only a strictly better value: 2 against a top of 2 is refused, while 1.5
  // below gets in and pushes out key 2.
  EXPECT_FALSE(list.Insert(3, Cost(2)));
  EXPECT_FALSE(list.Insert(3, Cost(3)));
  EXPECT_FALSE(list.Contains(3));
  EXPECT_TRUE(list.Insert(3, Cost(1.5)));
  EXPECT_FALSE(list.Contains(2));
}

TEST(KeyedNBestTest, CarriesThePayloadUnchanged) {
  WordCandidateNBest list(4);
  ASSERT_TRUE(list.Insert(10, CandidateValue{3.0f, 1.0f, 7, 42}));
  ASSERT_TRUE(list.Insert(11, CandidateValue{2.0f, 0.5f, -1, -1}));
  // The list has room, so only the value stored for key 10 decides: 1 beats 3, and the whole value
  // is replaced, payload included. Key 11 with cost 2 then becomes the worst and drains first.
  ASSERT_TRUE(list.Insert(10, CandidateValue{1.0f, 0.25f, 8, 43}));
  const auto drained = Drain(&list);
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].key, 11);
  EXPECT_EQ(drained[1].key, 10);
  EXPECT_EQ(drained[1].value.second_cost, 0.25f);
  EXPECT_EQ(drained[1].value.index, 8);
  EXPECT_EQ(drained[1].value.state, 43);
}

TEST(KeyedNBestTest, CompletionLayoutBreaksCostTiesBySecondCost) {
  // With a capacity of 1, each offer competes directly with the single stored entry.
  CompletionNBest list(1);
  ASSERT_TRUE(list.InsertCostPair(1, 2.0f, 3.0f));
  EXPECT_TRUE(list.InsertCostPair(2, 2.0f, 1.0f));   // beats (2.0, 3.0)
  EXPECT_FALSE(list.InsertCostPair(3, 2.0f, 1.0f));  // equal to the top
  EXPECT_TRUE(list.InsertCostPair(4, 1.5f, 9.0f));   // beats (2.0, 1.0)
  EXPECT_EQ(list.Top().key, 4);
  list.PopWorstCostPair();
  EXPECT_TRUE(list.Empty());
}

TEST(KeyedNBestTest, StateCacheOrderDropsTheLeastWorkedState) {
  StateCacheOrder order(2);
  ASSERT_TRUE(order.Insert(100, 5u));
  ASSERT_TRUE(order.Insert(200, 9u));
  EXPECT_EQ(order.Top().key, 100);
  EXPECT_FALSE(order.Insert(300, 5u));  // equal to the smallest count
  EXPECT_TRUE(order.Insert(300, 6u));
  EXPECT_FALSE(order.Contains(100));
  // Raising 300 from 6 to 20 must move it down the heap, which leaves 200 with 9 as the least
  // worked state.
  EXPECT_TRUE(order.Insert(300, 20u));  // more work is better here
  EXPECT_EQ(order.Top().key, 200);
}

TEST(KeyedNBestTest, ZeroCapacityKeepsNothing) {
  // The capacity test has to come first in Insert(): with no entries there is no top to compare
  // against.
  WordCandidateNBest list(0);
  EXPECT_FALSE(list.Insert(1, Cost(1)));
  EXPECT_TRUE(list.Empty());
  WordCandidateNBest negative(-3);
  EXPECT_FALSE(negative.Insert(1, Cost(1)));
}

TEST(KeyedNBestTest, NanCostsRankAsWorstAndNeverEnterAFullList) {
  WordCandidateNBest list(2);
  ASSERT_TRUE(list.Insert(1, Cost(1)));
  ASSERT_TRUE(list.Insert(2, Cost(NAN)));
  EXPECT_EQ(list.Top().key, 2);
  // Neither of two NaN costs ranks below the other, so this offer counts as equal to the top and
  // is refused. Any number beats NaN, so 0.5 gets in.
  EXPECT_FALSE(list.Insert(3, Cost(NAN)));
  EXPECT_TRUE(list.Insert(3, Cost(0.5)));
  EXPECT_FALSE(list.Contains(2));
}

// Brute-force model of the same contract: one value per key, at most
// `capacity` keys, a full list admits only values better than its worst.
template <typename List, typename Less>
class Reference {
 public:
  using Key = decltype(List::Entry::key);
  using Value = decltype(List::Entry::value);
  // The capacity must be above 0, because Insert() looks up the worst entry as soon as the size
  // reaches it.
  explicit Reference(int capacity) : capacity_(capacity) {}

  bool Insert(const Key& key, const Value& value) {
    const Less worse;
    // This test comes before the key lookup, as in the list, so a full model refuses a value no
    // better than its worst even for a key it holds.
    if (static_cast<int>(entries_.size()) >= capacity_ &&
        !worse(WorstIt()->second, value)) {
      return false;
    }
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (!worse(it->second, value)) return false;
      it->second = value;
      return true;
    }
    entries_.emplace(key, value);
    // The new entry has already beaten the old worst, so the one erased here is an older one.
    if (static_cast<int>(entries_.size()) > capacity_) entries_.erase(WorstIt());
    return true;
  }
  // Needs a non-empty map; the random run pops only after checking the size.
  void PopWorst() { entries_.erase(WorstIt()); }
  Key WorstKey() { return WorstIt()->first; }
  // Worst first.
  std::vector<Key> Order() {
    std::vector<std::pair<Key, Value>> v(entries_.begin(), entries_.end());
    const Less worse;
    // Equal values would stay in key order here, an order the list does not promise.
    std::stable_sort(v.begin(), v.end(),
                     [&](const auto& a, const auto& b) { return worse(a.second, b.second); });
    std::vector<Key> keys;
    for (const auto& kv : v) keys.push_back(kv.first);
    return keys;
  }
  int Size() const { return static_cast<int>(entries_.size()); }

 private:
  // Linear scan that returns the first of equally bad entries in key order, or end() for an empty
  // map.
  typename std::map<Key, Value>::iterator WorstIt() {
    const Less worse;
    auto worst = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (worse(it->second, worst->second)) worst = it;
    }
    return worst;
  }
  int capacity_;
  std::map<Key, Value> entries_;
};

// Runs 10,000 inserts over 2,000 keys with distinct values (so the order is
// strict), popping now and then, and compares every answer with the model.
template <typename List, typename Less, typename MakeKey, typename MakeValue>
void CompareWithReference(uint32_t seed, int capacity, MakeKey make_key,
                          MakeValue make_value) {
  std::mt19937 rng(seed);
  // A shuffled permutation of 0 to 9999 gives each insert its own rank, so no value occurs twice.
  std::vector<int> ranks(10000);
  std::iota(ranks.begin(), ranks.end(), 0);
  std::shuffle(ranks.begin(), ranks.end(), rng);
  List list(capacity);
  Reference<List, Less> reference(capacity);
  for (int i = 0; i < 10000; ++i) {
    const auto key = make_key(static_cast<int>(rng() % 2000));
    const auto value = make_value(ranks[i]);
    // A failed ASSERT returns from this function only; the caller goes on with the next layout.
    ASSERT_EQ(list.Insert(key, value), reference.Insert(key, value)) << "insert " << i;
    ASSERT_EQ(list.Size(), reference.Size());
    // Popping about once in 50 inserts takes the list below capacity, so inserts into freed slots
    // are exercised too.
    if (rng() % 50 == 0 && list.Size() > 0) {
      ASSERT_TRUE(list.Top().key == reference.WorstKey());
      list.PopWorst();
      reference.PopWorst();
    }
  }
  std::vector<decltype(List::Entry::key)> drained;
  for (const auto& e : Drain(&list)) drained.push_back(e.key);
  EXPECT_TRUE(drained == reference.Order());
}

TEST(KeyedNBestTest, RandomizedAgainstBruteForceForEveryLayout) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Quarter steps up to 2499.75 are exact in a float, so different ranks keep different costs.
    CompareWithReference<WordCandidateNBest, HigherCost>(
        seed, 20, [](int k) { return k; },
        [](int r) { return CandidateValue{r * 0.25f, 0.0f, r, -r}; });
    // Sequences have 1 to 4 labels, all equal to k: 6 gives {6, 6, 6}. Different k therefore never
    // share a key.
    CompareWithReference<LabelSequenceCandidateNBest, HigherCost>(
        seed, 20,
        [](int k) { return std::vector<int32_t>(1 + k % 4, k); },
        [](int r) { return CandidateValue{r * 0.25f, 1.0f, -1, -1}; });
    // Many equal first costs: the second cost decides.
    CompareWithReference<CompletionNBest, HigherCostThenSecond>(
        seed, 20, [](int k) { return k; },
        [](int r) { return CostPair{static_cast<float>(r % 7), static_cast<float>(r)}; });
    // Quotient and remainder make the pair unique for each k: 1234 gives (34, 24).
    CompareWithReference<ArcCandidateNBest, HigherArcCost>(
        seed, 20, [](int k) { return std::make_pair(k % 50, k / 50); },
        [](int r) { return ArcCost{static_cast<float>(r)}; });
    CompareWithReference<StateCacheOrder, SmallerWorkCount>(
        seed, 100, [](int k) { return k; },
        [](int r) { return static_cast<uint32_t>(r); });
  }
}

TEST(KeyedNBestTest, LabelSequencesDifferingInAnyLabelAreDistinctKeys) {
  LabelSequenceCandidateNBest list(10);
  ASSERT_TRUE(list.Insert({1, 2, 3}, CandidateValue{1, 1, -1, -1}));
  ASSERT_TRUE(list.Insert({1, 2, 4}, CandidateValue{2, 2, -1, -1}));
  ASSERT_TRUE(list.Insert({1, 2}, CandidateValue{3, 3, -1, -1}));
  // There is room for ten entries, so this is refused only because the key already holds the
  // better cost 1.
  EXPECT_FALSE(list.Insert({1, 2, 3}, CandidateValue{4, 4, -1, -1}));
  EXPECT_EQ(list.Size(), 3);
  EXPECT_TRUE(list.Contains({1, 2, 4}));
  EXPECT_FALSE(list.Contains({2, 1}));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

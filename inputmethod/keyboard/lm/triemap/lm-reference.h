// A plain model of the rules both counts LMs of the dynamic language model
// follow (n-grams in a std::map), for tests that run seeded updates on a
// back end and compare every answer with it.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_REFERENCE_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_REFERENCE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"

namespace keyboard {
namespace lm {
namespace testing {

using triemap::MutableLm;
using triemap::MutableLmInterface;
using triemap::NgramRecord;

constexpr uint32_t kReferenceDay = 86400;

// The map orders keys lexicographically, so an n-gram sorts directly before all its extensions;
// Children and EraseSubtree depend on that. Updates keep two rules: each prefix of a stored n-gram
// is stored too, and a parent's count is not below the sum of its direct children's counts, as far
// as saturation allows.
class ReferenceLm {
 public:
  // `time_unit`: seconds per stored time step (86400 where a back end keeps
  // days, 1 where it keeps seconds); `max_count`: where counts saturate.
  ReferenceLm(uint32_t time_unit, int64_t max_count)
      : time_unit_(time_unit), max_count_(max_count) {}

  // Equality covers count and time, which lets ExpectSameAsReference compare whole maps at once.
  struct Value {
    int64_t count = 0;
    uint32_t day = 0;  // the time in time units
    bool operator==(const Value& o) const { return count == o.count && day == o.day; }
  };
  using Key = std::vector<uint16_t>;

  // Updates every suffix that ends in id, shortest first: preceding {4, 5} with id 6 changes {6},
  // then {5, 6}, then {4, 5, 6}.
  int IncrementNgram(int id, const std::vector<int>& preceding, int increment, int cap, uint32_t time) {
    Key ids(preceding.begin(), preceding.end());
    ids.push_back(static_cast<uint16_t>(id));
    const uint32_t day = time / time_unit_;
    for (size_t start = ids.size(); start-- > 0;) {
      IncrementSuffix(Key(ids.begin() + start, ids.end()), increment, cap, day);
    }
    // Read only after all suffixes are done, because a longer one that starts with the same id,
    // such as {6, 6}, can still raise {6} through FixAncestors.
    return static_cast<int>(Count({ids.back()}));
  }

  void SetNgram(const std::vector<int>& term_ids, int count, uint32_t time) {
    Set(Key(term_ids.begin(), term_ids.end()), count, static_cast<uint32_t>(time / time_unit_));
  }

  void RemoveTerms(const std::vector<int>& ids) {
    // Keys are collected first since erasing inside the range loop would invalidate its iterator.
    // A key holding two of the ids is listed twice, and its second erase does nothing.
    std::vector<Key> doomed;
    for (const auto& [key, value] : ngrams_) {
      for (int id : ids) {
        if (std::count(key.begin(), key.end(), id) != 0) doomed.push_back(key);
      }
    }
    for (const Key& key : doomed) ngrams_.erase(key);
  }

  // Removes each n-gram whose value is doomed together with its extensions, even those that would
  // pass the test themselves. Answers the sorted ids of the removed unigrams; counts of surviving
  // parents are not lowered.
  std::vector<int> Prune(bool (*doomed)(const Value&, int64_t), int64_t limit) {
    std::vector<int> removed;
    std::vector<Key> keys;
    for (const auto& entry : ngrams_) keys.push_back(entry.first);
    for (const Key& key : keys) {  // parents come before their children
      auto it = ngrams_.find(key);
      // The keys are a snapshot, so a child that went with its parent is no longer found and is
      // skipped.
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
    // Summed in 64 bits and capped at the end, so that the total fits the int it is cast to in
    // LogProbability.
    return std::min<int64_t>(total, std::numeric_limits<int32_t>::max());
  }

  // Backs off from the whole n-gram to shorter suffixes and takes the first usable one, at a cost
  // of 1 per dropped id. If {4, 5, 6} is missing but {5, 6} is stored, the answer is the score of
  // {5, 6} minus 1, with order 2.
  float LogProbability(const Key& ids, int* order) const {
    for (size_t start = 0; start < ids.size(); ++start) {
      const Key context(ids.begin() + start, ids.end() - 1);
      const Key ngram(ids.begin() + start, ids.end());
      // A unigram's context is empty and never a key of the map, so it is exempt here and is
      // scored against Total() instead.
      if (!context.empty() && !ngrams_.count(context)) continue;
      if (!ngrams_.count(ngram)) continue;
      const int k = static_cast<int>(ngram.size());
      const float lp = MutableLm::ComputeLogProbability(
          static_cast<int>(Count(ngram)),
          k == 1 ? static_cast<int>(Total()) : static_cast<int>(Count(context)), k,
          10000, 100);
      // A score that is not finite counts as a miss, and the next shorter suffix is tried.
      if (std::isfinite(lp)) {
        *order = k;
        return lp - static_cast<float>(start);
      }
    }
    *order = 0;
    return -std::numeric_limits<float>::infinity();
  }

  // Scores the children of every stored suffix of the context, with the same penalty of 1 per
  // dropped id. Unlike LogProbability, all orders compete and the best score for an id wins. An
  // empty context gives an empty map.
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
    const uint32_t day = time / time_unit_;
    // Keys come in rising order, so the first unigram that matches has the smallest id above the
    // given one.
    for (const auto& [key, value] : ngrams_) {
      if (key.size() == 1 && key[0] > id && value.day >= day) return key[0];
    }
    return -1;
  }

  // (ids, count, time) of the n-grams starting with id used since `time`.
  std::map<Key, std::pair<int, int>> NgramsOf(int id, uint32_t time) const {
    const uint32_t day = time / time_unit_;
    std::map<Key, std::pair<int, int>> out;
    for (const auto& [key, value] : ngrams_) {
      if (key[0] != id) continue;
      bool fresh = true;
      // The n-gram and all its prefixes must be fresh: a stale {4} hides {4, 5} even if that was
      // used today. The at() relies on every prefix being stored.
      for (size_t n = 1; n <= key.size(); ++n) {
        if (ngrams_.at(Key(key.begin(), key.begin() + n)).day < day) fresh = false;
      }
      if (fresh) {
        // The time is the start of its unit, since the seconds within the unit were dropped when
        // it was stored.
        out[key] = {static_cast<int>(value.count), static_cast<int>(value.day * time_unit_)};
      }
    }
    return out;
  }

  const std::map<Key, Value>& ngrams() const { return ngrams_; }
  uint32_t ToUnits(uint32_t time) const { return time / time_unit_; }

 private:
  // Last ids of the direct extensions, in rising order. With {4, 5}, {4, 5, 6} and {4, 7} stored,
  // the prefix {4} gives 5 and 7; the deeper key is passed over but does not end the loop.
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
  // Erases the key and all its extensions. lower_bound also finds the extensions when the key
  // itself is absent.
  void EraseSubtree(const Key& key) {
    auto it = ngrams_.lower_bound(key);
    while (it != ngrams_.end() && it->first.size() >= key.size() &&
           std::equal(key.begin(), key.end(), it->first.begin())) {
      it = ngrams_.erase(it);
    }
  }
  int64_t Saturate(int64_t v) const { return std::min<int64_t>(v, max_count_); }
  // Raises each prefix whose count is below the sum of its children, longest first, because
  // raising one can leave its own parent too small. With {4} at 5 and {4, 5} at 3, a new {4, 5, 6}
  // at 7 lifts {4, 5} to 7 and then {4} to 7. Times stay as they were. The ids must not be empty,
  // or size() - 1 would wrap.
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
  void IncrementSuffix(const Key& ids, int increment, int cap, uint32_t day) {
    for (size_t k = 1; k < ids.size(); ++k) {
      const Key prefix(ids.begin(), ids.begin() + k);
      if (!ngrams_.count(prefix)) {
        // Without a stored prefix the n-gram does not exist either, so a decrement has nothing to
        // change. An increment creates the missing prefixes with its own value as their count.
        if (increment < 1) return;
        ngrams_[prefix] = {increment, day};
      }
    }
    const int64_t sum = Count(ids) + increment;
    int64_t count;
    // A cap below 1 means no cap. With count 4, increment 3 and cap 5 the result is 5; with count
    // 2 and increment -3 the sum is -1, and the n-gram goes with its extensions.
    if (cap >= 1 && sum > cap) {
      count = cap;
    } else if (sum < 1) {
      EraseSubtree(ids);
      return;
    } else {
      count = Saturate(sum);
    }
    const bool has_children = !Children(ids).empty();
    // A cap or saturation may not push the count below its children: 6 + 2 with cap 3 and a child
    // sum of 6 stays at 6.
    if (increment >= 0 && count < sum && has_children) {
      count = std::max(count, Saturate(ChildSum(ids)));
    }
    // A decrement gives up the children instead: count 6 less 2 is 4, and a child sum of 5 no
    // longer fits. EraseSubtree removes ids as well, so the assignment must follow it.
    if (increment < 0 && has_children && count < ChildSum(ids)) EraseSubtree(ids);
    ngrams_[ids] = {count, day};
    // Only a raised child can outgrow its parent.
    if (ids.size() > 1 && increment > 0) FixAncestors(ids);
  }
  // Stores the count even when it is 0, where IncrementSuffix would erase the n-gram. Missing
  // prefixes start with the same count.
  void Set(const Key& ids, int64_t count, uint32_t day) {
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
      // Shorter suffixes must count at least as much: {4, 5, 6} at 7 raises {5, 6} and then {6} to
      // 7 where they are lower. Each call drops one id, so the recursion ends at a unigram. A
      // suffix that is high enough keeps its time.
      if (Count(suffix) < effective) Set(suffix, effective, day);
    }
  }

  const uint32_t time_unit_;
  const int64_t max_count_;
  std::map<Key, Value> ngrams_;
};

// The ids NextTermId hands out one after the other from the start.
template <typename Next>
std::vector<int> WalkTermIds(const Next& next, uint32_t time) {
  std::vector<int> ids;
  // Starting at -1 lets id 0 be found. The walk ends at the first negative answer, so next has to
  // move forward each time.
  for (int id = next(-1, time); id >= 0; id = next(id, time)) ids.push_back(id);
  return ids;
}
inline std::vector<int> WalkTermIds(MutableLmInterface* lm, uint32_t time) {
  return WalkTermIds([lm](int id, uint32_t t) { return lm->NextTermId(id, t); }, time);
}

// Draws its probes from the caller's generator, so adding or reordering draws here changes all
// later steps of a seed.
inline void ExpectSameAsReference(MutableLmInterface* lm, const ReferenceLm& ref,
                                  std::mt19937* rng, const std::string& where) {
  std::vector<NgramRecord> all;
  lm->GetAllNgrams(&all);
  std::map<ReferenceLm::Key, ReferenceLm::Value> got;
  for (const NgramRecord& record : all) {
    // Back ends report seconds, which are reduced to time units before comparing.
    got[ReferenceLm::Key(record.term_ids.begin(), record.term_ids.end())] = {
        record.count, ref.ToUnits(static_cast<uint32_t>(record.time))};
  }
  ASSERT_EQ(got, ref.ngrams()) << where;
  EXPECT_EQ(lm->NumNgrams(), static_cast<int>(ref.ngrams().size())) << where;
  EXPECT_EQ(lm->TotalCount(), ref.Total()) << where;
  // The invariant that validation checks.
  EXPECT_TRUE(lm->Validate(0xFFFE, 0)) << where;
  // Whole walks, as a dump or a listing of the words makes them, right
  // after the step's change (fixed times: the seeded steps stay as they were).
  for (uint32_t walk_time : {0u, 5 * kReferenceDay}) {
    EXPECT_EQ(WalkTermIds(lm, walk_time),
              WalkTermIds([&](int id, uint32_t t) { return ref.NextTermId(id, t); }, walk_time))
        << where << " walk at " << walk_time;
  }
  for (int probe = 0; probe < 12; ++probe) {
    ReferenceLm::Key ids(1 + (*rng)() % 3);
    // Ids 4 to 10 are the ones RunAgainstReference uses, so many probes hit stored n-grams.
    for (auto& id : ids) id = static_cast<uint16_t>(4 + (*rng)() % 7);
    int order = -1, ref_order = -1;
    const float lp = lm->LogProbability(std::vector<int>(ids.begin(), ids.end()), &order);
    const float expected = ref.LogProbability(ids, &ref_order);
    EXPECT_EQ(order, ref_order) << where;
    if (std::isfinite(expected)) {
      EXPECT_FLOAT_EQ(lp, expected) << where;
    } else {
      EXPECT_EQ(lp, expected) << where;
    }
    ReferenceLm::Key context(ids.begin(), ids.end() - 1);
    std::map<int, float> predictions;
    lm->GetPredictions(std::vector<int>(context.begin(), context.end()), &predictions);
    EXPECT_EQ(predictions, ref.Predictions(context)) << where;
    // Ids 2 to 10 also cover starting points below the smallest id in use.
    const int id = static_cast<int>(2 + (*rng)() % 9);
    const uint32_t time = ((*rng)() % 12) * kReferenceDay;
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

// Runs 300 seeded steps (increments, decrements, caps, sets, removals,
// prunings, and trips through the file by `reopen(compact)`, which replaces
// the LM `lm()` answers and is false when the read fails) on an LM and on
// `ref`, comparing every answer after each step.
template <typename GetLm, typename Reopen>
void RunAgainstReference(unsigned seed, ReferenceLm* ref, GetLm lm, Reopen reopen) {
  std::mt19937 rng(seed);
  // Only seven ids are drawn, so that steps often meet the same n-grams, parents and children. The
  // generator is shared with the comparisons.
  auto ids = [&](int n) {
    std::vector<int> out(n);
    for (int& id : out) id = static_cast<int>(4 + rng() % 7);
    return out;
  };
  for (int step = 0; step < 300; ++step) {
    // A random second within the day shows whether a back end rounds times down as the reference
    // does.
    const uint32_t time = (rng() % 12) * kReferenceDay + rng() % kReferenceDay;
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::vector<int> preceding = ids(static_cast<int>(rng() % 3));
        const int id = ids(1)[0];
        // From -3 to 5; the cap is 1 to 6 in about a quarter of the cases and otherwise 0, which
        // is none.
        const int increment = static_cast<int>(rng() % 9) - 3;
        const int cap = rng() % 4 == 0 ? static_cast<int>(1 + rng() % 6) : 0;
        EXPECT_EQ(lm()->IncrementNgram(id, preceding, increment, cap, time),
                  ref->IncrementNgram(id, preceding, increment, cap, time))
            << where;
        break;
      }
      case 4:
      case 5: {
        const std::vector<int> ngram = ids(static_cast<int>(1 + rng() % 3));
        const int count = static_cast<int>(rng() % 12);
        lm()->SetNgram(ngram, count, time);
        ref->SetNgram(ngram, count, time);
        break;
      }
      case 6: {
        const std::vector<int> doomed = ids(1);
        lm()->RemoveTerms(doomed);
        ref->RemoveTerms(doomed);
        break;
      }
      case 7: {
        // Serves as a day limit or as a count limit, from 0 to 3; 0 must prune nothing.
        const uint32_t day = static_cast<uint32_t>(rng() % 4);
        if (rng() % 2) {
          std::vector<int> removed = lm()->PruneOlderThan(day * kReferenceDay);
          std::sort(removed.begin(), removed.end());
          EXPECT_EQ(removed, ref->Prune(
                                 [](const ReferenceLm::Value& v, int64_t d) { return v.day < d; },
                                 ref->ToUnits(day * kReferenceDay)))
              << where;
        } else {
          std::vector<int> removed = lm()->PruneBelowCount(static_cast<int>(day));
          std::sort(removed.begin(), removed.end());
          EXPECT_EQ(removed,
                    ref->Prune([](const ReferenceLm::Value& v, int64_t c) { return v.count < c; },
                               day))
              << where;
        }
        break;
      }
      default:
        // Two of the ten cases land here. Since reopen replaces the LM, lm() is called anew at
        // each use rather than kept in a variable.
        ASSERT_TRUE(reopen(rng() % 2 == 0)) << where;
        break;
    }
    ExpectSameAsReference(lm(), *ref, &rng, where);
    // A failed ASSERT leaves only the helper that holds it, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace testing
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_REFERENCE_H_

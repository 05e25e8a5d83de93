/*
 * Checks the counts LM through its public calls, with small hand-computed n-gram sets first and
 * random sequences of operations last. The early cases build an LM by increments or sets and
 * compare exact counts, days, scores and totals; the validation cases write nodes straight into a
 * trie to get states for Validate to refuse. Statuses gather outside the LM under test, so a case
 * that expects particular ones empties them just before the call it checks. Writing and reading
 * back gives an LM that depends on its byte buffer, and the two are kept together for that reason.
 */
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
#include "inputmethod/keyboard/lm/triemap/lm-reference.h"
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
using testing::RunAgainstReference;
using testing::ReferenceLm;
using testing::Logged;
using testing::TakeLmStatuses;
using testing::WriteToString;

constexpr uint32_t kDay = 86400;
const float kMinusInfinity = -std::numeric_limits<float>::infinity();

using Ids = std::vector<int>;

// An LM read back from what it wrote, with the bytes it lives in.
struct ReadLm {
  // Declared before the LM so that it is destroyed after it: members go in reverse order, and the
  // LM reads these bytes in place.
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<MutableLm> lm;
};

// Returns a null lm when the block is refused. The expectation on it is not fatal, so a caller
// must test the pointer before using the result.
ReadLm WriteAndRead(MutableLm* lm, bool compact) {
  const std::string block =
      WriteToString([&](FILE* file) { return lm->Write(file, compact); });
  ReadLm read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.lm = MutableLm::Read(read.buffer->data(), read.buffer->size(), &position);
  EXPECT_NE(read.lm, nullptr);
  if (read.lm != nullptr) {
    // The reader must stop exactly at the end of the block, since in a larger file other data
    // could follow it.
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
  // The time given was 3 * 86400 + 5; only day 3 is kept, so the five seconds are gone from the
  // answer.
  EXPECT_EQ(lm.GetUnigram(5), std::make_pair(1, static_cast<int>(3 * kDay)));

  // Counts the bigram (5 6) and its suffix (6), but not the context (5), which already covers its
  // continuations with 1. The unigram total therefore becomes 1 + 1 = 2.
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
  // Neither (6 9) nor (9) was seen, so back-off runs out and the matched order is 0.
  EXPECT_EQ(lm.LogProbability({6, 9}, &order), kMinusInfinity);
  EXPECT_EQ(order, 0);
  // A marker value: an id above 65534 is refused without writing the order, so the 7 has to
  // survive, unlike the 0 of an unseen term.
  order = 7;
  EXPECT_EQ(lm.LogProbability({65535}, &order), kMinusInfinity);
  EXPECT_EQ(order, 7);

  // Denominators as the manager sets them.
  lm.SetMinUnigramDenominator(1);
  lm.SetMinNgramDenominator(1);
  // With the floors at 1 the real denominators show: (5) scores 1 of the unigram total 2, and (5
  // 6) scores 1 of the count 1 of (5), whose logarithm is 0.
  EXPECT_FLOAT_EQ(lm.LogProbability({5}, &order), std::log(0.5f));
  EXPECT_FLOAT_EQ(lm.LogProbability({5, 6}, &order), 0.0f);
  EXPECT_DEATH(lm.SetMinNgramDenominator(0), "min_denominator > 0");

  std::map<int, float> predictions;
  lm.GetPredictions({}, &predictions);
  EXPECT_THAT(predictions, IsEmpty());
  lm.SetMinNgramDenominator(100);
  lm.GetPredictions({5}, &predictions);
  EXPECT_THAT(predictions, ElementsAre(Pair(6, std::log(1.0f / 100))));
  // The seeded 0.0 is higher than the ln(1/100) that context (5) gives for 6, and the call must
  // not replace it.
  predictions = {{6, 0.0f}};
  lm.GetPredictions({9, 5}, &predictions);
  EXPECT_THAT(predictions, ElementsAre(Pair(6, 0.0f)));
}

TEST(MutableLmTest, CapsDecrementsAndRemovals) {
  MutableLm lm;
  // The cap of 3 limits (4 7) and its suffix (7), both asked to grow by 5, but not the context
  // (4).
  EXPECT_EQ(lm.IncrementNgram(7, {4}, 5, 3, 0), 3);
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  EXPECT_EQ(lm.GetCount({4}), 5);  // a created context takes the increment
  // A decrement on a missing context changes nothing.
  EXPECT_EQ(lm.IncrementNgram(7, {9}, -1, 0, 0), 2);
  // The answer 2 above is the suffix (7) going from 3 to 2; the decrement neither creates the
  // context (9) nor stores (9 7).
  EXPECT_EQ(lm.GetCount({9}), 0);
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  // To zero: gone with everything below it, the answer 0.
  EXPECT_EQ(lm.IncrementNgram(7, {}, -2, 0, 0), 0);
  EXPECT_EQ(lm.GetCount({7}), 0);
  // (4 7) hangs below (4) in the trie, not below (7), so deleting the unigram leaves it in place.
  EXPECT_EQ(lm.GetCount({4, 7}), 3);
  EXPECT_EQ(lm.IncrementNgram(7, {4}, -3, 0, 0), 0);
  EXPECT_EQ(lm.GetCount({4, 7}), 0);
  EXPECT_EQ(lm.NumNgrams(), 1);

  // A capped count stays at least the sum of its continuations.
  MutableLm capped;
  // Ids 9 and 10 alternate, three times each, so (4 5) is raised to 3 + 3 = 6 by its
  // continuations. A cap of 0 means no cap.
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
  // The sum is taken in 64 bits and held at the maximum; wrapped to int32 it would be negative and
  // look like a count to delete.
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
  // The suffixes (2 3) and (3) take the count 7, and the contexts (1 2), (1) and (2) are raised to
  // it, which leaves three unigrams of 7.
  EXPECT_EQ(lm.TotalCount(), 7 + 7 + 7);

  // Restoring the shorter n-gram afterwards with a smaller count.
  lm.SetNgram({1, 2}, 2, 2 * kDay);
  // The requested 2 is below the 7 of the continuation (1 2 3), so the count is lifted back to 7.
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
  // Iteration gives the next higher id whose unigram is recent enough. From day 3 on, 4 (day 2)
  // and 7 (day 1) are passed over, so 2 leads to 6 and 6 to 9.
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
  // Both (6) and (9 6) count 3 and fall below 4, while (9) was just raised from 3 to 5. The answer
  // lists deleted unigrams only, so the lost bigram shows just in the counts.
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
  // Term 5 stands first in (5 6), in the middle of (4 5 6) and last in (6 5); after the removal
  // only (4) and (6) are left to make up the total.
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
  // No n-gram holds id 100: the guard trips on the depth of the walk alone, whether or not there
  // is something to remove.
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
         // A parent of 2 with a child of 3 can't be built through the LM's own calls, which raise
         // the parent, so the trie is written directly.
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
         // Ids 0 to 2 are all within the highest id 2, so it is the number of children, 3, that is
         // refused and not an id.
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
  // Ten nested nodes must pass where the eleven of the case above fail, which fixes the depth
  // limit from both sides.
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
    // Adds two records whose first id does not fit 16 bits. Each must be skipped with its own
    // status while the ordinary records still convert.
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
  // Keyed by the ids, so the comparison does not depend on the order in which the two LMs list
  // their n-grams.
  std::map<Ids, int> expected_counts, got_counts;
  for (const NgramRecord& r : expected) expected_counts[r.term_ids] = r.count;
  for (const NgramRecord& r : got) {
    got_counts[r.term_ids] = r.count;
    EXPECT_EQ(r.time, static_cast<int>(3 * kDay));
  }
  EXPECT_EQ(got_counts, expected_counts);
}

// The rules of the counts LM over a plain map of n-grams.
TEST(MutableLmTest, AgreesWithAReferenceOfItsRulesThroughWritesAndReads) {
  for (unsigned seed : {1u, 2u, 3u}) {
    auto lm = std::make_unique<MutableLm>();
    ReadLm read;  // holds the bytes the current LM lives in
    ReferenceLm ref(kDay, std::numeric_limits<int32_t>::max());
    // The LM is fetched through a callback because each write and read replaces it; a pointer
    // taken once would dangle.
    RunAgainstReference(seed, &ref, [&] { return lm.get(); }, [&](bool compact) {
      ReadLm next = WriteAndRead(lm.get(), compact);
      if (next.lm == nullptr) return false;
      // A compact write folds pending changes into the stored trie, so nothing may be left in the
      // added, updated or deleted sets after reading.
      if (compact) {
        EXPECT_EQ(next.lm->trie()->num_added_subtries(), 0u);
        EXPECT_EQ(next.lm->trie()->num_updated_values(), 0u);
        EXPECT_EQ(next.lm->trie()->num_deleted_nodes(), 0u);
      }
      // The old LM must go before the bytes it reads: this line destroys it, and the next one
      // releases the old buffer.
      lm = std::move(next.lm);
      read = std::move(next);
      return true;
    });
  }
}

TEST(MutableLmTest, SuffixesCountAtLeastTheirNgramsUnderIncrements) {
  std::mt19937 rng(11);
  MutableLm lm;
  for (int step = 0; step < 400; ++step) {
    // One to three ids from just 4 to 9, so that n-grams repeat and share suffixes often.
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
    // Dropping one leading id is enough: (a b c) is held against (b c), and (b c), being a record
    // too, against (c).
    const Ids suffix(record.term_ids.begin() + 1, record.term_ids.end());
    EXPECT_GE(lm.GetCount(suffix), record.count);
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

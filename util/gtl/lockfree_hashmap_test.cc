/*
 * Runs the map first from one thread, checking that insertion keeps the first value, growth keeps
 * the entries and erasure removes just the one asked for, and then with four readers beside the
 * writing thread. Growth decides several of the numbers: inserting a new key first doubles the
 * buckets when the count has reached 0.7 of them. Iterators handed to erase come fresh from find,
 * except where a stale one is the subject.
 */
#include "util/gtl/lockfree_hashmap.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/hash.h"

namespace gtl {
namespace {

struct LockFreeTestHash {
  uint32_t operator()(const std::string& key) const { return HashStringPiece(key); }
};

// Every key in one bucket, so chains are long and erasure walks them.
struct LockFreeCollidingHash {
  uint32_t operator()(const std::string&) const { return 7; }
};

using StringMap = LockFreeHashMap<std::string, int, LockFreeTestHash>;

TEST(LockFreeHashMapTest, InsertFindAndKeepFirst) {
  StringMap map;
  EXPECT_EQ(map.find("a"), map.end());
  auto [it, inserted] = map.insert("a", 1);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(it.value(), 1);
  auto again = map.insert("a", 2);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first.value(), 1);
  EXPECT_EQ(map.find("a").key(), "a");
  EXPECT_EQ(map.size(), 1u);
}

TEST(LockFreeHashMapTest, FourthInsertGrowsFromFourToEightBuckets) {
  StringMap map;
  EXPECT_EQ(map.bucket_count(), 4u);
  for (int i = 0; i < 3; ++i) map.insert("k" + std::to_string(i), i);
  EXPECT_EQ(map.bucket_count(), 4u);
  // 3 >= 0.7 * 4: the fourth insert grows first.
  map.insert("k3", 3);
  EXPECT_EQ(map.bucket_count(), 8u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(map.find("k" + std::to_string(i)).value(), i);
  for (int i = 4; i < 100; ++i) map.insert("k" + std::to_string(i), i);
  // Growth comes at 3, 6, 12, 23, 45 and 90 entries, so 100 keys end at 256 buckets, where the
  // next step waits for 180.
  EXPECT_EQ(map.bucket_count(), 256u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(map.find("k" + std::to_string(i)).value(), i);
}

TEST(LockFreeHashMapTest, EraseUnlinksFromItsChain) {
  LockFreeHashMap<std::string, int, LockFreeCollidingHash> map;
  for (int i = 0; i < 10; ++i) map.insert("k" + std::to_string(i), i);
  // Growth reverses the chain, so after ten inserts k9 is its head, k5 its last entry and k0 in
  // between: all three kinds of place are unlinked from.
  for (int i : {0, 5, 9}) map.erase(map.find("k" + std::to_string(i)));
  EXPECT_EQ(map.size(), 7u);
  for (int i = 0; i < 10; ++i) {
    const bool erased = i == 0 || i == 5 || i == 9;
    EXPECT_EQ(map.find("k" + std::to_string(i)) == map.end(), erased) << i;
  }
  // Erased keys can come back.
  EXPECT_TRUE(map.insert("k5", 50).second);
  EXPECT_EQ(map.find("k5").value(), 50);
  int seen = 0;
  map.ForEach([&seen](const std::string&, int) { ++seen; });
  EXPECT_EQ(seen, 8);
}

TEST(LockFreeHashMapDeathTest, IteratorOfAReplacedArrayIsRefused) {
  StringMap map;
  map.insert("a", 1);
  auto stale = map.find("a");
  for (int i = 0; i < 4; ++i) map.insert("b" + std::to_string(i), i);
  // Inserting b2 found three entries and moved the map to 8 buckets. "a" is still present, but the
  // iterator names the retired array.
  EXPECT_DEATH(map.erase(stale), "Invalid iterator");
}

TEST(LockFreeHashMapTest, ReadersBesideAWriter) {
  StringMap map;
  for (int i = 0; i < 16; ++i) map.insert("stable" + std::to_string(i), i);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> misses{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < 16; ++i) {
          auto it = map.find("stable" + std::to_string(i));
          if (it == map.end() || it.value() != i) ++misses;
        }
        // Either outcome is right, as churn3 comes and goes; the call sends readers down chains
        // that are being changed.
        map.find("churn3");
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    // In the first round churn7 finds 23 entries, more than 0.7 * 32 = 22.4, so the array is
    // replaced while readers may be walking it.
    for (int i = 0; i < 8; ++i) map.insert("churn" + std::to_string(i), round);
    for (int i = 0; i < 8; ++i) map.erase(map.find("churn" + std::to_string(i)));
  }
  // Must precede the joins: the readers loop until they see it.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(map.size(), 16u);
}

}  // namespace
}  // namespace gtl

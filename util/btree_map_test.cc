/*
 * Tests BtreeMap by comparing its contents with expected sequences, or with a std::multimap given
 * the same insertions, and by walking its nodes. BtreeMapTestPeer reads the tree's internals:
 * Check recurses from the root in key order, carrying key bounds down and gathering the leaf
 * depth, the last leaf seen and a tally of nodes and records, which it holds against the map's own
 * fields and returns for density checks. Contents flattens either container into pairs, so one
 * comparison covers keys, payloads and order.
 */
#include "util/btree_map.h"

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

// Walks the nodes to check the tree's shape.
template <typename Payload>
class BtreeMapTestPeer {
 public:
  using Map = BtreeMap<Payload>;
  using Node = typename Map::Node;

  // Dereferences root_, so the map must hold a record first; Check allows for an empty map with a
  // null root.
  static bool RootIsLeaf(const Map& map) { return map.root_->leaf; }
  static int RootCapacity(const Map& map) { return map.root_->capacity; }

  struct Shape {
    size_t leaves = 0;
    size_t internal = 0;
    size_t records = 0;
    size_t partial_leaves = 0;  // leaves not full, the last one excepted
  };

  // Every structural invariant; fails the test at the first broken one.
  static Shape Check(const Map& map) {
    Shape shape;
    if (map.root_ == nullptr) {
      EXPECT_EQ(map.rightmost_, nullptr);
      EXPECT_EQ(map.size_, 0u);
      return shape;
    }
    EXPECT_EQ(map.root_->parent, nullptr);
    int leaf_depth = -1;
    Node* last_leaf = nullptr;
    // The limits of int64_t leave the root unbounded, and since the bounds are inclusive, keys
    // equal to those limits pass too.
    CheckNode(map.root_, 0, std::numeric_limits<int64_t>::min(),
              std::numeric_limits<int64_t>::max(), &leaf_depth, &last_leaf,
              &shape);
    EXPECT_EQ(last_leaf, map.rightmost_);
    EXPECT_EQ(shape.records, map.size_);
    return shape;
  }

 private:
  static void CheckNode(Node* node, int depth, int64_t low, int64_t high,
                        int* leaf_depth, Node** last_leaf, Shape* shape) {
    const bool root = node->parent == nullptr;
    EXPECT_LE(node->count, node->capacity);
    if (!root) {
      EXPECT_EQ(node->capacity, Map::kNodeRecords);
      // An internal node below the root may hold no records, which leaves it with a single child;
      // a leaf there must hold at least one.
      EXPECT_GE(node->count, node->leaf ? 1 : 0);
      EXPECT_EQ(Map::Child(node->parent, node->position), node);
    }
    const typename Map::Record* records = Map::Records(node);
    for (int i = 0; i < node->count; ++i) {
      // Bounds are inclusive because a run of equal keys may lie on both sides of a separator.
      EXPECT_GE(records[i].key, low);
      EXPECT_LE(records[i].key, high);
      if (i > 0) {
        EXPECT_LE(records[i - 1].key, records[i].key);
      }
    }
    shape->records += node->count;
    if (node->leaf) {
      ++shape->leaves;
      if (*leaf_depth < 0) *leaf_depth = depth;
      EXPECT_EQ(depth, *leaf_depth) << "leaves at different depths";
      // A leaf is judged only when the next one is reached, so the final leaf is never counted.
      if (*last_leaf != nullptr && (*last_leaf)->count < Map::kNodeRecords) {
        ++shape->partial_leaves;
      }
      *last_leaf = node;
      return;
    }
    ++shape->internal;
    for (int i = 0; i <= node->count; ++i) {
      Node* child = Map::Child(node, i);
      EXPECT_EQ(child->parent, node);
      EXPECT_EQ(child->position, i);
      // Child i lies between records i - 1 and i: with keys 10 and 20, child 0 gets [low, 10],
      // child 1 [10, 20] and child 2 [20, high].
      CheckNode(child, depth + 1, i == 0 ? low : records[i - 1].key,
                i == node->count ? high : records[i].key, leaf_depth, last_leaf,
                shape);
    }
  }
};

namespace {

using Map = BtreeMap<int64_t>;
using Peer = BtreeMapTestPeer<int64_t>;
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

Pairs Contents(const Map& map) {
  Pairs pairs;
  for (const Map::Record& record : map) pairs.emplace_back(record.key, record.payload);
  return pairs;
}

Pairs Contents(const std::multimap<int64_t, int64_t>& map) {
  return Pairs(map.begin(), map.end());
}

TEST(BtreeMapTest, IncreasingKeysIterateInOrderAndTheRootGrows) {
  Map map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  // Indexed by key, which is also the record count; entry 0 is unused. The root leaf grows through
  // 1, 2, 4, 8 and 15, so the fifth record raises 4 to 8, and the sixteenth makes the root an
  // internal node.
  const int kCapacityAfter[] = {0, 1, 2, 4, 4, 8, 8, 8, 8, 15, 15, 15, 15, 15, 15, 15};
  for (int64_t key = 1; key <= 100; ++key) {
    map.InsertMulti(key, -key);
    if (key <= 15) {
      EXPECT_TRUE(Peer::RootIsLeaf(map)) << key;
      EXPECT_EQ(Peer::RootCapacity(map), kCapacityAfter[key]) << key;
    } else {
      EXPECT_FALSE(Peer::RootIsLeaf(map)) << key;
    }
  }
  EXPECT_EQ(map.size(), 100u);
  Pairs expected;
  for (int64_t key = 1; key <= 100; ++key) expected.emplace_back(key, -key);
  EXPECT_EQ(Contents(map), expected);
  Peer::Check(map);
}

TEST(BtreeMapTest, EqualKeysKeepInsertionOrder) {
  Map map;
  map.InsertMulti(5, 'a');
  map.InsertMulti(5, 'b');
  map.InsertMulti(5, 'c');
  EXPECT_EQ(Contents(map), (Pairs{{5, 'a'}, {5, 'b'}, {5, 'c'}}));
  map.InsertMulti(4, 'd');
  map.InsertMulti(6, 'e');
  // Goes after 'c', until now the last record with key 5, and before key 6.
  map.InsertMulti(5, 'f');
  EXPECT_EQ(Contents(map),
            (Pairs{{4, 'd'}, {5, 'a'}, {5, 'b'}, {5, 'c'}, {5, 'f'}, {6, 'e'}}));
}

TEST(BtreeMapTest, InsertReturnsTheNewRecord) {
  Map map;
  std::multimap<int64_t, int64_t> reference;
  std::mt19937_64 rng(1);
  for (int64_t i = 0; i < 3000; ++i) {
    // The remainder is cast to signed before 100 is subtracted, giving keys from -100 to 99; 3000
    // insertions over 200 keys guarantee duplicates.
    const int64_t key = static_cast<int64_t>(rng() % 200) - 100;
    const Map::iterator it = map.InsertMulti(key, i);
    const auto ref = reference.emplace(key, i);
    ASSERT_EQ(it->key, key);
    ASSERT_EQ(it->payload, i);
    // The record after it is the same as in the reference.
    Map::iterator next = it;
    ++next;
    auto ref_next = std::next(ref);
    if (ref_next == reference.end()) {
      ASSERT_EQ(next, map.end()) << i;
    } else {
      ASSERT_NE(next, map.end()) << i;
      // Payloads are unique here, so this also detects a wrong position among equal keys.
      ASSERT_EQ(next->payload, ref_next->second) << i;
    }
  }
  EXPECT_EQ(Contents(map), Contents(reference));
}

// Against std::multimap, which also inserts after equal keys, for several key
// patterns; the tree's invariants are checked along the way.
TEST(BtreeMapTest, MatchesAMultimap) {
  struct Pattern {
    const char* name;
    int64_t (*key)(std::mt19937_64&, int64_t);
  };
  // Sawtooth steps by 37 modulo 101 (0, 37, 74, 10, ...), so each run of 101 insertions visits
  // every key from 0 to 100 once, out of order.
  const Pattern patterns[] = {
      {"increasing", [](std::mt19937_64&, int64_t i) { return i; }},
      {"decreasing", [](std::mt19937_64&, int64_t i) { return -i; }},
      {"few distinct", [](std::mt19937_64& r, int64_t) {
         return static_cast<int64_t>(r() % 7) - 3;
       }},
      {"one key", [](std::mt19937_64&, int64_t) { return int64_t{42}; }},
      {"random", [](std::mt19937_64& r, int64_t) { return static_cast<int64_t>(r()); }},
      {"sawtooth", [](std::mt19937_64&, int64_t i) { return (i * 37) % 101; }},
      {"extremes", [](std::mt19937_64& r, int64_t) {
         return r() % 2 ? std::numeric_limits<int64_t>::min()
                        : std::numeric_limits<int64_t>::max();
       }},
  };
  for (const Pattern& pattern : patterns) {
    // Reseeded for each pattern, so its keys do not depend on the patterns run before it.
    std::mt19937_64 rng(7);
    Map map;
    std::multimap<int64_t, int64_t> reference;
    for (int64_t i = 0; i < 4000; ++i) {
      const int64_t key = pattern.key(rng, i);
      map.InsertMulti(key, i);
      reference.emplace(key, i);
      if (i % 997 == 0) Peer::Check(map);
    }
    EXPECT_EQ(map.size(), reference.size()) << pattern.name;
    EXPECT_EQ(Contents(map), Contents(reference)) << pattern.name;
    const auto shape = Peer::Check(map);
    // Rebalancing keeps nodes at least half full on average.
    EXPECT_GE(map.size(), shape.leaves * Map::kNodeRecords / 2) << pattern.name;
  }
}

TEST(BtreeMapTest, CopyFromCopiesInOrderIntoDenseNodes) {
  Map empty, target;
  target.InsertMulti(1, 1);
  target.CopyFrom(empty);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(target.begin(), target.end());
  Peer::Check(target);

  Map source;
  std::mt19937_64 rng(3);
  for (int64_t i = 0; i < 1000; ++i) {
    source.InsertMulti(static_cast<int64_t>(rng() % 300) - 150, i);
  }
  target.InsertMulti(7, 7);
  target.CopyFrom(source);
  EXPECT_EQ(Contents(target), Contents(source));
  EXPECT_EQ(target.size(), 1000u);
  const auto shape = Peer::Check(target);
  // Appending fills every leaf but the last two (the last but one is topped
  // up when the last one fills).
  EXPECT_LE(shape.partial_leaves, 1u);
  // A leaf holds at most 15 records and one more separates each pair of neighbouring leaves, so n
  // leaves account for at most 16n - 1 records; 1000 records need at least 63 leaves, and 1000u /
  // 16 is 62.
  EXPECT_GT(shape.leaves, 1000u / 16);

  // Copying into itself changes nothing.
  target.CopyFrom(target);
  EXPECT_EQ(Contents(target), Contents(source));

  // A copy is independent of its source.
  source.InsertMulti(0, -1);
  EXPECT_EQ(target.size(), 1000u);
}

TEST(BtreeMapTest, PayloadsOfOtherTypes) {
  struct Pair32 {
    int32_t a;
    int32_t b;
  };
  BtreeMap<Pair32> pairs;
  pairs.InsertMulti(2, Pair32{3, 4});
  pairs.InsertMulti(1, Pair32{1, 2});
  EXPECT_EQ(pairs.begin()->payload.b, 2);

  static const std::string kWords[] = {"zero", "one", "two"};
  BtreeMap<const std::string*> words;
  // Inserted from 2 down to 0, so the joined text comes out right only if iteration sorts by key.
  for (int i = 2; i >= 0; --i) words.InsertMulti(i, &kWords[i]);
  std::string joined;
  for (const auto& record : words) joined += *record.payload;
  EXPECT_EQ(joined, "zeroonetwo");
}

}  // namespace

/*
 * Compares the trie with std::map on random keys, then tries chosen keys that end inside others or
 * differ only in their tails, and last follows the sizes of the cell array. Ids are expected to
 * count up from 1 in the order keys first arrive. Lookups by key and by id are both checked after
 * the adding is done, when cells have been moved.
 */
#include "util/gtl/compacttrie.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace gtl {
namespace {

// Random keys over a small alphabet, so that they share prefixes and split
// each other's tails, with some bytes from the whole range.
std::string RandomTrieKey(std::mt19937* random) {
  // The length 4 keeps the NUL, which a plain literal would lose, and z ends the \x80 escape
  // because it is no hex digit.
  const std::string alphabet = std::string("abc\0", 4) + "\xff\x80z";
  const int length = std::uniform_int_distribution<int>(0, 9)(*random);
  std::string key;
  for (int i = 0; i < length; ++i) {
    key.push_back(alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(*random)]);
  }
  return key;
}

TEST(CompactTrieTest, AgreesWithAMap) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    CompactTrie trie;
    std::map<std::string, int32_t> reference;
    for (int i = 0; i < 3000; ++i) {
      const std::string key = RandomTrieKey(&random);
      const int32_t id = trie.AddKeyValue(key);
      const auto inserted = reference.emplace(key, id);
      // A key added again keeps its id; a new one gets the next.
      ASSERT_EQ(id, inserted.first->second) << i;
      if (inserted.second) {
        // The map already holds the new key here, so its size is the expected id.
        ASSERT_EQ(id, static_cast<int32_t>(reference.size())) << i;
      }
    }
    EXPECT_EQ(trie.num_keys(), static_cast<int32_t>(reference.size()));
    // Ids stay with their keys however the cells moved.
    for (const auto& [key, id] : reference) {
      EXPECT_EQ(trie.GetKey(id), key);
      EXPECT_EQ(trie.Find(key), id);
    }
    for (int i = 0; i < 300; ++i) {
      // No added key contains q, so these lookups all miss, however long a prefix they share.
      const std::string key = RandomTrieKey(&random) + "q";
      EXPECT_EQ(trie.Find(key), reference.count(key) != 0 ? reference[key] : -1);
    }
  }
}

TEST(CompactTrieTest, KeysAndTails) {
  CompactTrie trie;
  const std::vector<std::string> keys = {
      "", "a", "abc", "abcd", "abcdefgh", "ab", "b", std::string("\0\0", 2), "\xff"};
  std::vector<int32_t> ids;
  for (const std::string& key : keys) ids.push_back(trie.AddKeyValue(key));
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(ids[i], static_cast<int32_t>(i + 1));
    EXPECT_EQ(trie.GetKey(ids[i]), keys[i]);
    EXPECT_EQ(trie.AddKeyValue(keys[i]), ids[i]);
  }
  // This walk and the next end at the leaf of "abcdefgh", reached by its e with tail "fgh", which
  // equals neither "" nor "fghi".
  EXPECT_EQ(trie.Find("abcde"), -1);
  EXPECT_EQ(trie.Find("abcdefghi"), -1);
  EXPECT_EQ(trie.Find(std::string("\0", 1)), -1);
  for (const int32_t id : {0, -1, 100}) EXPECT_EQ(trie.GetKey(id), "");
}

TEST(CompactTrieTest, GrowsByAQuarter) {
  CompactTrie trie;
  EXPECT_EQ(trie.num_cells(), CompactTrie::kInitialCells);
  std::vector<int32_t> sizes = {trie.num_cells()};
  // 512 * 5 / 4 is 640 and 640 * 5 / 4 is 800; the loop stops once the third size is recorded.
  for (int i = 0; i < 2000 && sizes.size() < 3; ++i) {
    trie.AddKeyValue(std::to_string(i * 7919));
    if (trie.num_cells() != sizes.back()) sizes.push_back(trie.num_cells());
  }
  EXPECT_EQ(sizes, std::vector<int32_t>({512, 640, 800}));
}

}  // namespace
}  // namespace gtl

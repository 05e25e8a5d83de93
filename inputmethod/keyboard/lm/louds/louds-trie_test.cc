/*
 * Checks key sets and valued tries in LOUDS form against hand-worked bit strings, a std::map and
 * deliberately damaged images. Most data takes one path: Build makes a trie, Serialize turns it
 * into an image, AlignedBytes holds an aligned copy, and Map binds a second trie to that copy
 * through a Mapper. A mapped trie reads in place, so its AlignedBytes must stay alive for as long
 * as the trie is queried. Refused input shows up as false, with Build also logging an error, while
 * broken preconditions end the process and are covered by the death test.
 */
#include "inputmethod/keyboard/lm/louds/louds-trie.h"

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/louds/region-testing.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace louds {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using KeySet = LoudsKeySet<unsigned short>;
using Keys = std::vector<std::vector<unsigned short>>;
using ByteTrie = LoudsTrie<char, unsigned char, std::string>;

// The bits of a trie's LOUDS vector, found through the public walk: the
// children of each node in id order.
std::string LoudsBits(const KeySet& set) {
  // The walk starts at the root, so the "10" of the virtual node above it has to be put in by
  // hand.
  std::string bits = "10";
  for (int node = 0; node < set.NumNodes(); ++node) {
    auto it = set.GetChildIterator(node);
    for (; !it->Done(); it->Next()) bits += '1';
    bits += '0';
  }
  return bits;
}

// Labels in id order; the root comes first with label 0, although no edge leads into it.
std::vector<unsigned short> Labels(const KeySet& set) {
  std::vector<unsigned short> labels;
  for (int node = 0; node < set.NumNodes(); ++node) {
    labels.push_back(set.Label(node));
  }
  return labels;
}

// The node a key leads to, or -1.
template <typename Trie, typename Key>
int Walk(const Trie& trie, const Key& key) {
  // An empty key takes no step and ends at the root, which is the right node for it when terminals
  // are explicit.
  int node = 0;
  for (auto label : key) {
    node = trie.FindChild(node, label);
    if (node < 0) return -1;
  }
  return node;
}

// No captured entry is filtered out, so matching the result with ElementsAre also proves that
// nothing else was logged and that the messages came in this order.
std::vector<std::string> ErrorTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) texts.push_back(entry.text);
  return texts;
}

TEST(LoudsKeySetTest, SingleKey) {
  KeySet set;
  ASSERT_TRUE(set.Build(Keys{{7}}));
  // "10" for the virtual node, "10" for the root with one child, "0" for the childless node 1.
  EXPECT_EQ(LoudsBits(set), "10100");
  EXPECT_THAT(Labels(set), ElementsAre(0, 7));
  EXPECT_EQ(set.FindChild(0, 7), 1);
  EXPECT_EQ(set.FindChild(0, 8), -1);
  EXPECT_EQ(set.FindChild(1, 7), -1);
  // Without explicit terminals the value index is node - 1, which for a key set is the key's
  // position in the input of Build.
  EXPECT_EQ(set.ValueIndex(1), 0);
  EXPECT_TRUE(set.IsTerminal(1));
}

TEST(LoudsKeySetTest, KeysBecomeNodesInOrder) {
  KeySet set;
  ASSERT_TRUE(set.Build(Keys{{1}, {2}, {1, 5}}));
  // After "10" come "110" for the root (children 1 and 2), "10" for node 1 (child 3), and "0" each
  // for nodes 2 and 3: 9 bits, or 2 * 4 + 1 for four nodes.
  EXPECT_EQ(LoudsBits(set), "101101000");
  EXPECT_THAT(Labels(set), ElementsAre(0, 1, 2, 5));
  EXPECT_EQ(Walk(set, std::vector<unsigned short>{1}), 1);
  EXPECT_EQ(Walk(set, std::vector<unsigned short>{2}), 2);
  EXPECT_EQ(Walk(set, std::vector<unsigned short>{1, 5}), 3);
  EXPECT_EQ(Walk(set, std::vector<unsigned short>{2, 5}), -1);

  // Wide labels, many siblings, several levels: key k is node k + 1.
  Keys keys;
  for (unsigned short a : {3, 900, 65535}) {
    keys.push_back({a});
  }
  for (unsigned short a : {3, 900, 65535}) {
    for (unsigned short b = 0; b < 300; b += 7) keys.push_back({a, b});
  }
  // Build takes keys by length and then by label, the same breadth-first order that numbers the
  // nodes; plain < on the vectors suffices because the labels are unsigned.
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  KeySet big;
  ASSERT_TRUE(big.Build(keys));
  for (size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(Walk(big, keys[k]), static_cast<int>(k + 1));
  }
}

TEST(LoudsKeySetTest, RefusesKeysWithoutTheirPrefixes) {
  platform::LogCapture log;
  KeySet set;
  // A single key passes the order check, so this one fails on structure: {1, 5} is no child of the
  // root, and with parent + 1 = 0 and j = 0 there is no earlier key that could be its parent.
  EXPECT_FALSE(set.Build(Keys{{1, 5}}));
  EXPECT_FALSE(set.Build(Keys{{2}, {1}}));  // not sorted
  EXPECT_FALSE(set.Build(Keys{{1}, {1}}));  // not distinct
  EXPECT_THAT(ErrorTexts(log),
              ElementsAre(HasSubstr("LoudsKeySet build error: the keyset must "
                                    "contains all internal nodes of the trie."),
                          HasSubstr("LoudsKeySet build error"),
                          HasSubstr("LoudsKeySet build error")));
}

TEST(LoudsKeySetTest, EmptySetAndImage) {
  KeySet set;
  ASSERT_TRUE(set.Build(Keys{}));
  // The root exists even without keys; the bits are then "100".
  EXPECT_EQ(set.NumNodes(), 1);
  EXPECT_EQ(set.FindChild(0, 0), -1);
  EXPECT_TRUE(set.GetChildIterator(0)->Done());

  KeySet two;
  ASSERT_TRUE(two.Build(Keys{{1}, {2}, {1, 5}}));
  const std::string image = Serialize(two);
  // LOUDS bits (9 bits: one 64-bit piece, one rank block: 2 entries,
  // select0s {1, 9} and select1s {0, 9}), labels (4 x 2 bytes), empty
  // terminals (40 bytes), no values, the flag byte and seven zeros.
  EXPECT_EQ(image.size(), (16 + 8 + 32 + 16 + 16) + 16 + 40 + 8 + 8);
  // The flag byte is 0 because a key set has no explicit terminals, so it looks just like the
  // padding after it.
  EXPECT_EQ(image.substr(image.size() - 8), std::string(8, '\0'));
  AlignedBytes aligned(image);
  Mapper mapper(aligned.data(), aligned.size());
  KeySet mapped;
  ASSERT_TRUE(mapped.Map(&mapper));
  EXPECT_EQ(LoudsBits(mapped), "101101000");
  EXPECT_EQ(Walk(mapped, std::vector<unsigned short>{1, 5}), 3);
}

TEST(LoudsTrieDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(KeySet(true).Build(Keys{}),
               "LoudsKeySet does not support has_explicit_terminals_ == true");
  ByteTrie trie;
  ASSERT_TRUE(trie.Build({{"ab", 1}}));
  // Node 1 is the inner node for "a", where no key ends. ValueIndex gives -1, which becomes a huge
  // size_t and fails the range check.
  EXPECT_DEATH(trie.GetValue(1), "terminal_id < this->values_.size()");
  // The path "ab" makes nodes 0 to 2, so 3 is the first id past the terminal bits.
  EXPECT_DEATH(trie.IsTerminal(3), "node_id < terminals_.size()");
}

TEST(LoudsTrieTest, ExplicitTerminalsMatchAMap) {
  std::mt19937 random(3);
  std::map<std::string, unsigned char> expected;
  std::vector<std::pair<std::string, unsigned char>> entries;
  // Bytes from the whole range, so that labels above 0x7F sort last.
  std::uniform_int_distribution<int> length(0, 6), byte(0, 255), small(0, 3);
  for (int i = 0; i < 400; ++i) {
    std::string key;
    // Length 0 gives the empty key, which is allowed here because the terminals are explicit: the
    // root itself then holds a value.
    for (int n = length(random); n > 0; --n) {
      // Three bytes in four come from 'a' to 'd', so that keys often share prefixes or repeat; the
      // rest span the whole range.
      key.push_back(static_cast<char>(small(random) == 0 ? byte(random)
                                                         : 'a' + small(random)));
    }
    const auto value = static_cast<unsigned char>(byte(random));
    entries.emplace_back(key, value);
    expected.emplace(key, value);  // the first of equal keys counts
  }
  ByteTrie built;
  ASSERT_TRUE(built.Build(entries));
  const std::string image = Serialize(built);
  AlignedBytes aligned(image);
  Mapper mapper(aligned.data(), aligned.size());
  ByteTrie mapped;
  ASSERT_TRUE(mapped.Map(&mapper));
  EXPECT_EQ(Serialize(mapped), image);

  for (const ByteTrie* trie : {&built, &mapped}) {
    int terminals = 0;
    for (int node = 0; node < trie->NumNodes(); ++node) {
      if (trie->IsTerminal(node)) {
        // ValueIndex counts the terminal bits before the node, so a pass in id order must meet 0,
        // 1, 2 and so on without gaps.
        EXPECT_EQ(trie->ValueIndex(node), terminals++);
      } else {
        EXPECT_EQ(trie->ValueIndex(node), -1);
      }
    }
    EXPECT_EQ(terminals, static_cast<int>(expected.size()));
    for (const auto& [key, value] : expected) {
      const int node = Walk(*trie, key);
      ASSERT_GE(node, 0) << key;
      EXPECT_TRUE(trie->IsTerminal(node));
      EXPECT_EQ(trie->GetValue(node), value);
      // Children come in unsigned label order.
      auto it = trie->GetChildIterator(node);
      // One below the smallest label, so a first child labelled 0 passes too.
      int previous = -1;
      for (; !it->Done(); it->Next()) {
        // char may be signed; without the cast 0xFF could read as -1 and seem to sort before 'a'.
        const int label = static_cast<unsigned char>(it->Value().second);
        EXPECT_LT(previous, label);
        previous = label;
        EXPECT_EQ(trie->FindChild(node, it->Value().second), it->Value().first);
      }
    }
    // Seven letters are more than the longest generated key has, so the walk must fail whatever
    // the random keys were.
    EXPECT_EQ(Walk(*trie, std::string("zzzzzzz")), -1);
  }
}

TEST(LoudsTrieTest, ImplicitTerminals) {
  LoudsTrie<char, unsigned char, std::string> trie(false);
  ASSERT_TRUE(trie.Build({{"a", 1}, {"ab", 2}, {"b", 3}}));
  // Values are stored in node order, not input order: nodes 1 to 3 are "a", "b" and "ab", so the
  // values lie as 1, 3, 2 and node 3 reads index 2.
  EXPECT_EQ(trie.GetValue(Walk(trie, std::string("ab"))), 2);
  EXPECT_EQ(trie.ValueIndex(Walk(trie, std::string("b"))), 1);  // node 2
  // The root ends no key: a caller that asks before taking a value is safe.
  const std::vector<bool> terminal = {false, true, true, true};
  for (int node = 0; node < trie.NumNodes(); ++node) {
    EXPECT_EQ(trie.IsTerminal(node), terminal[node]) << node;
    if (trie.IsTerminal(node)) trie.GetValue(node);
  }
  // With implicit terminals an id out of range is answered with false; with explicit ones the same
  // question fails a CHECK.
  EXPECT_FALSE(trie.IsTerminal(-1));
  EXPECT_FALSE(trie.IsTerminal(trie.NumNodes()));
  // Ids that name no node have no value either.
  for (int id : {-1, 0, trie.NumNodes()}) EXPECT_EQ(trie.ValueIndex(id), -1) << id;

  platform::LogCapture log;
  LoudsTrie<char, unsigned char, std::string> gap(false);
  // The node for "a" has no entry of its own, which only the root may lack.
  EXPECT_FALSE(gap.Build({{"ab", 2}}));
  EXPECT_FALSE(gap.Build({{"", 2}}));
  EXPECT_THAT(ErrorTexts(log),
              ElementsAre(HasSubstr("LoudsTrie build error: has_explicit_terminals "
                                    "is false, so all (internal and leaf) nodes in "
                                    "the trie must have an associated value."),
                          HasSubstr("LoudsTrie build error")));
}

TEST(LoudsTrieTest, ChildIteratorMisuse) {
  ByteTrie trie;
  ASSERT_TRUE(trie.Build({{"a", 1}, {"b", 2}}));
  platform::LogCapture log;
  EXPECT_EQ(trie.GetChildIterator(-1), nullptr);
  auto it = trie.GetChildIterator(0);
  std::vector<std::pair<int, char>> children;
  for (; !it->Done(); it->Next()) children.push_back(it->Value());
  EXPECT_THAT(children, ElementsAre(std::make_pair(1, 'a'), std::make_pair(2, 'b')));
  // The loop has used up the iterator. Value and Next must now log and leave it where it is, since
  // moving on would step into the bits of the next node.
  EXPECT_EQ(it->Value(), std::make_pair(-1, '\0'));
  it->Next();
  EXPECT_TRUE(it->Done());
  EXPECT_THAT(ErrorTexts(log),
              ElementsAre(HasSubstr("Calling GetChildIterator with invalid id"),
                          HasSubstr("Calling Value() after Done()"),
                          HasSubstr("Calling Next() after Done()")));
}

TEST(LoudsTrieTest, BrokenImagesAreRefusedOrHarmless) {
  ByteTrie trie;
  ASSERT_TRUE(trie.Build({{"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"ba", 5}}));
  const std::string image = Serialize(trie);
  for (size_t length = 0; length < image.size(); ++length) {
    AlignedBytes aligned(image.substr(0, length));
    Mapper mapper(aligned.data(), aligned.size());
    ByteTrie mapped;
    EXPECT_FALSE(mapped.Map(&mapper)) << "truncated to " << length;
    // A refused image leaves a cleared trie with no nodes at all, not even the root that a built
    // trie has.
    EXPECT_EQ(mapped.NumNodes(), 0);
  }
  // Whatever a changed byte does, an accepted image is a trie whose every
  // query stays inside it.
  for (size_t at = 0; at < image.size(); ++at) {
    for (int flip : {0x01, 0x80}) {
      std::string broken = image;
      broken[at] ^= flip;
      AlignedBytes aligned(broken);
      Mapper mapper(aligned.data(), aligned.size());
      ByteTrie mapped;
      // Acceptance is fine here: MapImage checks neither the order of labels nor the values
      // themselves, so a change there can go unnoticed and merely alter answers.
      if (!mapped.Map(&mapper)) continue;
      for (int node = 0; node < mapped.NumNodes(); ++node) {
        // Steps of 17 take in both ends of the byte range, 0 and 255.
        for (int label = 0; label < 256; label += 17) {
          mapped.FindChild(node, static_cast<char>(label));
        }
        // GetValue fails a CHECK on a node that ends no key, so IsTerminal has to be asked first.
        if (mapped.IsTerminal(node)) mapped.GetValue(node);
        for (auto it = mapped.GetChildIterator(node); !it->Done(); it->Next()) {
          it->Value();
        }
      }
    }
  }
  // A key set refuses a trie's image (values, explicit terminals).
  AlignedBytes aligned(image);
  Mapper mapper(aligned.data(), aligned.size());
  LoudsKeySet<char, std::string> set;
  EXPECT_FALSE(set.Map(&mapper));
}

// A key set's image with the given LOUDS bits and one label per node.
std::string KeySetImage(const std::string& bits) {
  BitVector louds;
  RegionVector<unsigned short> labels;
  for (char bit : bits) {
    louds.PushBack(bit == '1');
    // The size before the push is the new node's id, so labels run 0, 1, 2 and siblings are in
    // increasing order.
    if (bit == '1') labels.push_back(static_cast<unsigned short>(labels.size()));
  }
  // MapImage refuses LOUDS bits without an index, so leaving this out would make every case fail
  // for the wrong reason.
  louds.BuildIndex();
  std::ostringstream stream;
  Writer writer(&stream);
  // The parts must follow the order in LoudsTrieBase::Write: bits, labels, terminals, values,
  // flag, padding. Terminals and values stay empty, as a key set with flag 0 requires.
  louds.Write(&writer);
  labels.Write(&writer);
  BitVector().Write(&writer);
  RegionVector<char>().Write(&writer);
  writer.WriteValue(uint8_t{0});
  writer.WriteZeros(7);
  return stream.str();
}

// Counts alone do not make a tree: a node whose children come before it
// (here node 2 has nodes 1 and 2 as children) would make walks endless.
TEST(LoudsKeySetTest, ImagesWhoseChildrenPrecedeTheirParentAreRefused) {
  // Each case has three 1 bits and four 0 bits, so only their order decides. In "1010100" the 1
  // bits at 2 and 4 have as many 1s as 0s before them, and it passes. In "1001010" the 1 bit at 3
  // follows one 1 and two 0s, which would make node 1 its own child.
  const struct {
    const char* bits;
    bool accepted;
  } cases[] = {{"1011000", true}, {"1010100", true}, {"1000110", false}, {"1001010", false}};
  for (const auto& c : cases) {
    AlignedBytes aligned(KeySetImage(c.bits));
    Mapper mapper(aligned.data(), aligned.size());
    KeySet set;
    EXPECT_EQ(set.Map(&mapper), c.accepted) << c.bits;
    if (c.accepted) {
      EXPECT_EQ(LoudsBits(set), c.bits);
    }
  }
}

}  // namespace
}  // namespace louds
}  // namespace lm
}  // namespace keyboard

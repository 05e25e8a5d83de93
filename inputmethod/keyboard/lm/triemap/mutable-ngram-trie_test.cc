/*
 * Checks the trie mainly through its written form: tries are built from records, written to a
 * block, read back and compared n-gram by n-gram. The first tests follow stored values and nodes
 * through change, deletion and compaction, and one drives a walk to its step limit. The last two
 * feed ReadBlock bad input, first by damaging or cutting a good block, then by framing faulty
 * bodies correctly so that the checks behind the checksum are reached.
 */
#include "inputmethod/keyboard/lm/triemap/mutable-ngram-trie.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "platform/host_log.h"
#include "proto/dynamic-lm.pb.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AlignedBuffer;
using testing::Logged;
using testing::TakeLmStatuses;
using testing::WriteToString;

using Ngrams = std::map<std::vector<uint16_t>, std::pair<int32_t, uint16_t>>;

std::string Block(MutableNgramTrie* trie) {
  return WriteToString([&](FILE* file) { return trie->WriteBlock(file); });
}

// A trie read from its block; the buffer it lives in comes with it.
struct ReadTrie {
  // Declared before the trie so that it is destroyed after it: the trie reads its LOUDS part in
  // place from this buffer. Holding it by pointer keeps its address when a ReadTrie is moved.
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<MutableNgramTrie> trie;
  MutableNgramTrie* operator->() { return trie.get(); }
};

// Leaves `trie` null for a refused block, which callers test themselves. An accepted block must
// have been consumed to its last byte.
ReadTrie ReadNgramTrieBlock(const std::string& block) {
  ReadTrie read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.trie = MutableNgramTrie::ReadBlock(read.buffer->data(), read.buffer->size(),
                                          &position);
  if (read.trie != nullptr) {
    EXPECT_EQ(position, block.size());
  }
  return read;
}

// A trie whose n-grams all live in its LOUDS part.
ReadTrie Stored(const std::vector<NgramTrieRecord>& records) {
  // Writing and reading back makes the LOUDS part live in the buffer, as it does for a model file,
  // and not in `built`, which ends with this function.
  std::unique_ptr<MutableNgramTrie> built = MutableNgramTrie::FromRecords(records);
  EXPECT_NE(built, nullptr);
  return ReadNgramTrieBlock(Block(built.get()));
}

// Collects into a sorted map, so two tries compare equal whatever order their hash maps are walked
// in.
Ngrams All(MutableNgramTrie* trie) {
  std::vector<NgramTrieRecord> records;
  std::vector<uint16_t> path;
  trie->CollectRecords(trie->Root(), &path, &records);
  Ngrams ngrams;
  for (const NgramTrieRecord& r : records) {
    // Fails if the walk lists one n-gram twice, as would happen if a stored and an added child
    // shared an id.
    EXPECT_TRUE(ngrams.emplace(r.term_ids, std::make_pair(r.count, r.day)).second);
  }
  return ngrams;
}

// Keeps the order of iteration, unlike All(), so tests can check that stored children precede
// added ones.
std::vector<uint16_t> ChildIds(MutableNgramTrie* trie, const NgramNode& node) {
  std::vector<uint16_t> ids;
  for (NgramIterator it(trie, node); !it.Done(); it.Next()) ids.push_back(it.Value().term_id);
  return ids;
}

// GetChild passes an invalid handle through, so a missing prefix yields an invalid node and not a
// crash.
NgramNode Node(MutableNgramTrie* trie, const std::vector<uint16_t>& ids) {
  NgramNode node = trie->Root();
  for (uint16_t id : ids) node = trie->GetChild(node, id);
  return node;
}

// Every prefix of a record is a record too, as FromRecords requires: (4 5 7) needs (4) and (4 5).
// With the root these six make seven LOUDS nodes, 0 to 6.
const std::vector<NgramTrieRecord> kRecords = {
    {{4}, 10, 1}, {{5}, 6, 2}, {{7}, 3, 3}, {{4, 5}, 4, 4}, {{4, 7}, 5, 5},
    {{4, 5, 7}, 2, 6}};

TEST(MutableNgramTrieTest, ChangedStoredValueIsAnOverlayThatSurvivesWriting) {
  ReadTrie trie = Stored(kRecords);
  const NgramNode four = Node(trie.trie.get(), {4});
  ASSERT_TRUE(four.IsLouds());
  // (4 5) is stored, so only its value may go into an overlay and no subtrie may appear.
  ASSERT_TRUE(trie->SetChild(four, 5, NgramValue{9, 40}));
  EXPECT_EQ(trie->num_updated_values(), 1u);
  EXPECT_EQ(trie->num_added_subtries(), 0u);
  EXPECT_EQ(trie->GetValue(Node(trie.trie.get(), {4, 5})).count, 9);

  // The change must come back as an overlay: writing alone does not fold it into the LOUDS part.
  ReadTrie again = ReadNgramTrieBlock(Block(trie.trie.get()));
  ASSERT_NE(again.trie, nullptr);
  EXPECT_EQ(again->num_updated_values(), 1u);
  const NgramValue value = again->GetValue(Node(again.trie.get(), {4, 5}));
  EXPECT_EQ(value.count, 9);
  EXPECT_EQ(value.day, 40);
  EXPECT_EQ(All(again.trie.get()), All(trie.trie.get()));
}

TEST(MutableNgramTrieTest, DeletedStoredNgramHidesItsSubtreeAndComesBackAsANewNode) {
  ReadTrie trie = Stored(kRecords);
  const NgramNode four = Node(trie.trie.get(), {4});
  const NgramNode four_five = Node(trie.trie.get(), {4, 5});
  ASSERT_TRUE(four_five.IsLouds());
  ASSERT_TRUE(trie->DeleteChild(four, 5));
  EXPECT_FALSE(trie->GetChild(four, 5).IsValid());
  // Even through a handle taken before the deletion nothing is found, because the descendants were
  // marked deleted as well.
  EXPECT_FALSE(trie->GetChild(four_five, 7).IsValid());
  EXPECT_EQ(trie->num_deleted_nodes(), 2u);  // (4 5) and (4 5 7)
  EXPECT_THAT(ChildIds(trie.trie.get(), four), ElementsAre(7));

  // The LOUDS node of (4 5) stays deleted, so the id comes back as an added node. It must be
  // childless: the old (4 5 7) does not return with it.
  ASSERT_TRUE(trie->SetChild(four, 5, NgramValue{1, 9}));
  const NgramNode again = trie->GetChild(four, 5);
  ASSERT_TRUE(again.IsValid());
  EXPECT_FALSE(again.IsLouds());
  EXPECT_FALSE(trie->HasChildren(again));
  EXPECT_EQ(trie->GetValue(again).count, 1);
  // Stored siblings first, the added one after them.
  EXPECT_THAT(ChildIds(trie.trie.get(), four), ElementsAre(7, 5));

  // Here the block names the stored child 5 as deleted and an added child 5 of the same node,
  // which the reader must accept.
  ReadTrie read = ReadNgramTrieBlock(Block(trie.trie.get()));
  ASSERT_NE(read.trie, nullptr);
  EXPECT_EQ(All(read.trie.get()), All(trie.trie.get()));
  EXPECT_THAT(ChildIds(read.trie.get(), Node(read.trie.get(), {4})), ElementsAre(7, 5));

  // Deleting it again removes the added node; the stored one stays deleted.
  EXPECT_TRUE(read->DeleteChild(Node(read.trie.get(), {4}), 5));
  EXPECT_FALSE(read->DeleteChild(Node(read.trie.get(), {4}), 5));
  // Removing the last added child of a node also removes its subtrie.
  EXPECT_EQ(read->num_added_subtries(), 0u);
}

TEST(MutableNgramTrieTest, CompactionFoldsTheOverlays) {
  ReadTrie trie = Stored(kRecords);
  // One change of each kind: a new value for the stored (4 7), the deletion of (5), and added
  // nodes below (7) and the root, with (7 4 9) hanging from an added node.
  trie->SetChild(Node(trie.trie.get(), {4}), 7, NgramValue{8, 8});
  trie->DeleteChild(trie->Root(), 5);
  trie->SetChild(Node(trie.trie.get(), {7}), 4, NgramValue{2, 2});
  trie->SetChild(Node(trie.trie.get(), {7, 4}), 9, NgramValue{1, 2});
  trie->SetChild(trie->Root(), 9, NgramValue{1, 3});
  const Ngrams expected = All(trie.trie.get());
  // Six records less (5) are five; the new (7 4), (7 4 9) and (9) make eight. (4 5) is a different
  // node from (5) and stays.
  ASSERT_EQ(expected.size(), 8u);

  std::unique_ptr<MutableNgramTrie> compact = trie->Compact();
  ASSERT_NE(compact, nullptr);
  ReadTrie read = ReadNgramTrieBlock(Block(compact.get()));
  ASSERT_NE(read.trie, nullptr);
  EXPECT_EQ(read->num_added_subtries(), 0u);
  EXPECT_EQ(read->num_updated_values(), 0u);
  EXPECT_EQ(read->num_deleted_nodes(), 0u);
  EXPECT_EQ(All(read.trie.get()), expected);
  // Was an added node before; it now has to be part of the LOUDS trie.
  EXPECT_TRUE(Node(read.trie.get(), {7, 4, 9}).IsLouds());
}

TEST(MutableNgramTrieTest, IterationEndsAtTheStepLimit) {
  MutableNgramTrie trie;
  // All 65535 ids from 0 to 65534 go into the added subtrie of the root, because an empty trie has
  // no stored children.
  for (int id = 0; id <= 0xFFFE; ++id) {
    trie.SetChild(trie.Root(), static_cast<uint16_t>(id), NgramValue{1, 0});
  }
  // Drops earlier statuses, so that the check at the end sees only those of the walk.
  TakeLmStatuses();
  int values = 0;
  NgramIterator it(&trie, trie.Root());
  for (; !it.Done(); it.Next()) ++values;
  // 65534 steps reach the 65535th child; the next step ends the walk.
  EXPECT_EQ(values, 65535);
  EXPECT_FALSE(it.Value().IsValid());
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(kStatusIterationTooLong));
}

// Every change of one byte of a small block is refused, except in the zero
// fields of the framing, where the same trie is read.
TEST(MutableNgramTrieTest, DamagedBlocksAreRefused) {
  // The block carries all three overlays, an updated (4 5), a deleted (7) and an added (5 4), so
  // the damage below also falls on metadata.
  ReadTrie stored = Stored(kRecords);
  stored->SetChild(Node(stored.trie.get(), {4}), 5, NgramValue{3, 1});
  stored->DeleteChild(stored->Root(), 7);
  stored->SetChild(Node(stored.trie.get(), {5}), 4, NgramValue{1, 1});
  const std::string good = Block(stored.trie.get());
  const Ngrams expected = All(stored.trie.get());
  for (size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    // XOR with a nonzero value changes the byte whatever it held.
    damaged[i] ^= 0x21;
    platform::LogCapture log;
    ReadTrie read = ReadNgramTrieBlock(damaged);
    // The two ranges the reader does not hold against a block; the trie must still come out whole.
    const bool zero_field = (i >= 8 && i < 16) || (i >= 24 && i < 32);
    if (zero_field) {
      ASSERT_NE(read.trie, nullptr) << i;
      EXPECT_EQ(All(read.trie.get()), expected) << i;
    } else {
      ASSERT_EQ(read.trie, nullptr) << i;
      // A changed size names fewer bytes (whose checksum differs) or more.
      EXPECT_TRUE(Logged(log, "Cannot read lm, checksums do not match") ||
                  (i >= 16 && Logged(log, "Cannot read lm, buffer too small")))
          << i;
    }
  }
  // Clears the statuses of the loop above, because the check after the next loop counts them
  // exactly.
  TakeLmStatuses();
  // Every proper prefix, the empty one included, must be refused as too small and record exactly
  // one status.
  for (size_t size = 0; size < good.size(); ++size) {
    platform::LogCapture log;
    EXPECT_EQ(ReadNgramTrieBlock(good.substr(0, size)).trie, nullptr) << size;
    EXPECT_TRUE(Logged(log, "Cannot read lm, buffer too small")) << size;
  }
  const std::vector<int> statuses = TakeLmStatuses();
  EXPECT_EQ(statuses, std::vector<int>(good.size(), kStatusLmBlock));
}

// Blocks with a sound frame around unsound parts.
TEST(MutableNgramTrieTest, HandMadeBodiesAreRefused) {
  std::unique_ptr<MutableNgramTrie> built = MutableNgramTrie::FromRecords(kRecords);
  BlockBodyWriter louds;
  built->louds().Write(&louds);
  // Gives any body a matching checksum and size, so that a refusal has to come from the checks on
  // its content.
  auto block = [](const std::string& body) {
    return WriteToString([&](FILE* file) {
      return WriteBlock(file, body, {"checksum", "size", "body"});
    });
  };
  // Lays the body out as MutableNgramTrie::WriteBlock does: the LOUDS part, then the length and
  // the message.
  auto with_metadata = [&](const decoder::lm::dynamic::MutableNgramTrieMetadata& m) {
    BlockBodyWriter body;
    body.AppendPadded(louds.body());
    body.AppendLengthPrefixed(m.SerializeAsString());
    return block(body.body());
  };
  decoder::lm::dynamic::MutableNgramTrieMetadata bad_node;
  bad_node.add_deleted_node_id(7);  // nodes 0..6
  decoder::lm::dynamic::MutableNgramTrieMetadata bad_update;
  // The highest unsigned id, which would be -1 as a signed one; it must not slip through the range
  // check.
  bad_update.add_updated_ngram()->set_node_id(0xFFFFFFFF);
  decoder::lm::dynamic::MutableNgramTrieMetadata bad_id;
  auto* added = bad_id.add_added_ngram();
  added->set_node_id(1);
  // One above the highest id allowed, 65534.
  added->mutable_subtree()->add_child()->set_term_id(65535);
  decoder::lm::dynamic::MutableNgramTrieMetadata stored_child;
  added = stored_child.add_added_ngram();
  added->set_node_id(1);  // (4), which has a stored child 5
  added->mutable_subtree()->add_child()->set_term_id(5);
  BlockBodyWriter past_the_end;
  past_the_end.AppendPadded(louds.body());
  // Claims one byte more than the 16 that follow.
  past_the_end.AppendUint64(17);
  past_the_end.AppendPadded(std::string(16, 'x'));
  BlockBodyWriter above_32_bits;
  above_32_bits.AppendPadded(louds.body());
  // One more than the largest length accepted, 0xFFFFFFFF.
  above_32_bits.AppendUint64(uint64_t{1} << 32);
  BlockBodyWriter not_a_message;
  not_a_message.AppendPadded(louds.body());
  // Each byte has its continuation bit set, so the first field tag never ends and parsing fails.
  not_a_message.AppendLengthPrefixed("\xFF\xFF\xFF");
  BlockBodyWriter trailing;
  trailing.AppendPadded(louds.body());
  // The first zero says there is no metadata; the second is eight bytes that belong to nothing.
  trailing.AppendUint64(0);
  trailing.AppendUint64(0);
  BlockBodyWriter no_metadata;
  no_metadata.AppendPadded(louds.body());

  // Message and status together pin down which check refused the block, since several cases share
  // a status.
  struct Case {
    const char* what;
    std::string block;
    const char* message;
    int status;
  };
  const Case cases[] = {
      {"deleted node past the trie", with_metadata(bad_node), "node id 7", kStatusLmMetadata},
      {"updated node past the trie", with_metadata(bad_update), "node id 4294967295",
       kStatusLmMetadata},
      {"term id above 65534", with_metadata(bad_id), "termid 65535", kStatusLmMetadata},
      {"added child that is stored", with_metadata(stored_child), "has a stored child 5",
       kStatusLmMetadata},
      {"metadata past the end", block(past_the_end.body()),
       "Cannot read lm proto, buffer too small.", kStatusLmMetadata},
      {"metadata above 32 bits", block(above_32_bits.body()),
       "Cannot read lm proto, buffer too small.", kStatusLmMetadata},
      {"metadata not a message", block(not_a_message.body()), "Error parsing lm proto.",
       kStatusLmMetadata},
      {"no metadata length", block(no_metadata.body()),
       "Cannot read lm proto, buffer too small.", kStatusLmMetadata},
      {"bytes after the metadata", block(trailing.body()),
       "Cannot read lm, buffer not fully read", kStatusLmBlock},
      {"no LOUDS part", block(""), "Cannot read lm louds trie", kStatusLoudsPart},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that exactly one status, the expected one, may be recorded by the
    // read.
    TakeLmStatuses();
    platform::LogCapture log;
    EXPECT_EQ(ReadNgramTrieBlock(c.block).trie, nullptr) << c.what;
    EXPECT_TRUE(Logged(log, c.message)) << c.what;
    EXPECT_THAT(TakeLmStatuses(), ElementsAre(c.status)) << c.what;
  }
  // An empty metadata record is no overlay at all.
  BlockBodyWriter empty;
  empty.AppendPadded(louds.body());
  // Differs from the `trailing` case only in lacking the second zero, and is what a trie without
  // overlays writes.
  empty.AppendUint64(0);
  ReadTrie read = ReadNgramTrieBlock(block(empty.body()));
  ASSERT_NE(read.trie, nullptr);
  EXPECT_EQ(All(read.trie.get()).size(), kRecords.size());
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

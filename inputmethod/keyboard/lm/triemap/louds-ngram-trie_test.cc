/*
 * Tests the n-gram trie by building it from records, serializing it and reading it back. One test
 * compares the stored counts record with an array shrunk separately, another covers the root-only
 * trie and bad record sets, and the last one patches a good image and expects both a null result
 * and a log message. Read binds in place, so the buffer stays in scope for as long as the trie
 * read from it.
 */
#include "inputmethod/keyboard/lm/triemap/louds-ngram-trie.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using testing::AlignedBuffer;
using testing::Logged;

std::string Serialize(const LoudsNgramTrie& trie) {
  BlockBodyWriter writer;
  trie.Write(&writer);
  return writer.body();
}

// Walks from the root one id at a time; returns -1 as soon as a child is missing, and the root's 0
// for no ids.
int Find(const LoudsNgramTrie& trie, const std::vector<uint16_t>& ids) {
  int node = 0;
  for (uint16_t id : ids) {
    node = trie.key_set().FindChild(node, id);
    if (node < 0) return -1;
  }
  return node;
}

TEST(LoudsNgramTrieTest, StoresValuesAboveTheirMinimumAndReadsThemBackInPlace) {
  // [1, 5] comes before its prefix [1] to show that the input order is free. Two counts are equal,
  // but the days all differ, so values placed at the wrong node are still noticed.
  const std::vector<NgramTrieRecord> records = {
      {{1, 5}, 5, 100}, {{1}, 5, 101}, {{2}, 7, 102}};
  std::unique_ptr<LoudsNgramTrie> trie = LoudsNgramTrie::Build(records);
  ASSERT_NE(trie, nullptr);
  // Breadth first: [1], [2], [1, 5].
  ASSERT_EQ(trie->NumNodes(), 4);
  EXPECT_EQ(Find(*trie, {1}), 1);
  EXPECT_EQ(Find(*trie, {2}), 2);
  EXPECT_EQ(Find(*trie, {1, 5}), 3);

  const std::string bytes = Serialize(*trie);
  // Counts [5, 7, 5] in node order: minimum 5, stored [0, 2, 0].
  BlockBodyReader skip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Steps over the key set to find where the counts record starts; the offsets 16, 32, 48 and 80
  // below are relative to that point.
  uint64_t image = 0;
  ASSERT_TRUE(skip.TakeUint64(&image));
  ASSERT_NE(skip.TakePadded(image), nullptr);
  const size_t counts = skip.position();
  int32_t minimum = 0;
  std::memcpy(&minimum, bytes.data() + counts + 16, 4);
  EXPECT_EQ(minimum, 5);
  std::vector<uint64_t> words;
  ShrunkArray::Header header;
  const uint32_t shifted[] = {0, 2, 0};
  // Uses the same complexity, 3, as the trie does, since the bytes are compared directly. The
  // header is compared in two halves because the record pads each half to 16 bytes.
  ShrunkArray::Build32(shifted, 3, 3, &words, &header);
  EXPECT_EQ(std::memcmp(bytes.data() + counts + 32, header.word, 8), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + counts + 48, header.word + 2, 8), 0);
  ASSERT_EQ(bytes.compare(counts + 80, words.size() * 8,
                          reinterpret_cast<const char*>(words.data()), words.size() * 8),
            0);

  AlignedBuffer buffer(bytes);
  BlockBodyReader reader(buffer.data(), buffer.size());
  std::unique_ptr<LoudsNgramTrie> read = LoudsNgramTrie::Read(&reader);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(reader.AtEnd());
  for (const NgramTrieRecord& record : records) {
    const NgramValue value = read->GetValue(Find(*read, record.term_ids));
    EXPECT_EQ(value.count, record.count);
    EXPECT_EQ(value.day, record.day);
  }
}

TEST(LoudsNgramTrieTest, RootHasNoValueAndPrefixesMustBePresent) {
  std::unique_ptr<LoudsNgramTrie> empty = LoudsNgramTrie::Build({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->NumNodes(), 1);
  {
    // The inner block ends this capture before the later one starts.
    platform::LogCapture log;
    const NgramValue root = empty->GetValue(0);
    EXPECT_EQ(root.count, 0);
    EXPECT_EQ(root.day, 0);
    EXPECT_TRUE(Logged(log, "GetValue with node_id 0"));
  }
  // A lone root goes with two arrays of no values, which Read must accept as 1 - 1 = 0 values.
  AlignedBuffer buffer(Serialize(*empty));
  BlockBodyReader reader(buffer.data(), buffer.size());
  std::unique_ptr<LoudsNgramTrie> read = LoudsNgramTrie::Read(&reader);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->NumNodes(), 1);

  platform::LogCapture log;
  // [1, 5] without [1] would leave a node that has no value.
  EXPECT_EQ(LoudsNgramTrie::Build({{{1, 5}, 1, 0}}), nullptr);
  EXPECT_TRUE(Logged(log, "the keyset must contains all internal nodes"));
  // The same ids twice are refused even though their counts differ.
  EXPECT_EQ(LoudsNgramTrie::Build({{{1}, 1, 0}, {{1}, 2, 0}}), nullptr);
}

TEST(LoudsNgramTrieTest, DamagedFormsAreRefused) {
  // Three records give three nodes below the root, so each array holds 3 values; the cases that
  // write 4 and 2 into the counts' size are one off either way.
  const std::string good =
      Serialize(*LoudsNgramTrie::Build({{{3}, 9, 1}, {{3, 4}, 8, 2}, {{6}, 1, 3}}));
  BlockBodyReader skip(reinterpret_cast<const uint8_t*>(good.data()), good.size());
  uint64_t image = 0;
  skip.TakeUint64(&image);
  skip.TakePadded(image);
  const size_t counts = skip.position();

  // Overwrites bytes without changing the total length, so only the patched field is wrong.
  auto with = [&](size_t offset, const std::string& bytes) {
    std::string damaged = good;
    damaged.replace(offset, bytes.size(), bytes);
    return damaged;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Lengths are stored low byte first, so a 1 at byte 4 of one adds 2^32. Eight bytes are too few
  // for a length padded to 16, and counts + 79 ends one byte short of the 80-byte record header.
  // Rows that expect only the start of a message leave open which check refuses the bytes.
  const Case cases[] = {
      {"zero length", with(0, std::string(8, '\0')), "Cannot read lm louds trie, size is zero."},
      {"length above 32 bits", with(4, "\x01"), "Cannot read lm louds trie, buffer too small."},
      {"length past the end", with(0, "\xF0\xFF"), "Cannot read lm louds trie, buffer too small."},
      {"no length", std::string(8, '\x10'), "Cannot read lm louds trie, buffer too small."},
      {"counts cut", good.substr(0, counts + 79), "Cannot read counts metadata, buffer too small."},
      {"data past the end", with(counts + 64 + 1, "\x10"), "Cannot read shrunk counts, buffer too small."},
      {"data above 32 bits", with(counts + 64 + 4, "\x01"), "Cannot read shrunk counts, buffer too small."},
      {"a count too many", with(0 + counts, "\x04"), "Cannot read"},
      {"a value fewer", with(counts, "\x02"), "Cannot read"},
      {"days cut", good.substr(0, good.size() - 1), "Cannot read"},
      {"labels damaged", with(16 + 8, "\x07"), "Cannot read lm louds trie"},
  };
  for (const Case& c : cases) {
    AlignedBuffer buffer(c.bytes);
    BlockBodyReader reader(buffer.data(), buffer.size());
    // A new capture per case, so that a message from an earlier case cannot satisfy a later one.
    platform::LogCapture log;
    EXPECT_EQ(LoudsNgramTrie::Read(&reader), nullptr) << c.what;
    EXPECT_TRUE(Logged(log, c.message)) << c.what;
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

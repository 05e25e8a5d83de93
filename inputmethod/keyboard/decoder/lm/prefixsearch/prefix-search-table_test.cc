/*
 * Exercises building, searching, writing and reading a table that finds entry strings by key
 * prefix. Small tables are built in memory, searched, and turned into bytes that are compared, cut
 * short or altered, then read back from a file and from a stream. Hand-written encoders give the
 * tests a second source for part of the layout, so a change of format shows up even when writer
 * and reader still agree. Log lines are captured too, since the failure tests expect a null table
 * or a false result together with a logged error.
 */
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"

#include <android/log.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Keys refer to these strings by position: 0 is grin, 1 smile, 2 smirk and 3 cat.
const std::vector<std::string> kEntries = {"grin", "smile", "smirk", "cat"};

// "smi" is a key and also a prefix of two other keys, and it lists id 1 twice; "dog" is a key
// without entries. The searches below depend on each of these.
std::unique_ptr<PrefixSearchTable> MakeTable() {
  return PrefixSearchTable::Build({{"smile", {0, 1}},
                                   {"smirk", {2, 1}},
                                   {"smi", {1, 1, 0}},
                                   {"cat", {3}},
                                   {"dog", {}}},
                                  kEntries);
}

// The check is an EXPECT because gtest's fatal assertions need a function that returns void; after
// a failed write the bytes so far are still returned.
std::string Serialize(const PrefixSearchTable& table) {
  std::ostringstream out;
  EXPECT_TRUE(table.Write(out));
  return out.str();
}

// The file's part after the trie, encoded here independently of the table.
std::string Scalar(uint32_t value) {
  // Four value bytes in the machine's own order, then four zero bytes, so that a scalar also fills
  // a multiple of eight.
  std::string bytes(8, '\0');
  std::memcpy(&bytes[0], &value, 4);
  return bytes;
}
std::string Array(const std::string& data) {
  // The size counts the data without its padding. 21 bytes of data give 8 + 21 + 3 = 32 bytes; the
  // outer % 8 keeps data that already fills a multiple of eight from getting eight more.
  const uint64_t size = data.size();
  std::string bytes(reinterpret_cast<const char*>(&size), 8);
  return bytes + data + std::string((8 - size % 8) % 8, '\0');
}
std::string Ints(const std::vector<int32_t>& values) {
  return Array(std::string(reinterpret_cast<const char*>(values.data()),
                           values.size() * 4));
}
// key_entries is one flat list: the number of keys, then for each key the number of its entries
// and their ids. {1, 2, 1, 0} is one key with two entries, ids 1 and 0.
std::string Tail(const std::vector<int32_t>& key_entries, uint32_t count,
                 const std::string& entries) {
  return Ints(key_entries) + Scalar(count) + Array(entries);
}

std::vector<std::string> Search(const PrefixSearchTable& table,
                                const std::string& prefix) {
  std::vector<std::string> out;
  table.Search(prefix, &out);
  return out;
}

TEST(PrefixSearchTableTest, SearchYieldsEachEntryOnceAtItsFirstPlace) {
  const auto table = MakeTable();
  ASSERT_NE(table, nullptr);
  // One key: its own order with repeats dropped.
  EXPECT_THAT(Search(*table, "smi"),
              UnorderedElementsAre("grin", "smile", "smirk"));
  // Only "smirk" starts with "smir", so the result must follow that key's own list, {2, 1}, and
  // not the order of the ids.
  EXPECT_THAT(Search(*table, "smir"), ElementsAre("smirk", "smile"));
  EXPECT_THAT(Search(*table, "smil"), ElementsAre("grin", "smile"));
  EXPECT_THAT(Search(*table, "ca"), ElementsAre("cat"));
  // A key that matches but has no entries gives the same empty result as the next search, which
  // matches no key.
  EXPECT_THAT(Search(*table, "do"), IsEmpty());
  EXPECT_THAT(Search(*table, "x"), IsEmpty());
  // The empty prefix matches every key. The order in which several matching keys are visited is
  // the trie's, so only the set of results is fixed.
  EXPECT_THAT(Search(*table, ""),
              UnorderedElementsAre("grin", "smile", "smirk", "cat"));
  // "smi" and "smile" share entries: wherever they appear first, once each.
  std::vector<std::string> out = {"kept"};
  // Search appends to the caller's vector and leaves what is there: one kept string plus three
  // found ones make four.
  table->Search("smi", &out);
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "kept");
}

TEST(PrefixSearchTableTest, FileAndStreamRoundTrip) {
  const auto table = MakeTable();
  platform::LogCapture capture;
  const std::string bytes = Serialize(*table);
  // Magic number and version take eight bytes each, so the trie's image starts at byte 16.
  EXPECT_EQ(bytes.substr(0, 16), Scalar(0x9BC13AFE) + Scalar(123456));
  // Key ids are the trie's own, so only the entries part is known here.
  const std::string entries_part =
      Scalar(4) + Array("\x04grin\x05smile\x05smirk\x03" "cat");
  // The literal above is split before "cat" because c is a hex digit and would otherwise be read
  // as part of the \x03 escape.
  ASSERT_GT(bytes.size(), entries_part.size());
  EXPECT_EQ(bytes.substr(bytes.size() - entries_part.size()), entries_part);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].text,
              HasSubstr("Wrote to stream, final position was " +
                        std::to_string(bytes.size())));

  platform::TempDir dir;
  const std::string path = dir.path() + "/emoji_prefix_search_table.bin";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Create opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  // Extra text follows the table so that a Read that takes too many bytes is noticed at the end of
  // the test.
  std::istringstream in(bytes + "after");
  std::vector<std::unique_ptr<PrefixSearchTable>> reads;
  reads.push_back(PrefixSearchTable::Create(path));
  reads.push_back(PrefixSearchTable::Read(in));
  for (const auto& read : reads) {
    ASSERT_NE(read, nullptr);
    for (const char* prefix : {"", "smi", "smir", "smil", "c", "dog", "z"}) {
      // Whole vectors are compared, so a table read back must also return its results in the same
      // order.
      EXPECT_EQ(Search(*read, prefix), Search(*table, prefix)) << prefix;
    }
    EXPECT_EQ(Serialize(*read), bytes);
  }
  // The stream is left just past the table.
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "after");
}

TEST(PrefixSearchTableTest, BuildChecksEntries) {
  // An entry's length is stored in one byte ahead of its text, and 127 is the longest accepted;
  // 128 would be negative as a signed byte.
  EXPECT_NE(PrefixSearchTable::Build({{"a", {0}}}, {std::string(127, 'e')}),
            nullptr);
  platform::LogCapture capture;
  EXPECT_EQ(PrefixSearchTable::Build({{"a", {0}}}, {std::string(128, 'e')}),
            nullptr);
  // With a single entry the only valid id is 0, so both 1 and -1 are out of range.
  EXPECT_EQ(PrefixSearchTable::Build({{"a", {1}}}, {"e"}), nullptr);
  EXPECT_EQ(PrefixSearchTable::Build({{"a", {-1}}}, {"e"}), nullptr);
  EXPECT_EQ(capture.entries().size(), 3u);
  // No keys and no entries is valid input: it gives a table that finds nothing, not a null one.
  const auto empty = PrefixSearchTable::Build({}, {});
  ASSERT_NE(empty, nullptr);
  EXPECT_THAT(Search(*empty, ""), IsEmpty());
}

TEST(PrefixSearchTableTest, CorruptFilesAreRejectedWithOneError) {
  // One key, so that its id is 0 and the tail can be rewritten here.
  const auto table = PrefixSearchTable::Build({{"ab", {1, 0}}}, {"x", "yz"});
  const std::string bytes = Serialize(*table);
  const std::string good_tail = Tail({1, 2, 1, 0}, 2, "\x01x\x02yz");
  // The cases below replace this tail, so they mean something only if the hand-made one matches
  // byte for byte. It is 48 bytes long: 24 for the key list, 8 for the count and 16 for the
  // entries.
  ASSERT_EQ(bytes.substr(bytes.size() - good_tail.size()), good_tail);
  const std::string head = bytes.substr(0, bytes.size() - good_tail.size());

  const std::string key_error =
      "Read failed: unable to decompress metadata_id_to_entry_id_map.";
  const std::string entry_error = "Read failed: unable to decompress entries map.";
  // The message must appear in the error logged for the file and in the one logged for the stream.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"magic", Scalar(7) + bytes.substr(8), "invalid magic number 7"},
      {"version", bytes.substr(0, 8) + Scalar(2) + bytes.substr(16),
       "non-current version number 2"},
      {"trie", bytes.substr(0, 16) + "We hate Marisa.." + bytes.substr(32),
       "Read failed: invalid trie"},
      // The trie's first part announces 2^40 bytes: nothing of that size
      // may be allocated (on a 32-bit device it fails and was used anyway).
      {"trie part of a huge size",
       bytes.substr(0, 32) + std::string("\0\0\0\0\0\1\0\0", 8) + bytes.substr(40),
       "Read failed: invalid trie"},
      {"trailing key value", head + Tail({1, 2, 1, 0, 9}, 2, "\x01x\x02yz"),
       key_error},
      {"short key list", head + Tail({1, 3, 1, 0}, 2, "\x01x\x02yz"), key_error},
      {"negative count", head + Tail({1, -1, 1, 0}, 2, "\x01x\x02yz"), key_error},
      {"key count off the trie", head + Tail({2, 1, 0, 1, 1}, 2, "\x01x\x02yz"),
       key_error},
      {"odd byte count", head + Array("\x01\0\0\0\x01") + Scalar(2) +
                             Array("\x01x\x02yz"),
       key_error},
      {"entry id out of range", head + Tail({1, 2, 2, 0}, 2, "\x01x\x02yz"),
       "entry id 2 out of range"},
      {"trailing entry bytes", head + Tail({1, 2, 1, 0}, 2, "\x01x\x02yzq"),
       entry_error},
      {"entry past the end", head + Tail({1, 2, 1, 0}, 2, "\x01x\x03yz"),
       entry_error},
      {"too few entries", head + Tail({1, 2, 1, 0}, 3, "\x01x\x02yz"),
       entry_error},
      {"negative length", head + Tail({1, 2, 1, 0}, 2, "\x01x\x80yz"),
       entry_error},
      {"huge array", head + Scalar(0xFFFFFFF0) + Scalar(0xFF), key_error},
  };
  platform::TempDir dir;
  const std::string path = dir.path() + "/bad.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncating matters because the path is reused: bytes of a longer earlier case must not
    // remain after a shorter one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    platform::LogCapture capture;
    EXPECT_EQ(PrefixSearchTable::Create(path), nullptr);
    std::istringstream in(c.bytes);
    EXPECT_EQ(PrefixSearchTable::Read(in), nullptr);
    const auto entries = capture.entries();
    // One error from Create and one from Read: a failure must not be logged again on its way up.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.priority, ANDROID_LOG_ERROR);
      EXPECT_THAT(entry.text, HasSubstr(c.message));
    }
  }
  // Truncations fail cleanly: at every byte of the header and of the part
  // after the trie, and at a stride through the trie's own image.
  std::vector<size_t> sizes;
  for (size_t size = 0; size < bytes.size(); ++size) {
    // Cuts from eight bytes before the tail to the last byte are all tried, and inside the trie
    // only every 211th, which keeps the number of reads small.
    if (size < 40 || size + good_tail.size() + 8 >= bytes.size() ||
        size % 211 == 0) {
      sizes.push_back(size);
    }
  }
  for (const size_t size : sizes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << bytes.substr(0, size);
    platform::LogCapture capture;
    EXPECT_EQ(PrefixSearchTable::Create(path), nullptr) << size;
    std::istringstream in(bytes.substr(0, size));
    EXPECT_EQ(PrefixSearchTable::Read(in), nullptr) << size;
    EXPECT_EQ(capture.entries().size(), 2u) << size;
  }
}

TEST(PrefixSearchTableTest, DamagedTriesAreRefusedOrSearchSafely) {
  std::map<std::string, std::vector<int32_t>> keys;
  std::vector<std::string> entries;
  for (int i = 0; i < 60; ++i) {
    // 37 and 100 share no factor, so the 60 numbers differ and no key overwrites another. Odd i
    // add a suffix: 1 gives "k37smile", 2 gives "k74".
    keys["k" + std::to_string(i * 37 % 100) + (i % 2 ? "smile" : "")] = {i};
    entries.push_back("e" + std::to_string(i));
  }
  const std::string bytes = Serialize(*PrefixSearchTable::Build(keys, entries));
  platform::LogCapture capture;
  int accepted = 0;
  // The trie's image follows the 16 bytes of magic and version.
  for (size_t at = 32; at < bytes.size(); ++at) {
    // Flipping the lowest bit changes a value slightly, flipping the highest changes its size or
    // sign; every byte from 32 to the end gets both, one at a time.
    for (int bit : {0, 7}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      std::istringstream in(damaged);
      const std::unique_ptr<PrefixSearchTable> table = PrefixSearchTable::Read(in);
      // Refusing the damaged image is a good outcome; only accepted tables go on to be searched.
      if (table == nullptr) continue;
      ++accepted;
      std::vector<std::string> found;
      // The results are not compared, since damage may change them: the searches just have to
      // return. "k74smile" runs on past the key "k74".
      for (const char* prefix : {"", "k", "k3", "k74smile", "z"}) table->Search(prefix, &found);
    }
  }
  // Without an accepted table the searches above would never have run and the test would prove
  // nothing.
  EXPECT_GT(accepted, 0);
}

TEST(PrefixSearchTableTest, MissingFileAndFailedWrite) {
  platform::TempDir dir;
  platform::LogCapture capture;
  EXPECT_EQ(PrefixSearchTable::Create(dir.path() + "/none"), nullptr);
  // A stream that was never opened has nowhere to put the bytes, so writing to it fails.
  std::ofstream closed;
  EXPECT_FALSE(MakeTable()->Write(closed));
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(entries[0].text, HasSubstr("Cannot open fd for " + dir.path() + "/none"));
  EXPECT_THAT(entries[1].text, HasSubstr("Failed to write to stream"));
}

}  // namespace
}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

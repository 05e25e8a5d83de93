/*
 * Checks that a compact symbol table answers like the table it was built from, whether fresh,
 * copied, or written out and read back, and that changed images are either refused or can still be
 * queried. Most tests start from one small source with gaps in its labels. `Image` serializes a
 * table and `ReadImage` reads it back, while `Parse` works out where the regions lie so that a
 * test can change chosen bytes. The expected log entries are matched exactly, so where a capture
 * starts and when it is cleared matters.
 */
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// Labels 0, 1, 5, 7: 2-4 and 6 are gaps.
::fst::SymbolTable Source() {
  ::fst::SymbolTable table("words");
  table.AddSymbol("<eps>", 0);
  table.AddSymbol("hello", 1);
  table.AddSymbol("world", 5);
  table.AddSymbol("\xC3\xA9t\xC3\xA9", 7);
  return table;
}

void ExpectSource(const ::fst::SymbolTable& table) {
  EXPECT_EQ(table.Name(), "words");
  // Both check sums are compared with the source's labeled one, so the compact table must give the
  // same value for either call.
  EXPECT_EQ(table.CheckSum(), Source().LabeledCheckSum());
  EXPECT_EQ(table.LabeledCheckSum(), Source().LabeledCheckSum());
  // Four strings were added, but the largest label is 7 and labels are dense, so the count is 8
  // and the next free key is 8 too.
  EXPECT_EQ(table.NumSymbols(), 8u);
  EXPECT_EQ(table.AvailableKey(), 8);
  const std::vector<std::string> strings = {"<eps>", "hello", "", "", "", "world", "",
                                            "\xC3\xA9t\xC3\xA9"};
  for (int64_t label = 0; label < 8; ++label) {
    EXPECT_EQ(table.Find(label), strings[label]) << label;
    // A gap still counts as a key for `GetNthKey`, yet it is not a member: label 2 is the key at
    // position 2 and has no string.
    EXPECT_EQ(table.Member(label), !strings[label].empty()) << label;
    EXPECT_EQ(table.GetNthKey(label), label);
  }
  EXPECT_EQ(table.GetNthKey(8), -1);
  EXPECT_EQ(table.Find(int64_t{-1}), "");
  EXPECT_EQ(table.Find(int64_t{8}), "");
  EXPECT_EQ(table.Find("world"), 5);
  EXPECT_EQ(table.Find("\xC3\xA9t\xC3\xA9"), 7);
  // "worl" is a proper prefix of the stored "world", so a lookup that stops partway through the
  // trie must not count as a match.
  EXPECT_EQ(table.Find("worl"), ::fst::kNoSymbol);
  // Labels 2, 3, 4 and 6 all answer with the empty string, but looking up the empty string must
  // not lead back to one of them.
  EXPECT_EQ(table.Find(""), ::fst::kNoSymbol);
  EXPECT_FALSE(table.Member("nothing"));
  std::vector<int64_t> labels;
  for (const auto& item : table) labels.push_back(item.Label());
  EXPECT_THAT(labels, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
}

// The `offset` filler bytes make the table start at a later stream position, which changes the
// padding in front of each region.
std::string Image(const ::fst::SymbolTable& table, size_t offset = 0) {
  std::ostringstream stream;
  stream << std::string(offset, 'x');
  EXPECT_TRUE(table.Write(stream));
  return stream.str();
}

std::unique_ptr<CompactSymbolTable> ReadImage(const std::string& bytes,
                                              size_t offset = 0) {
  std::istringstream stream(bytes);
  // Reading starts where the filler ends, so the reader meets the same absolute positions as the
  // writer did and skips the same padding.
  stream.seekg(offset);
  return CompactSymbolTable::Read(stream, "image");
}

// The positions of the two regions and the table's entry width, parsed
// from an image written at `offset`.
struct Layout {
  size_t trie, vector;
  int64_t trie_size, vector_size;
  uint32_t width;
};
Layout Parse(const std::string& bytes, size_t offset) {
  // The fields are copied out with memcpy because name length and offset can put them at addresses
  // not aligned for a direct integer load.
  auto read32 = [&bytes](size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto read64 = [&bytes](size_t at) {
    int64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  EXPECT_EQ(read32(offset), 2);
  size_t at = offset + 4;
  at += 4 + read32(at);  // name
  at += 4 + read32(at);  // check sum
  Layout layout;
  layout.trie_size = read64(at);
  // Skips the 8-byte size, then rounds up to a multiple of 16. With `at` 50 the size ends at 58
  // and the region starts at 64; with `at` 40 it ends at 48 and no padding is added.
  layout.trie = (at + 8 + 15) / 16 * 16;
  at = layout.trie + layout.trie_size;
  layout.vector_size = read64(at);
  layout.vector = (at + 8 + 15) / 16 * 16;
  layout.width = static_cast<uint32_t>(read32(layout.vector));
  // The vector region must end exactly where the image does, which also confirms that the sizes
  // read above were taken from the right places.
  EXPECT_EQ(layout.vector + layout.vector_size, bytes.size());
  return layout;
}

TEST(CompactSymbolTableTest, AnswersLikeItsSource) {
  const CompactSymbolTable table(Source());
  ExpectSource(table);
  // The copy is made through the base interface and owned here; the cast below shows that it keeps
  // the compact type.
  std::unique_ptr<::fst::SymbolTable> copy(table.Copy());
  EXPECT_NE(dynamic_cast<CompactSymbolTable*>(copy.get()), nullptr);
  ExpectSource(*copy);
  copy->RemoveSymbol(1);  // changes nothing it answers
  EXPECT_EQ(copy->Find(int64_t{1}), "hello");
}

// Lookups of every table on a thread share that thread's trie agent: in
// turn over two tables, and on several threads at once, each table answers
// as itself.
TEST(CompactSymbolTableTest, LookupsInTurnAndAtOnceAnswerAlike) {
  ::fst::SymbolTable other_source("other");
  other_source.AddSymbol("<eps>", 0);
  other_source.AddSymbol("helium", 1);
  other_source.AddSymbol("wor", 5);
  const CompactSymbolTable table(Source());
  const CompactSymbolTable other(other_source);
  // The two tables hold strings with common prefixes under the same labels, "hello" and "helium"
  // at 1, "world" and "wor" at 5, so state left over from the other table would give a visibly
  // wrong answer.
  auto check = [&table, &other] {
    for (int round = 0; round < 100; ++round) {
      EXPECT_EQ(table.Find(int64_t{1}), "hello");
      EXPECT_EQ(other.Find(int64_t{1}), "helium");
      EXPECT_EQ(table.Find("world"), 5);
      EXPECT_EQ(other.Find("world"), ::fst::kNoSymbol);
      EXPECT_EQ(other.Find("wor"), 5);
      EXPECT_EQ(table.Find(int64_t{7}), "\xC3\xA9t\xC3\xA9");
      EXPECT_EQ(other.Find(int64_t{5}), "wor");
    }
  };
  // Runs on this thread alone first, so a failure from taking turns shows up apart from one that
  // needs several threads.
  check();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(check);
  for (std::thread& thread : threads) thread.join();
}

TEST(CompactSymbolTableTest, ImageAtAnyOffsetHasAlignedRegions) {
  const CompactSymbolTable table(Source());
  // Offsets 0 and 16 leave the alignment unchanged, while 3 and 21 shift it, so padding counted
  // from the start of the image instead of the stream would fail.
  for (size_t offset : {0, 3, 16, 21}) {
    SCOPED_TRACE(offset);
    const std::string bytes = Image(table, offset);
    const Layout layout = Parse(bytes, offset);
    EXPECT_EQ(layout.trie % 16, 0u);
    EXPECT_EQ(layout.vector % 16, 0u);
    EXPECT_EQ(layout.width, 1u);
    auto read = ReadImage(bytes, offset);
    ASSERT_NE(read, nullptr);
    ExpectSource(*read);
    // Writing the table that was read must reproduce every byte, padding included.
    EXPECT_EQ(Image(*read, offset), bytes);
  }
}

TEST(CompactSymbolTableTest, FilesAreMapped) {
  const platform::TempDir scratch;
  const std::string path = scratch.path() + "/lm.csym";
  ASSERT_TRUE(CompactSymbolTable(Source()).Write(path));
  auto read = CompactSymbolTable::Read(path);
  ASSERT_NE(read, nullptr);
  ExpectSource(*read);

  // The capture starts after the successful read, so the single expected entry can only come from
  // the missing file.
  platform::LogCapture log;
  EXPECT_EQ(CompactSymbolTable::Read(path + ".missing"), nullptr);
  EXPECT_THAT(log.entries(), ElementsAre(Field(&platform::LogEntry::text,
                                               HasSubstr("Can't open file "))));
}

TEST(CompactSymbolTableTest, EntryWidthFollowsTheLargestLabel) {
  for (int64_t largest : {254, 255, 65534, 65535}) {
    ::fst::SymbolTable source;
    source.AddSymbol("a", 3);
    source.AddSymbol("z", largest);
    const CompactSymbolTable table(source);
    const Layout layout = Parse(Image(table), 0);
    // The labels sit on both sides of each step: 254 fits one byte, 255 and 65534 take two, and
    // 65535 takes three.
    EXPECT_EQ(layout.width, largest < 255 ? 1u : largest < 65535 ? 2u : 3u)
        << largest;
    EXPECT_EQ(table.NumSymbols(), static_cast<size_t>(largest + 1));
    EXPECT_EQ(table.Find("z"), largest);
    EXPECT_EQ(table.Find(largest), "z");
    EXPECT_EQ(table.Find(int64_t{4}), "");
  }
}

TEST(CompactSymbolTableTest, SharedStringsAnswerTheLargerLabel) {
  // The source cannot hold one string twice, so the stored table is edited:
  // label 5 takes the key id of label 1's string.
  const std::string bytes = Image(CompactSymbolTable(Source()));
  const Layout layout = Parse(bytes, 0);
  std::string edited = bytes;
  // Entries start 16 bytes into the region and are one byte wide here, so the entry of label i is
  // at `entries + i`.
  const size_t entries = layout.vector + 16;
  edited[entries + 5] = edited[entries + 1];
  auto table = ReadImage(edited);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Find("hello"), 5);
  EXPECT_EQ(table->Find(int64_t{1}), "hello");
  EXPECT_EQ(table->Find(int64_t{5}), "hello");
  // The trie still holds "world", but after the edit no label carries its key id, so the lookup
  // has no label to give.
  EXPECT_EQ(table->Find("world"), ::fst::kNoSymbol);
}

// The offset of what follows the trie image's vector at `at`: its byte
// count, its bytes, padding to 8.
size_t SkipTrieVector(const std::string& bytes, size_t at) {
  uint64_t size;
  std::memcpy(&size, bytes.data() + at, 8);
  // A byte count of 12 is padded to 16, so the result is `at + 24`, including the 8 bytes of the
  // count itself.
  return at + 8 + (size + 7) / 8 * 8;
}

TEST(CompactSymbolTableTest, RefusesBadImages) {
  const std::string bytes = Image(CompactSymbolTable(Source()));
  platform::LogCapture log;
  for (int32_t version : {1, 3}) {
    std::string edited = bytes;
    std::memcpy(&edited[0], &version, 4);
    EXPECT_EQ(ReadImage(edited), nullptr);
  }
  EXPECT_THAT(log.entries(),
              ElementsAre(Field(&platform::LogEntry::text, HasSubstr("Invalid file version: 1")),
                          Field(&platform::LogEntry::text, HasSubstr("Invalid file version: 3"))));
  log.Clear();

  const Layout layout = Parse(bytes, 0);
  std::string unknown_key = bytes;
  unknown_key[layout.vector + 16 + 1] = 0x7F;  // key id beyond the trie
  EXPECT_EQ(ReadImage(unknown_key), nullptr);
  std::string huge_name = bytes;
  // Byte 7 is the top byte of the little-endian name length in bytes 4 to 7. The length 5 becomes
  // 2130706437, still positive but far beyond the image.
  huge_name[7] = 0x7F;
  EXPECT_EQ(ReadImage(huge_name), nullptr);
  // The last key's terminal flag moved from the last node to the flag past
  // it, in the same 64 bits, so that the trie's counts and index still
  // agree: its key id would name no node, and the string lookup of its
  // label walked outside the image.
  const size_t louds_counts = SkipTrieVector(bytes, layout.trie + 16);
  uint32_t nodes;
  std::memcpy(&nodes, &bytes[louds_counts + 4], 4);
  ASSERT_NE(nodes % 64, 0u);
  // Three more vectors follow the two 32-bit counts; what comes after them is the vector of
  // terminal flags, whose own 8-byte count the lambda below skips.
  const size_t terminal_units = SkipTrieVector(
      bytes, SkipTrieVector(bytes, SkipTrieVector(bytes, louds_counts + 8)));
  std::string moved_terminal = bytes;
  auto terminal = [&moved_terminal, terminal_units](uint32_t node) -> char& {
    return moved_terminal[terminal_units + 8 + node / 8];
  };
  // These two checks confirm that the offsets are right and that the flags differ, so that the two
  // flips move one set bit and keep the total unchanged.
  ASSERT_TRUE(terminal(nodes - 1) >> ((nodes - 1) % 8) & 1);
  ASSERT_FALSE(terminal(nodes) >> (nodes % 8) & 1);
  terminal(nodes - 1) = static_cast<char>(terminal(nodes - 1) ^ (1 << ((nodes - 1) % 8)));
  terminal(nodes) = static_cast<char>(terminal(nodes) ^ (1 << (nodes % 8)));
  EXPECT_EQ(ReadImage(moved_terminal), nullptr);
  EXPECT_THAT(log.entries(),
              ElementsAre(Field(&platform::LogEntry::text, HasSubstr("Can't read file image")),
                          Field(&platform::LogEntry::text, HasSubstr("Can't read file image")),
                          Field(&platform::LogEntry::text, HasSubstr("Can't read file image"))));
  // Each proper prefix of the image, the empty one included, must be refused. This runs after the
  // log check because that check counts entries exactly.
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_EQ(ReadImage(bytes.substr(0, length)), nullptr) << length;
  }
}

TEST(CompactSymbolTableTest, DamagedTriesAreRefusedOrAnswerSafely) {
  // The trie library does not check its image: whatever a changed byte of
  // the trie region does, a table that is read must answer every question
  // from inside its bytes.
  ::fst::SymbolTable source("many");
  for (int label = 0; label < 300; ++label) {
    // 7919 shares no factor with 1000, so the 300 labels get 300 different numbers: label 1 gives
    // "w919ing" and label 3 gives "w757". The common start and ending give the trie parts to
    // share.
    source.AddSymbol("w" + std::to_string(label * 7919 % 1000) + (label % 3 ? "ing" : ""), label);
  }
  const std::string bytes = Image(CompactSymbolTable(source));
  const Layout layout = Parse(bytes, 0);
  platform::LogCapture log;
  int accepted = 0;
  for (int64_t at = 0; at < layout.trie_size; ++at) {
    for (int bit : {0, 7}) {
      std::string damaged = bytes;
      damaged[layout.trie + at] = static_cast<char>(damaged[layout.trie + at] ^ (1 << bit));
      const std::unique_ptr<CompactSymbolTable> table = ReadImage(damaged);
      if (table == nullptr) continue;
      ++accepted;
      for (int64_t label = 0; label < static_cast<int64_t>(table->NumSymbols()); ++label) {
        // The answers are ignored, since a damaged trie may give wrong ones; what counts is that
        // both lookups return.
        table->Find(table->Find(label));
      }
      for (const char* word : {"w1", "w100ing", "w9", "", "zzz"}) table->Find(word);
    }
  }
  // If every damaged image were refused, the lookups above would never have run and the test would
  // show nothing.
  EXPECT_GT(accepted, 0);
}

TEST(CompactSymbolTableDeathTest, IsReadOnly) {
  CompactSymbolTable table(Source());
  // Each death statement runs in a child process, so the same table serves all four. Unlike
  // `RemoveSymbol`, which is ignored, these calls end the process.
  EXPECT_DEATH(table.AddSymbol("new"), "AddSymbol is not supported");
  EXPECT_DEATH(table.AddSymbol("new", 9), "AddSymbol is not supported");
  EXPECT_DEATH(table.AddTable(Source()), "AddTable is not supported");
  EXPECT_DEATH(table.SetName("other"), "SetName is not supported");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

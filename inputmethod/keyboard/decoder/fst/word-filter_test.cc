/*
 * Checks that a filter holds the same words once built, once read back from a stream and once
 * mapped from a file. One small symbol table serves the tests and one list of lookups judges each
 * good filter, so the two must be changed together. Images are also placed at several offsets, and
 * damaged or shortened ones must give null.
 */
#include "inputmethod/keyboard/decoder/fst/word-filter.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

// -1 when the word leaves the trie, else 1 for a terminal node, 0 for a path.
int Lookup(const WordFilter& filter, const std::string& word) {
  // The walk starts at the root, node 0, so an empty word tests the root itself.
  int node = 0;
  for (char c : word) {
    node = filter.trie().FindChild(node, c);
    if (node < 0) return -1;
  }
  return filter.trie().IsTerminal(node) ? 1 : 0;
}

// The table has gaps in its keys, a repeated word, a word that is a prefix of another and bytes
// above 0x7F, which are negative where char is signed.
std::unique_ptr<WordFilter> Sample() {
  ::fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("help", 3);
  symbols.AddSymbol("helping", 4);
  symbols.AddSymbol("help", 9);  // the same word twice
  symbols.AddSymbol("\xC3\xA9t\xC3\xA9", 12);
  return WordFilter::Build(symbols);
}

// "helpi" stops on the path to "helping" and gives 0, while "helps" has no child for its last byte
// and gives -1. "<eps>" is found because Build takes every symbol, key 0 included.
void ExpectWords(const WordFilter& filter) {
  EXPECT_EQ(Lookup(filter, "help"), 1);
  EXPECT_EQ(Lookup(filter, "helping"), 1);
  EXPECT_EQ(Lookup(filter, "hel"), 0);
  EXPECT_EQ(Lookup(filter, "helpi"), 0);
  EXPECT_EQ(Lookup(filter, "helps"), -1);
  EXPECT_EQ(Lookup(filter, "<eps>"), 1);
  EXPECT_EQ(Lookup(filter, "\xC3\xA9t\xC3\xA9"), 1);
  EXPECT_EQ(Lookup(filter, ""), 0);
}

std::unique_ptr<WordFilter> ReadFrom(const std::string& bytes, size_t offset) {
  std::istringstream stream(bytes);
  stream.seekg(offset);
  return WordFilter::Read(stream, false, "filter");
}

TEST(WordFilterTest, BuildsTerminalsForEveryWord) { ExpectWords(*Sample()); }

TEST(WordFilterTest, ImageAtAnyOffset) {
  auto filter = Sample();
  // The 12 header bytes end at 12, 17 and 28, so the regions start at 16, 32 and 32, after 4, 15
  // and 4 zero bytes.
  for (size_t offset : {0, 5, 16}) {
    SCOPED_TRACE(offset);
    std::ostringstream stream;
    stream << std::string(offset, 'x');
    ASSERT_TRUE(filter->Write(stream));
    const std::string bytes = stream.str();
    const int32_t header[3] = {1, 0, 0};
    EXPECT_EQ(bytes.compare(offset, 8, reinterpret_cast<const char*>(header), 8), 0);
    int32_t size;
    std::memcpy(&size, bytes.data() + offset + 8, sizeof(size));
    // Zero padding up to the region, which starts on a 16-byte boundary.
    const size_t region = (offset + 12 + 15) / 16 * 16;
    EXPECT_EQ(bytes.size(), region + size);
    EXPECT_EQ(bytes.substr(offset + 12, region - offset - 12),
              std::string(region - offset - 12, '\0'));
    auto read = ReadFrom(bytes, offset);
    ASSERT_NE(read, nullptr);
    ExpectWords(*read);

    // And mapped from a file.
    const platform::TempDir scratch;
    const std::string path = scratch.path() + "/filter.bin";
    {
      // The inner scope closes the file, which flushes the bytes before they are mapped.
      std::ofstream file(path, std::ios::binary);
      file << bytes;
    }
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    auto mapped = WordFilter::Read(file, true, path);
    ASSERT_NE(mapped, nullptr);
    ExpectWords(*mapped);
  }
}

TEST(WordFilterTest, WritesFiles) {
  const platform::TempDir scratch;
  const std::string path = scratch.path() + "/word_filter.bin";
  ASSERT_TRUE(Sample()->Write(path));
  std::ifstream file(path, std::ios::binary);
  auto read = WordFilter::Read(file, true, path);
  ASSERT_NE(read, nullptr);
  ExpectWords(*read);
}

TEST(WordFilterTest, RefusesBadImages) {
  std::ostringstream stream;
  ASSERT_TRUE(Sample()->Write(stream));
  const std::string image = stream.str();
  platform::LogCapture log;
  std::string type1 = image;
  // Byte 4 is the low byte of the filter type, byte 0 that of the version, and byte 11 the high
  // byte of the size, which then claims far more bytes than the image has.
  type1[4] = 1;
  EXPECT_EQ(ReadFrom(type1, 0), nullptr);
  std::string version3 = image;
  version3[0] = 3;
  EXPECT_EQ(ReadFrom(version3, 0), nullptr);
  std::string huge = image;
  huge[11] = 0x7F;
  EXPECT_EQ(ReadFrom(huge, 0), nullptr);
  EXPECT_THAT(log.entries(),
              ElementsAre(Field(&platform::LogEntry::text, HasSubstr("Invalid filter type: 1")),
                          Field(&platform::LogEntry::text, HasSubstr("Invalid file version: 3")),
                          Field(&platform::LogEntry::text,
                                HasSubstr("WordFilter::Read: Read failed: filter"))));
  // Every proper prefix must fail, wherever it is cut. This follows the log check, which expects
  // exactly three entries.
  for (size_t length = 0; length < image.size(); ++length) {
    EXPECT_EQ(ReadFrom(image.substr(0, length), 0), nullptr) << length;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard

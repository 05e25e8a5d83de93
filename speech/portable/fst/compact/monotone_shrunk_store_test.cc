/*
 * Checks that values survive encoding, writing and reading, in both file layouts and through a
 * mapped file, and that damaged bytes are refused. Bytes and ReadBack turn an object into a string
 * and back, ExpectValues compares the result with the source values, and Put and ValueAt build or
 * inspect single fields. Fixed offsets in the tests assume a store written at position 0: size at
 * 8, header at 16, data at 32. Random input comes from fixed seeds, so a failure repeats.
 */
#include "speech/portable/fst/compact/monotone_shrunk_store.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace nlp_fst {
namespace {

using ::testing::HasSubstr;

std::string Bytes(const ShrunkDataAndReader& data) {
  std::ostringstream out;
  EXPECT_TRUE(data.Write(out));
  return out.str();
}

template <typename T>
void Put(std::string* bytes, T value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <typename T>
T ValueAt(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

bool ReadBack(const std::string& bytes, ShrunkDataAndReader* data,
              bool aligned = false) {
  std::istringstream in(bytes);
  // With mapping off, "model" is not opened; it only appears in the error messages that
  // BadFilesAreRefused expects.
  return data->Read(in, false, fst::FstReadOptions("model"), aligned);
}

void ExpectValues(const ShrunkDataAndReader& data,
                  const std::vector<uint64_t>& values) {
  // At least, not equal: an object read from a file may report more values than were written.
  ASSERT_GE(data.Capacity(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(data.Get(i), values[i]) << "index " << i;
  }
}

std::vector<uint64_t> Values(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> values;
  for (size_t i = 0; i < n; ++i) {
    // Arc-like triples: a state, a small label and a rare wide one.
    values.push_back(i % 3 == 0 ? rng() % 5000
                                : i % 3 == 1 ? rng() % 60
                                             : rng() % 50 == 0 ? rng() : 7);
  }
  return values;
}

TEST(ShrunkDataAndReaderTest, ValuesReadBackBeforeAndAfterAFile) {
  const std::vector<std::vector<uint64_t>> cases = {
      {0}, {5}, {0, 0, 0}, {~uint64_t{0}, 0, 1}, Values(1000, 1),
      Values(129, 2), std::vector<uint64_t>(300, 0)};
  for (const std::vector<uint64_t>& values : cases) {
    for (int complexity = 1; complexity <= 3; ++complexity) {
      SCOPED_TRACE("size " + std::to_string(values.size()) + " complexity " +
                   std::to_string(complexity));
      const ShrunkDataAndReader data(values, complexity);
      // Exact here because the object was built from the values; the one read back below is only
      // held to the looser bound in ExpectValues.
      EXPECT_EQ(data.Capacity(), values.size());
      ExpectValues(data, values);
      const std::string bytes = Bytes(data);
      EXPECT_EQ(ValueAt<uint32_t>(bytes, 0), ShrunkDataAndReader::kMagic);
      EXPECT_EQ(ValueAt<uint32_t>(bytes, 4), 1u);
      const int64_t size = ValueAt<int64_t>(bytes, 8);
      EXPECT_EQ(size % 8, 0);
      // Magic, version, size and header take 32 bytes: already aligned.
      EXPECT_EQ(bytes.size(), 32u + static_cast<size_t>(size));
      ShrunkDataAndReader read;
      ASSERT_TRUE(ReadBack(bytes, &read));
      ExpectValues(read, values);
    }
  }
}

TEST(ShrunkDataAndReaderTest, DataIsAlignedBehindAPrefix) {
  const std::vector<uint64_t> values = Values(200, 3);
  const ShrunkDataAndReader data(values, 2);
  std::ostringstream out;
  out.write("xyz", 3);
  ASSERT_TRUE(data.Write(out));
  const std::string bytes = out.str();
  const std::string plain = Bytes(data);
  // The 3 prefix bytes and 32 bytes of fields end at 35, which is padded to 48; the data then has
  // the same length as in the plain file, where it starts at 32.
  EXPECT_EQ(bytes.size(), 48u + plain.size() - 32u);
  EXPECT_EQ(bytes.substr(48), plain.substr(32));
  std::istringstream in(bytes);
  // Skipping the prefix, rather than cutting it off, keeps the stream position at 3, so the reader
  // skips the same 13 padding bytes that the writer added.
  in.ignore(3);
  ShrunkDataAndReader read;
  ASSERT_TRUE(read.Read(in, false, fst::FstReadOptions(), false));
  ExpectValues(read, values);
}

TEST(ShrunkDataAndReaderTest, OlderLayoutIsRead) {
  const std::vector<uint64_t> values = Values(500, 4);
  const ShrunkDataAndReader data(values, 2);
  const std::string current = Bytes(data);
  const int64_t size = ValueAt<int64_t>(current, 8);
  const std::string header = current.substr(16, 16);
  const std::string words = current.substr(32);
  // Unaligned: size, header, data back to back.
  std::string unaligned;
  Put(&unaligned, size);
  unaligned += header + words;
  ShrunkDataAndReader read;
  ASSERT_TRUE(ReadBack(unaligned, &read, false));
  ExpectValues(read, values);
  // Aligned, behind one byte: padding before the size, the header and the
  // data.
  std::string aligned = "p" + std::string(15, '\0');
  Put(&aligned, size);
  // The size ends at 24, so eight zero bytes bring the header to 32. It ends at 48, already a
  // multiple of 16, and the data follows directly.
  aligned += std::string(8, '\0') + header + words;
  std::istringstream in(aligned);
  in.ignore(1);
  ASSERT_TRUE(read.Read(in, false, fst::FstReadOptions(), true));
  ExpectValues(read, values);
}

TEST(ShrunkDataAndReaderTest, BadFilesAreRefused) {
  const std::string good = Bytes(ShrunkDataAndReader(Values(600, 5), 3));
  // Each call damages a fresh copy of the good bytes, overwriting `width` bytes at `offset`, so
  // every case has a single fault.
  auto with = [&](size_t offset, uint64_t value, size_t width) {
    std::string bytes = good;
    std::memcpy(&bytes[offset], &value, width);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool aligned;
    const char* message;
  };
  // The values single out one check each. ~0 - 7 is -8 as an int64_t, whole words, so only the
  // sign can refuse it; 12 is positive but leaves a remainder of 4. 1 << 40 bytes are 2^37 words,
  // above the INT32_MAX limit, so the region is not even requested. The four-byte case is not the
  // magic, so the reader rewinds and then finds too little for an eight-byte size.
  const Case cases[] = {
      {"version 2", with(4, 2, 4), false,
       "ShrunkDataAndReader::Read: Incorrect file version: model"},
      {"size not whole words", with(8, 12, 8), false,
       "ShrunkDataAndReader::Read: Read failed: model"},
      {"size negative", with(8, ~uint64_t{0} - 7, 8), false,
       "ShrunkDataAndReader::Read: Read failed: model"},
      {"size past the end", with(8, uint64_t{1} << 40, 8), false,
       "ShrunkDataAndReader::Read: Read failed: model"},
      {"reserved header bits", with(31, 0x20, 1), false,
       "ShrunkDataAndReader::Read: Read failed: model"},
      {"older layout, no size", std::string("\1\2\3\4", 4), false,
       "ShrunkDataAndReader::Read: Failed to read size of region: model"},
      {"empty", "", false, "ShrunkDataAndReader::Read: Read failed: model"},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    // Starting from a filled object shows that a refused read also drops the earlier contents.
    ShrunkDataAndReader data({1, 2, 3}, 1);
    EXPECT_FALSE(ReadBack(c.bytes, &data, c.aligned)) << c.name;
    EXPECT_TRUE(data.empty()) << c.name;
    ASSERT_FALSE(log.entries().empty()) << c.name;
    // Only the last entry is compared, since ShrunkArray::Validate may log its own reason before
    // it.
    EXPECT_THAT(log.entries().back().text, HasSubstr(c.message)) << c.name;
  }
  // The size field still promises the full data, so a cut at any length must be refused.
  for (size_t length = 0; length < good.size(); ++length) {
    ShrunkDataAndReader data;
    EXPECT_FALSE(ReadBack(good.substr(0, length), &data)) << length;
  }
  // Random damage: what is accepted reads inside its data.
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = good;
    // Flips one bit of the header or data, leaving magic, version and size intact. The result may
    // still be a readable store with other values, so the values are not compared.
    bytes[16 + rng() % (bytes.size() - 16)] ^= 1 << (rng() % 8);
    ShrunkDataAndReader data;
    if (!ReadBack(bytes, &data)) continue;
    // A damaged header can yield a very large capacity, so the number of lookups is capped.
    const uint64_t end = std::min<uint64_t>(data.Capacity(), 5000);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < end; ++i) sum += data.Get(i);
    // The volatile write keeps the compiler from dropping the sum and, with it, the reads under
    // test.
    volatile uint64_t sink = sum;
    (void)sink;
  }
}

TEST(ShrunkDataAndReaderTest, MappedFromAFile) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/shrunk";
  const std::vector<uint64_t> values = Values(3000, 6);
  {
    std::ofstream out(path, std::ios::binary);
    out.write("12345", 5);
    ASSERT_TRUE(ShrunkDataAndReader(values, 2).Write(out));
  }
  ShrunkDataAndReader copy;
  for (bool map : {false, true}) {
    std::ifstream in(path, std::ios::binary);
    in.ignore(5);
    ShrunkDataAndReader data;
    ASSERT_TRUE(data.Read(in, map, fst::FstReadOptions(path), false));
    ExpectValues(data, values);
    // Read must leave the stream just behind the data even when the data was mapped rather than
    // read through the stream.
    EXPECT_EQ(in.peek(), EOF);
    // Each pass replaces the copy, so the one checked after the loop comes from the pass that
    // asked for mapping.
    copy = data;
  }
  // The copy keeps the mapping alive after the original is gone.
  ExpectValues(copy, values);
}

TEST(ShrunkDataAndReaderTest, EmptyCopiesAndMoves) {
  const ShrunkDataAndReader empty(std::vector<uint64_t>{}, 2);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.Capacity(), 0u);
  // Written and read back, no index reads outside the (absent) data.
  ShrunkDataAndReader read;
  // Unlike `empty`, the object read back has a reader, because a successful read always binds one;
  // that is why Get may be called on it.
  ASSERT_TRUE(ReadBack(Bytes(empty), &read));
  EXPECT_EQ(read.Get(12345), 0u);

  const std::vector<uint64_t> values = Values(400, 7);
  ShrunkDataAndReader moved(values, 3);
  const ShrunkDataAndReader copy(moved);
  ShrunkDataAndReader target;
  target = std::move(moved);
  EXPECT_TRUE(moved.empty());  // NOLINT: checking the moved-from state
  ExpectValues(target, values);
  // The copy was made before the move and has its own reader on the shared region, so emptying
  // `moved` does not touch it.
  ExpectValues(copy, values);
  EXPECT_EQ(ShrunkDataAndReader::Type(), "shrunk");
}

}  // namespace
}  // namespace nlp_fst

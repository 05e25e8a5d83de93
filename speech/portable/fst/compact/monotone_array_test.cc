#include "speech/portable/fst/compact/monotone_array.h"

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

std::string Bytes(const MonotoneArray& array) {
  std::ostringstream out;
  EXPECT_TRUE(array.Write(out));
  return out.str();
}

template <typename T>
T At(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

bool ReadBack(const std::string& bytes, MonotoneArray* array) {
  std::istringstream in(bytes);
  return array->Read(in, false, fst::FstReadOptions());
}

void ExpectValues(const MonotoneArray& array,
                  const std::vector<uint64_t>& values) {
  ASSERT_EQ(array.count(), static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(array.Get(static_cast<int64_t>(i)), values[i]) << "index " << i;
  }
}

std::vector<std::vector<uint64_t>> Cases() {
  std::mt19937_64 rng(5);
  std::vector<std::vector<uint64_t>> cases = {
      {0},
      {7},
      {0, 0, 0},
      {0, 0, 5},
      {~uint64_t{0}},
      {0, ~uint64_t{0}},
      {(uint64_t{1} << 63) - 1, uint64_t{1} << 63, ~uint64_t{0}},
  };
  // Offsets of states: small steps with repeats; strictly increasing ids;
  // steady steps with rare huge jumps (escapes); steps as wide as values.
  std::vector<uint64_t> offsets, ids, jumps, wide;
  uint64_t a = 0, b = 0, c = 0, d = 0;
  for (int i = 0; i < 3000; ++i) {
    a += rng() % 4;
    b += 1 + rng() % 1000;
    c += rng() % 97 == 0 ? (uint64_t{1} << 30) + rng() % 1000 : 1 + rng() % 3;
    d += rng() >> 24;
    offsets.push_back(a);
    ids.push_back(b);
    jumps.push_back(c);
    wide.push_back(d);
  }
  cases.push_back(offsets);
  cases.push_back(ids);
  cases.push_back(jumps);
  cases.push_back(wide);
  // Escapes right after a sample and at the end of blocks, with repeats.
  std::vector<uint64_t> edges;
  for (int i = 0; i < 500; ++i) {
    uint64_t last = edges.empty() ? 0 : edges.back();
    edges.push_back(last + (i % 17 == 1 || i % 17 == 16 ? 100000 : i % 2));
  }
  cases.push_back(edges);
  return cases;
}

TEST(MonotoneArrayTest, ValuesReadBackBeforeAndAfterAFile) {
  for (const std::vector<uint64_t>& values : Cases()) {
    SCOPED_TRACE("size " + std::to_string(values.size()));
    const MonotoneArray array(values);
    ExpectValues(array, values);
    bool strict = true;
    for (size_t i = 1; i < values.size(); ++i) {
      if (values[i] == values[i - 1]) strict = false;
    }
    EXPECT_EQ(array.strictly_increasing(), strict);
    const std::string bytes = Bytes(array);
    // Only arrays with repeats carry the magic and version.
    EXPECT_EQ(At<uint32_t>(bytes, 0) == MonotoneArray::kMagic, !strict);
    if (!strict) {
      EXPECT_EQ(At<uint32_t>(bytes, 4), 1u);
    }
    const size_t fields = strict ? 0 : 8;
    EXPECT_EQ(At<int64_t>(bytes, fields), static_cast<int64_t>(values.size()));
    MonotoneArray read;
    ASSERT_TRUE(ReadBack(bytes, &read));
    EXPECT_EQ(read.strictly_increasing(), strict);
    ExpectValues(read, values);
  }
}

TEST(MonotoneArrayTest, LayoutOfASmallArray) {
  // Values 3, 5, 6: 3 value bits, 3 delta bits, 41 values per block. The
  // block holds the sample 3, no escapes so far, deltas 2 and 1, from the
  // top bit down; the empty escape stream is one zero word.
  const MonotoneArray array({3, 5, 6});
  const std::string bytes = Bytes(array);
  ASSERT_EQ(bytes.size(), 48u + 16u);
  const int64_t fields[] = {3, 3, 3, 41, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(At<int64_t>(bytes, 8 * i), fields[i]);
  EXPECT_EQ(At<uint64_t>(bytes, 48), uint64_t{0x611} << 52);
  EXPECT_EQ(At<uint64_t>(bytes, 56), 0u);

  // 0..9 then 1000: the last delta escapes (strictly increasing: marker 0)
  // and 1000 is the first value of the escape stream.
  std::vector<uint64_t> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000};
  const std::string escaped = Bytes(MonotoneArray(values));
  EXPECT_EQ(At<int64_t>(escaped, 8), 10);   // value bits
  EXPECT_EQ(At<int64_t>(escaped, 16), 8);   // delta bits
  EXPECT_EQ(At<int64_t>(escaped, 24), 14);  // sample period
  const int64_t sample_words = At<int64_t>(escaped, 32);
  EXPECT_EQ(At<uint64_t>(escaped, 48 + 8 * sample_words), uint64_t{1000} << 54);
  MonotoneArray read;
  ASSERT_TRUE(ReadBack(escaped, &read));
  ExpectValues(read, values);
}

TEST(MonotoneArrayTest, EmptyArrayWritesCountAndZeroFieldsOnly) {
  const MonotoneArray empty(std::vector<uint64_t>{});
  EXPECT_EQ(empty.count(), 0);
  EXPECT_TRUE(empty.strictly_increasing());
  EXPECT_EQ(Bytes(empty), std::string(48, '\0'));
  // Behind a prefix, the alignment pads to the next multiple of 16.
  std::ostringstream out;
  out.write("abc", 3);
  ASSERT_TRUE(empty.Write(out));
  EXPECT_EQ(out.str().size(), 64u);
  MonotoneArray read({1, 2});
  ASSERT_TRUE(ReadBack(Bytes(empty), &read));
  EXPECT_EQ(read.count(), 0);
}

TEST(MonotoneArrayTest, DecreasingValuesCannotBeWritten) {
  const MonotoneArray invalid({5, 6, 4, 9});
  EXPECT_EQ(invalid.count(), -1);
  platform::LogCapture log;
  std::ostringstream out;
  EXPECT_FALSE(invalid.Write(out));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].text,
              HasSubstr("MonotoneArray::Write: Write failed."));
}

TEST(MonotoneArrayTest, BadFilesAreRefused) {
  const std::vector<uint64_t> values = Cases()[7];  // with repeats
  const std::string good = Bytes(MonotoneArray(values));
  ASSERT_EQ(At<uint32_t>(good, 0), MonotoneArray::kMagic);
  auto with = [&](size_t offset, int64_t value, size_t width = 8) {
    std::string bytes = good;
    std::memcpy(&bytes[offset], &value, width);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // null: refused without a message
  };
  const Case cases[] = {
      {"version 2", with(4, 2, 4), "Read: Incorrect file version."},
      {"count -1", with(8, -1), "MonotoneArray::Read: Read failed."},
      {"count past the blocks", with(8, 1 << 20),
       "MonotoneArray::Read: Read failed."},
      {"value bits 0", with(16, 0), "MonotoneArray::Read: Read failed."},
      {"value bits 65", with(16, 65), "MonotoneArray::Read: Read failed."},
      {"deltas past the block", with(32, 1000),
       "MonotoneArray::Read: Read failed."},
      {"total below sample words", with(48, 1),
       "MonotoneArray::Read: Read failed."},
      {"data past the end", with(48, int64_t{1} << 40),
       "MonotoneArray::Read: Read failed."},
      {"empty", "", nullptr},
      {"only the magic", good.substr(0, 4),
       "Read: Failed to read the file version."},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    MonotoneArray array({1});
    EXPECT_FALSE(ReadBack(c.bytes, &array)) << c.name;
    EXPECT_EQ(array.count(), 0) << c.name;
    if (c.message == nullptr) {
      EXPECT_TRUE(log.entries().empty()) << c.name;
    } else {
      ASSERT_FALSE(log.entries().empty()) << c.name;
      EXPECT_THAT(log.entries().back().text, HasSubstr(c.message)) << c.name;
    }
  }
  // Every truncation is refused.
  for (size_t length = 0; length < good.size(); ++length) {
    MonotoneArray array;
    EXPECT_FALSE(ReadBack(good.substr(0, length), &array)) << length;
  }
}

TEST(MonotoneArrayTest, EscapesPastTheStreamAreRefusedAtLoad) {
  // 0..9 then 1000: one block, one escape. Its number comes from the count
  // of escapes before the block (in the block's first word) plus the block's
  // markers; an accepted array must never find it past the stream.
  const std::string bytes = Bytes(MonotoneArray(
      std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000}));
  MonotoneArray array;
  ASSERT_TRUE(ReadBack(bytes, &array));
  EXPECT_EQ(array.Get(10), 1000u);
  // The stream's one word holds six whole escapes of 10 bits.
  for (const uint64_t before : {6, 200, 1023}) {
    std::string broken = bytes;
    uint64_t word0 = At<uint64_t>(broken, 48);
    word0 |= before << (64 - 20);
    std::memcpy(&broken[48], &word0, 8);
    platform::LogCapture log;
    EXPECT_FALSE(ReadBack(broken, &array)) << before;
    EXPECT_EQ(array.count(), 0);
  }
}

TEST(MonotoneArrayTest, MappedFromAFileAtAnAlignedPosition) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/array";
  const std::vector<uint64_t> values = Cases()[8];
  {
    std::ofstream out(path, std::ios::binary);
    out.write("prefix", 6);
    ASSERT_TRUE(MonotoneArray(values).Write(out));
  }
  for (bool map : {false, true}) {
    std::ifstream in(path, std::ios::binary);
    in.ignore(6);
    fst::FstReadOptions opts(path);
    MonotoneArray array;
    ASSERT_TRUE(array.Read(in, map, opts));
    ExpectValues(array, values);
    EXPECT_EQ(in.peek(), EOF);
  }
  // A truncated file is refused, also when it would be mapped.
  std::string bytes = platform::ReadFileOrEmpty(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 8));
  }
  std::ifstream in(path, std::ios::binary);
  in.ignore(6);
  MonotoneArray array;
  EXPECT_FALSE(array.Read(in, true, fst::FstReadOptions(path)));
}

TEST(MonotoneArrayTest, CopiesShareTheValues) {
  const std::vector<uint64_t> values = Cases()[7];
  MonotoneArray copy;
  {
    const MonotoneArray array(values);
    copy = array;
  }
  ExpectValues(copy, values);
  EXPECT_EQ(MonotoneArray::Type(), "monotone");
}

}  // namespace
}  // namespace nlp_fst

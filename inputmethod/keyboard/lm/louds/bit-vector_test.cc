#include "inputmethod/keyboard/lm/louds/bit-vector.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/louds/region-testing.h"
#include "proto/wire_testing.h"

namespace keyboard {
namespace lm {
namespace louds {
namespace {

using wire_testing::Bytes;
using wire_testing::Hex;

BitVector Make(const std::vector<bool>& bits) {
  BitVector vector;
  for (bool bit : bits) vector.PushBack(bit);
  vector.BuildIndex();
  return vector;
}

// Every answer of `vector` agrees with a plain scan of `bits`.
void ExpectAnswers(const std::vector<bool>& bits, const BitVector& vector) {
  ASSERT_EQ(vector.size(), bits.size());
  size_t ones = 0;
  size_t zeros = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    ASSERT_EQ(vector[i], bits[i]) << i;
    ASSERT_EQ(vector.Rank1(i), ones) << i;
    if (bits[i]) {
      ASSERT_EQ(vector.Select1(ones), i) << ones;
      ++ones;
    } else {
      ASSERT_EQ(vector.Select0(zeros), i) << zeros;
      ++zeros;
    }
  }
  EXPECT_EQ(vector.Rank1(bits.size()), ones);
  EXPECT_EQ(vector.num_1s(), ones);
  size_t next_zero = bits.size();
  for (size_t i = bits.size(); i-- > 0;) {
    if (!bits[i]) next_zero = i;
    if (next_zero < bits.size()) {
      ASSERT_EQ(vector.NextZero(i), next_zero) << i;
    }
  }
}

TEST(BitVectorTest, AnswersMatchAScanAcrossBlockBoundaries) {
  std::mt19937 random(7);
  for (size_t size : {0, 1, 63, 64, 65, 511, 512, 513, 1100, 5000}) {
    for (double density : {0.0, 0.02, 0.5, 0.98, 1.0}) {
      SCOPED_TRACE(testing::Message() << size << " bits, density " << density);
      std::bernoulli_distribution draw(density);
      std::vector<bool> bits(size);
      for (size_t i = 0; i < size; ++i) bits[i] = draw(random);
      const BitVector built = Make(bits);
      ExpectAnswers(bits, built);

      // The same answers in place, and the same bytes written again.
      const std::string image = Serialize(built);
      ASSERT_EQ(image.size() % 8, 0u);
      AlignedBytes aligned(image);
      Mapper mapper(aligned.data(), aligned.size());
      BitVector mapped;
      ASSERT_TRUE(mapped.Map(&mapper));
      EXPECT_EQ(mapper.remaining(), 0u);
      ExpectAnswers(bits, mapped);
      EXPECT_EQ(Serialize(mapped), image);
    }
  }
}

TEST(BitVectorTest, SerializedLayout) {
  // Bits 0 1 1 0 1: one block, the last bit in its first 64-bit piece, so
  // every boundary k = 1..7 counts all three 1 bits.
  const BitVector vector = Make({false, true, true, false, true});
  EXPECT_EQ(Hex(Serialize(vector)),
            Hex(Bytes("08 00 00 00 00 00 00 00  16 00 00 00  00 00 00 00"
                      "05 00 00 00  03 00 00 00"
                      "18 00 00 00 00 00 00 00"
                      "00 00 00 00  83 81 81 01  03 06 0c 00"  // entry 0
                      "03 00 00 00  00 00 00 00  00 00 00 00"  // final entry
                      "08 00 00 00 00 00 00 00  00 00 00 00  05 00 00 00"
                      "08 00 00 00 00 00 00 00  01 00 00 00  05 00 00 00")));
  // Never indexed and empty: zero counts and empty vectors.
  EXPECT_EQ(Serialize(BitVector()), std::string(40, '\0'));
}

TEST(BitVectorTest, RankEntriesOfALongVector) {
  // 1000 bits, every third one set: two blocks, the second partly used.
  std::vector<bool> bits(1000);
  for (size_t i = 0; i < bits.size(); i += 3) bits[i] = true;
  const std::string image = Serialize(Make(bits));
  // units: 8 + 32 words * 4 (1000 bits grow to 1024); then size, num_1s.
  const size_t ranks = 8 + 32 * 4 + 8;
  auto word = [&image](size_t at) {
    uint32_t value;
    std::memcpy(&value, image.data() + at, 4);
    return value;
  };
  ASSERT_EQ(word(ranks), 3u * 12);  // byte count: three entries
  // Entry 1 starts at bit 512 with 171 ones before it; its boundary k
  // counts the ones in [512, 512 + 64k); bit 999 is in piece 7 (bits
  // 960..1023), so none is cut.
  auto count = [&bits](size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < bits.size(); ++i) n += bits[i];
    return static_cast<uint32_t>(n);
  };
  const size_t entry1 = ranks + 8 + 12;
  EXPECT_EQ(word(entry1), count(0, 512));
  const uint32_t lo = word(entry1 + 4);
  const uint32_t hi = word(entry1 + 8);
  EXPECT_EQ(lo & 0x7F, count(512, 576));
  EXPECT_EQ((lo >> 7) & 0xFF, count(512, 640));
  EXPECT_EQ((lo >> 15) & 0xFF, count(512, 704));
  EXPECT_EQ(lo >> 23, count(512, 768));
  EXPECT_EQ(hi & 0x1FF, count(512, 832));
  EXPECT_EQ((hi >> 9) & 0x1FF, count(512, 896));
  EXPECT_EQ((hi >> 18) & 0x1FF, count(512, 960));
  EXPECT_EQ(word(entry1 + 12), count(0, 1000));  // final entry
}

TEST(BitVectorTest, RefusesBrokenImages) {
  std::vector<bool> bits(700);
  for (size_t i = 0; i < bits.size(); i += 5) bits[i] = true;
  const std::string image = Serialize(Make(bits));
  for (size_t length = 0; length < image.size(); ++length) {
    AlignedBytes aligned(image.substr(0, length));
    Mapper mapper(aligned.data(), aligned.size());
    BitVector mapped;
    EXPECT_FALSE(mapped.Map(&mapper)) << "truncated to " << length;
  }
  // A changed count, unit or index entry disagrees with the rest; only
  // padding and unit bits past the end may change unnoticed.
  size_t refused = 0;
  for (size_t at = 0; at < image.size(); ++at) {
    std::string broken = image;
    broken[at] ^= 0x01;
    AlignedBytes aligned(broken);
    Mapper mapper(aligned.data(), aligned.size());
    BitVector mapped;
    if (mapped.Map(&mapper)) {
      ExpectAnswers(bits, mapped);
    } else {
      ++refused;
    }
  }
  EXPECT_GE(refused, image.size() - 12);
}

}  // namespace
}  // namespace louds
}  // namespace lm
}  // namespace keyboard

/*
 * Checks the byte layout of encoded values, what the unbounded parser accepts and refuses, and
 * that both parsers read back what was encoded. The bounded parser is also given each truncation
 * of sample varints and must refuse them without touching the value.
 */
#include "util/varint.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/text_testing.h"

namespace {

using text_testing::Bytes;

std::string Encode(uint32_t value) {
  char buffer[kMaxVarint32Bytes];
  return std::string(buffer, EncodeVarint32(buffer, value));
}

TEST(VarintTest, EncodeLayout) {
  EXPECT_EQ(Encode(0), Bytes({0x00}));
  EXPECT_EQ(Encode(127), Bytes({0x7f}));
  EXPECT_EQ(Encode(128), Bytes({0x80, 0x01}));
  EXPECT_EQ(Encode(300), Bytes({0xac, 0x02}));
  EXPECT_EQ(Encode(0xF0000000u), Bytes({0x80, 0x80, 0x80, 0x80, 0x0f}));
  EXPECT_EQ(Encode(0xFFFFFFFFu), Bytes({0xff, 0xff, 0xff, 0xff, 0x0f}));
}

TEST(VarintTest, SlowParse) {
  struct Case {
    std::string bytes;
    int length;  // -1 for null
    uint32_t value;
  };
  const Case cases[] = {
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x10}), -1, 0},
      {Bytes({0x80, 0x80, 0x80, 0x80, 0xff}), -1, 0},
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x0f}), 5, 0xF0000000u},
      {Bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), 5, 0xFFFFFFFFu},
      {Bytes({0xac, 0x02, 0x55}), 2, 300},
      {Bytes({0x80, 0x00, 0x55}), 2, 0},  // a long form of 0 is accepted
      {Bytes({0x81, 0x80, 0x80, 0x01}), 4, (1u << 21) + 1},
      {Bytes({0x05, 0x80}), 1, 5},  // the single-byte case is answered too
  };
  for (const Case& c : cases) {
    // A value none of the cases expects, so a refusal that wrote anyway would show.
    uint32_t value = 12345;
    const char* end = ParseVarint32Slow(c.bytes.data(), &value);
    if (c.length < 0) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(value, 12345u);
    } else {
      EXPECT_EQ(end, c.bytes.data() + c.length);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(VarintTest, RoundTripBothParsers) {
  // Both sides of each change of length: 127 takes one byte, 128 two, and so on up to 1u << 28,
  // the first with five.
  std::vector<uint32_t> values = {0, 1, 127, 128, 16383, 16384, (1u << 21) - 1, 1u << 21,
                                  (1u << 28) - 1, 1u << 28, 0xFFFFFFFFu};
  std::mt19937 rng(99);
  // Shifting by 0 to 31 spreads the values over the lengths; unshifted, about fifteen in sixteen
  // would take five bytes.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 32));
  for (uint32_t v : values) {
    // The four extra bytes leave at least five before limit, so the bounded parser takes its
    // unbounded branch; with the exact length, varints under five bytes go through its own loop.
    const std::string encoded = Encode(v) + "tail";
    const char* data = encoded.data();
    const char* limit = data + encoded.size();
    const int length = static_cast<int>(encoded.size()) - 4;
    uint32_t slow = 0;
    uint32_t bounded = 0;
    EXPECT_EQ(ParseVarint32Slow(data, &slow), data + length);
    EXPECT_EQ(slow, v);
    EXPECT_EQ(ParseVarint32WithLimit(data, limit, &bounded), data + length);
    EXPECT_EQ(bounded, v);
    // Exactly the varint's bytes suffice.
    EXPECT_EQ(ParseVarint32WithLimit(data, data + length, &bounded), data + length);
  }
}

// Every truncation of every length of varint is refused, reading nothing
// beyond the limit (the bytes live in a heap block of exactly that size, so a
// sanitizer build catches any read past it).
TEST(VarintTest, BoundedParseRefusesEveryTruncation) {
  // The smallest value of each length from two to five bytes, and the largest value of all.
  for (uint32_t v : {128u, 16384u, 1u << 21, 1u << 28, 0xFFFFFFFFu}) {
    const std::string encoded = Encode(v);
    for (size_t cut = 0; cut < encoded.size(); ++cut) {
      // With cut 0 the block holds one byte, but the limit equals the pointer, so the call is
      // refused before any read.
      std::unique_ptr<char[]> exact(new char[cut == 0 ? 1 : cut]);
      std::memcpy(exact.get(), encoded.data(), cut);
      uint32_t value = 7;
      EXPECT_EQ(ParseVarint32WithLimit(exact.get(), exact.get() + cut, &value), nullptr)
          << v << " cut at " << cut;
      EXPECT_EQ(value, 7u);
    }
  }
  uint32_t value = 0;
  // Six bytes, enough for the unbounded branch, where the fifth byte 0x10 is refused.
  const std::string too_long = Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00});
  EXPECT_EQ(ParseVarint32WithLimit(too_long.data(), too_long.data() + too_long.size(), &value),
            nullptr);
  EXPECT_EQ(ParseVarint32WithLimit(nullptr, nullptr, &value), nullptr);
  EXPECT_EQ(ParseVarint32WithLimit(too_long.data() + 2, too_long.data(), &value), nullptr);
}

}  // namespace

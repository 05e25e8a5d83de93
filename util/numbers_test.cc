/*
 * Checks the decimal formatters against std::to_chars and the hex parser against a table of
 * inputs. Boundary values and random numbers go through ExpectFormats, which also watches for
 * writes beyond the documented buffer size. The generators have fixed seeds, so a failure repeats
 * on the next run.
 */
#include "util/numbers.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

template <typename T>
std::string ToChars(T value) {
  // The longest 64-bit decimal has 20 characters, so to_chars cannot run out of room here. It
  // writes no NUL, hence the string built from two pointers.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Runs the formatter in a buffer of exactly the documented size, filled with
// a marker, and checks the text, the NUL and the returned end.
template <typename T, typename F>
void ExpectFormats(F format, int buffer_size, T value) {
  std::vector<char> buffer(buffer_size + 4, '#');
  char* end = format(value, buffer.data());
  const std::string expected = ToChars(value);
  // This must stop the function on a mismatch, because the checks below read up to and at end. It
  // leaves only this call; the caller's loop goes on.
  ASSERT_EQ(end - buffer.data(), static_cast<std::ptrdiff_t>(expected.size())) << expected;
  EXPECT_EQ(std::string(buffer.data(), end), expected);
  EXPECT_EQ(*end, '\0');
  // Strictly less, since the NUL at end must lie inside the buffer too.
  EXPECT_LT(end - buffer.data(), buffer_size);
  for (int i = buffer_size; i < buffer_size + 4; ++i) EXPECT_EQ(buffer[i], '#');
}

// Every power of ten, one below and one above it, and the type's extremes.
template <typename T>
std::vector<T> Boundaries() {
  std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, 1};
  // The bound keeps p * 10 from overflowing: for uint32_t the last p is 10^8, which gives q =
  // 10^9.
  for (T p = 1; p <= std::numeric_limits<T>::max() / 10; p *= 10) {
    const T q = p * 10;
    for (T v : {T(q - 1), q, T(q + 1)}) {
      values.push_back(v);
      if (std::numeric_limits<T>::is_signed) values.push_back(-v);
    }
  }
  if (std::numeric_limits<T>::is_signed) values.push_back(std::numeric_limits<T>::min() + 1);
  return values;
}

TEST(NumbersTest, UInt32MatchesToChars) {
  for (uint32_t v : Boundaries<uint32_t>()) ExpectFormats(FastUInt32ToBuffer, 11, v);
  std::mt19937 rng(4711);
  for (int i = 0; i < 20000; ++i) {
    // Shifting by 0 to 31 bits yields short numbers as well; unshifted draws would nearly all have
    // nine or ten digits.
    const uint32_t v = rng() >> (rng() % 32);  // all digit counts
    ExpectFormats(FastUInt32ToBuffer, 11, v);
  }
}

TEST(NumbersTest, Int32MatchesToChars) {
  for (int32_t v : Boundaries<int32_t>()) ExpectFormats(FastInt32ToBuffer, 12, v);
  std::mt19937 rng(815);
  for (int i = 0; i < 20000; ++i) {
    // The shift acts on the signed value, so negative numbers stay negative while their magnitude
    // shrinks.
    const int32_t v = static_cast<int32_t>(rng()) >> (rng() % 32);
    ExpectFormats(FastInt32ToBuffer, 12, v);
  }
}

TEST(NumbersTest, UInt64MatchesToChars) {
  std::vector<uint64_t> values = Boundaries<uint64_t>();
  // These sit at the formatter's branch limits. 4294967295 is the last value of the 32-bit path,
  // and 4294967295999999999 the last whose part above nine digits fits 32 bits. The final one has
  // a low part of 1, which must come out as 000000001.
  for (uint64_t v : {uint64_t{4294967295u}, uint64_t{4294967296u}, uint64_t{1000000000},
                     uint64_t{999999999999}, uint64_t{4294967296000000000u},
                     uint64_t{4294967295999999999u}, uint64_t{4294967296u} * 1000000000 + 1}) {
    values.push_back(v);
  }
  for (uint64_t v : values) ExpectFormats(FastUInt64ToBuffer, 21, v);
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t v = rng() >> (rng() % 64);
    ExpectFormats(FastUInt64ToBuffer, 21, v);
  }
}

TEST(NumbersTest, UInt64Examples) {
  char buffer[21];
  FastUInt64ToBuffer(4294967296u, buffer);
  EXPECT_STREQ(buffer, "4294967296");
  FastUInt64ToBuffer(std::numeric_limits<uint64_t>::max(), buffer);
  EXPECT_STREQ(buffer, "18446744073709551615");
  FastUInt64ToBuffer(1000000000, buffer);
  EXPECT_STREQ(buffer, "1000000000");
  FastUInt64ToBuffer(uint64_t{5} << 32 | 7, buffer);  // nine-digit low part with zeros
  EXPECT_STREQ(buffer, "21474836487");
}

TEST(NumbersTest, TwoDigitTable) {
  // A length of 210 also shows that no NUL sits among the digits.
  EXPECT_EQ(std::strlen(numbers_internal::kTwoDigits), 210u);
  EXPECT_EQ(std::string(numbers_internal::kTwoDigits + 2 * 47, 2), "47");
  EXPECT_EQ(std::string(numbers_internal::kTwoDigits + 200), "0123456789");
}

TEST(NumbersTest, ParseLeadingHex64Value) {
  struct Case {
    std::string text;
    uint64_t expected;
  };
  // No case below expects 77, so a returned default cannot pass for a parsed number.
  const uint64_t kDefault = 77;
  // The literal with the embedded NUL is split because \034 would be read as one octal escape. The
  // 47 zeros just fill the inline copy, and the 49-byte text after them is the shortest here to
  // take the heap path.
  const Case cases[] = {
      {"ff", 0xff},
      {"1aBc rest", 0x1abc},
      {"0x10", 0x10},
      {"  \t7f", 0x7f},
      {"+a", 0xa},
      {"-1", 0xffffffffffffffffu},  // the C library's unsigned reading
      {"ffffffffffffffff", 0xffffffffffffffffu},
      {"1ffffffffffffffff", 0xffffffffffffffffu},  // beyond 64 bits: the largest value
      {"0", 0},
      {"", kDefault},
      {"xyz", kDefault},
      {"0x", 0},   // the 0 is read, the x is not a prefix without digits
      {"g1", kDefault},
      {std::string("12\0" "34", 5), 0x12},
      {std::string(40, ' ') + "beef", 0xbeef},  // 44 bytes: inline copy
      {std::string(60, ' ') + "cafe", 0xcafe},  // 64 bytes: heap copy
      {std::string(47, '0'), 0},
      {std::string(48, '0') + "1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseLeadingHex64Value(c.text, kDefault), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(ParseLeadingHex64Value(StringPiece(), kDefault), kDefault);
  // Only the piece's bytes are read, not what follows them.
  EXPECT_EQ(ParseLeadingHex64Value(StringPiece("abcdef", 2), kDefault), 0xab);
}

}  // namespace

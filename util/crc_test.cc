/*
 * Checks the CRC objects of util/crc.h against a slow bit-at-a-time model, published check values
 * and pinned results. CRC values travel as Value pairs: Initial gives the starting value, Extended
 * folds bytes in, and BitwiseExtend computes the expected answer independently. The starting value
 * of a default object equals its polynomial, so tests read the polynomial through Initial and hand
 * it to the model or to CRC::Create. Other tests cover runs of zeroes, rolling windows,
 * scrambling, the class behind each degree, sharing between threads and arguments that must end
 * the process.
 */
#include "util/crc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/crc_internal.h"

namespace {

// lo holds the low 64 bits and hi the rest. Comparing both words means that stray high bits at
// degrees up to 64 also count as a mismatch.
struct Value {
  uint64_t lo;
  uint64_t hi;
  bool operator==(const Value& o) const { return lo == o.lo && hi == o.hi; }
};

// GoogleTest prints mismatches through this. std::hex sticks to a stream, so decimal is restored
// for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Value& v) {
  return os << std::hex << "(" << v.lo << ", " << v.hi << ")" << std::dec;
}

// The definition, one bit at a time: XOR the byte into the low bits, then
// eight times multiply by x (shift right, fold the polynomial back in when a
// 1 falls off).
Value BitwiseExtend(Value poly, Value crc, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc.lo ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // Read before the shift drops it: bit 0 holds the highest power, x^(degree-1), which
      // multiplying by x turns into x^degree, and that reduces to poly. With poly 0xAF, 0x01
      // becomes 0xAF, and the next step gives 0x57 ^ 0xAF = 0xF8.
      const bool carry = crc.lo & 1;
      // The lowest bit of hi crosses into the top of lo, so lo must be computed before hi shifts.
      crc.lo = (crc.lo >> 1) | (crc.hi << 63);
      crc.hi >>= 1;
      if (carry) crc.lo ^= poly.lo, crc.hi ^= poly.hi;
    }
  }
  return crc;
}

Value Initial(const CRC& crc) {
  Value v;
  crc.InitialValue(&v.lo, &v.hi);
  return v;
}

// v is a copy, so callers can extend the same start value again and again.
Value Extended(const CRC& crc, Value v, const void* data, size_t n) {
  crc.Extend(&v.lo, &v.hi, data, n);
  return v;
}

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(CrcTest, EmptyStringCrcIsTheDefaultPolynomial) {
  EXPECT_EQ(Initial(*CRC::GetDefault(8, 0)), (Value{0xAF, 0}));
  EXPECT_EQ(Initial(*CRC::GetDefault(16, 0)), (Value{0x9F18, 0}));
  EXPECT_EQ(Initial(*CRC::GetDefault(32, 0)), (Value{0xB9E50C1D, 0}));
  EXPECT_EQ(Initial(*CRC::GetDefault(64, 0)), (Value{0xAB0547580DAAC74EULL, 0}));
  EXPECT_EQ(Initial(*CRC::GetDefault(128, 0)),
            (Value{0x21FE865C87BC0E61ULL, 0xECA61DCA77452C88ULL}));
  // Every default polynomial has exactly its degree: the x^0 term (top bit)
  // is present and nothing lies above it.
  for (int degree = 8; degree <= 128; ++degree) {
    const Value poly = Initial(*CRC::GetDefault(degree, 0));
    if (degree <= 64) {
      EXPECT_EQ(poly.hi, 0u) << degree;
      // Equality with 1 tests both conditions at once: 0xAF >> 7 is 1, while a stray bit 8, as in
      // 0x1AF, would give 3.
      EXPECT_EQ(poly.lo >> (degree - 1), 1u) << degree;
    } else {
      // Bit degree - 1 sits at position degree - 65 of the high word: 0 for degree 65, 63 for
      // degree 128.
      EXPECT_EQ(poly.hi >> (degree - 65), 1u) << degree;
    }
  }
}

TEST(CrcTest, PublishedCheckValues) {
  // Well-known CRCs of "123456789": their reflected polynomials with their
  // own start values and final masks, which callers apply around Extend.
  struct Case {
    const char* name;
    int degree;
    Value poly, start, mask, check;
  };
  const Value kOnes32{0xFFFFFFFF, 0}, kOnes64{~0ULL, 0}, kZero{0, 0};
  const Case cases[] = {
      {"CRC-8/MAXIM", 8, {0x8C, 0}, kZero, kZero, {0xA1, 0}},
      {"CRC-16/ARC", 16, {0xA001, 0}, kZero, kZero, {0xBB3D, 0}},
      {"CRC-32", 32, {0xEDB88320, 0}, kOnes32, kOnes32, {0xCBF43926, 0}},
      {"CRC-32C", 32, {0x82F63B78, 0}, kOnes32, kOnes32, {0xE3069283, 0}},
      {"CRC-64/XZ", 64, {0xC96C5795D7870F42ULL, 0}, kOnes64, kOnes64,
       {0x995DC9BBDF1939FAULL, 0}},
      {"CRC-82/DARC", 82, {0x8A00A2022200C430ULL, 0x22080}, kZero, kZero,
       {0x3F625023801FD612ULL, 0x9EA8}},
  };
  const std::string text = "123456789";
  for (const Case& c : cases) {
    const std::unique_ptr<CRC> crc = CRC::Create(c.poly.lo, c.poly.hi, c.degree, 0);
    Value v = Extended(*crc, c.start, text.data(), text.size());
    v.lo ^= c.mask.lo;
    v.hi ^= c.mask.hi;
    EXPECT_EQ(v, c.check) << c.name;
    // The same bytes far into a long buffer go through the word streams.
    std::vector<uint8_t> long_text(1000, '\0');
    std::memcpy(long_text.data() + 991, text.data(), 9);
    Value w = c.start;
    // 991 zero bytes and 9 of text make up the 1000. From a zero start the zeroes leave the value
    // at 0, so only the cases that start with all ones carry a nonzero prefix into the text.
    crc->Extend(&w.lo, &w.hi, long_text.data(), 991);
    const Value prefix = w;
    w = Extended(*crc, w, long_text.data() + 991, 9);
    // Splitting the input must not change the result: one call over 1000 bytes has to equal 991
    // and then 9. The model then confirms the short tail from the same prefix.
    EXPECT_EQ(Extended(*crc, c.start, long_text.data(), 1000), w) << c.name;
    EXPECT_EQ(BitwiseExtend(c.poly, prefix, long_text.data() + 991, 9), w) << c.name;
  }
}

// Every length up to several passes of the four-block loop, at every
// alignment within a word, in one call and in random pieces, against the
// bitwise definition.
TEST(CrcTest, ExtendMatchesBitwiseDefinitionForEveryDegree) {
  std::mt19937 rng(6);
  // The longest range is 17 * 4 * 16 + 2 * 16 + 3 = 1123 bytes, for degrees above 64. With an
  // offset of up to 7 that reads 1130 bytes, so a larger max_length may need more data here.
  const std::vector<uint8_t> data = RandomBytes(1200, 61);
  for (int degree = 8; degree <= 128; ++degree) {
    const CRC& crc = *CRC::GetDefault(degree, 0);
    const Value poly = Initial(crc);
    const int word = degree <= 32 ? 4 : degree <= 64 ? 8 : 16;
    // Past the longest pass of the unrolled loop (16 blocks of eight words
    // at 32 bits, four above), with every count of words and bytes left
    // after it.
    const size_t max_length = 17 * (degree <= 32 ? 8 : 4) * word + 2 * word + 3;
    // Representative degrees get every length; the others a sample.
    const bool dense = degree == 8 || degree == 32 || degree == 33 ||
                       degree == 64 || degree == 65 || degree == 128;
    for (size_t offset = 0; offset < 8; ++offset) {
      const uint8_t* start = data.data() + offset;
      // expected[n] is the CRC of the first n bytes, each built from the one before, so the model
      // passes over the range once per offset and not once per length.
      std::vector<Value> expected(max_length + 1);
      expected[0] = poly;
      for (size_t n = 0; n < max_length; ++n) {
        expected[n + 1] = BitwiseExtend(poly, expected[n], start + n, 1);
      }
      for (size_t n = 0; n <= max_length; n += dense ? 1 : 1 + rng() % 37) {
        ASSERT_EQ(Extended(crc, poly, start, n), expected[n])
            << "degree " << degree << " offset " << offset << " length " << n;
      }
      // Random splits of the whole range.
      for (int trial = 0; trial < 3; ++trial) {
        Value v = poly;
        size_t done = 0;
        while (done < max_length) {
          // Pieces are 0 to 199 bytes long. An empty one must leave v unchanged, and the loop
          // simply draws again.
          const size_t piece = std::min<size_t>(max_length - done, rng() % 200);
          crc.Extend(&v.lo, &v.hi, start + done, piece);
          done += piece;
        }
        ASSERT_EQ(v, expected[max_length]) << "degree " << degree;
      }
    }
  }
}

TEST(CrcTest, ExtendByZeroesEqualsExtendOverZeroBytes) {
  // Must hold the largest count tried below, 4096 + 257 = 4353.
  const std::vector<uint8_t> zeroes(4096 + 300, 0);
  const std::vector<uint8_t> data = RandomBytes(40, 7);
  for (int degree = 8; degree <= 128; ++degree) {
    const CRC& crc = *CRC::GetDefault(degree, 0);
    const Value start = Extended(crc, Initial(crc), data.data(), data.size());
    // The counts lie on and around 16 and 256, the steps of the multiplier tables in
    // crc_internal.h (16 * d bytes, then 256 * d * 16^k).
    for (uint64_t n : {0, 1, 15, 16, 17, 240, 255, 256, 257, 511, 4096, 4096 + 257}) {
      Value v = start;
      crc.ExtendByZeroes(&v.lo, &v.hi, n);
      ASSERT_EQ(v, Extended(crc, start, zeroes.data(), n))
          << "degree " << degree << " n " << n;
    }
  }
  // A long run through every hexadecimal digit position of the count.
  const std::vector<uint8_t> mib(3 << 20, 0);
  for (int degree : {32, 64, 100}) {
    const CRC& crc = *CRC::GetDefault(degree, 0);
    Value v = Initial(crc);
    // 3 MiB less 77 is 0x2FFFB3, so none of its six hexadecimal digits is zero.
    crc.ExtendByZeroes(&v.lo, &v.hi, mib.size() - 77);
    EXPECT_EQ(v, Extended(crc, Initial(crc), mib.data(), mib.size() - 77));
  }
}

TEST(CrcTest, ExtendByZeroesOfHugeCountsComposes) {
  std::mt19937_64 rng(64);
  for (int degree : {8, 31, 32, 57, 64, 65, 128}) {
    const CRC& crc = *CRC::GetDefault(degree, 0);
    for (int trial = 0; trial < 20; ++trial) {
      // Both are below 2^63, so a + b cannot wrap around. b shrinks as trial grows, pairing large
      // counts with smaller ones.
      const uint64_t a = rng() >> 1, b = rng() >> (1 + trial);
      Value once = Initial(crc), twice = Initial(crc);
      crc.ExtendByZeroes(&once.lo, &once.hi, a + b);
      crc.ExtendByZeroes(&twice.lo, &twice.hi, a);
      crc.ExtendByZeroes(&twice.lo, &twice.hi, b);
      ASSERT_EQ(once, twice) << degree << " " << a << " " << b;
    }
    Value all = Initial(crc);
    // The largest count has every hexadecimal digit at its maximum, 15.
    crc.ExtendByZeroes(&all.lo, &all.hi, ~uint64_t{0});
    Value split = Initial(crc);
    crc.ExtendByZeroes(&split.lo, &split.hi, ~uint64_t{0} - 1000);
    crc.ExtendByZeroes(&split.lo, &split.hi, 1000);
    EXPECT_EQ(all, split) << degree;
  }
}

TEST(CrcTest, RollMovesAWindowByOneByte) {
  const std::vector<uint8_t> data = RandomBytes(300, 11);
  for (int degree : {8, 16, 32, 40, 64, 65, 128}) {
    for (int window : {1, 4, 17, 64}) {
      // The roll length is fixed when an object is made, so each window size needs its own.
      const std::unique_ptr<CRC> crc =
          CRC::Create(Initial(*CRC::GetDefault(degree, 0)).lo,
                      Initial(*CRC::GetDefault(degree, 0)).hi, degree, window);
      Value v = Extended(*crc, Initial(*crc), data.data(), window);
      for (size_t i = 0; i + window < data.size(); ++i) {
        // Before the call v covers bytes i to i + window - 1, afterwards i + 1 to i + window. The
        // result must equal a fresh CRC started from the initial value, not merely continue the
        // old one.
        crc->Roll(&v.lo, &v.hi, data[i], data[i + window]);
        ASSERT_EQ(v, Extended(*crc, Initial(*crc), data.data() + i + 1, window))
            << "degree " << degree << " window " << window << " at " << i;
      }
    }
  }
  // The shared objects keep one per roll length.
  const CRC* rolling = CRC::GetDefault(32, 8);
  EXPECT_NE(rolling, CRC::GetDefault(32, 0));
  Value v = Extended(*rolling, Initial(*rolling), data.data(), 8);
  rolling->Roll(&v.lo, &v.hi, data[0], data[8]);
  EXPECT_EQ(v, Extended(*rolling, Initial(*rolling), data.data() + 1, 8));
}

// Stored checksums carry the scrambled value: these must never change.
TEST(CrcTest, ScrambledValuesArePinned) {
  struct Case {
    int degree;
    const char* text;
    uint64_t scrambled;
  };
  const Case cases[] = {
      {32, "", 0x0C8E4BE2},
      {32, "123456789", 0xF6609113},
      {64, "", 0xAA1B1A49E6088C67ULL},
      {64, "123456789", 0x95BCA7C45F5CD801ULL},
  };
  for (const Case& c : cases) {
    const CRC& crc = *CRC::GetDefault(c.degree, 0);
    // An empty text leaves the initial value, so those cases pin Scramble on the polynomial
    // itself: 0xB9E50C1D becomes 0x0C8E4BE2 at degree 32.
    Value v = Extended(crc, Initial(crc), c.text, std::strlen(c.text));
    crc.Scramble(&v.lo, &v.hi);
    EXPECT_EQ(v, (Value{c.scrambled, 0})) << c.degree << " '" << c.text << "'";
  }
}

TEST(CrcTest, UnscrambleInvertsScramble) {
  std::mt19937_64 rng(3);
  for (int degree = 8; degree <= 128; ++degree) {
    const CRC& crc = *CRC::GetDefault(degree, 0);
    // Shifting a 64-bit value by 64 is undefined, so full words are chosen separately here and for
    // hi_mask. Degree 8 gives 0xFF and 0; degree 65 gives all ones and 1.
    const uint64_t lo_mask = degree >= 64 ? ~0ULL : (1ULL << degree) - 1;
    const uint64_t hi_mask =
        degree <= 64 ? 0 : degree == 128 ? ~0ULL : (1ULL << (degree - 64)) - 1;
    // Sets, because 50 random draws can repeat at small degrees. Equal sizes then mean that no two
    // distinct inputs scrambled to the same output.
    std::set<std::pair<uint64_t, uint64_t>> inputs, outputs;
    for (int trial = 0; trial < 50; ++trial) {
      Value v{rng() & lo_mask, rng() & hi_mask};
      if (trial == 0) v = Value{0, 0};
      if (trial == 1) v = Value{lo_mask, hi_mask};
      Value s = v;
      crc.Scramble(&s.lo, &s.hi);
      EXPECT_EQ(s.lo & ~lo_mask, 0u);
      EXPECT_EQ(s.hi & ~hi_mask, 0u);
      inputs.insert({v.lo, v.hi});
      outputs.insert({s.lo, s.hi});
      crc.Unscramble(&s.lo, &s.hi);
      ASSERT_EQ(s, v) << "degree " << degree;
    }
    EXPECT_EQ(outputs.size(), inputs.size()) << degree;
  }
}

TEST(CrcTest, ClassFollowsTheDegree) {
  EXPECT_NE(dynamic_cast<const crc_internal::CRC32*>(CRC::GetDefault(8, 0)), nullptr);
  EXPECT_NE(dynamic_cast<const crc_internal::CRC32*>(CRC::GetDefault(32, 0)), nullptr);
  EXPECT_NE(dynamic_cast<const crc_internal::CRC64*>(CRC::GetDefault(33, 0)), nullptr);
  EXPECT_NE(dynamic_cast<const crc_internal::CRC64*>(CRC::GetDefault(64, 0)), nullptr);
  EXPECT_NE(dynamic_cast<const crc_internal::CRC128*>(CRC::GetDefault(65, 0)), nullptr);
  EXPECT_NE(dynamic_cast<const crc_internal::CRC128*>(CRC::GetDefault(128, 0)), nullptr);
  // Degrees up to 64 ignore the high word and answer 0 there.
  const CRC& crc = *CRC::GetDefault(32, 0);
  // The low word is the initial value of degree 32, so only the junk in the high word differs from
  // a normal start. It must neither change lo nor survive the call.
  Value v{0xB9E50C1D, 0x1234};
  crc.Extend(&v.lo, &v.hi, "a", 1);
  EXPECT_EQ(v.hi, 0u);
  EXPECT_EQ(v, Extended(crc, Initial(crc), "a", 1));
}

TEST(CrcTest, GetDefaultSharesOneObjectPerDegreeAndRollLength) {
  const CRC* first = CRC::GetDefault(32, 0);
  EXPECT_EQ(CRC::GetDefault(32, 0), first);
  std::vector<std::thread> threads;
  // Sized before any thread starts, and each thread appends only to its own element, so no lock is
  // needed. The lists are read after the joins.
  std::vector<std::vector<const CRC*>> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &seen] {
      for (int degree = 40; degree < 48; ++degree) {
        for (int roll = 0; roll < 4; ++roll) {
          // Each thread starts at a different roll length, depending on t, so threads compete to
          // create objects in different orders.
          seen[t].push_back(CRC::GetDefault(degree, (roll + t) % 4));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<const CRC*> distinct;
  for (const auto& list : seen) distinct.insert(list.begin(), list.end());
  // 8 degrees times 4 roll lengths make 32 objects; a duplicate created in a race would raise the
  // count.
  EXPECT_EQ(distinct.size(), 8u * 4u);
  for (int degree = 40; degree < 48; ++degree) {
    for (int roll = 0; roll < 4; ++roll) {
      EXPECT_EQ(distinct.count(CRC::GetDefault(degree, roll)), 1u);
    }
  }
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against the error
// output, so the bars of || are escaped.
TEST(CrcDeathTest, BadArgumentsEndTheProcess) {
  EXPECT_DEATH(CRC::GetDefault(7, 0),
               "crc.cc:[0-9]+ Check failed: 8 <= degree && degree <= 128 ");
  EXPECT_DEATH(CRC::GetDefault(129, 0),
               "Check failed: 8 <= degree && degree <= 128 ");
  EXPECT_DEATH(CRC::Create(0xAF, 0, 7, 0),
               "Check failed: 8 <= degree && degree <= 128 ");
  EXPECT_DEATH(CRC::Create(0, 0, 32, 0), "Check failed: lo != 0 \\|\\| hi != 0 ");
  // Degree 8 uses bits 0 to 7, and 0x1AF also sets bit 8. In the next case the high word is
  // already beyond degree 64.
  EXPECT_DEATH(CRC::Create(0x1AF, 0, 8, 0), "polynomial has bits above degree 8");
  EXPECT_DEATH(CRC::Create(0xAF, 1, 64, 0), "polynomial has bits above degree 64");
  EXPECT_DEATH(CRC::Create(0xAF, 0, 16, -1), "Check failed: roll_length >= 0 ");
}

TEST(CrcDeathTest, DeletingASharedObjectEndsTheProcess) {
  EXPECT_DEATH(delete CRC::GetDefault(32, 0),
               "crc_internal.h:[0-9]+ Check failed: !this->is_default_ ");
}

}  // namespace

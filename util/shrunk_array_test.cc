/*
 * Checks ShrunkArray from three sides: arrays built by Build64 and Build32, arrays put together
 * bit by bit from the layout rules, and damaged copies of both. An array is a 128-bit header plus
 * a stretch of a word vector that the caller owns, and positions in the header count bits from the
 * start of that vector. Reading follows a fixed path: Validate accepts header, words and count,
 * then a Reader is set up with Init and queried with Get or GetRandom. The damage tests place the
 * words next to inaccessible pages, so a stray read crashes instead of passing unnoticed. Random
 * input comes from fixed seeds.
 */
#include "util/shrunk_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace {

using Header = ShrunkArray::Header;
constexpr uint64_t kMax64 = ~uint64_t{0};

// The top bit of the last header word, bit 127 of the header, tells the indexed layout from the
// plain one.
bool IsIndexed(const Header& header) { return (header.word[3] >> 31) != 0; }

// Zero is handled apart because __builtin_clzll is undefined for it. BitLength(5) is 64 - 61 = 3.
int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Reads the array back in order with Get, in shuffled order with GetRandom,
// and with Get continuing in order after jumps.
void ExpectReadsBack(const std::vector<uint64_t>& words, const Header& header,
                     const std::vector<uint64_t>& expected, uint32_t seed) {
  // Init is given neither a word count nor an element count, so the reads below rely on Validate
  // having accepted this same header, data and count.
  ASSERT_TRUE(ShrunkArray::Validate(header, words.data(), words.size(),
                                    expected.size()));
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
  reader->Init(words.data(), header);
  const size_t n = expected.size();
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(reader->Get(i), expected[i]) << "Get " << i << " of " << n;
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i : order) {
    ASSERT_EQ(reader->GetRandom(i), expected[i]) << "GetRandom " << i;
  }
  // Jumps land in every quarter; the runs after them cross quarter and
  // block boundaries.
  for (size_t k = 0; k < std::min<size_t>(n, 40); ++k) {
    // A run of 70 is longer than two quarters of 32 elements, so unless the array ends first it
    // crosses at least two quarter boundaries wherever it starts.
    for (size_t i = order[k]; i < std::min(n, order[k] + 70); ++i) {
      ASSERT_EQ(reader->Get(i), expected[i]) << "Get " << i << " after a jump";
    }
  }
}

// Value distributions that drive the builder to different layouts.
enum class Kind {
  kSmallRepeated,
  kSkewedWide,
  kTinyWithOutliers,
  kMixedWidths
};
// The loops run over this list and not over the enum, so a new Kind must be added here as well as
// to the switch in RandomValues; without a case there, its values would all stay zero.
constexpr Kind kKinds[] = {Kind::kSmallRepeated, Kind::kSkewedWide,
                           Kind::kTinyWithOutliers, Kind::kMixedWidths};

// Returns a value of exactly `length` bits by forcing the top bit and drawing the ones below it.
// Length 0 returns early because the shift would otherwise be by -1; length 1 can only give 1. The
// range is 0 to 64.
uint64_t RandomOfLength(std::mt19937_64& rng, int length) {
  if (length == 0) return 0;
  const uint64_t top = uint64_t{1} << (length - 1);
  return top | (rng() & (top - 1));
}

std::vector<uint64_t> RandomValues(Kind kind, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> values(n);
  switch (kind) {
    case Kind::kSmallRepeated:
      for (auto& v : values) v = rng() % 8;
      break;
    case Kind::kSkewedWide: {
      // A pool of wide values drawn with a heavy skew: few frequent ones,
      // many rare ones.
      std::vector<uint64_t> pool(std::max<size_t>(4, n / 6));
      // The pool has at least four entries, so counts below 24 still get several candidates and
      // the draw below never indexes an empty pool.
      for (auto& p : pool) p = RandomOfLength(rng, 1 + rng() % 64);
      std::uniform_real_distribution<double> u(0, 1);
      for (auto& v : values) {
        const double x = u(rng);
        // Cubing x, which lies in [0, 1), crowds the draws towards the front of the pool while
        // keeping the index in range. With n = 10000 the pool has 1666 entries: entry 0 is drawn
        // when x is below 1666^(-1/3), about 8% of the time, the last entry only about 0.02%.
        v = pool[static_cast<size_t>(pool.size() * x * x * x)];
      }
      break;
    }
    case Kind::kTinyWithOutliers:
      for (auto& v : values) {
        // About one value in twenty is an outlier of 1 to 64 bits; the others fit in two bits. A
        // single width for the whole array would be set by the outliers.
        v = rng() % 20 == 0 ? RandomOfLength(rng, 1 + rng() % 64) : rng() % 4;
      }
      break;
    case Kind::kMixedWidths:
      // The remainder runs from 0 to 64, so zeros and full 64-bit values both occur.
      for (auto& v : values) v = RandomOfLength(rng, rng() % 65);
      break;
  }
  return values;
}

std::vector<size_t> TestCounts() {
  std::vector<size_t> counts;
  // Blocks hold 128 elements, so these counts go through each fill of a single block and the first
  // element of a second one. The 10000 added below gives an array of many blocks.
  for (size_t n = 1; n <= 129; ++n) counts.push_back(n);
  counts.push_back(10000);
  return counts;
}

TEST(ShrunkArrayTest, RandomArraysReadBackAtEveryComplexity) {
  for (Kind kind : kKinds) {
    for (size_t n : TestCounts()) {
      // Kinds number less than 31, so no two pairs of kind and count share a seed.
      const uint64_t seed = n * 31 + static_cast<int>(kind);
      const std::vector<uint64_t> values64 = RandomValues(kind, n, seed);
      std::vector<uint32_t> values32(n);
      std::vector<uint64_t> expected32(n);
      for (size_t i = 0; i < n; ++i) {
        // Keeps the low 32 bits. The expected values are widened again because the reader returns
        // 64-bit values for arrays from either builder.
        values32[i] = static_cast<uint32_t>(values64[i]);
        expected32[i] = values32[i];
      }
      for (int complexity = 1; complexity <= 3; ++complexity) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " n " +
                     std::to_string(n) + " complexity " +
                     std::to_string(complexity));
        // Arrays are appended after whatever the owner already holds.
        std::vector<uint64_t> words(n % 3, 0x5555aaaa5555aaaaULL);
        Header header;
        ShrunkArray::Build64(values64.data(), n, complexity, &words, &header);
        ExpectReadsBack(words, header, values64, static_cast<uint32_t>(seed));

        // Starts afresh with zero or one word of set bits in front, so the second build also
        // begins at differing word offsets.
        words.assign(n % 2, kMax64);
        ShrunkArray::Build32(values32.data(), n, complexity, &words, &header);
        ExpectReadsBack(words, header, expected32, static_cast<uint32_t>(seed));
        // An ASSERT in ExpectReadsBack returns only from that helper. Without this check the loops
        // would go on after a failure and flood the log.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ShrunkArrayTest, HigherComplexityNeverGrowsAndBeatsPlainWidth) {
  for (Kind kind : kKinds) {
    const std::vector<uint64_t> values = RandomValues(kind, 10000, 7);
    const uint64_t max = *std::max_element(values.begin(), values.end());
    // Slot 0 stays unused so that the complexity itself can serve as the index.
    size_t sizes[4];
    for (int complexity = 1; complexity <= 3; ++complexity) {
      std::vector<uint64_t> words;
      Header header;
      ShrunkArray::Build64(values.data(), values.size(), complexity, &words,
                           &header);
      sizes[complexity] = words.size();
    }
    // Complexity 1 must give the plain size: each element at the width of the largest, rounded up
    // to whole words. With a largest value of 7, 10000 elements take 30000 bits, and (30000 + 63)
    // / 64 = 469 words.
    EXPECT_EQ(sizes[1], (values.size() * BitLength(max) + 63) / 64);
    EXPECT_LE(sizes[2], sizes[1]);
    EXPECT_LE(sizes[3], sizes[2]);
  }
  // Few distinct wide values: the lexicons must pay off.
  const std::vector<uint64_t> values =
      RandomValues(Kind::kSkewedWide, 10000, 3);
  std::vector<uint64_t> words;
  Header header;
  ShrunkArray::Build64(values.data(), values.size(), 3, &words, &header);
  // The bound is 3333 words for 10000 elements, a little over 21 bits per element with the
  // lexicons included, although the pool holds values of up to 64 bits.
  EXPECT_LT(words.size(), values.size() / 3);
}

// --- Hand-assembled arrays, laid out from the format description alone.

void PutBits(std::vector<uint64_t>* words, uint64_t pos, int width,
             uint64_t value) {
  // Writes the low bit of the value first, at an absolute bit position, so a field may straddle
  // words: 5 bits at position 62 put two bits at the top of word 0 and three at the bottom of word
  // 1. Bits are OR-ed in, so a field takes the given value only where the words were zero before.
  // Width 0 writes nothing.
  for (int b = 0; b < width; ++b) {
    const uint64_t bit = pos + b;
    // Grows the vector for zero bits too, so its size covers each position written and not just
    // the set ones.
    if (words->size() <= bit / 64) words->resize(bit / 64 + 1, 0);
    (*words)[bit / 64] |= ((value >> b) & 1) << (bit % 64);
  }
}

// Works like PutBits on the 32-bit header words; the 51-bit offset_base at bit 13, for instance,
// fills the rest of word 0 and all of word 1. Because it ORs, calling it on a field already filled
// merges the two values, which the corruption tests below make use of.
void PutHeaderField(Header* header, int first_bit, int width, uint64_t value) {
  for (int b = 0; b < width; ++b) {
    const int bit = first_bit + b;
    header->word[bit / 32] |= static_cast<uint32_t>((value >> b) & 1)
                              << (bit % 32);
  }
}

// An array with the values it must decode to. The header starts zeroed because PutHeaderField can
// only set bits.
struct Fixture {
  std::vector<uint64_t> words;
  Header header{};
  std::vector<uint64_t> expected;
};

// `n` elements after one word of the owner's, indexed. Profile 0: lexicon
// {17, 3} (main width 1, entries of 5 bits). Profile 1: direct, 4 bits.
// Profile 2: direct, 0 bits (zeros). Profile 3: sub-lexicons of widths 2, 5,
// 9, 64, codes of 3 bits.
Fixture IndexedFixture(size_t n) {
  Fixture f;
  // With a foreign word in front, the array decodes only if its positions are counted from the
  // start of the vector and not from its own first word.
  f.words.push_back(0x0123456789abcdefULL);
  const int width_main[4] = {1, 4, 0, 3};
  const uint64_t lexicon0[2] = {17, 3};
  const int sub_width[4] = {2, 5, 9, 64};
  const std::vector<uint64_t> sub[4] = {{1, 2}, {20, 30}, {300, 400}, {kMax64}};

  // Lexicons: 10 bits of lexicon 0 and 96 of profile-3 records (one full
  // record of 80 bits, then sub-lexicons 0-2 of the second) above 22 bits
  // of padding, so offset_base = 64 + 22 + 106 = 192.
  const uint64_t offset_base = 192;
  for (int e = 0; e < 2; ++e) {
    // Lexicon entries are stacked downwards from offset_base: entry 0 (17) takes bits 187-191 and
    // entry 1 (3) takes bits 182-186.
    PutBits(&f.words, offset_base - 5 * (e + 1), 5, lexicon0[e]);
  }
  const uint64_t lex3_top = offset_base - 10;
  // Running sums of the sub-lexicon widths: how far below the top of a record each sub-lexicon
  // begins, with the record size of 80 bits at the end.
  const int cum[5] = {0, 2, 7, 16, 80};
  for (int j = 0; j < 4; ++j) {
    for (size_t k = 0; k < sub[j].size(); ++k) {
      // Record k lies 80 bits below the one before it, and sub-lexicon j ends cum[j] bits below
      // the record's top. From the top at bit 182, kMax64 fills bits 102-165. The second record
      // lacks sub-lexicon 3, so its lowest entry, 400, starts at 182 - 80 - 16 = 86, just above
      // the padding.
      PutBits(&f.words, lex3_top - 80 * k - cum[j + 1], sub_width[j],
              sub[j][k]);
    }
  }

  std::vector<int> profile(n);
  std::vector<uint64_t> raw(n);
  for (size_t i = 0; i < n; ++i) {
    // The i / 5 term shifts the cycle every five elements, so the profiles do not simply repeat
    // with period four. Element 0 gets profile 1, which the padding positions of the last block
    // then repeat.
    profile[i] = static_cast<int>((i * 7 + i / 5 + 1) % 4);
    switch (profile[i]) {
      case 0:
        raw[i] = i % 2;
        f.expected.push_back(lexicon0[raw[i]]);
        break;
      case 1:
        raw[i] = i % 16;
        f.expected.push_back(raw[i]);
        break;
      case 2:
        raw[i] = 0;
        f.expected.push_back(0);
        break;
      default:
        // Codes stop at 6 because code 7 would mean entry 1 of sub-lexicon 3, which has only one
        // entry.
        raw[i] = i % 7;
        // The low two bits of a code choose the sub-lexicon and the rest the record: code 5 is
        // sub-lexicon 1, record 1, which holds 30.
        f.expected.push_back(sub[raw[i] % 4][raw[i] / 4]);
        break;
    }
  }

  // Index: blocks of five words (profiles 0-31, 32-63, offsets, 64-95,
  // 96-127). The last block stops after its offsets word when it ends below
  // position 64, after its third profile word when it ends below 96, else
  // inside its fourth word right after its profiles. Positions after the last
  // element, up to where the block stops, carry element 0's profile and count
  // in the offsets, but have no value bits.
  const size_t blocks = (n + 127) / 128;
  // Position of the last element within its block, from 0 to 127. It is this position, not the
  // number of elements, that the cases below compare with 64 and 96.
  const size_t last = (n - 1) % 128;
  uint64_t value_start = offset_base + (blocks - 1) * 5 * 64;
  if (last < 64) {
    value_start += 3 * 64;
  } else if (last < 96) {
    value_start += 4 * 64;
  } else {
    // Each element from position 96 on adds its two profile bits, and the values follow at the
    // very next bit. For n = 100, last is 99, so the index takes 4 * 64 + 8 = 264 bits and the
    // values start at bit 192 + 264 = 456, which is bit 8 of word 7.
    value_start += 4 * 64 + 2 * (last - 95);
  }
  uint64_t block_start = value_start;
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t word0 = offset_base / 64 + 5 * b;
    // Word 2 of a block is skipped here because it holds the offsets, between the second and third
    // profile words.
    const uint64_t quarter_word[4] = {word0, word0 + 1, word0 + 3, word0 + 4};
    const size_t stop = b + 1 < blocks ? 128
                        : last < 64    ? 64
                        : last < 96    ? 96
                                       : last + 1;
    uint64_t widths[4] = {0, 0, 0, 0};
    for (size_t s = 0; s < stop; ++s) {
      const size_t i = 128 * b + s;
      // Padding positions take part in the width sums although they own no value bits. With n = 1,
      // 32 positions of width 4 put the end of the first quarter at 384 + 128 = 512, while the
      // only value ends at bit 388.
      const int p = i < n ? profile[i] : profile[0];
      PutBits(&f.words, quarter_word[s / 32] * 64 + 2 * (s % 32), 2, p);
      widths[s / 32] += width_main[p];
    }
    const uint64_t end_of_first_quarter = block_start + widths[0];
    // Measures from the end of the first quarter to the start of the fourth. It is zero when the
    // block has no third profile word. The largest possible sum, 64 positions of 64 bits, is 4096
    // and fits the 13-bit field.
    const uint64_t distance = stop == 64 ? 0 : widths[1] + widths[2];
    PutBits(&f.words, (word0 + 2) * 64, 13, distance);
    PutBits(&f.words, (word0 + 2) * 64 + 13, 51, end_of_first_quarter);
    // The values of the next block follow without a gap, so its start is the sum of all widths so
    // far.
    block_start = end_of_first_quarter + widths[1] + widths[2] + widths[3];
  }
  uint64_t pos = value_start;
  // Values are packed in element order, regardless of blocks. Elements of profile 2 take no bits,
  // so several elements can share one position.
  for (size_t i = 0; i < n; ++i) {
    PutBits(&f.words, pos, width_main[profile[i]], raw[i]);
    pos += width_main[profile[i]];
  }
  f.words.resize(std::max<size_t>(f.words.size(), (pos + 63) / 64));

  PutHeaderField(&f.header, 0, 7, width_main[3]);
  // Widths of sub-lexicons 1 to 3 are stored less one, which lets 64 fit in six bits as 63.
  // Sub-lexicon 0 has a seven-bit field and is stored as it is.
  PutHeaderField(&f.header, 7, 6, sub_width[3] - 1);
  PutHeaderField(&f.header, 13, 51, offset_base);
  for (int p = 0; p < 3; ++p)
    PutHeaderField(&f.header, 64 + 14 * p, 7, width_main[p]);
  // Each of profiles 0 to 2 has 14 header bits: main width, then lexicon width. The lexicon widths
  // of profiles 1 and 2 stay zero, which marks their values as stored directly.
  PutHeaderField(&f.header, 71, 7, 5);  // lexicon width of profile 0
  PutHeaderField(&f.header, 106, 7, sub_width[0]);
  PutHeaderField(&f.header, 113, 6, sub_width[1] - 1);
  PutHeaderField(&f.header, 119, 6, sub_width[2] - 1);
  PutHeaderField(&f.header, 127, 1, 1);
  return f;
}

// Plain array at the very start of the data: every element a 3-bit profile-3
// code into sub-lexicons {3, 9}, {200}, {1000}, {70000} of widths 4, 8, 10,
// 17. The records take 43 bits (one of 39, then sub-lexicon 0 of the second),
// so offset_base = 43 and element i starts at bit 43 + 3i.
Fixture PlainFixture() {
  Fixture f;
  const int sub_width[4] = {4, 8, 10, 17};
  const int cum[5] = {0, 4, 12, 22, 39};
  const std::vector<uint64_t> sub[4] = {{3, 9}, {200}, {1000}, {70000}};
  const uint64_t offset_base = 43;
  for (int j = 0; j < 4; ++j) {
    for (size_t k = 0; k < sub[j].size(); ++k) {
      // The records grow downwards from bit 43: 3 sits in bits 39-42, 70000 in bits 4-20, and the
      // second record's only entry, 9, in bits 0-3, so the lexicons end exactly at the start of
      // the data.
      PutBits(&f.words, offset_base - 39 * k - cum[j + 1], sub_width[j],
              sub[j][k]);
    }
  }
  // Code 4 reads sub-lexicon 0 of the second record and gives 9. Codes 5 to 7 are absent because
  // that record holds nothing else.
  const uint64_t codes[] = {0, 4, 1, 2, 3, 3, 0, 4, 2, 1, 1, 0};
  for (size_t i = 0; i < std::size(codes); ++i) {
    PutBits(&f.words, offset_base + 3 * i, 3, codes[i]);
    f.expected.push_back(sub[codes[i] % 4][codes[i] / 4]);
  }
  PutHeaderField(&f.header, 0, 7, 3);
  PutHeaderField(&f.header, 7, 6, sub_width[3] - 1);
  PutHeaderField(&f.header, 13, 51, offset_base);
  PutHeaderField(&f.header, 106, 7, sub_width[0]);
  PutHeaderField(&f.header, 113, 6, sub_width[1] - 1);
  PutHeaderField(&f.header, 119, 6, sub_width[2] - 1);
  return f;
}

TEST(ShrunkArrayTest, HandAssembledArraysDecode) {
  // Every shape of the last block, in the first and in later blocks.
  for (size_t n = 1; n <= 300; ++n) {
    SCOPED_TRACE("n " + std::to_string(n));
    const Fixture indexed = IndexedFixture(n);
    ExpectReadsBack(indexed.words, indexed.header, indexed.expected,
                    static_cast<uint32_t>(n));
    if (HasFatalFailure()) return;
  }
  const Fixture plain = PlainFixture();
  // The header of the plain fixture, word by word.
  EXPECT_EQ(plain.header.word[0], 3u | 16u << 7 | 43u << 13);
  EXPECT_EQ(plain.header.word[1], 0u);
  EXPECT_EQ(plain.header.word[2], 0u);
  // Word 3 begins at header bit 96, so the fields at bits 106, 113 and 119 land at shifts 10, 17
  // and 23. The last two hold widths 8 and 10 less one.
  EXPECT_EQ(plain.header.word[3], 4u << 10 | 7u << 17 | 9u << 23);
  ExpectReadsBack(plain.words, plain.header, plain.expected, 2);
}

// --- Edge cases.

TEST(ShrunkArrayTest, EmptyInputGivesZeroHeaderAndNoData) {
  for (int complexity = 1; complexity <= 3; ++complexity) {
    std::vector<uint64_t> words = {42};
    // Starts from a header with other contents to show that an empty build overwrites it with
    // zeros and leaves the owner's words alone.
    Header header{{1, 2, 3, 4}};
    ShrunkArray::Build64(nullptr, 0, complexity, &words, &header);
    EXPECT_EQ(words, std::vector<uint64_t>{42});
    for (uint32_t w : header.word) EXPECT_EQ(w, 0u);
    EXPECT_TRUE(ShrunkArray::Validate(header, words.data(), words.size(), 0));
  }
}

TEST(ShrunkArrayTest, AllValuesEqual) {
  for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{5},
                         (uint64_t{1} << 40) + 3, kMax64}) {
    for (size_t n : {1, 100, 1000}) {
      const std::vector<uint64_t> values(n, value);
      for (int complexity = 1; complexity <= 3; ++complexity) {
        std::vector<uint64_t> words;
        Header header;
        ShrunkArray::Build64(values.data(), n, complexity, &words, &header);
        ExpectReadsBack(words, header, values, 3);
        if (value == 0) {
          EXPECT_TRUE(words.empty()) << "complexity " << complexity;
        } else if (complexity == 1) {
          // One hundred fives, for example, take 300 bits and so (300 + 63) / 64 = 5 words.
          EXPECT_EQ(words.size(), (n * BitLength(value) + 63) / 64);
        } else {
          // One lexicon entry and no bits per element.
          EXPECT_LE(words.size(), 1u) << "n " << n;
        }
      }
    }
  }
}

TEST(ShrunkArrayTest, ZeroAndLargestTogether) {
  std::vector<uint64_t> values;
  for (int i = 0; i < 300; ++i) {
    // Mixes the largest value, zero and a hundred distinct values just below the largest, so
    // widths of 64 bits are needed and 64-bit shifts and masks are put to the test.
    values.push_back(i % 3 == 0 ? kMax64 : i % 3 == 1 ? 0 : kMax64 - i);
  }
  for (int complexity = 1; complexity <= 3; ++complexity) {
    std::vector<uint64_t> words;
    Header header;
    ShrunkArray::Build64(values.data(), 2, complexity, &words, &header);
    ExpectReadsBack(words, header, {values[0], values[1]}, 4);
    words.clear();
    ShrunkArray::Build64(values.data(), values.size(), complexity, &words,
                         &header);
    ExpectReadsBack(words, header, values, 4);
  }
}

TEST(ShrunkArrayTest, SecondArrayAppendedLeavesFirstReadable) {
  const std::vector<uint64_t> first = RandomValues(Kind::kSkewedWide, 1000, 5);
  const std::vector<uint64_t> second =
      RandomValues(Kind::kTinyWithOutliers, 777, 6);
  std::vector<uint64_t> words;
  Header first_header, second_header;
  ShrunkArray::Build64(first.data(), first.size(), 3, &words, &first_header);
  // The copy is needed because the second build may reallocate the vector, and because it must
  // show that the first array's words were not changed.
  const std::vector<uint64_t> first_words = words;
  ShrunkArray::Build64(second.data(), second.size(), 2, &words, &second_header);
  EXPECT_TRUE(
      std::equal(first_words.begin(), first_words.end(), words.begin()));
  // Both headers are used with the same data pointer: the second array's positions already include
  // the words of the first.
  ExpectReadsBack(words, first_header, first, 5);
  ExpectReadsBack(words, second_header, second, 6);
}

TEST(ShrunkArrayTest, BuilderWritesEveryLastBlockShape) {
  // Bits and rare distinct wide values: only an index pays off. The last
  // block ends below 64, in 64-95 and in 96-127.
  for (size_t r : {1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128}) {
    // 1024 elements fill eight blocks, so the ninth holds exactly r elements and its last position
    // is r - 1. That puts 64 and 65, and 96 and 97, on opposite sides of a change of shape.
    const size_t n = 1024 + r;
    std::mt19937_64 rng(n);
    std::vector<uint64_t> values(n);
    for (auto& v : values)
      v = rng() % 10 == 0 ? RandomOfLength(rng, 64) : rng() % 2;
    for (int complexity = 2; complexity <= 3; ++complexity) {
      std::vector<uint64_t> words(1, 7);
      Header header;
      ShrunkArray::Build64(values.data(), n, complexity, &words, &header);
      // Without this check the test could pass on plain arrays and never reach the shapes of the
      // last block.
      EXPECT_TRUE(IsIndexed(header)) << "n " << n;
      ExpectReadsBack(words, header, values, static_cast<uint32_t>(n));
    }
  }
}

TEST(ShrunkArrayTest, ConcurrentRandomReads) {
  const std::vector<uint64_t> values =
      RandomValues(Kind::kSkewedWide, 10000, 8);
  std::vector<uint64_t> words;
  Header header;
  ShrunkArray::Build64(values.data(), values.size(), 3, &words, &header);
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
  reader->Init(words.data(), header);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 3 visit the same elements, multiples of three, while 1 and 2 take the rest.
      // So one reader serves both shared and separate positions at once, through GetRandom alone.
      for (size_t i = t; i < values.size(); i += 3) {
        // Each thread writes only to its own slot, so the counters need no lock; they are read
        // after the joins.
        if (reader->GetRandom(i) != values[i]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// --- Validation.

struct Corruption {
  const char* name;
  const char* reason;  // end of the logged refusal
  // Changes the fixture, the word count or the element count. The two counts are passed apart from
  // the vectors, so an array can be presented as shorter or longer than it is.
  std::function<void(Fixture*, size_t* num_words, uint64_t* count)> apply;
};

void ExpectRefused(const Fixture& base, const Corruption& corruption) {
  // Works on a copy, so the corruptions in a table do not add up.
  Fixture f = base;
  size_t num_words = f.words.size();
  uint64_t count = f.expected.size();
  corruption.apply(&f, &num_words, &count);
  // Capturing begins just before Validate, so the one entry demanded below comes from this refusal
  // alone.
  platform::LogCapture log;
  EXPECT_FALSE(
      ShrunkArray::Validate(f.header, f.words.data(), num_words, count))
      << corruption.name;
  ASSERT_EQ(log.entries().size(), 1u) << corruption.name;
  EXPECT_THAT(log.entries()[0].text,
              ::testing::HasSubstr(std::string("ShrunkArray refused: ") +
                                   corruption.reason))
      << corruption.name;
}

TEST(ShrunkArrayTest, ValidateRefusesTruncatedAndCorruptedArrays) {
  using W = size_t*;
  using N = uint64_t*;
  const Fixture indexed = IndexedFixture(100);
  ASSERT_GT(indexed.words.size(), 8u);  // index in words 3-7, values after
  ASSERT_TRUE(ShrunkArray::Validate(indexed.header, indexed.words.data(),
                                    indexed.words.size(),
                                    indexed.expected.size()));
  // Index at words 3-7: profile words 3, 4, 6, 7, offsets word 5.
  const Corruption indexed_corruptions[] = {
      {"last word cut", "values run past the data",
       [](Fixture*, W w, N) { *w -= 1; }},
      {"cut inside the index", "index runs past the data",
       [](Fixture*, W w, N) { *w = 6; }},
      {"cut below offset_base", "offset_base past the data",
       [](Fixture*, W w, N) { *w = 2; }},
      {"no data", "offset_base past the data",
       [](Fixture*, W w, N) { *w = 0; }},
      {"one element more", "block offset disagrees with its profiles",
       [](Fixture*, W, N n) { *n += 1; }},
      {"one element less", "block offset disagrees with its profiles",
       [](Fixture*, W, N n) { *n -= 1; }},
      {"one block more", "index runs past the data",
       [](Fixture*, W, N n) { *n += 128; }},
      {"huge count", "index runs past the data",
       [](Fixture*, W, N n) { *n = kMax64; }},
      {"main width 65", "width above 64",
       [](Fixture* f, W, N) { f->header.word[0] |= 65; }},
      {"lexicon width 100", "width above 64",
       [](Fixture* f, W, N) { PutHeaderField(&f->header, 71, 7, 100); }},
      {"reserved bit", "reserved header bits set",
       [](Fixture* f, W, N) { PutHeaderField(&f->header, 125, 1, 1); }},
      {"offset_base far out", "offset_base past the data",
       [](Fixture* f, W, N) { PutHeaderField(&f->header, 13 + 20, 1, 1); }},
      {"offset_base off a word", "index not word-aligned",
       [](Fixture* f, W, N) { PutHeaderField(&f->header, 13, 1, 1); }},
      {"lexicon below bit 0", "lexicons run below the data",
       [](Fixture* f, W, N) { PutHeaderField(&f->header, 64, 7, 40); }},
      {"plain flag with lexicon profiles",
       "plain array with widths of profiles 0-2",
       [](Fixture* f, W, N) { f->header.word[3] &= 0x7fffffff; }},
      {"offset moved", "block offset disagrees with its profiles",
       [](Fixture* f, W, N) { f->words[5] += 1 << 13; }},
      {"distance moved", "block distance disagrees with its profiles",
       [](Fixture* f, W, N) { f->words[5] ^= 1; }},
      {"profile of element 0 flipped",
       "block offset disagrees with its profiles",
       [](Fixture* f, W, N) { f->words[3] ^= 1; }},
      {"profile of element 70 flipped",
       "block distance disagrees with its profiles",
       [](Fixture* f, W, N) { f->words[6] ^= uint64_t{1} << 12; }},
  };
  // One element more or less changes the length of the index by two bits, so the stored offset no
  // longer matches. A count of kMax64 would wrap to zero blocks if rounded up by adding 127.
  // Fields that are OR-ed merge with the old contents: main width 3 becomes 67 and lexicon width 5
  // becomes 101. Element 70 has its profile in bits 12-13 of word 6, in the third quarter, so the
  // flip shows in the distance and not in the offset.
  for (const Corruption& c : indexed_corruptions) ExpectRefused(indexed, c);

  // Element i of the plain fixture starts at bit 43 + 3i; element 6 holds
  // code 0, so OR-ing sets its code.
  const Fixture plain = PlainFixture();
  ASSERT_TRUE(ShrunkArray::Validate(plain.header, plain.words.data(),
                                    plain.words.size(), plain.expected.size()));
  // Code 5 would need bits below the start of the data. The values end at bit 43 + 36 = 79, so one
  // word is too short for them; forty elements would need 43 + 120 = 163 bits where two words have
  // 128.
  const Corruption plain_corruptions[] = {
      {"code 5: sub-lexicon 1 of a record holding only sub-lexicon 0",
       "profile-3 code past its sub-lexicons",
       [](Fixture* f, W, N) { PutBits(&f->words, 43 + 3 * 6, 3, 5); }},
      {"code 7", "profile-3 code past its sub-lexicons",
       [](Fixture* f, W, N) { PutBits(&f->words, 43 + 3 * 6, 3, 7); }},
      {"values cut", "values run past the data",
       [](Fixture*, W w, N) { *w = 1; }},
      {"more elements", "values run past the data",
       [](Fixture*, W, N n) { *n = 40; }},
      {"no elements: the header of an empty array is zero",
       "empty array with a header", [](Fixture*, W, N n) { *n = 0; }},
  };
  for (const Corruption& c : plain_corruptions) ExpectRefused(plain, c);

  // 24 bytes: a plain header of main width 0 whose sub-lexicons do not fit
  // below offset_base 0, and a count of 2^61 that no data bounds. Refused
  // without a walk over the elements.
  Header zero_width{};
  // Stored less one, so sub-lexicon 3 is 62 bits wide, as is sub-lexicon 0 set below. At main
  // width 0 each element has code 0 and takes no value bits, which is why the data cannot limit
  // the count.
  PutHeaderField(&zero_width, 7, 6, 61);
  PutHeaderField(&zero_width, 106, 7, 62);
  const uint64_t one_word = 0;
  EXPECT_FALSE(ShrunkArray::Validate(zero_width, &one_word, 1, uint64_t{1} << 61));

  // Data at an odd address, as from a mapping at a misaligned file offset:
  // refused without being read.
  std::vector<uint64_t> storage(indexed.words.size() + 1, 0);
  // Four bytes past a word boundary is misaligned for 64-bit words. The extra word in the storage
  // leaves room for the shifted copy.
  char* bytes = reinterpret_cast<char*>(storage.data()) + 4;
  std::memcpy(bytes, indexed.words.data(), indexed.words.size() * 8);
  EXPECT_FALSE(ShrunkArray::Validate(
      indexed.header, reinterpret_cast<const uint64_t*>(bytes),
      indexed.words.size(), indexed.expected.size()));
}

// Words placed between two inaccessible pages, flush against one of them, so
// that a read outside them faults.
class GuardedWords {
 public:
  // Copies the first num_words words, which must not exceed the vector's size. Only the side that
  // lies flush against a guard page catches a stray read at once, so covering both directions
  // takes two objects, one for each value of flush_with_end.
  GuardedWords(const std::vector<uint64_t>& words, size_t num_words,
               bool flush_with_end) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = num_words * 8;
    // Rounds up to whole pages and adds one, so the readable part is never empty: with pages of
    // 4096 bytes, 8 bytes give 8192 and no bytes give 4096.
    inner_ = (bytes + page_ - 1) / page_ * page_ + page_;
    char* base = static_cast<char*>(mmap(nullptr, inner_ + 2 * page_,
                                         PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) std::abort();
    base_ = base;
    mprotect(base, page_, PROT_NONE);
    mprotect(base + page_ + inner_, page_, PROT_NONE);
    // Page size and data size are both multiples of 8, so the words stay aligned at either end.
    // With no words and flush_with_end set, the pointer is the guard page itself and any read
    // through it faults.
    char* start = flush_with_end ? base + page_ + inner_ - bytes : base + page_;
    // An empty vector may return a null pointer, which memcpy must not be given even for a length
    // of zero.
    if (bytes > 0) std::memcpy(start, words.data(), bytes);
    data_ = reinterpret_cast<const uint64_t*>(start);
  }
  // The length has to match the one mapped, so that both guard pages are released too.
  ~GuardedWords() { munmap(base_, inner_ + 2 * page_); }
  const uint64_t* data() const { return data_; }

 private:
  size_t page_;
  size_t inner_;
  void* base_;
  const uint64_t* data_;
};

TEST(ShrunkArrayTest, WhatValidateAcceptsIsReadInsideTheData) {
  // Arrays of each layout, corrupted at random: whatever passes Validate
  // must read every index without touching memory outside its words.
  std::vector<Fixture> arrays = {IndexedFixture(300), PlainFixture()};
  for (Kind kind : kKinds) {
    for (int complexity = 1; complexity <= 3; ++complexity) {
      Fixture f;
      f.expected = RandomValues(kind, 700, complexity);
      ShrunkArray::Build64(f.expected.data(), f.expected.size(), complexity,
                           &f.words, &f.header);
      arrays.push_back(f);
    }
  }
  std::mt19937_64 rng(11);
  int accepted = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    // A fresh copy for each trial keeps the stored arrays intact.
    Fixture f = arrays[trial % arrays.size()];
    size_t num_words = f.words.size();
    uint64_t count = f.expected.size();
    // One or two changes per trial, so damage to header, words, size and count also occurs in
    // pairs.
    for (int k = 1 + rng() % 2; k > 0; --k) {
      switch (rng() % 4) {
        case 0: {
          const int bit = static_cast<int>(rng() % 128);
          f.header.word[bit / 32] ^= 1u << (bit % 32);
          break;
        }
        case 1:
          if (!f.words.empty())
            f.words[rng() % f.words.size()] ^= uint64_t{1} << (rng() % 64);
          break;
        case 2:
          // The result runs from zero words up to the current number; the vector itself is not
          // cut, only the part that is copied and declared.
          num_words = rng() % (num_words + 1);
          break;
        default:
          // Ranges from 0 to 2 * count + 1, so the count can grow as well as shrink.
          count = rng() % (2 * count + 2);
          break;
      }
    }
    for (bool flush_with_end : {false, true}) {
      const GuardedWords guarded(f.words, num_words, flush_with_end);
      if (!ShrunkArray::Validate(f.header, guarded.data(), num_words, count)) {
        continue;
      }
      ++accepted;
      std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
      reader->Init(guarded.data(), f.header);
      uint64_t sum = 0;
      // The values are not compared, since flipped bits may rightly change them; the test is that
      // no read faults. The sum ends in a volatile so that the reads cannot be optimized away.
      for (uint64_t i = 0; i < count; ++i) sum += reader->Get(i);
      for (uint64_t i = count; i-- > 0;) sum += reader->GetRandom(i);
      volatile uint64_t sink = sum;
      (void)sink;
    }
  }
  // Counts the two placements separately. If nearly all the damaged arrays were refused, the loop
  // above would prove little.
  EXPECT_GT(accepted, 50) << "too few accepted arrays were read";
}

TEST(ShrunkArrayTest, CapacityCoversTheCountAndStaysInsideTheData) {
  // Every last-block shape of the indexed layout, the plain layout and
  // built arrays: the capacity is at least the true count, Validate accepts
  // it, and everything below it is read inside the words.
  std::vector<Fixture> arrays = {PlainFixture()};
  for (size_t n : {1, 2, 63, 64, 65, 95, 96, 97, 127, 128, 129, 300}) {
    arrays.push_back(IndexedFixture(n));
  }
  for (Kind kind : kKinds) {
    for (int complexity = 1; complexity <= 3; ++complexity) {
      Fixture f;
      f.expected = RandomValues(kind, 700, complexity);
      ShrunkArray::Build64(f.expected.data(), f.expected.size(), complexity,
                           &f.words, &f.header);
      arrays.push_back(f);
    }
  }
  for (const Fixture& f : arrays) {
    const GuardedWords guarded(f.words, f.words.size(), true);
    platform::LogCapture log;
    const uint64_t capacity =
        ShrunkArray::Capacity(f.header, guarded.data(), f.words.size());
    // Asking for the capacity of a sound array must not log a refusal.
    EXPECT_TRUE(log.entries().empty());
    ASSERT_GE(capacity, f.expected.size());
    // With kAnyCount the data sets no limit, so there is no last index to read up to.
    if (capacity == ShrunkArray::kAnyCount) continue;
    // The excess stays below one block of 128. In the plain fixture, 128 - 43 = 85 bits leave room
    // for 28 codes of three bits, against 12 real elements.
    EXPECT_LT(capacity, f.expected.size() + 128);
    EXPECT_TRUE(ShrunkArray::Validate(f.header, guarded.data(),
                                      f.words.size(), capacity));
    std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
    reader->Init(guarded.data(), f.header);
    for (uint64_t i = 0; i < f.expected.size(); ++i) {
      ASSERT_EQ(reader->GetRandom(i), f.expected[i]) << i;
    }
    uint64_t sum = 0;
    // Indices past the true count have no expected value; they only have to be readable without a
    // fault.
    for (uint64_t i = f.expected.size(); i < capacity; ++i) {
      sum += reader->GetRandom(i);
    }
    volatile uint64_t sink = sum;
    (void)sink;
  }
}

TEST(ShrunkArrayTest, CapacityOfEmptyTruncatedAndCorruptArrays) {
  Header zero{{0, 0, 0, 0}};
  EXPECT_EQ(ShrunkArray::Capacity(zero, nullptr, 0), ShrunkArray::kAnyCount);
  const Fixture indexed = IndexedFixture(300);
  // offset_base is bit 192, the start of word 3, so two words do not even reach the index.
  EXPECT_EQ(ShrunkArray::Capacity(indexed.header, indexed.words.data(), 2), 0u);
  // The offsets word of block 0 pointing elsewhere names no count.
  Fixture moved = indexed;
  // Joins offset_base from its two parts, 19 bits in word 0 and the rest in word 1. 192 / 64 gives
  // word 3, so the offsets word changed below is word 5.
  const size_t block0 = (indexed.header.word[0] >> 13 |
                         uint64_t{indexed.header.word[1]} << 19) / 64;
  // The low 13 bits hold the distance, so this raises only the stored offset, by one bit.
  moved.words[block0 + 2] += uint64_t{1} << 13;
  EXPECT_EQ(ShrunkArray::Capacity(moved.header, moved.words.data(),
                                  moved.words.size()),
            0u);
  // Random corruption: whatever capacity comes out reads inside the words.
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 300; ++trial) {
    Fixture f = trial % 2 ? indexed : PlainFixture();
    size_t num_words = f.words.size();
    // Either a flipped bit or a cut, with the header left as it was. Validate is not called here:
    // the capacity alone has to keep the reads inside the words.
    if (rng() % 2) {
      f.words[rng() % f.words.size()] ^= uint64_t{1} << (rng() % 64);
    } else {
      num_words = rng() % (num_words + 1);
    }
    const GuardedWords guarded(f.words, num_words, true);
    const uint64_t capacity =
        ShrunkArray::Capacity(f.header, guarded.data(), num_words);
    if (capacity == 0 || capacity == ShrunkArray::kAnyCount) continue;
    std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
    reader->Init(guarded.data(), f.header);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < capacity; ++i) sum += reader->GetRandom(i);
    volatile uint64_t sink = sum;
    (void)sink;
  }
}

TEST(ShrunkArrayDeathTest, ComplexityOutOfRangeIsFatal) {
  const uint64_t values[] = {1, 2, 3};
  std::vector<uint64_t> words;
  Header header;
  // The statement runs in a child process, so the abort does not end the test and the vector here
  // is not touched. Valid complexities are 1 to 3, and the values tried are the nearest on each
  // side.
  EXPECT_DEATH(ShrunkArray::Build64(values, 3, 0, &words, &header),
               "Check failed: complexity_ >= 1");
  EXPECT_DEATH(ShrunkArray::Build64(values, 3, 4, &words, &header),
               "Check failed: complexity_ <= 3");
}

}  // namespace

// Stages of the wavelet min-hash pipelines: coder, min-hash, Huffman, keys.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fingerprint/fingerprint_tables.h"
#include "fingerprint/huffman_packer.h"
#include "fingerprint/lsh_keys.h"
#include "fingerprint/min_hasher.h"
#include "fingerprint/permutation_table.h"
#include "fingerprint/spectrogram_image_buffer.h"
#include "fingerprint/wavelet_image_coder.h"

namespace fingerprint {
namespace {

std::string Word(const HuffmanCodeTable& table, int value) {
  std::string s;
  for (int b = table.length(value) - 1; b >= 0; --b) s += ((table.bits(value) >> b) & 1) ? '1' : '0';
  return s;
}

TEST(FormatTablesTest, CompiledTablesHaveTheFormatsShapeAndTellingRows) {
  PermutationTable table;
  EXPECT_EQ(std::vector<int>(table.list(0), table.list(0) + 4),
            (std::vector<int>{2368, 3060, 5814, 5796}));
  EXPECT_EQ(std::vector<int>(table.list(99), table.list(99) + 4),
            (std::vector<int>{7346, 6555, 699, 5617}));
  EXPECT_LT(table.MaxIndex(100, 256), 8192);

  EXPECT_EQ(kHuffmanCodeDigitsSize, 3344u);
  HuffmanCodeTable code;
  EXPECT_EQ(Word(code, 0), "110100");
  EXPECT_EQ(Word(code, 3), "01101");
  EXPECT_EQ(Word(code, 255), "00011110");
  EXPECT_EQ(code.length(253), 32);
  uint64_t kraft = 0;
  for (int v = 0; v < 256; ++v) {
    EXPECT_GE(code.length(v), v == 3 ? 5 : 6) << v;
    EXPECT_LE(code.length(v), 32) << v;
    kraft += uint64_t{1} << (32 - code.length(v));
  }
  EXPECT_EQ(kraft, uint64_t{1} << 32);
}

// Test-only decoder: `count` values, then checks the end marker.
bool Decode(const HuffmanCodeTable& table, const std::vector<int32_t>& words,
            size_t count, std::vector<uint8_t>* values) {
  size_t bit = 0;
  const size_t total = 32 * words.size();
  const auto read = [&]() {
    const uint32_t w = static_cast<uint32_t>(words[bit / 32]);
    return (w >> (31 - bit++ % 32)) & 1u;
  };
  for (size_t i = 0; i < count; ++i) {
    uint32_t code = 0;
    int length = 0;
    int value = -1;
    while (value < 0) {
      if (bit >= total || length == 32) return false;
      code = (code << 1) | read();
      ++length;
      for (int v = 0; v < 256; ++v) {
        if (table.length(v) == length && table.bits(v) == code) value = v;
      }
    }
    values->push_back(static_cast<uint8_t>(value));
  }
  // A 1 bit then zeros to the end of the word, or, after an exactly full
  // word, one word of 0.
  if (bit % 32 == 0 && bit > 0) return words.size() == bit / 32 + 1 && words.back() == 0;
  if (bit >= total || read() != 1) return false;
  while (bit % 32 != 0) {
    if (read() != 0) return false;
  }
  return bit == total;
}

TEST(HuffmanPackTest, RoundTripsThroughADecoder) {
  const HuffmanCodeTable table;
  std::vector<uint8_t> values;
  uint32_t state = 12345;
  for (int i = 0; i < 700; ++i) {
    state = state * 1664525u + 1013904223u;
    values.push_back(static_cast<uint8_t>(state >> 24));
  }
  for (size_t count : {size_t{1}, size_t{2}, size_t{17}, values.size()}) {
    const std::vector<int32_t> words = HuffmanPack(table, values.data(), count);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(Decode(table, words, count, &decoded)) << count;
    EXPECT_EQ(decoded, std::vector<uint8_t>(values.begin(), values.begin() + count));
  }
}

TEST(HuffmanPackTest, Endings) {
  const HuffmanCodeTable table;
  EXPECT_EQ(HuffmanPack(table, nullptr, 0), (std::vector<int32_t>{INT32_MIN}));

  // Exactly 32 bits: that word, then a word of 0.
  const uint8_t deep = 253;
  EXPECT_EQ(HuffmanPack(table, &deep, 1),
            (std::vector<int32_t>{static_cast<int32_t>(table.bits(253)), 0}));

  // 31 bits: one word ending in a 1 bit.
  int v31 = -1;
  for (int v = 0; v < 256; ++v) {
    if (table.length(v) == 31) v31 = v;
  }
  ASSERT_GE(v31, 0);
  const uint8_t value = static_cast<uint8_t>(v31);
  EXPECT_EQ(HuffmanPack(table, &value, 1),
            (std::vector<int32_t>{static_cast<int32_t>((table.bits(v31) << 1) | 1u)}));

  // 0 (6 bits) and 3 (5 bits): 11 bits, the marker at bit 20.
  const uint8_t pair[] = {0, 3};
  EXPECT_EQ(HuffmanPack(table, pair, 2),
            (std::vector<int32_t>{static_cast<int32_t>(0xD1A00000u | (1u << 20))}));
}

TEST(HuffmanCodeTableTest, ReadsPaddedDigits) {
  // Words 0 -> "11111" and the rest "0" + 7-bit numbers do not form a real
  // code; only the reading of the padded form is checked here.
  std::string digits;
  for (int v = 0; v < 256; ++v) {
    std::string w = v == 0 ? "1111111" : std::string(v % 26 + 5, '0');
    digits += w;
    digits += std::string((w.size() + 1 + 3) / 4 * 4 - w.size(), '\0');
  }
  const HuffmanCodeTable table(digits.data(), digits.size());
  EXPECT_EQ(table.length(0), 7);
  EXPECT_EQ(table.bits(0), 0x7Fu);
  EXPECT_EQ(table.length(1), 6);
  EXPECT_EQ(table.length(255), 255 % 26 + 5);
}

TEST(MinHasherTest, FirstSetEntryOfEachListOr255) {
  PermutationTable table;
  std::vector<uint8_t> image(8192, 0);
  image[table.list(0)[2]] = 1;
  image[table.list(1)[0]] = 1;
  image[table.list(2)[9]] = 1;  // beyond E = 8
  MinHasher hasher(&table, 3, 8, false);
  hasher.HashImage(image.data());
  // A later entry of list 0 may share an index with list 1's first.
  ASSERT_EQ(hasher.values().size(), 3u);
  EXPECT_LE(hasher.values()[0], 2);
  EXPECT_EQ(hasher.values()[1], 0);
  EXPECT_EQ(hasher.values()[2] == MinHasher::kNoBit || hasher.values()[2] < 8, true);

  std::vector<uint8_t> empty(8192, 0);
  MinHasher none(&table, 100, 256, false);
  none.HashImage(empty.data());
  EXPECT_EQ(none.values(), std::vector<uint8_t>(100, 255));
}

TEST(MinHasherTest, SkipFlagHashesEvenImagesOnly) {
  PermutationTable table;
  // Image i has only list 0's entry i set.
  std::vector<uint8_t> images(5 * 8192, 0);
  for (int i = 0; i < 5; ++i) images[i * 8192 + table.list(0)[i]] = 1;
  MinHasher hasher(&table, 1, 256, true);
  hasher.HashImages(images.data(), 5, 8192);
  EXPECT_EQ(hasher.images_hashed(), 3);
  ASSERT_EQ(hasher.values().size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_LE(hasher.values()[k], 2 * k) << k;
  EXPECT_EQ(hasher.values()[2], 4);
}

TEST(LshKeysTest, GroupsTaggedWithTheirPosition) {
  const std::vector<uint8_t> values = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50};
  LshKeyBuilder pairs(2, 5);  // K = 2, P = 5: the fifth value is dropped
  EXPECT_EQ(pairs.keys_per_image(), 2);
  pairs.Build(values.data(), 2);
  EXPECT_EQ(pairs.keys(), (std::vector<uint32_t>{0x0102, 0x0304, 0x0A14, 0x1E28}));
  KeyIndexer indexer(2);
  indexer.Append(pairs.keys(), 2);
  EXPECT_EQ(indexer.tagged(), (std::vector<int32_t>{0x0102, 0x10304, 0x0A14, 0x11E28}));

  LshKeyBuilder singles(1, 3);
  singles.Build(values.data(), 1);
  EXPECT_EQ(singles.keys(), (std::vector<uint32_t>{1, 2, 3}));
  LshKeyBuilder triples(3, 3);
  triples.Build(values.data(), 1);
  EXPECT_EQ(triples.keys(), (std::vector<uint32_t>{0x010203}));
  LshKeyBuilder quads(4, 8);
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 255, 6, 7, 8};
  quads.Build(eight.data(), 1);
  EXPECT_EQ(quads.keys(), (std::vector<uint32_t>{0x01020304, 0xFF060708}));
  KeyIndexer mixed(2);
  mixed.Append(quads.keys(), 1);  // index bits mix with the key's high bits
  EXPECT_EQ(mixed.tagged(), (std::vector<int32_t>{0x01020304, static_cast<int32_t>(0xFF070708u)}));
}

// Inverse of HaarDecompose for a power-of-two n, to build images whose
// column transform is known.
void InverseHaar(double* v, int n) {
  std::vector<double> out(n);
  int h = 1;
  while (h < n) {
    const double scale = (2 * h == n) ? 1.0 / (std::sqrt(static_cast<double>(n)) * std::sqrt(2.0))
                                      : 1.0 / std::sqrt(2.0);
    for (int i = 0; i < h; ++i) {
      out[2 * i] = (v[i] + v[h + i]) / (2 * scale);
      out[2 * i + 1] = (v[i] - v[h + i]) / (2 * scale);
    }
    std::copy(out.begin(), out.begin() + 2 * h, v);
    h *= 2;
  }
}

// An image (R x B) whose column transform is `coefficients`.
std::vector<double> ImageWithCoefficients(std::vector<double> coefficients, int rows, int bands) {
  std::vector<double> column(rows);
  for (int c = 0; c < bands; ++c) {
    for (int r = 0; r < rows; ++r) column[r] = coefficients[r * bands + c];
    InverseHaar(column.data(), rows);
    for (int r = 0; r < rows; ++r) coefficients[r * bands + c] = column[r];
  }
  return coefficients;
}

std::vector<int> SetBits(const std::vector<uint8_t>& sign, size_t from, size_t bits) {
  std::vector<int> set;
  for (size_t i = 0; i < bits; ++i) {
    if (sign[from + i]) set.push_back(static_cast<int>(i));
  }
  return set;
}

TEST(WaveletImageCoderTest, KeepsTheLargestCandidatesAsSignBits) {
  // 2 x 4 coefficients; first coefficient 1000: threshold 4.
  const std::vector<double> coefficients = {1000, -300, 4, 50, -3.5, 200, -100, 0};
  WaveletImageCoder coder(2, 4, 3, false, {});
  coder.EncodeImage(ImageWithCoefficients(coefficients, 2, 4).data());
  // Candidates 1000, -300, 50, 200, -100; the three largest are kept.
  EXPECT_EQ(SetBits(coder.sign_images(), 0, 16), (std::vector<int>{0, 3, 10}));
  EXPECT_EQ(coder.image_counter(), 2);

  // More coefficients asked than candidates: all candidates.
  WaveletImageCoder all(2, 4, 100, false, {});
  all.EncodeImage(ImageWithCoefficients(coefficients, 2, 4).data());
  EXPECT_EQ(SetBits(all.sign_images(), 0, 16), (std::vector<int>{0, 3, 6, 10, 13}));

  // A negative first coefficient makes every coefficient a candidate, 0
  // included (its bit is the "0 or less" one).
  const std::vector<double> negative = {-8, 1e-3, 0, -2, 5, 0.5, -1, 3};
  WaveletImageCoder every(2, 4, 100, false, {});
  every.EncodeImage(ImageWithCoefficients(negative, 2, 4).data());
  EXPECT_EQ(SetBits(every.sign_images(), 0, 16).size(), 8u);
  EXPECT_EQ(every.sign_images()[1], 1);  // -8
  EXPECT_EQ(every.sign_images()[5], 1);  // 0
}

// With many equal magnitudes the kept ones are still the largest, equal
// magnitudes by position: against a stable sort of all candidates. One-row
// images hold their coefficients exactly (a column of one is not
// transformed).
TEST(WaveletImageCoderTest, EqualMagnitudesAreKeptByPosition) {
  const int bands = 64;
  uint32_t state = 99;
  for (double first : {-1.0, 250.0, 750.0}) {  // thresholds: none, 1, 3
    for (int top : {0, 1, 7, 20, 63, 64}) {
      std::vector<double> image(bands);
      image[0] = first;
      for (int c = 1; c < bands; ++c) {
        state = state * 1664525u + 1013904223u;
        image[c] = static_cast<double>(static_cast<int>((state >> 24) % 7) - 3);  // -3..3
      }
      std::vector<int> candidates;
      for (int c = 0; c < bands; ++c) {
        if (std::fabs(image[c]) > first / 250) candidates.push_back(c);
      }
      std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return std::fabs(image[a]) > std::fabs(image[b]);
      });
      if (static_cast<int>(candidates.size()) > top) candidates.resize(top);
      std::vector<int> expected;
      for (int c : candidates) expected.push_back(2 * c + (image[c] > 0 ? 0 : 1));
      std::sort(expected.begin(), expected.end());
      WaveletImageCoder coder(1, bands, top, false, {});
      coder.EncodeImage(image.data());
      EXPECT_EQ(SetBits(coder.sign_images(), 0, 2 * bands), expected) << first << " " << top;
    }
  }
}

TEST(WaveletImageCoderTest, PreFilterValuesByNeighbourRule) {
  // Negative everywhere but (1, 1) and (2, 2). (1, 1) has only negative
  // neighbours and passes every rule; (2, 2) has (1, 1) on its diagonal and
  // passes the two-sided rule only. No negative coefficient has all its
  // neighbours positive.
  const int rows = 4, bands = 4;
  std::vector<double> coefficients(rows * bands);
  for (int i = 0; i < rows * bands; ++i) coefficients[i] = -(i + 1);
  coefficients[1 * bands + 1] = 80;
  coefficients[2 * bands + 2] = 90;
  PreFilterQuotas quotas;
  quotas.total = 9;
  quotas.two_sided = 3;
  quotas.three_sided = 2;
  quotas.four_sided = 1;  // five-sided: 3
  WaveletImageCoder coder(rows, bands, 16, true, quotas);
  coder.EncodeImage(ImageWithCoefficients(coefficients, rows, bands).data());
  const uint16_t v11 = 1 | 64 | 1 << 7;
  const uint16_t v22 = 2 | 64 | 2 << 7;
  EXPECT_EQ(coder.pre_filter_values(),
            (std::vector<uint16_t>{v22, v11, 0, v11, 0, v11, v11, 0, 0}));

  // A negative coefficient whose neighbours are all positive passes, with
  // the sign bit clear; one in the last row fails the four- and five-sided
  // rules.
  for (int i = 0; i < rows * bands; ++i) coefficients[i] = i + 1;
  coefficients[3 * bands + 2] = -50;
  WaveletImageCoder negative(rows, bands, 16, true, quotas);
  negative.EncodeImage(ImageWithCoefficients(coefficients, rows, bands).data());
  const uint16_t v32 = 2 | 3 << 7;
  EXPECT_EQ(negative.pre_filter_values(),
            (std::vector<uint16_t>{v32, 0, 0, v32, 0, 0, 0, 0, 0}));
}

TEST(WaveletImageCoderTest, ShortGroupsAreFilledWithZerosAndPackedInPairs) {
  // All coefficients positive: no rule passes.
  std::vector<double> coefficients(4 * 4);
  for (int i = 0; i < 16; ++i) coefficients[i] = 100 - i;
  PreFilterQuotas quotas;
  quotas.total = 3;
  quotas.two_sided = 1;
  WaveletImageCoder coder(4, 4, 16, true, quotas);
  coder.EncodeImage(ImageWithCoefficients(coefficients, 4, 4).data());
  EXPECT_EQ(coder.pre_filter_values(), (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(coder.PackedPreFilter(), (std::vector<int32_t>{0, 0}));

  WaveletImageCoder words(1, 4, 4, false, {});
  EXPECT_TRUE(words.PackedPreFilter().empty());
}

TEST(WaveletImageCoderTest, PackedPreFilterPadsAnOddCount) {
  const int rows = 2, bands = 2;
  const std::vector<double> coefficients = {10, -5, -6, 7};  // (1, 1) passes Q2
  PreFilterQuotas quotas;
  quotas.total = 1;
  quotas.two_sided = 1;
  WaveletImageCoder coder(rows, bands, 4, true, quotas);
  coder.EncodeImage(ImageWithCoefficients(coefficients, rows, bands).data());
  ASSERT_EQ(coder.pre_filter_values(), (std::vector<uint16_t>{1 | 64 | 1 << 7}));
  EXPECT_EQ(coder.PackedPreFilter(), (std::vector<int32_t>{1 | 64 | 1 << 7}));
  coder.EncodeImage(ImageWithCoefficients(coefficients, rows, bands).data());
  EXPECT_EQ(coder.PackedPreFilter(),
            (std::vector<int32_t>{(1 | 64 | 1 << 7) | (1 | 64 | 1 << 7) << 16}));
}

TEST(WaveletImageCoderTest, EncodesEveryImageOfTheBufferAndWrapsTheCounter) {
  SpectrogramImageBuffer buffer(2, 1, 2);
  const std::vector<double> rows = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(buffer.Push(rows.data(), rows.size()));
  WaveletImageCoder coder(2, 2, 1, false, {});
  coder.EncodeImages(buffer);
  EXPECT_EQ(coder.images_coded(), 2);
  EXPECT_EQ(coder.sign_images().size(), 2u * 8);
  for (int i = 0; i < 49998; ++i) coder.EncodeImage(rows.data());
  EXPECT_EQ(coder.image_counter(), 1);
}

}  // namespace
}  // namespace fingerprint

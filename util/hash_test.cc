/*
 * Holds both string hashes to fixed values over patterned inputs, and checks properties that a
 * table alone would not show: independence of address, the relation between Hash32String and
 * HashStringPiece, and sensitivity to each byte. Pattern gives the same sequence cut at different
 * lengths, so a table row depends on its length and, where given, its seed. When NL_HAVE_FARMHASH
 * is defined, Hash32String is also compared with the FarmHash library on random strings. A
 * deliberate change to either algorithm would need new table values.
 */
#include "util/hash.h"

#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"

#ifdef NL_HAVE_FARMHASH
#include <farmhash.h>
#endif

namespace {

// The test input of n bytes: every byte value occurs, the high ones too (the
// same as pattern() in tools/hash_reference.py).
std::string Pattern(size_t n) {
  std::string s;
  // 167 is odd, so 256 consecutive positions give 256 different bytes: 13, 180, 91 and so on. A
  // shorter pattern is a prefix of a longer one.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 167 + 13) & 0xFF));
  return s;
}

// Computed by tools/hash_reference.py, an independent implementation, and
// equal to the published portable 32-bit fingerprint of the same bytes. The
// lengths cover every class boundary (4/5, 12/13, 24/25) and several block
// counts of the long class.
TEST(Hash32StringTest, PinnedValues) {
  struct Case {
    size_t length;
    uint32_t hash;
  };
  // Up to 4, 12 and 24 bytes go to the three short routines. Beyond that (length - 1) / 20 blocks
  // are run: one from 25 to 40, two at 44 to 46, three at 64 and 65, four at 100, 12 at 256 and 49
  // at 1000.
  const Case cases[] = {
      {0, 0xDC56D17Au},
      {1, 0x51CAA165u},
      {2, 0x98E61747u},
      {3, 0xD9128891u},
      {4, 0x9FFBA73Au},
      {5, 0xCEC00C7Cu},
      {6, 0xA34B29BBu},
      {7, 0x6BAC6919u},
      {8, 0x00C1530Du},
      {11, 0x33075228u},
      {12, 0x658AF468u},
      {13, 0xD5E87C3Bu},
      {16, 0xBEA1A86Du},
      {20, 0x1F3938AFu},
      {23, 0x07F7BD92u},
      {24, 0xB63B02DAu},
      {25, 0xF74233F8u},
      {26, 0xD780BD58u},
      {40, 0xFBDFC9EEu},
      {44, 0x63430A57u},
      {45, 0xC83B17E6u},
      {46, 0x96661FD6u},
      {64, 0x21E62523u},
      {65, 0x7A4618B1u},
      {100, 0xE068A3ECu},
      {256, 0x4AFD6E58u},
      {1000, 0xCEC86189u},
  };
  for (const Case& c : cases) {
    const std::string s = Pattern(c.length);
    // EXPECT lets the remaining lengths run after a mismatch, so the output shows which length
    // classes are affected.
    EXPECT_EQ(Hash32String(s.data(), s.size()), c.hash) << "length " << c.length;
  }
}

TEST(Hash32StringTest, TextExamples) {
  EXPECT_EQ(Hash32String("", 0), 0xDC56D17Au);
  // With length 0 the pointer is never read, so null is accepted.
  EXPECT_EQ(Hash32String(nullptr, 0), 0xDC56D17Au);
  EXPECT_EQ(Hash32String("\0", 1), 0xC0A92754u);
  EXPECT_EQ(Hash32String("a", 1), 0x3C973D4Du);
  EXPECT_EQ(Hash32String("hello", 5), 0x79969366u);
  // 12 bytes is the longest input of its class; the next text, at 25, is the shortest of the long
  // class.
  EXPECT_EQ(Hash32String("hello world!", 12), 0x3D6B1923u);
  EXPECT_EQ(Hash32String("The quick brown fox jumps", 25), 0x7A2C7FE0u);
}

// Words are read unaligned and little-endian: the same bytes at any address
// give the same value.
TEST(Hash32StringTest, IndependentOfAlignment) {
  const std::string s = Pattern(300);
  // Every length class is present, the long one with 1, 3 and 9 blocks.
  for (size_t length : {3u, 7u, 13u, 24u, 25u, 61u, 200u}) {
    const uint32_t expected = Hash32String(s.data(), length);
    for (size_t offset = 1; offset < 8; ++offset) {
      // The copy has x in front and ends with the range, whereas s runs on past it, so a read
      // outside the range would be likely to show as well.
      const std::string copy = std::string(offset, 'x') + s.substr(0, length);
      EXPECT_EQ(Hash32String(copy.data() + offset, length), expected) << length;
    }
  }
}

TEST(Hash32StringTest, HashStringPieceFlipsLowBits) {
  for (size_t length : {0u, 4u, 5u, 12u, 13u, 24u, 25u, 99u}) {
    const std::string s = Pattern(length);
    const uint32_t h = Hash32String(s.data(), s.size());
    // 0x5B flips five bits of the low byte and leaves the upper 24 alone: for length 0, 0xDC56D17A
    // becomes 0xDC56D121.
    EXPECT_EQ(HashStringPiece(s.data(), s.size()), h ^ 0x5Bu);
    EXPECT_EQ(HashStringPiece(StringPiece(s)), h ^ 0x5Bu);
  }
}

#ifdef NL_HAVE_FARMHASH
// The published portable fingerprint serves as an oracle on random inputs of
// every length up to 300.
TEST(Hash32StringTest, MatchesPublishedPortableHash) {
  // The C++ standard fixes the output of mt19937 for a given seed, so a failing input comes back
  // on the next run.
  std::mt19937 rng(2024);
  for (size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::string s(length, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      // ASSERT ends the test at the first mismatch; as lengths ascend, that is the shortest one
      // found to differ.
      ASSERT_EQ(Hash32String(s.data(), s.size()), util::Fingerprint32(s.data(), s.size()))
          << "length " << length;
    }
  }
}
#endif

// Computed by tools/hash_reference.py.
TEST(Hash32StringWithSeedTest, PinnedValues) {
  struct Case {
    size_t length;
    uint32_t seed;
    uint32_t hash;
  };
  // Each length appears with the same four seeds. 12 bytes make one final fold, 13 a full block
  // and one byte, 24 a block and 12 bytes, 25 two blocks and one byte; 1000 bytes run 83 blocks
  // and leave 4. In the rows of length 0 the seed alone decides the value.
  const Case cases[] = {
      {0, 0x00000000u, 0x7E2FBEEDu},
      {0, 0x00000001u, 0xF92390E5u},
      {0, 0x12B9B0A1u, 0xB74D044Bu},
      {0, 0xFFFFFFFFu, 0x64C9C966u},
      {1, 0x00000000u, 0x25CD5C36u},
      {1, 0x00000001u, 0x211576C8u},
      {1, 0x12B9B0A1u, 0x76774B76u},
      {1, 0xFFFFFFFFu, 0xE41DF653u},
      {2, 0x00000000u, 0x51B17462u},
      {2, 0x00000001u, 0x1084C76Eu},
      {2, 0x12B9B0A1u, 0x8D715362u},
      {2, 0xFFFFFFFFu, 0xD3A6FC96u},
      {3, 0x00000000u, 0x798E34DBu},
      {3, 0x00000001u, 0x179E17C7u},
      {3, 0x12B9B0A1u, 0x6CE8A39Bu},
      {3, 0xFFFFFFFFu, 0xBF31CC72u},
      {4, 0x00000000u, 0x12F144C3u},
      {4, 0x00000001u, 0x59177490u},
      {4, 0x12B9B0A1u, 0xFA01D0CFu},
      {4, 0xFFFFFFFFu, 0xE226F6B8u},
      {5, 0x00000000u, 0x89BE4698u},
      {5, 0x00000001u, 0xA1C72F02u},
      {5, 0x12B9B0A1u, 0x2742DEF8u},
      {5, 0xFFFFFFFFu, 0x46079EE5u},
      {6, 0x00000000u, 0xC0B05B77u},
      {6, 0x00000001u, 0x6B390AD0u},
      {6, 0x12B9B0A1u, 0x66BA3CD9u},
      {6, 0xFFFFFFFFu, 0x72EDAB32u},
      {7, 0x00000000u, 0x1CB7DD32u},
      {7, 0x00000001u, 0x4A968297u},
      {7, 0x12B9B0A1u, 0x2F06CDD1u},
      {7, 0xFFFFFFFFu, 0xB0001FB0u},
      {8, 0x00000000u, 0xC341D0C2u},
      {8, 0x00000001u, 0xB6FBDD85u},
      {8, 0x12B9B0A1u, 0xE14BEBAFu},
      {8, 0xFFFFFFFFu, 0xF55BDFC8u},
      {11, 0x00000000u, 0xAEAFE410u},
      {11, 0x00000001u, 0x0ED1388Cu},
      {11, 0x12B9B0A1u, 0x9069536Au},
      {11, 0xFFFFFFFFu, 0x903973BCu},
      {12, 0x00000000u, 0x1449B3AFu},
      {12, 0x00000001u, 0x83711999u},
      {12, 0x12B9B0A1u, 0x4F9445BEu},
      {12, 0xFFFFFFFFu, 0x315E7A5Au},
      {13, 0x00000000u, 0x168AF294u},
      {13, 0x00000001u, 0xBAE05312u},
      {13, 0x12B9B0A1u, 0xE07155C8u},
      {13, 0xFFFFFFFFu, 0x021E76EDu},
      {16, 0x00000000u, 0x09A558A3u},
      {16, 0x00000001u, 0x26FF948Cu},
      {16, 0x12B9B0A1u, 0x8F2CEBF7u},
      {16, 0xFFFFFFFFu, 0x32AC4544u},
      {20, 0x00000000u, 0x87427650u},
      {20, 0x00000001u, 0x523ABF40u},
      {20, 0x12B9B0A1u, 0x5F74279Fu},
      {20, 0xFFFFFFFFu, 0x8CA1E8A6u},
      {23, 0x00000000u, 0xD79AE8BEu},
      {23, 0x00000001u, 0x1A6A08B0u},
      {23, 0x12B9B0A1u, 0x0E4E9BB6u},
      {23, 0xFFFFFFFFu, 0x2126BAE7u},
      {24, 0x00000000u, 0xF7CA4D01u},
      {24, 0x00000001u, 0x9C6D966Cu},
      {24, 0x12B9B0A1u, 0x02F3B30Eu},
      {24, 0xFFFFFFFFu, 0x4B9186C2u},
      {25, 0x00000000u, 0x1638159Au},
      {25, 0x00000001u, 0xC304C754u},
      {25, 0x12B9B0A1u, 0x2377AF7Du},
      {25, 0xFFFFFFFFu, 0xCE7135ACu},
      {26, 0x00000000u, 0x0542B854u},
      {26, 0x00000001u, 0x247C1748u},
      {26, 0x12B9B0A1u, 0xF1E0BA17u},
      {26, 0xFFFFFFFFu, 0x429C0669u},
      {40, 0x00000000u, 0x3253D02Fu},
      {40, 0x00000001u, 0x07C103D4u},
      {40, 0x12B9B0A1u, 0x984CA0BDu},
      {40, 0xFFFFFFFFu, 0xFEE5FA74u},
      {44, 0x00000000u, 0x851BAE7Au},
      {44, 0x00000001u, 0xD3BAC01Fu},
      {44, 0x12B9B0A1u, 0x7B0A15BBu},
      {44, 0xFFFFFFFFu, 0xCD10CF2Eu},
      {45, 0x00000000u, 0xA4F3D9D0u},
      {45, 0x00000001u, 0x04EB050Fu},
      {45, 0x12B9B0A1u, 0x8F23D02Fu},
      {45, 0xFFFFFFFFu, 0xC8AFB37Cu},
      {46, 0x00000000u, 0x8753AE97u},
      {46, 0x00000001u, 0x1D9E62F4u},
      {46, 0x12B9B0A1u, 0x54015302u},
      {46, 0xFFFFFFFFu, 0x22ABB097u},
      {64, 0x00000000u, 0xF73BFDFCu},
      {64, 0x00000001u, 0x0BBCCA2Du},
      {64, 0x12B9B0A1u, 0x1F124410u},
      {64, 0xFFFFFFFFu, 0xD517324Bu},
      {65, 0x00000000u, 0xF3A6A213u},
      {65, 0x00000001u, 0x2612C2FBu},
      {65, 0x12B9B0A1u, 0x26164617u},
      {65, 0xFFFFFFFFu, 0x286D6C83u},
      {100, 0x00000000u, 0x1E112C1Bu},
      {100, 0x00000001u, 0x3965F848u},
      {100, 0x12B9B0A1u, 0x0BB2160Cu},
      {100, 0xFFFFFFFFu, 0xB7E32858u},
      {256, 0x00000000u, 0x7DA7F37Eu},
      {256, 0x00000001u, 0x2FB6907Eu},
      {256, 0x12B9B0A1u, 0x24A64725u},
      {256, 0xFFFFFFFFu, 0x876291BCu},
      {1000, 0x00000000u, 0xE2FB91E0u},
      {1000, 0x00000001u, 0x6E2AB101u},
      {1000, 0x12B9B0A1u, 0xAC58D22Cu},
      {1000, 0xFFFFFFFFu, 0x20F427E2u},
  };
  for (const Case& c : cases) {
    const std::string s = Pattern(c.length);
    EXPECT_EQ(Hash32StringWithSeed(s.data(), s.size(), c.seed), c.hash)
        << "length " << c.length << " seed " << c.seed;
  }
  // An odd length: the pairs are he and ll, and o is folded alone.
  EXPECT_EQ(Hash32StringWithSeed("hello", 5, 314159265), 0x88D0BF73u);
}

TEST(Hash32StringWithSeedTest, EveryByteCounts) {
  // Changing any single byte, including into the high range, changes the hash.
  const std::string base = Pattern(40);
  // 40 bytes go through the loop as three blocks of 12 and leave 4, so the changes below reach
  // both the loop and the last fold.
  const uint32_t h = Hash32StringWithSeed(base.data(), base.size(), 7);
  for (size_t i = 0; i < base.size(); ++i) {
    std::string s = base;
    // Flips just the top bit: the first byte goes from 0x0D to 0x8D. Over the loop, the low and
    // the high byte of each pair both get their turn.
    s[i] = static_cast<char>(s[i] ^ 0x80);
    EXPECT_NE(Hash32StringWithSeed(s.data(), s.size(), 7), h) << i;
  }
}

}  // namespace

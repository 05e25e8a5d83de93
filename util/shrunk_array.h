// Compressed arrays of unsigned integers with constant-time random access.
//
//   std::vector<uint64_t> words;
//   ShrunkArray::Header header;
//   ShrunkArray::Build64(values.data(), values.size(), 2, &words, &header);
//   ...
//   // An array that comes from a file is checked once before it is read:
//   if (!ShrunkArray::Validate(header, words.data(), words.size(), count)) {
//     return false;  // refuse the file
//   }
//   std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::NewReader();
//   reader->Init(words.data(), header);
//   uint64_t v = reader->GetRandom(i);
//
// Each element is coded under one of four profiles; a profile stores the
// value directly in a fixed width or stores an index into a lexicon of
// frequent values. A small index of 2-bit profile codes and bit offsets, one
// block of five words per 128 elements, makes random access cheap, and reading
// in order needs no index arithmetic at all.
//
// The encoded form is a 16-byte header plus 64-bit words appended to the
// caller's vector. Owners keep both in their model files, so the layout below
// is a file format and must not change:
//
// Bit k of the data is bit (k mod 64) of word k / 64 (words little-endian).
// Header, as bits 0..127 of four little-endian 32-bit words:
//   0-6     main width of profile 3
//   7-12    width of profile-3 sub-lexicon 3, minus 1
//   13-63   offset_base: bit position of the index and top of the lexicons
//   64-105  main width and lexicon width (0: direct) of profiles 0, 1, 2,
//           7 bits each
//   106-112 width of sub-lexicon 0 (0: profile 3 stores values directly)
//   113-124 widths of sub-lexicons 1 and 2, minus 1, 6 bits each
//   125-126 zero
//   127     indexed: 1 when the array has a profile index, 0 when every
//           element uses profile 3 and element i sits at a fixed stride
// Below offset_base lie, top-down, the lexicons of profiles 0, 1, 2 (entry e
// of lexicon p ending where entry e - 1 starts) and the records of the four
// profile-3 sub-lexicons; above it the index and then the values, each value
// in its profile's main width. A profile-3 code r names entry r / 4 of
// sub-lexicon r mod 4.

#ifndef UTIL_SHRUNK_ARRAY_H_
#define UTIL_SHRUNK_ARRAY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The data words are read in place with native loads.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "ShrunkArray data is little-endian");

namespace shrunk_array_internal {

// For each byte of a profile word (four 2-bit profiles), the number of
// positions of each profile, one count per byte: profile p adds 1 << (8 * p).
// Eight entries summed cannot carry, since a word holds 32 positions.
constexpr std::array<uint32_t, 256> MakeProfileCountTable() {
  std::array<uint32_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    uint32_t counts = 0;
    for (unsigned k = 0; k < 4; ++k)
      counts += 1u << (8 * ((byte >> (2 * k)) & 3));
    table[byte] = counts;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kProfileCounts =
    MakeProfileCountTable();

// Packed per-profile counts of the 32 positions of `bits`.
inline uint32_t CountProfiles(uint64_t bits) {
  const uint32_t lo = static_cast<uint32_t>(bits);
  const uint32_t hi = static_cast<uint32_t>(bits >> 32);
  return kProfileCounts[lo & 0xff] + kProfileCounts[(lo >> 8) & 0xff] +
         kProfileCounts[(lo >> 16) & 0xff] + kProfileCounts[lo >> 24] +
         kProfileCounts[hi & 0xff] + kProfileCounts[(hi >> 8) & 0xff] +
         kProfileCounts[(hi >> 16) & 0xff] + kProfileCounts[hi >> 24];
}

// `width` bits at bit position `pos`; touches no memory when width is 0 and
// the second word only when the value straddles into it.
inline uint64_t ReadBits(const uint64_t* data, uint64_t pos, unsigned width) {
  if (width == 0) return 0;
  const uint64_t* word = data + static_cast<size_t>(pos >> 6);
  const unsigned shift = static_cast<unsigned>(pos) & 63;
  uint64_t value = word[0] >> shift;
  if (shift + width > 64) value |= word[1] << (64 - shift);
  return value & (~uint64_t{0} >> (64 - width));
}

}  // namespace shrunk_array_internal

class ShrunkArray {
 public:
  static constexpr int kNumProfiles = 4;
  // Lexicon widths: profiles 0, 1, 2 and the four sub-lexicons of profile 3.
  static constexpr int kNumLexWidths = 7;

  // The 16-byte header: four little-endian 32-bit words h0..h3.
  struct Header {
    uint32_t word[4];
  };

  // Reads one stored array. Created by NewReader and bound with Init.
  // GetRandom only reads and may be called from several threads at once;
  // Get moves the sequential cursor, so a reader used with Get belongs to one
  // thread at a time.
  class Reader {
   public:
    virtual ~Reader() = 0;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Binds the reader to `data` (word 0 of the vector the array was built
    // into, 8-byte aligned) and unpacks `header`. Both must stay alive and
    // unchanged while the reader is used. Data from outside the process must
    // have passed Validate first.
    void Init(const uint64_t* data, const Header& header);

    // The value at `index`, which must be below the element count. Reading
    // indices in increasing order is the fast path; any other index costs a
    // random access and moves the cursor there.
    uint64_t Get(size_t index);

    // The value at `index`, which must be below the element count; the
    // cursor is neither used nor moved.
    uint64_t GetRandom(size_t index) const;

   protected:
    Reader() = default;

   private:
    // Bit position, profile and quarter profile word of element `index`
    // (indexed mode).
    uint64_t Locate(size_t index, unsigned* profile,
                    const uint64_t** profile_word) const;
    uint64_t Decode(unsigned profile, uint64_t raw) const;
    uint64_t Seek(size_t index);

    const uint64_t* data_ = nullptr;
    const uint64_t* index_ = nullptr;  // word offset_base / 64
    bool indexed_ = false;
    uint32_t width_main_[kNumProfiles] = {};
    uint32_t width_lex_[kNumLexWidths] = {};
    // Tops of the lexicons of profiles 0, 1, 2 and of the profile-3 records.
    uint64_t lex_top_[kNumProfiles] = {};
    // Sub-lexicon widths summed: cum_sub_[j] covers sub-lexicons 0..j-1, so
    // cum_sub_[4] is the width of one record.
    uint32_t cum_sub_[5] = {};

    // Sequential cursor; next_ matches no index until a read sets it.
    size_t next_ = SIZE_MAX;
    uint64_t bit_pos_ = 0;
    const uint64_t* profile_word_ = nullptr;
    uint64_t profile_bits_ = 0;  // unread profiles of *profile_word_
  };

  // Appends the encoded `values[0..count)` to `out` and fills `header`.
  // `complexity` 1 stores every value in the bit length of the largest; 2 and
  // 3 search profile and lexicon widths for a smaller encoding (3 searching
  // more of them). An empty input gives an all-zero header and no data.
  static void Build32(const uint32_t* values, size_t count, int complexity,
                      std::vector<uint64_t>* out, Header* header);
  static void Build64(const uint64_t* values, size_t count, int complexity,
                      std::vector<uint64_t>* out, Header* header);

  static std::unique_ptr<Reader> NewReader();

  // True when a reader bound to `data` (`num_words` words) and `header`
  // reads every index below `element_count` inside the data. Checks the
  // header's widths, that lexicons, index and block offsets lie inside the
  // data and agree with the profile words, and that the last value ends
  // inside it. Costs a pass over the index; a pass over the values is added
  // only when profile-3 codes could otherwise point below the data. Logs the
  // reason of a refusal at error severity.
  static bool Validate(const Header& header, const uint64_t* data,
                       size_t num_words, uint64_t element_count);

  // Capacity's answer when every index reads inside the data (an array whose
  // values all take no bits).
  static constexpr uint64_t kAnyCount = ~uint64_t{0};

  // For files that do not store the element count: the largest count that
  // Validate accepts for this header and data, so that every index below it
  // reads inside the data (at or above the true count a read gives an
  // unspecified value). 0 when Validate accepts no count but 0. Logs
  // nothing; costs a few passes of Validate.
  static uint64_t Capacity(const Header& header, const uint64_t* data,
                           size_t num_words);
};

// ---------------------------------------------------------------------------
// Inline reads.

inline uint64_t ShrunkArray::Reader::Decode(unsigned profile,
                                            uint64_t raw) const {
  using shrunk_array_internal::ReadBits;
  if (profile < 3) {
    const uint32_t width = width_lex_[profile];
    if (width == 0) return raw;
    return ReadBits(data_, lex_top_[profile] - width * (raw + 1), width);
  }
  if (width_lex_[3] == 0) return raw;
  const unsigned sub = static_cast<unsigned>(raw) & 3;
  return ReadBits(data_,
                  lex_top_[3] - cum_sub_[4] * (raw >> 2) - cum_sub_[sub + 1],
                  width_lex_[3 + sub]);
}

inline uint64_t ShrunkArray::Reader::Locate(
    size_t index, unsigned* profile, const uint64_t** profile_word) const {
  // Block words: profiles of positions 0-31, of 32-63, offsets, profiles of
  // 64-95, of 96-127.
  static constexpr unsigned kQuarterWord[4] = {0, 1, 3, 4};
  const uint64_t* block = index_ + (index >> 7) * 5;
  const unsigned slot = static_cast<unsigned>(index) & 127;
  const unsigned quarter = slot >> 5;
  const unsigned pos = slot & 31;
  *profile_word = block + kQuarterWord[quarter];
  const uint64_t bits = **profile_word;
  *profile = static_cast<unsigned>(bits >> (2 * pos)) & 3;

  const uint64_t offsets = block[2];
  uint64_t base = offsets >> 13;
  if (slot & 64) base += offsets & 0x1fff;

  // Even quarters end at `base`: subtract positions pos..31. Odd quarters
  // start there: add positions 0..pos-1. Masked positions read as profile 0.
  uint32_t counts;
  uint32_t masked;
  if ((quarter & 1) == 0) {
    counts = shrunk_array_internal::CountProfiles(bits >> (2 * pos));
    masked = pos;
  } else {
    counts = shrunk_array_internal::CountProfiles(
        bits & ((uint64_t{1} << (2 * pos)) - 1));
    masked = 32 - pos;
  }
  const uint64_t span = ((counts & 0xff) - masked) * width_main_[0] +
                        ((counts >> 8) & 0xff) * width_main_[1] +
                        ((counts >> 16) & 0xff) * width_main_[2] +
                        (counts >> 24) * width_main_[3];
  return (quarter & 1) == 0 ? base - span : base + span;
}

inline uint64_t ShrunkArray::Reader::GetRandom(size_t index) const {
  using shrunk_array_internal::ReadBits;
  if (!indexed_) {
    const uint32_t width = width_main_[3];
    return Decode(
        3, ReadBits(data_, lex_top_[3] + uint64_t{width} * index, width));
  }
  unsigned profile;
  const uint64_t* profile_word;
  const uint64_t pos = Locate(index, &profile, &profile_word);
  return Decode(profile, ReadBits(data_, pos, width_main_[profile]));
}

inline uint64_t ShrunkArray::Reader::Seek(size_t index) {
  if (!indexed_) return GetRandom(index);
  unsigned profile;
  const uint64_t pos = Locate(index, &profile, &profile_word_);
  const unsigned width = width_main_[profile];
  profile_bits_ = (*profile_word_ >> (2 * (index & 31))) >> 2;
  bit_pos_ = pos + width;
  next_ = index + 1;
  return Decode(profile, shrunk_array_internal::ReadBits(data_, pos, width));
}

inline uint64_t ShrunkArray::Reader::Get(size_t index) {
  if (index != next_) return Seek(index);
  if ((index & 31) == 0) {
    // Next quarter; the offsets word sits between the second and third.
    profile_word_ += (index & 127) == 64 ? 2 : 1;
    profile_bits_ = *profile_word_;
  }
  const unsigned profile = static_cast<unsigned>(profile_bits_) & 3;
  profile_bits_ >>= 2;
  const unsigned width = width_main_[profile];
  const uint64_t pos = bit_pos_;
  bit_pos_ += width;
  next_ = index + 1;
  return Decode(profile, shrunk_array_internal::ReadBits(data_, pos, width));
}

#endif  // UTIL_SHRUNK_ARRAY_H_

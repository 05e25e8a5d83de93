// The classes behind CRC (util/crc.h): one per value width. Only util/crc.cc
// and tests include this header.

#ifndef UTIL_CRC_INTERNAL_H_
#define UTIL_CRC_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "util/crc.h"

namespace crc_internal {

// An unsigned 128-bit value from two 64-bit halves, so that degrees above 64
// compute the same way on 32-bit and 64-bit processors.
struct Uint128 {
  uint64_t lo;
  uint64_t hi;

  constexpr Uint128() : lo(0), hi(0) {}
  constexpr Uint128(uint64_t l) : lo(l), hi(0) {}  // NOLINT: as for builtins
  constexpr Uint128(uint64_t l, uint64_t h) : lo(l), hi(h) {}
};

constexpr Uint128 operator^(Uint128 a, Uint128 b) {
  return Uint128(a.lo ^ b.lo, a.hi ^ b.hi);
}
constexpr Uint128 operator&(Uint128 a, Uint128 b) {
  return Uint128(a.lo & b.lo, a.hi & b.hi);
}
constexpr Uint128 operator|(Uint128 a, Uint128 b) {
  return Uint128(a.lo | b.lo, a.hi | b.hi);
}
constexpr bool operator==(Uint128 a, Uint128 b) {
  return a.lo == b.lo && a.hi == b.hi;
}
constexpr bool operator!=(Uint128 a, Uint128 b) { return !(a == b); }
// Shifts by 0..127 bits.
constexpr Uint128 operator>>(Uint128 a, int n) {
  return n == 0    ? a
         : n < 64 ? Uint128((a.lo >> n) | (a.hi << (64 - n)), a.hi >> n)
                  : Uint128(a.hi >> (n - 64), 0);
}
constexpr Uint128 operator<<(Uint128 a, int n) {
  return n == 0    ? a
         : n < 64 ? Uint128(a.lo << n, (a.hi << n) | (a.lo >> (64 - n)))
                  : Uint128(0, a.lo << (n - 64));
}
constexpr Uint128 operator+(Uint128 a, Uint128 b) {
  return Uint128(a.lo + b.lo, a.hi + b.hi + (a.lo + b.lo < a.lo ? 1 : 0));
}
constexpr Uint128 operator-(Uint128 a, Uint128 b) {
  return Uint128(a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo ? 1 : 0));
}

// Fields and lifetime common to every width.
class CRCImpl : public CRC {
 public:
  // The shared objects of CRC::GetDefault live until the process ends.
  ~CRCImpl() override { CHECK(!this->is_default_); }

  int degree() const { return degree_; }
  int roll_length() const { return roll_length_; }

 protected:
  CRCImpl(uint64_t poly_lo, uint64_t poly_hi, int degree, int roll_length)
      : roll_length_(roll_length),
        degree_(degree),
        scramble_rotate_(degree / 3),
        poly_lo_(poly_lo),
        poly_hi_(poly_hi) {}

  const int32_t roll_length_;    // window length of Roll, in bytes
  const int32_t degree_;         // 8..128
  const int32_t scramble_rotate_;  // Scramble rotates right by this many bits
  const uint64_t poly_lo_;
  const uint64_t poly_hi_;

 private:
  friend class ::CRC;

  bool is_default_ = false;  // belongs to the cache of CRC::GetDefault
  CRCImpl* next_ = nullptr;  // next object of the same degree in that cache
};

// How Extend runs long buffers at each value width: kStreams interleaved
// streams of value-wide words with no dependency between them, each word
// taken kFieldBits bits per table lookup. Such loops are bound by the
// lookups and the instructions that cut out their indices, not by the
// chain of one stream, so the 32-bit class takes 11-bit fields (three
// lookups per word instead of four, with tables of 24 KiB that still sit in
// a first-level cache) and eight streams to keep the processor's pipelines
// full (on the development machine 64 KiB took 9.5 us with eight streams,
// 10.7 with six, 14.2 with four, 11.5 with ten; zlib's crc32 12.4). The
// wider classes keep a lookup per byte: their tables of wider fields would
// not fit such a cache.
template <typename Value>
struct StreamLayout {
  static constexpr int kStreams = 4;
  static constexpr int kFieldBits = 8;
};
template <>
struct StreamLayout<uint32_t> {
  static constexpr int kStreams = 8;
  static constexpr int kFieldBits = 11;
};

// The tables and algorithms for one value width: uint32_t (degrees 8..32),
// uint64_t (33..64) or Uint128 (65..128). Long buffers run as interleaved
// streams of value-wide words (StreamLayout).
template <typename Value>
class CRCOfWidth : public CRCImpl {
 public:
  void InitialValue(uint64_t* lo, uint64_t* hi) const override;
  void Extend(uint64_t* lo, uint64_t* hi, const void* bytes,
              size_t length) const override;
  void ExtendByZeroes(uint64_t* lo, uint64_t* hi,
                      uint64_t count) const override;
  void Scramble(uint64_t* lo, uint64_t* hi) const override;
  void Unscramble(uint64_t* lo, uint64_t* hi) const override;
  void Roll(uint64_t* lo, uint64_t* hi, uint8_t outgoing,
            uint8_t incoming) const override;

 protected:
  CRCOfWidth(uint64_t poly_lo, uint64_t poly_hi, int degree, int roll_length);
  void InitTables() override;

 private:
  static constexpr int kWordBytes = sizeof(Value);
  static constexpr int kStreams = StreamLayout<Value>::kStreams;
  static constexpr int kFieldBits = StreamLayout<Value>::kFieldBits;
  static constexpr int kFields = (8 * kWordBytes + kFieldBits - 1) / kFieldBits;
  // Hexadecimal digit positions of a zero-byte count above its lowest byte.
  static constexpr int kZeroesDigits = 14;
  // Where the multipliers for 16 * d zero bytes (d = 1..15) follow them.
  static constexpr int kSixteensBase = 15 * kZeroesDigits;

  Value ByteStep(Value crc, uint8_t byte) const;
  Value ZeroWord(Value crc) const;
  Value MultiplyByX(Value v) const;
  Value Multiply(Value a, Value b) const;
  Value ExtendValueByZeroes(Value crc, uint64_t count) const;
  // Fills a table from multiplier m (entry 128) and answers the multiplier
  // of the next table of a sequence.
  Value FillTable(Value m, Value* table) const;

  const Value poly_;
  const Value mask_;      // the degree's bits
  const Value scramble_;  // added before rotating
  Value byte_table_[256];
  // [f]: field f of a word (bits f * kFieldBits up), lowest first: its
  // contribution after the word and the other streams' words that follow.
  Value word_tables_[kFields][1 << kFieldBits];
  // x^(2048 * d * 16^k) at 15 * k + d - 1 and x^(128 * d) at
  // kSixteensBase + d - 1, for d = 1..15.
  Value zeroes_[256];
  Value roll_table_[256];
};

class CRC32 final : public CRCOfWidth<uint32_t> {
 public:
  CRC32(uint64_t poly_lo, int degree, int roll_length)
      : CRCOfWidth(poly_lo, 0, degree, roll_length) {}
};

class CRC64 final : public CRCOfWidth<uint64_t> {
 public:
  CRC64(uint64_t poly_lo, int degree, int roll_length)
      : CRCOfWidth(poly_lo, 0, degree, roll_length) {}
};

class CRC128 final : public CRCOfWidth<Uint128> {
 public:
  CRC128(uint64_t poly_lo, uint64_t poly_hi, int degree, int roll_length)
      : CRCOfWidth(poly_lo, poly_hi, degree, roll_length) {}
};

extern template class CRCOfWidth<uint32_t>;
extern template class CRCOfWidth<uint64_t>;
extern template class CRCOfWidth<Uint128>;

}  // namespace crc_internal

#endif  // UTIL_CRC_INTERNAL_H_

#include "util/crc_internal.h"

#include <cstring>
#include <vector>

namespace crc_internal {
namespace {

// The masking constant of Scramble (the fractional bits of the golden ratio
// in the low word, of the square root of 2 in the high word), cut to the
// degree. Stored checksums depend on it: never change it.
constexpr uint64_t kScrambleLo = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kScrambleHi = 0x6A09E667F3BCC908ULL;

template <typename Value>
Value FromLoHi(uint64_t lo, uint64_t hi);
template <>
uint32_t FromLoHi<uint32_t>(uint64_t lo, uint64_t) {
  return static_cast<uint32_t>(lo);
}
template <>
uint64_t FromLoHi<uint64_t>(uint64_t lo, uint64_t) {
  return lo;
}
template <>
Uint128 FromLoHi<Uint128>(uint64_t lo, uint64_t hi) {
  return Uint128(lo, hi);
}

void ToLoHi(uint32_t v, uint64_t* lo, uint64_t* hi) { *lo = v, *hi = 0; }
void ToLoHi(uint64_t v, uint64_t* lo, uint64_t* hi) { *lo = v, *hi = 0; }
void ToLoHi(Uint128 v, uint64_t* lo, uint64_t* hi) { *lo = v.lo, *hi = v.hi; }

// Table indices are unsigned and pointer-wide, so that no sign extension
// sits between a value and its lookup.
inline size_t LowByte(uint32_t v) { return v & 0xFF; }
inline size_t LowByte(uint64_t v) { return static_cast<size_t>(v & 0xFF); }
inline size_t LowByte(Uint128 v) { return static_cast<size_t>(v.lo & 0xFF); }

template <typename Value>
Value AllOnes() {
  return static_cast<Value>(~Value(0));
}
template <>
Uint128 AllOnes<Uint128>() {
  return Uint128(~uint64_t{0}, ~uint64_t{0});
}

template <typename Value>
Value MaskOf(int degree) {
  return AllOnes<Value>() >> (static_cast<int>(8 * sizeof(Value)) - degree);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// A little-endian word of the value's width.
template <typename Value>
Value LoadWord(const uint8_t* p);
template <>
inline uint32_t LoadWord<uint32_t>(const uint8_t* p) {
  return Load32(p);
}
template <>
inline uint64_t LoadWord<uint64_t>(const uint8_t* p) {
  return Load64(p);
}
template <>
inline Uint128 LoadWord<Uint128>(const uint8_t* p) {
  return Uint128(Load64(p), Load64(p + 8));
}

// The low bits of a value, pointer-wide, for a table index.
inline size_t LowBits(uint32_t v) { return v; }
inline size_t LowBits(uint64_t v) { return static_cast<size_t>(v); }
inline size_t LowBits(Uint128 v) { return static_cast<size_t>(v.lo); }

// Advances a stream over its word and the words of the other streams: each
// field of the word through its table. One base register for all tables
// keeps the streams and the pointers within the target's registers.
// (A table of its own per field, rather than one index over all, lets the
// field's offset go into the load's displacement.)
template <typename Value, int kFieldBits>
__attribute__((always_inline)) inline Value AdvanceStream(
    const Value (*tables)[1 << kFieldBits], Value stream) {
  constexpr int kFields = (8 * static_cast<int>(sizeof(Value)) + kFieldBits - 1) / kFieldBits;
  constexpr size_t kMask = (size_t{1} << kFieldBits) - 1;
  Value result = tables[0][LowBits(stream) & kMask];
#pragma GCC unroll 16
  for (int f = 1; f < kFields; ++f) {
    result = result ^ tables[f][LowBits(stream >> (f * kFieldBits)) & kMask];
  }
  return result;
}

// One block: each stream takes its next word.
template <typename Value, int kStreams, int kFieldBits>
__attribute__((always_inline)) inline void AdvanceBlock(const Value (*tables)[1 << kFieldBits],
                                                        const uint8_t* p, Value* streams) {
#pragma GCC unroll 8
  for (int i = 0; i < kStreams; ++i) {
    streams[i] = AdvanceStream<Value, kFieldBits>(tables, streams[i]) ^
                 LoadWord<Value>(p + i * sizeof(Value));
  }
}

}  // namespace

template <typename Value>
CRCOfWidth<Value>::CRCOfWidth(uint64_t poly_lo, uint64_t poly_hi, int degree,
                              int roll_length)
    : CRCImpl(poly_lo, poly_hi, degree, roll_length),
      poly_(FromLoHi<Value>(poly_lo, poly_hi)),
      mask_(MaskOf<Value>(degree)),
      scramble_(FromLoHi<Value>(kScrambleLo, kScrambleHi) &
                MaskOf<Value>(degree)) {}

template <typename Value>
inline Value CRCOfWidth<Value>::ByteStep(Value crc, uint8_t byte) const {
  return byte_table_[LowByte(crc ^ Value(byte))] ^ (crc >> 8);
}

template <typename Value>
inline Value CRCOfWidth<Value>::ZeroWord(Value crc) const {
  for (int k = 0; k < kWordBytes; ++k) {
    crc = byte_table_[LowByte(crc)] ^ (crc >> 8);
  }
  return crc;
}

template <typename Value>
inline Value CRCOfWidth<Value>::MultiplyByX(Value v) const {
  const bool carry = (v & Value(1)) != Value(0);
  v = v >> 1;
  return carry ? v ^ poly_ : v;
}

// Horner's rule over a's coefficients eight at a time, highest first:
// product = product * x^8 + (next eight coefficients of a) * b, where the
// multiplication by x^8 is a zero-byte step. The selections of b's multiples
// do not depend on the running product, so only one table lookup per byte of
// a lies on the dependency chain.
template <typename Value>
Value CRCOfWidth<Value>::Multiply(Value a, Value b) const {
  Value multiples[8];  // [i]: b * x^(7 - i), for bit i of a byte of a
  multiples[7] = b;
  for (int i = 6; i >= 0; --i) multiples[i] = MultiplyByX(multiples[i + 1]);
  // Widened to whole bytes: moving a value up by s bits and reading it as
  // s degrees higher leaves every coefficient in place.
  const int bytes = (degree_ + 7) / 8;
  a = a << (8 * bytes - degree_);
  Value product(0);
  for (int j = 0; j < bytes; ++j) {
    const size_t coefficients = LowByte(a >> (8 * j));
    Value chunk(0);
    for (int i = 0; i < 8; ++i) {
      const Value take = Value(0) - Value((coefficients >> i) & 1);
      chunk = chunk ^ (multiples[i] & take);
    }
    product = byte_table_[LowByte(product)] ^ (product >> 8) ^ chunk;
  }
  return product;
}

// Up to 15 byte steps for the count's lowest hexadecimal digit, then one
// multiplication per non-zero digit above it.
template <typename Value>
Value CRCOfWidth<Value>::ExtendValueByZeroes(Value crc, uint64_t count) const {
  for (unsigned i = static_cast<unsigned>(count & 0xF); i != 0; --i) {
    crc = byte_table_[LowByte(crc)] ^ (crc >> 8);
  }
  const int sixteens = static_cast<int>((count >> 4) & 0xF);
  if (sixteens != 0) crc = Multiply(crc, zeroes_[kSixteensBase + sixteens - 1]);
  count >>= 8;
  for (int k = 0; count != 0; ++k, count >>= 4) {
    const int digit = static_cast<int>(count & 0xF);
    if (digit != 0) crc = Multiply(crc, zeroes_[15 * k + digit - 1]);
  }
  return crc;
}

template <typename Value>
Value CRCOfWidth<Value>::FillTable(Value m, Value* table) const {
  table[0] = Value(0);
  for (int bit = 128; bit != 0; bit >>= 1) {
    table[bit] = m;
    m = MultiplyByX(m);
  }
  for (int i = 3; i < 256; ++i) {
    const int low_bit = i & -i;
    if (low_bit != i) table[i] = table[low_bit] ^ table[i - low_bit];
  }
  return m;
}

template <typename Value>
void CRCOfWidth<Value>::InitTables() {
  FillTable(poly_, byte_table_);

  // The tables of a word's bytes continue the byte table over the words of
  // the other streams: the top byte of a word is advanced by kStreams - 1
  // words, each lower byte by one byte more. A field's table adds up those
  // of its bits' bytes (the tables are linear).
  std::vector<Value> byte_tables(kWordBytes * 256);
  Value m = poly_;
  for (int i = 0; i < (kStreams - 1) * kWordBytes; ++i) m = byte_table_[LowByte(m)] ^ (m >> 8);
  for (int k = kWordBytes - 1; k >= 0; --k) m = FillTable(m, &byte_tables[256 * k]);
  for (int f = 0; f < kFields; ++f) {
    for (size_t v = 0; v < (size_t{1} << kFieldBits); ++v) {
      const Value bits = Value(static_cast<uint64_t>(v)) << (f * kFieldBits);
      Value entry(0);
      for (int k = 0; k < kWordBytes; ++k) {
        entry = entry ^ byte_tables[256 * k + LowByte(bits >> (8 * k))];
      }
      word_tables_[f][v] = entry;
    }
  }

  // x^128 (16 zero bytes) and x^2048 (256 zero bytes), by squaring x.
  Value x128 = Value(1) << (degree_ - 2);
  for (int i = 0; i < 7; ++i) x128 = Multiply(x128, x128);
  Value power = x128;
  for (int i = 0; i < 4; ++i) power = Multiply(power, power);
  int j = 0;
  for (int k = 0; k < kZeroesDigits; ++k) {
    const Value base = power;  // x^(2048 * 16^k)
    for (int digit = 1; digit <= 15; ++digit) {
      zeroes_[j++] = power;
      power = Multiply(power, base);
    }
  }
  for (Value sixteens = x128; j < kSixteensBase + 15; ++j) {
    zeroes_[j] = sixteens;
    sixteens = Multiply(sixteens, x128);
  }
  CHECK_LE(j, static_cast<int>(sizeof(zeroes_) / sizeof(zeroes_[0])));

  // Moving a window drops the outgoing byte's contribution after roll_length
  // further bytes, and restores the start value's contribution to the
  // shorter history.
  const Value linear = ExtendValueByZeroes(poly_, roll_length_);
  const Value start = ExtendValueByZeroes(poly_, uint64_t(roll_length_) + 1) ^ linear;
  FillTable(linear, roll_table_);
  for (Value& entry : roll_table_) entry = entry ^ start;
}

template <typename Value>
void CRCOfWidth<Value>::InitialValue(uint64_t* lo, uint64_t* hi) const {
  ToLoHi(poly_, lo, hi);
}

template <typename Value>
void CRCOfWidth<Value>::Extend(uint64_t* lo, uint64_t* hi, const void* bytes,
                               size_t length) const {
  constexpr size_t kWord = kWordBytes;
  constexpr size_t kBlock = kStreams * kWord;
  constexpr uintptr_t kAlign = kWord < 8 ? kWord : 8;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const uint8_t* const end = p + length;
  Value crc = FromLoHi<Value>(*lo, *hi);

  while (p != end && (reinterpret_cast<uintptr_t>(p) & (kAlign - 1)) != 0) {
    crc = ByteStep(crc, *p++);
  }
  if (static_cast<size_t>(end - p) >= kBlock) {
    const Value(*const tables)[1 << kFieldBits] = word_tables_;
    Value streams[kStreams];
#pragma GCC unroll 8
    for (int i = 0; i < kStreams; ++i) streams[i] = LoadWord<Value>(p + i * kWord);
    streams[0] = streams[0] ^ crc;
    p += kBlock;
    while (static_cast<size_t>(end - p) > 16 * kBlock) {
      AdvanceBlock<Value, kStreams, kFieldBits>(tables, p, streams);
      AdvanceBlock<Value, kStreams, kFieldBits>(tables, p + kBlock, streams);
      AdvanceBlock<Value, kStreams, kFieldBits>(tables, p + 2 * kBlock, streams);
      AdvanceBlock<Value, kStreams, kFieldBits>(tables, p + 3 * kBlock, streams);
      p += 4 * kBlock;
    }
    while (static_cast<size_t>(end - p) >= kBlock) {
      AdvanceBlock<Value, kStreams, kFieldBits>(tables, p, streams);
      p += kBlock;
    }
    // Whole words left: each goes to the stream that is furthest behind,
    // which then becomes the newest.
    while (static_cast<size_t>(end - p) >= kWord) {
      const Value newest =
          AdvanceStream<Value, kFieldBits>(tables, streams[0]) ^ LoadWord<Value>(p);
      p += kWord;
#pragma GCC unroll 8
      for (int i = 0; i + 1 < kStreams; ++i) streams[i] = streams[i + 1];
      streams[kStreams - 1] = newest;
    }
    crc = streams[0];
#pragma GCC unroll 8
    for (int i = 1; i < kStreams; ++i) crc = ZeroWord(crc) ^ streams[i];
    crc = ZeroWord(crc);
  }
  while (p != end) crc = ByteStep(crc, *p++);
  ToLoHi(crc, lo, hi);
}

template <typename Value>
void CRCOfWidth<Value>::ExtendByZeroes(uint64_t* lo, uint64_t* hi,
                                       uint64_t count) const {
  ToLoHi(ExtendValueByZeroes(FromLoHi<Value>(*lo, *hi), count), lo, hi);
}

template <typename Value>
void CRCOfWidth<Value>::Scramble(uint64_t* lo, uint64_t* hi) const {
  Value v = (FromLoHi<Value>(*lo, *hi) + scramble_) & mask_;
  v = ((v >> scramble_rotate_) | (v << (degree_ - scramble_rotate_))) & mask_;
  ToLoHi(v, lo, hi);
}

template <typename Value>
void CRCOfWidth<Value>::Unscramble(uint64_t* lo, uint64_t* hi) const {
  Value v = FromLoHi<Value>(*lo, *hi) & mask_;
  v = ((v << scramble_rotate_) | (v >> (degree_ - scramble_rotate_))) & mask_;
  ToLoHi((v - scramble_) & mask_, lo, hi);
}

template <typename Value>
void CRCOfWidth<Value>::Roll(uint64_t* lo, uint64_t* hi, uint8_t outgoing,
                             uint8_t incoming) const {
  const Value crc = FromLoHi<Value>(*lo, *hi);
  ToLoHi(roll_table_[outgoing] ^ ByteStep(crc, incoming), lo, hi);
}

template class CRCOfWidth<uint32_t>;
template class CRCOfWidth<uint64_t>;
template class CRCOfWidth<Uint128>;

}  // namespace crc_internal

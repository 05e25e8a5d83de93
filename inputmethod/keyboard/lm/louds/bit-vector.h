// A bit vector with constant-time rank and fast select, in the serialized
// layout that model files share with the static trie library's bit vectors:
//
//   units      vector of uint32; bit i is bit (i mod 32) of unit i / 32. The
//              vector grows by 64 bits at a time.
//   uint32     number of bits
//   uint32     number of 1 bits
//   ranks      vector of 12-byte entries, ceil(bits / 512) + 1 of them once
//              the index is built (none before). Entry j: the number of 1
//              bits before bit 512 j, then two words with the number of 1
//              bits from 512 j to each 64-bit boundary k = 1..7 of the block
//              (k = 1 in bits 0-6, 2 in 7-14, 3 in 15-22, 4 in 23-31 of the
//              first; 5 in 0-8, 6 in 9-17, 7 in 18-26 of the second).
//              Boundaries past the last bit count up to the last bit; the
//              final entry's first word is the number of 1 bits.
//   select0s   vector of uint32: the position of every 0 bit whose index
//              among the 0 bits is a multiple of 512, then the number of bits
//   select1s   the same for the 1 bits
//
// Either select vector may be empty in a stored vector (select then searches
// the rank entries alone). A vector whose index was never built is empty and
// takes 40 bytes.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_BIT_VECTOR_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_BIT_VECTOR_H_

#include <cstddef>
#include <cstdint>

#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "inputmethod/keyboard/lm/louds/region-vector.h"

namespace keyboard {
namespace lm {
namespace louds {

class BitVector {
 public:
  struct RankEntry {
    uint32_t abs;
    uint32_t rel_lo;
    uint32_t rel_hi;
  };
  static_assert(sizeof(RankEntry) == 12, "stored as 12 bytes");

  BitVector() = default;
  BitVector(BitVector&&) = default;
  BitVector& operator=(BitVector&&) = default;

  // Building: append bits, then build the index once.
  void PushBack(bool bit);
  void BuildIndex();

  size_t size() const { return size_; }
  size_t num_1s() const { return num_1s_; }
  size_t num_0s() const { return size_ - num_1s_; }
  // True once rank and select may be asked (always for an empty vector).
  bool indexed() const { return !ranks_.empty() || size_ == 0; }
  // Whether the stored index has its select entries for 0 (1) bits, which
  // readers of the same layout elsewhere rely on.
  bool has_select0s() const { return !select0s_.empty(); }
  bool has_select1s() const { return !select1s_.empty(); }

  // Bit i, i below size().
  bool operator[](size_t i) const {
    return (units_[i / 32] >> (i % 32)) & 1;
  }
  // The number of 1 bits before position i, i at most size().
  size_t Rank1(size_t i) const;
  // The position of the 0 (1) bit with index i, i below num_0s() (num_1s()).
  size_t Select0(size_t i) const;
  size_t Select1(size_t i) const;
  // The position of the first 0 bit at or after i; there must be one
  // before size().
  size_t NextZero(size_t i) const;

  void Write(Writer* writer) const;
  // Binds the vector in place to its serialized form. Refuses (false, the
  // vector left unusable) a form whose counts or index disagree with its
  // bits, so that no later rank or select reads outside it.
  bool Map(Mapper* mapper);

 private:
  // The 64 bits of piece p (units 2p and 2p + 1), bits at or past size()
  // cleared.
  uint64_t Piece(size_t p) const;
  template <bool kOnes>
  size_t Select(size_t i) const;
  // Computes the index of the bits into the given vectors.
  void ComputeIndex(RegionVector<RankEntry>* ranks,
                    RegionVector<uint32_t>* select0s,
                    RegionVector<uint32_t>* select1s) const;

  RegionVector<uint32_t> units_;
  size_t size_ = 0;
  size_t num_1s_ = 0;
  RegionVector<RankEntry> ranks_;
  RegionVector<uint32_t> select0s_;
  RegionVector<uint32_t> select1s_;
};

// The operations the tries use, by the names their algorithms give them.
inline bool BitVectorGet(const BitVector& bits, size_t i) { return bits[i]; }
inline size_t BitVectorRank1(const BitVector& bits, size_t i) {
  return bits.Rank1(i);
}
inline size_t BitVectorSelect0(const BitVector& bits, size_t i) {
  return bits.Select0(i);
}
inline size_t BitVectorSize(const BitVector& bits) { return bits.size(); }

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_BIT_VECTOR_H_

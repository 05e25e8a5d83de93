/*
 * Stores bits in 32-bit units and answers rank and select through an index of counts per 512-bit
 * block and per 64-bit piece. A vector is either built, by appending bits and then calling
 * BuildIndex once, or bound to its serialized form by Map. Both ways go through ComputeIndex:
 * BuildIndex keeps its result, Map compares it with the stored index. Rank adds a block count, a
 * piece count and a population count; select searches the same counts backwards, with sampled
 * positions to narrow the range. Rank and select need the index, and appending is refused once it
 * exists.
 */
#include "inputmethod/keyboard/lm/louds/bit-vector.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace lm {
namespace louds {
namespace {

constexpr size_t kBlockBits = 512;
constexpr size_t kSelectStep = 512;

// The count from the block start to 64-bit boundary k (0..7) of the block.
uint32_t Rel(const BitVector::RankEntry& entry, size_t k) {
  // The field widths follow from the largest possible counts: 64 at boundary 1 needs 7 bits, 128
  // and 192 need 8, and 256 to 448 need 9. Boundary 0 is always 0 and is not stored.
  switch (k) {
    case 0: return 0;
    case 1: return entry.rel_lo & 0x7F;
    case 2: return (entry.rel_lo >> 7) & 0xFF;
    case 3: return (entry.rel_lo >> 15) & 0xFF;
    case 4: return entry.rel_lo >> 23;
    case 5: return entry.rel_hi & 0x1FF;
    case 6: return (entry.rel_hi >> 9) & 0x1FF;
    default: return (entry.rel_hi >> 18) & 0x1FF;
  }
}

void SetRel(BitVector::RankEntry* entry, size_t k, uint32_t value) {
  switch (k) {
    case 1: entry->rel_lo = (entry->rel_lo & ~0x7Fu) | (value & 0x7F); break;
    case 2: entry->rel_lo = (entry->rel_lo & ~(0xFFu << 7)) | ((value & 0xFF) << 7); break;
    case 3: entry->rel_lo = (entry->rel_lo & ~(0xFFu << 15)) | ((value & 0xFF) << 15); break;
    case 4: entry->rel_lo = (entry->rel_lo & ~(0x1FFu << 23)) | ((value & 0x1FF) << 23); break;
    case 5: entry->rel_hi = (entry->rel_hi & ~0x1FFu) | (value & 0x1FF); break;
    case 6: entry->rel_hi = (entry->rel_hi & ~(0x1FFu << 9)) | ((value & 0x1FF) << 9); break;
    case 7: entry->rel_hi = (entry->rel_hi & ~(0x1FFu << 18)) | ((value & 0x1FF) << 18); break;
    default: break;
  }
}

unsigned PopCount(uint64_t bits) {
  return static_cast<unsigned>(__builtin_popcountll(bits));
}

// The position of the set bit with index r (from 0) in `bits`, which has more
// than r set bits.
unsigned SelectInPiece(uint64_t bits, unsigned r) {
  // Skips the low half, then whole bytes, then single bits, reducing r by the set bits passed. For
  // bits 10110 and r = 1 the answer is 2. The loops have no end test of their own: only the
  // precondition on r stops them.
  unsigned position = 0;
  const unsigned low = PopCount(bits & 0xFFFFFFFFu);
  if (r >= low) {
    r -= low;
    bits >>= 32;
    position = 32;
  }
  for (;;) {
    const unsigned in_byte = PopCount(bits & 0xFF);
    if (r < in_byte) break;
    r -= in_byte;
    bits >>= 8;
    position += 8;
  }
  for (;; bits >>= 1, ++position) {
    if ((bits & 1) != 0) {
      if (r == 0) return position;
      --r;
    }
  }
}

bool SameEntries(const RegionVector<BitVector::RankEntry>& a,
                 const RegionVector<BitVector::RankEntry>& b) {
  // Comparing raw bytes is enough because an entry is three 32-bit words in 12 bytes, with no
  // padding.
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

bool SameEntries(const RegionVector<uint32_t>& a,
                 const RegionVector<uint32_t>& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

}  // namespace

void BitVector::PushBack(bool bit) {
  CHECK(ranks_.empty()) << "bits added after the index was built";
  // Grows by two units at a time, so a vector built here holds whole 64-bit pieces; the 65th bit
  // takes it from two units to four.
  if (size_ == units_.size() * 32) units_.resize(units_.size() + 2, 0);
  if (bit) {
    units_.mutable_at(size_ / 32) |= uint32_t{1} << (size_ % 32);
    ++num_1s_;
  }
  ++size_;
}

void BitVector::BuildIndex() {
  // Even an empty vector gets one rank entry when indexed, so empty ranks mean that the index was
  // never built.
  CHECK(ranks_.empty()) << "the index is built once";
  // Counts and positions are stored as 32-bit values.
  CHECK_LE(uint64_t{size_}, uint64_t{UINT32_MAX});
  ComputeIndex(&ranks_, &select0s_, &select1s_);
}

uint64_t BitVector::Piece(size_t p) const {
  uint64_t bits = units_[2 * p];
  // A mapped vector may have an odd number of units; the missing upper half then reads as zeros.
  if (2 * p + 1 < units_.size()) {
    bits |= uint64_t{units_[2 * p + 1]} << 32;
  }
  const size_t valid = size_ - 64 * p;
  // The test also avoids a shift by 64, which is undefined.
  if (valid < 64) bits &= (uint64_t{1} << valid) - 1;
  return bits;
}

void BitVector::ComputeIndex(RegionVector<RankEntry>* ranks,
                             RegionVector<uint32_t>* select0s,
                             RegionVector<uint32_t>* select1s) const {
  const size_t num_blocks = (size_ + kBlockBits - 1) / kBlockBits;
  ranks->resize(num_blocks + 1, RankEntry{0, 0, 0});
  const size_t num_pieces = (size_ + 63) / 64;
  size_t ones = 0;
  size_t zeros = 0;
  for (size_t p = 0; p < num_pieces; ++p) {
    RankEntry& entry = ranks->mutable_at(p / 8);
    if (p % 8 == 0) {
      entry.abs = static_cast<uint32_t>(ones);
    } else {
      SetRel(&entry, p % 8, static_cast<uint32_t>(ones - entry.abs));
    }
    const uint64_t bits = Piece(p);
    const size_t valid = std::min<size_t>(64, size_ - 64 * p);
    // Complementing turns the unused bits past the end into ones, so they are masked off before
    // zeros are selected.
    const uint64_t zero_bits =
        ~bits & (valid == 64 ? ~uint64_t{0} : (uint64_t{1} << valid) - 1);
    const size_t ones_here = PopCount(bits);
    const size_t zeros_here = valid - ones_here;
    // Starts at the first multiple of 512 not below the count so far. With 500 ones before a piece
    // holding 20, m is 512 and the sample is the piece's one with index 12.
    for (size_t m = (ones + kSelectStep - 1) / kSelectStep * kSelectStep;
         m < ones + ones_here; m += kSelectStep) {
      select1s->push_back(static_cast<uint32_t>(
          64 * p + SelectInPiece(bits, static_cast<unsigned>(m - ones))));
    }
    for (size_t m = (zeros + kSelectStep - 1) / kSelectStep * kSelectStep;
         m < zeros + zeros_here; m += kSelectStep) {
      select0s->push_back(static_cast<uint32_t>(
          64 * p + SelectInPiece(zero_bits, static_cast<unsigned>(m - zeros))));
    }
    ones += ones_here;
    zeros += zeros_here;
  }
  if (size_ % kBlockBits != 0) {
    // Boundaries after the piece holding the last bit count up to it.
    const size_t last_piece = (size_ - 1) / 64;
    RankEntry& entry = ranks->mutable_at(last_piece / 8);
    // Select walks back from boundary 7, so boundaries past the end must carry the full count to
    // be skipped. With 100 bits, boundaries 2 to 7 are filled here.
    for (size_t k = last_piece % 8 + 1; k < 8; ++k) {
      SetRel(&entry, k, static_cast<uint32_t>(ones - entry.abs));
    }
  }
  // Lets Rank1(size()) work when the size is a multiple of 512, where the block looked up is one
  // past the last.
  ranks->mutable_at(num_blocks).abs = static_cast<uint32_t>(ones);
  // The closing entry gives every sample a successor, which Select reads as its upper limit.
  select0s->push_back(static_cast<uint32_t>(size_));
  select1s->push_back(static_cast<uint32_t>(size_));
}

size_t BitVector::Rank1(size_t i) const {
  DCHECK_LE(i, size_);
  const RankEntry& entry = ranks_[i / kBlockBits];
  size_t rank = entry.abs + Rel(entry, (i / 64) % 8);
  // On a piece boundary the stored counts suffice, and at the end of the vector there may be no
  // further piece to read. For i = 700 the sum is block 1, boundary 2 and the low 60 bits of piece
  // 10.
  if (i % 64 != 0) {
    rank += PopCount(Piece(i / 64) & ((uint64_t{1} << (i % 64)) - 1));
  }
  return rank;
}

template <bool kOnes>
size_t BitVector::Select(size_t i) const {
  DCHECK_LT(i, kOnes ? num_1s() : num_0s());
  // Blocks lo..hi hold the wanted bit; the select index narrows them.
  size_t lo = 0;
  // The last rank entry holds only the total, so the last real block is two below the size.
  size_t hi = ranks_.size() - 2;
  const RegionVector<uint32_t>& hints = kOnes ? select1s_ : select0s_;
  if (!hints.empty()) {
    lo = hints[i / kSelectStep] / kBlockBits;
    // The closing sample is the vector's size, which may divide to one block past the last; hence
    // the minimum.
    hi = std::min(hi, hints[i / kSelectStep + 1] / kBlockBits);
  }
  auto before_block = [this](size_t b) -> size_t {
    return kOnes ? ranks_[b].abs : kBlockBits * b - ranks_[b].abs;
  };
  // The last block whose count before it is at most i.
  while (lo < hi) {
    // Rounds up so that setting lo to mid always makes progress, even when hi is lo + 1.
    const size_t mid = lo + (hi - lo + 1) / 2;
    if (before_block(mid) <= i) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const RankEntry& entry = ranks_[lo];
  const size_t r = i - before_block(lo);
  size_t k = 7;
  auto before_piece = [&entry](size_t k) -> size_t {
    return kOnes ? Rel(entry, k) : 64 * k - Rel(entry, k);
  };
  while (k > 0 && before_piece(k) > r) --k;
  const size_t p = lo * 8 + k;
  uint64_t bits = Piece(p);
  if (!kOnes) {
    const size_t valid = std::min<size_t>(64, size_ - 64 * p);
    bits = ~bits & (valid == 64 ? ~uint64_t{0} : (uint64_t{1} << valid) - 1);
  }
  return 64 * p + SelectInPiece(bits, static_cast<unsigned>(r - before_piece(k)));
}

size_t BitVector::Select0(size_t i) const { return Select<false>(i); }

size_t BitVector::NextZero(size_t i) const {
  DCHECK_LT(i, size_);
  size_t p = i / 64;
  // Ignores zeros before i in the first piece. Bits past the end also look like zeros here, so it
  // is the required zero before size() that keeps the result in range.
  uint64_t zeros = ~Piece(p) & (~uint64_t{0} << (i % 64));
  while (zeros == 0) zeros = ~Piece(++p);
  return 64 * p + static_cast<size_t>(__builtin_ctzll(zeros));
}
size_t BitVector::Select1(size_t i) const { return Select<true>(i); }

void BitVector::Write(Writer* writer) const {
  // Map reads the parts back in this same order.
  units_.Write(writer);
  writer->WriteValue(static_cast<uint32_t>(size_));
  writer->WriteValue(static_cast<uint32_t>(num_1s_));
  ranks_.Write(writer);
  select0s_.Write(writer);
  select1s_.Write(writer);
}

bool BitVector::Map(Mapper* mapper) {
  BitVector mapped;
  uint32_t size = 0;
  uint32_t num_1s = 0;
  if (!mapped.units_.Map(mapper) || !mapper->TakeValue(&size) ||
      !mapper->TakeValue(&num_1s) || !mapped.ranks_.Map(mapper) ||
      !mapped.select0s_.Map(mapper) || !mapped.select1s_.Map(mapper)) {
    *this = BitVector();
    return false;
  }
  mapped.size_ = size;
  mapped.num_1s_ = num_1s;
  // Checked before any piece is read, since a size larger than the units would lead outside them;
  // the product is taken in 64 bits so it cannot wrap.
  bool ok = uint64_t{size} <= uint64_t{mapped.units_.size()} * 32 &&
            num_1s <= size;
  if (ok) {
    size_t ones = 0;
    for (size_t p = 0; p < (mapped.size_ + 63) / 64; ++p) {
      ones += PopCount(mapped.Piece(p));
    }
    ok = ones == num_1s;
  }
  if (ok && mapped.ranks_.empty()) {
    // A vector without rank entries is accepted only if it has no bits, because rank and select
    // could not be answered otherwise.
    ok = size == 0 && mapped.select0s_.empty() && mapped.select1s_.empty();
  } else if (ok) {
    RegionVector<RankEntry> ranks;
    RegionVector<uint32_t> select0s;
    RegionVector<uint32_t> select1s;
    // Recomputes the whole index from the bits, so loading takes time in proportion to the vector.
    // Rank entries must match exactly; a select vector may instead be absent.
    mapped.ComputeIndex(&ranks, &select0s, &select1s);
    ok = SameEntries(ranks, mapped.ranks_) &&
         (mapped.select0s_.empty() || SameEntries(select0s, mapped.select0s_)) &&
         (mapped.select1s_.empty() || SameEntries(select1s, mapped.select1s_));
  }
  *this = ok ? std::move(mapped) : BitVector();
  return ok;
}

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

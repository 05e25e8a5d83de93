/*
 * Packs bits into a caller's buffer through a 64-bit accumulator and reads them back one at a
 * time, with a gamma-style code on top. PutBits adds above the pending bits and has StoreBytes
 * move out whole words; FlushToByte must run before the buffer is read, or the last bits are
 * missing. The encoder itself computes the table of short codes, the decoder checks it, and an
 * atomic flag then switches PutGamma over to it.
 */
#include "util/bitcoding.h"

#include <atomic>
#include <mutex>

#include "base/logging.h"

namespace {

// Entry i: the code of i in the low 24 bits, its length in the top 8 bits.
// PutGamma reads it only after gamma_table_ready is set.
uint32_t gamma_code_table[256];
// Constant-initialised, so static initialisers that run before the table is built read false and
// compute their codes.
std::atomic<bool> gamma_table_ready{false};

// __builtin_clz is undefined for 0; PutGamma rules that out first.
inline int FloorLog2(uint32_t value) { return 31 - __builtin_clz(value); }

}  // namespace

BitEncoder::BitEncoder(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

void BitEncoder::StoreBytes(int count) {
  CHECK_LE(static_cast<size_t>(count), capacity_ - stored_) << "bit encoder buffer full";
  for (int i = 0; i < count; ++i) {
    buffer_[stored_++] = static_cast<uint8_t>(pending_);
    pending_ >>= 8;
  }
  pending_bits_ -= 8 * count;
}

void BitEncoder::PutBits(uint32_t value, int n) {
  CHECK_GE(n, 0);
  CHECK_LE(n, 32);
  // Shifting in 64 bits makes n = 32 valid; a 32-bit shift by 32 would be undefined.
  const uint64_t mask = (uint64_t{1} << n) - 1;
  // At most 31 bits are pending and 32 arrive, so 63 always fit.
  pending_ |= (value & mask) << pending_bits_;
  pending_bits_ += n;
  if (pending_bits_ >= 32) StoreBytes(4);
}

void BitEncoder::PutGamma(uint32_t value) {
  CHECK_GE(value, 1u) << "gamma codes start at 1";
  if (value < 256 && gamma_table_ready.load(std::memory_order_acquire)) {
    const uint32_t entry = gamma_code_table[value];
    PutBits(entry & 0xffffff, static_cast<int>(entry >> 24));
    return;
  }
  const int n = FloorLog2(value);
  PutBits((uint32_t{1} << n) - 1, n + 1);  // n ones, then the zero bit
  // PutBits masks off the leading one: 5 (binary 101) has n = 2 and sends only 01.
  PutBits(value, n);
}

void BitEncoder::FlushToByte(bool fill) {
  // With 13 bits pending the pad is 3; the outer % 8 turns 8 into 0 on a boundary.
  const int pad = (8 - pending_bits_ % 8) % 8;
  PutBits(fill ? (1u << pad) - 1 : 0, pad);
  StoreBytes(pending_bits_ / 8);
}

BitDecoder::BitDecoder(const uint8_t* data, size_t length)
    : data_(data), bit_length_(8 * static_cast<uint64_t>(length)) {}

bool BitDecoder::GetBits(int n, uint32_t* value) {
  // Tested before position_ moves, so a refusal consumes nothing.
  if (n < 0 || n > 32 || bit_length_ - position_ < static_cast<uint64_t>(n)) return false;
  uint32_t result = 0;
  for (int i = 0; i < n; ++i, ++position_) {
    const uint32_t bit = (data_[position_ >> 3] >> (position_ & 7)) & 1;
    result |= bit << i;
  }
  *value = result;
  return true;
}

bool BitDecoder::GetGamma(uint32_t* value) {
  const uint64_t start = position_;
  int n = 0;
  uint32_t bit;
  while (true) {
    // A 32-bit value has at most 31 leading ones, so a 32nd ends the read and n stays a valid
    // shift.
    if (n > 31 || !GetBits(1, &bit)) {
      position_ = start;
      return false;
    }
    if (bit == 0) break;
    ++n;
  }
  uint32_t low;
  if (!GetBits(n, &low)) {
    position_ = start;
    return false;
  }
  *value = (uint32_t{1} << n) + low;
  return true;
}

namespace {

void BuildGammaCodeTable() {
  for (uint32_t i = 1; i < 256; ++i) {
    uint8_t bytes[8] = {};
    BitEncoder encoder(bytes, sizeof(bytes));
    encoder.PutGamma(i);  // computes the code: the table is not ready yet
    const uint64_t length = encoder.bit_count();
    encoder.FlushToByte(false);
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | bytes[k];
    // A code must stay clear of the length byte. The longest, for 255, has 15 bits; 5 gives
    // 0x0500000B.
    CHECK((value & 0xffffff) == value);
    gamma_code_table[i] = static_cast<uint32_t>(value | length << 24);
  }

  // The 255 codes take 3331 bits, 417 bytes.
  uint8_t stream[512] = {};
  BitEncoder encoder(stream, sizeof(stream));
  for (uint32_t i = 1; i < 256; ++i) {
    encoder.PutBits(gamma_code_table[i] & 0xffffff, static_cast<int>(gamma_code_table[i] >> 24));
  }
  encoder.FlushToByte(false);
  BitDecoder bd(stream, encoder.bytes_stored());
  for (uint32_t i = 1; i < 256; ++i) {
    uint32_t v = 0;
    CHECK(bd.GetGamma(&v));
    CHECK_EQ(v, i);
  }
  // Pairs with the acquire load in PutGamma: a thread that sees true also sees every entry.
  gamma_table_ready.store(true, std::memory_order_release);
}

// Builds the table while the library loads.
[[maybe_unused]] const bool gamma_code_table_initialized = (InitGammaCodeTable(), true);

}  // namespace

void InitGammaCodeTable() {
  static std::once_flag once;
  std::call_once(once, BuildGammaCodeTable);
}

// A bit writer and reader with an Elias-gamma style code.
//
// Bits are written least significant first into 32-bit little-endian words,
// so bit k of the stream is bit (k mod 8) of byte k / 8.

#ifndef UTIL_BITCODING_H_
#define UTIL_BITCODING_H_

#include <cstddef>
#include <cstdint>

class BitEncoder {
 public:
  // Writes into the caller's buffer of capacity bytes, which outlives the
  // encoder. Running past its end is a fatal error.
  BitEncoder(uint8_t* buffer, size_t capacity);
  BitEncoder(const BitEncoder&) = delete;
  BitEncoder& operator=(const BitEncoder&) = delete;

  // Appends the low n bits of value, 0 <= n <= 32.
  void PutBits(uint32_t value, int n);
  // Appends the code of value >= 1: with n = floor(log2 value), n one-bits, a
  // zero bit, then the low n bits of value.
  void PutGamma(uint32_t value);
  // Pads to the next byte boundary with zero bits (fill false) or one bits
  // (fill true) and stores every pending byte.
  void FlushToByte(bool fill);

  // Bits appended so far, padding included.
  uint64_t bit_count() const { return 8 * static_cast<uint64_t>(stored_) + pending_bits_; }
  // Bytes stored in the buffer so far; everything after FlushToByte.
  size_t bytes_stored() const { return stored_; }

 private:
  void StoreBytes(int count);

  uint8_t* const buffer_;
  const size_t capacity_;
  size_t stored_ = 0;
  uint64_t pending_ = 0;  // bits not yet stored, the oldest in bit 0
  int pending_bits_ = 0;  // below 32 between calls
};

class BitDecoder {
 public:
  // Reads the bytes [data, data + length), which outlive the decoder.
  BitDecoder(const uint8_t* data, size_t length);

  // The next n bits (0 <= n <= 32) into *value, least significant first;
  // false, consuming nothing, when fewer remain.
  bool GetBits(int n, uint32_t* value);
  // The next gamma code into *value; false when the bits end inside the code
  // or the code is longer than any 32-bit value's.
  bool GetGamma(uint32_t* value);

 private:
  const uint8_t* const data_;
  const uint64_t bit_length_;
  uint64_t position_ = 0;
};

// Builds the table of the codes of 1..255 that PutGamma writes from once it is
// ready, and checks it by writing all of them and reading them back; fatal on
// a mismatch. Runs when the library loads; calling it again changes nothing.
void InitGammaCodeTable();

#endif  // UTIL_BITCODING_H_

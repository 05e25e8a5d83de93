// Bit streams packed from the most significant bit of each 64-bit word down,
// as the monotone arrays store them.

#ifndef SPEECH_PORTABLE_FST_COMPACT_BIT_STREAM_H_
#define SPEECH_PORTABLE_FST_COMPACT_BIT_STREAM_H_

#include <cstdint>
#include <vector>

namespace nlp_fst {

// The low `bits` bits set (all 64 for bits >= 64).
inline uint64_t LowBits(int64_t bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// `bits` (1..64) bits at bit `offset` of the 128 bits w0:w1, counted from
// the most significant bit of w0; offset + bits must not exceed 128.
inline uint64_t ReadMsbBits(uint64_t w0, uint64_t w1, unsigned offset,
                            unsigned bits) {
  uint64_t window;
  if (offset >= 64) {
    window = w1 << (offset - 64);
  } else if (offset == 0) {
    window = w0;
  } else {
    window = (w0 << offset) | (w1 >> (64 - offset));
  }
  return bits >= 64 ? window : window >> (64 - bits);
}

class MsbBitWriter {
 public:
  // Appends the low `bits` (0..64) bits of `value`.
  void Append(uint64_t value, int bits) {
    if (bits <= 0) return;
    value &= LowBits(bits);
    if (used_ + bits <= 64) {
      current_ |= bits == 64 ? value : value << (64 - used_ - bits);
      used_ += bits;
      if (used_ == 64) Flush();
      return;
    }
    const int first = 64 - used_;
    current_ |= value >> (bits - first);
    Flush();
    used_ = bits - first;
    current_ = value << (64 - used_);
  }

  // Zero bits up to the next word boundary.
  void PadToWord() {
    if (used_ > 0) Flush();
  }

  // Pads the last word, or adds a whole zero word when the stream already
  // ends on a word boundary (or is empty).
  void Finish() {
    if (used_ > 0) {
      Flush();
    } else {
      words_.push_back(0);
    }
  }

  const std::vector<uint64_t>& words() const { return words_; }

 private:
  void Flush() {
    words_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }

  std::vector<uint64_t> words_;
  uint64_t current_ = 0;
  int used_ = 0;
};

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_BIT_STREAM_H_

#ifndef FINGERPRINT_FINGERPRINT_HEADER_H_
#define FINGERPRINT_FINGERPRINT_HEADER_H_

#include <cstdint>
#include <vector>

namespace fingerprint {

// The five words in front of every fingerprint: ten 16-bit fields.
//   w0  version (2) | 16 << 16
//   w1  format | preFilt << 16 | isHuffmanRequired << 24
//   w2  A | B << 16,  w3  C | D << 16,  w4  E | F << 16
// The counts A..F mean, by format:
//   0, 1        payload words n, n again, then zeros
//   2, 3        payload words; min-hash values coded (Huffman) or hash keys;
//               pre-filter values; images coded before this block (0);
//               images hashed; frames between hashed images
struct FingerprintHeader {
  static constexpr int kVersion = 2;
  // Largest count a field holds.
  static constexpr int64_t kMaxCount = 32767;

  int format = 0;
  bool pre_filt = false;
  bool huffman = false;
  int64_t counts[6] = {0, 0, 0, 0, 0, 0};

  // Appends w0..w4; false (nothing appended) when a count does not fit a
  // signed 16-bit field.
  bool Pack(std::vector<int32_t>* words) const;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FINGERPRINT_HEADER_H_

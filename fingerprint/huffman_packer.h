#ifndef FINGERPRINT_HUFFMAN_PACKER_H_
#define FINGERPRINT_HUFFMAN_PACKER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fingerprint {

// The prefix code of min-hash values 0..255 (data of the format).
class HuffmanCodeTable {
 public:
  // Builds the table from the library's digit form.
  HuffmanCodeTable();
  // Builds it from digits in the same form (for tests and other tables).
  HuffmanCodeTable(const char* digits, size_t size);

  // The code word of `value`, right-aligned, and its length in bits.
  uint32_t bits(int value) const { return bits_[value]; }
  int length(int value) const { return lengths_[value]; }

 private:
  uint32_t bits_[256];
  int lengths_[256];
};

// Packs values into 32-bit words filled from bit 31 downwards. A word is
// emitted when the next bit needs room. The end is marked by a single 1 bit
// after the last code bit; when the last word is exactly full, it is
// followed by a word of 0 instead. No values give the single word
// 0x80000000.
std::vector<int32_t> HuffmanPack(const HuffmanCodeTable& table,
                                 const uint8_t* values, size_t count);

}  // namespace fingerprint

#endif  // FINGERPRINT_HUFFMAN_PACKER_H_

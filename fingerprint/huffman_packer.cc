/*
 * Reads a prefix code from text digits and packs byte values with it into 32-bit words. The table
 * holds one code for each of the 256 values, and HuffmanPack looks codes up and writes them
 * highest bit first.
 */
#include "fingerprint/huffman_packer.h"

#include "fingerprint/fingerprint_tables.h"

namespace fingerprint {

HuffmanCodeTable::HuffmanCodeTable()
    : HuffmanCodeTable(kHuffmanCodeDigits, kHuffmanCodeDigitsSize) {}

HuffmanCodeTable::HuffmanCodeTable(const char* digits, size_t size) {
  size_t offset = 0;
  for (int v = 0; v < 256; ++v) {
    uint32_t bits = 0;
    int length = 0;
    while (offset + length < size && length < 32 &&
           (digits[offset + length] == '0' || digits[offset + length] == '1')) {
      bits = (bits << 1) | static_cast<uint32_t>(digits[offset + length] - '0');
      ++length;
    }
    bits_[v] = bits;
    lengths_[v] = length;
    // A field is its digits plus at least one byte, rounded up to a multiple of 4: 3 digits take 4
    // bytes, 4 take 8.
    offset += (static_cast<size_t>(length) + 1 + 3) / 4 * 4;
  }
}

std::vector<int32_t> HuffmanPack(const HuffmanCodeTable& table,
                                 const uint8_t* values, size_t count) {
  std::vector<int32_t> words;
  uint32_t word = 0;
  int used = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t code = table.bits(values[i]);
    for (int b = table.length(values[i]) - 1; b >= 0; --b) {
      if (used == 32) {
        words.push_back(static_cast<int32_t>(word));
        word = 0;
        used = 0;
      }
      word |= ((code >> b) & 1u) << (31 - used);
      ++used;
    }
  }
  if (used == 32) {
    words.push_back(static_cast<int32_t>(word));
    words.push_back(0);
  } else {
    // Here used is at most 31; after 5 bits the mark goes to bit 26.
    words.push_back(static_cast<int32_t>(word | (1u << (31 - used))));
  }
  return words;
}

}  // namespace fingerprint

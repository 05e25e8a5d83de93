#ifndef FINGERPRINT_FINGERPRINT_TABLES_H_
#define FINGERPRINT_FINGERPRINT_TABLES_H_

#include <cstddef>

namespace fingerprint {

// The format's two tables in the library's read-only data, compiled from
// fingerprint/tables/ (or the files named at configure time) by
// compile_tables.py, which checks their shape.

// 100 lists of 256 sign-image indices, little-endian 16-bit words.
extern const unsigned char kMinHashPermutationBytes[51200];

// The Huffman code words of values 0..255 as ASCII digits, one byte per
// bit; each word is NUL-terminated and padded with NULs to a 4-byte
// boundary.
extern const char kHuffmanCodeDigits[];
extern const size_t kHuffmanCodeDigitsSize;

}  // namespace fingerprint

#endif  // FINGERPRINT_FINGERPRINT_TABLES_H_

#ifndef FINGERPRINT_FINGERPRINT_TABLES_H_
#define FINGERPRINT_FINGERPRINT_TABLES_H_

#include <cstddef>

namespace fingerprint {

// The format's two tables in the library's read-only data, compiled from
// fingerprint/tables/ (or the files named at configure time) by
// compile_tables.py, which checks their shape.

// Each declaration carries its definition's alignment: without it a
// compiler may assume the larger one its ABI gives big arrays (16 bytes on
// x86-64) and read the table with aligned vector loads.

// 100 lists of 256 sign-image indices, little-endian 16-bit words.
alignas(4) extern const unsigned char kMinHashPermutationBytes[51200];

// The Huffman code words of values 0..255 as ASCII digits, one byte per
// bit; each word is NUL-terminated and padded with NULs to a 4-byte
// boundary.
alignas(4) extern const char kHuffmanCodeDigits[];
extern const size_t kHuffmanCodeDigitsSize;

}  // namespace fingerprint

#endif  // FINGERPRINT_FINGERPRINT_TABLES_H_

// Checks shared by the readers of the compact LM FSTs, whose files carry
// LOUDS bitmaps and symbol tables from outside.

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_IO_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_IO_H_

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace speech {
namespace compact_fst_io {

// 64-bit words of a bitmap of `bits` bits.
inline uint64_t BitmapWords(uint64_t bits) { return (bits + 63) >> 6; }

inline bool BitmapBit(const uint64_t* bits, uint64_t i) {
  return (bits[i >> 6] >> (i & 63)) & 1;
}

// One fixed-size value in the host's byte order, as the files store it.
template <class T>
bool ReadValue(std::istream& strm, T* value) {
  return static_cast<bool>(
      strm.read(reinterpret_cast<char*>(value), sizeof(T)));
}

template <class T>
void WriteValue(std::ostream& strm, const T& value) {
  strm.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The ones among the first `n` bits; false when a bit past them is set in
// the last word, which a rank index would count.
bool BitmapOnes(const uint64_t* bits, uint64_t n, uint64_t* ones);

// Whether LOUDS bits (a 1-bit per node, each node's children closed by a
// 0-bit, the root's 1-bit first) put every node's parent before the node: a
// walk up to the root then ends on any bits.
bool LoudsParentsPrecede(const uint64_t* bits, uint64_t n);

// The symbol tables the header announces, read by the checked reader (null
// where the header has none). False when one is not a complete table.
bool ReadHeaderSymbols(std::istream& strm, const fst::FstHeader& hdr,
                       const std::string& source,
                       std::unique_ptr<fst::SymbolTable>* isymbols,
                       std::unique_ptr<fst::SymbolTable>* osymbols);

// `hdr` without its symbol flags, for OpenFst's header check, which would
// read the tables with its own, trusting reader.
fst::FstHeader WithoutSymbols(const fst::FstHeader& hdr);

}  // namespace compact_fst_io
}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_IO_H_

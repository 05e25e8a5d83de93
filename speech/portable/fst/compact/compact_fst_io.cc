/*
 * Vets bitmaps and symbol tables that come from a file and reports damage as false, so that a
 * reader can refuse the file before building on them.
 */
#include "speech/portable/fst/compact/compact_fst_io.h"

#include "speech/portable/fst/checked_symbol_table.h"

namespace speech {
namespace compact_fst_io {

bool BitmapOnes(const uint64_t* bits, uint64_t n, uint64_t* ones) {
  const uint64_t words = BitmapWords(n);
  uint64_t count = 0;
  for (uint64_t w = 0; w < words; ++w) count += __builtin_popcountll(bits[w]);
  *ones = count;
  // For n = 65 the second word must be zero after a shift by 1. Testing n % 64 first also keeps n
  // = 0 from indexing words - 1.
  return n % 64 == 0 || (bits[words - 1] >> (n % 64)) == 0;
}

bool LoudsParentsPrecede(const uint64_t* bits, uint64_t n) {
  // Node i's parent is the number of 0-bits before its 1-bit, minus one.
  uint64_t ones = 0, zeros = 0;
  for (uint64_t p = 0; p < n; ++p) {
    if (BitmapBit(bits, p)) {
      // In bits 1 0 1 the last bit is node 1 with parent 0, which passes; 1 1 fails, as no 0-bit
      // precedes node 1.
      if (p > 0 && (zeros == 0 || zeros - 1 >= ones)) return false;
      ++ones;
    } else {
      ++zeros;
    }
  }
  return true;
}

bool ReadHeaderSymbols(std::istream& strm, const fst::FstHeader& hdr,
                       const std::string& source,
                       std::unique_ptr<fst::SymbolTable>* isymbols,
                       std::unique_ptr<fst::SymbolTable>* osymbols) {
  if (hdr.GetFlags() & fst::FstHeader::HAS_ISYMBOLS) {
    *isymbols = ReadCheckedSymbolTable(&strm, source);
    if (*isymbols == nullptr) return false;
  }
  if (hdr.GetFlags() & fst::FstHeader::HAS_OSYMBOLS) {
    *osymbols = ReadCheckedSymbolTable(&strm, source);
    if (*osymbols == nullptr) return false;
  }
  return true;
}

fst::FstHeader WithoutSymbols(const fst::FstHeader& hdr) {
  fst::FstHeader bare = hdr;
  bare.SetFlags(hdr.GetFlags() &
                ~(fst::FstHeader::HAS_ISYMBOLS | fst::FstHeader::HAS_OSYMBOLS));
  return bare;
}

}  // namespace compact_fst_io
}  // namespace speech

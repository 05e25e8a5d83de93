/*
 * Turns the next bytes of a stream into an aligned region. ReadRegion first asks RemainingBytes
 * how much is left: if that is known, the size is checked against it and fst::MappedFile::Map does
 * the rest; if not, the bytes are gathered in a vector and copied into a region from
 * AllocateRegion. Failures in ReadRegion and ReadFlag leave failbit set, so callers can test
 * either the result or the stream.
 */
#include "speech/portable/fst/compact/region_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace nlp_fst {
namespace {

constexpr size_t kAlignment = 16;

// Bytes left in a seekable stream, or -1 when it cannot tell.
int64_t RemainingBytes(std::istream& strm) {
  const std::streampos pos = strm.tellg();
  if (pos == std::streampos(-1)) {
    // ReadRegion calls this on a stream that has not failed, so a failbit here comes from tellg
    // alone. The eof and bad bits are kept for the reads that follow.
    strm.clear(strm.rdstate() & ~std::ios::failbit);
    return -1;
  }
  strm.seekg(0, std::ios::end);
  const std::streampos end = strm.tellg();
  // Puts the position back, since the region is read from there.
  strm.seekg(pos);
  if (!strm || end == std::streampos(-1)) return -1;
  return static_cast<int64_t>(end - pos);
}

}  // namespace

std::unique_ptr<fst::MappedFile> ReadRegion(std::istream& strm,
                                            bool memory_map,
                                            const std::string& source,
                                            uint64_t size) {
  if (!strm || size > std::numeric_limits<size_t>::max() ||
      size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    strm.setstate(std::ios::failbit);
    return nullptr;
  }
  // Null means failure to callers, so zero bytes still give a region, and the stream is not
  // touched.
  if (size == 0) return AllocateRegion(0);
  const int64_t remaining = RemainingBytes(strm);
  if (remaining >= 0) {
    if (static_cast<uint64_t>(remaining) < size) {
      strm.setstate(std::ios::failbit);
      return nullptr;
    }
    std::unique_ptr<fst::MappedFile> region(fst::MappedFile::Map(
        &strm, memory_map, source, static_cast<size_t>(size)));
    if (!region || !strm) {
      strm.setstate(std::ios::failbit);
      return nullptr;
    }
    return region;
  }
  // A stream that cannot tell its length is read in pieces, so a corrupt
  // size costs no more memory than the stream really holds.
  constexpr size_t kPiece = 1 << 20;
  std::vector<char> bytes;
  uint64_t left = size;
  while (left > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    const size_t old_size = bytes.size();
    bytes.resize(old_size + piece);
    // With 2.5 MiB left in the stream, the third read comes up short, whatever size was claimed.
    // The failed read sets failbit itself.
    if (!strm.read(bytes.data() + old_size, piece)) return nullptr;
    left -= piece;
  }
  std::unique_ptr<fst::MappedFile> region = AllocateRegion(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(region->mutable_data(), bytes.data(), bytes.size());
  }
  return region;
}

bool ReadFlag(std::istream& strm, bool* flag) {
  char byte = 0;
  // `*flag` keeps its old value on failure. A byte such as 0xFF is refused whether char is signed
  // or not.
  if (!strm.read(&byte, 1) || (byte != 0 && byte != 1)) {
    strm.setstate(std::ios::failbit);
    return false;
  }
  *flag = byte == 1;
  return true;
}

std::unique_ptr<fst::MappedFile> AllocateRegion(size_t size) {
  std::unique_ptr<fst::MappedFile> region(
      fst::MappedFile::Allocate(size, kAlignment));
  if (size > 0) std::memset(region->mutable_data(), 0, size);
  return region;
}

}  // namespace nlp_fst

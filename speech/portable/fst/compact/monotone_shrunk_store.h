// ShrunkDataAndReader: a ShrunkArray encoding of 64-bit values in one
// 16-byte aligned, memory-mappable region, with a reader bound to it.
//
// File layout (little-endian; "align" writes zero bytes up to a stream
// position that is a multiple of 16):
//   uint32 magic 0x7EAF929D, uint32 version 1
//   int64 byte size of the data (word count × 8)
//   16 bytes: the ShrunkArray header
//   align
//   the data words
// Older files have no magic and align before the size, the header and the
// data when the enclosing FST is aligned; they are read, never written.

#ifndef SPEECH_PORTABLE_FST_COMPACT_MONOTONE_SHRUNK_STORE_H_
#define SPEECH_PORTABLE_FST_COMPACT_MONOTONE_SHRUNK_STORE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/mapped-file.h>

#include "util/shrunk_array.h"

namespace nlp_fst {

class ShrunkDataAndReader {
 public:
  static constexpr uint32_t kMagic = 0x7EAF929D;
  static constexpr uint32_t kVersion = 1;

  // An empty object: nothing can be read from it.
  ShrunkDataAndReader() = default;

  // Encodes `values` with ShrunkArray at `complexity` (1 to 3).
  ShrunkDataAndReader(const std::vector<uint64_t>& values, int complexity);

  // Copies share the immutable region and bind a reader of their own.
  ShrunkDataAndReader(const ShrunkDataAndReader& other);
  ShrunkDataAndReader& operator=(const ShrunkDataAndReader& other);
  ShrunkDataAndReader(ShrunkDataAndReader&& other) noexcept;
  ShrunkDataAndReader& operator=(ShrunkDataAndReader&& other) noexcept;
  ~ShrunkDataAndReader();

  // The value at `index`, which must be below Capacity(). Uses the reader's
  // random access, which keeps no cursor, so one object may be read from
  // several threads.
  uint64_t Get(uint64_t index) const { return reader_->GetRandom(index); }

  // Indices below this read inside the data: the number of values for a
  // built object; for one read from a file (which stores no count) the
  // largest count the data covers, which may exceed the number written.
  // ShrunkArray::kAnyCount when every index reads the same value; 0 for an
  // empty object. Owners compare it with the count they expect.
  uint64_t Capacity() const { return capacity_; }

  bool empty() const { return reader_ == nullptr; }

  bool Write(std::ostream& strm) const;

  // Reads an object written by Write, or the older layout (`aligned` is the
  // enclosing FST's alignment flag). The data is mapped from the file named
  // by `opts.source` when `memory_map` is set and the position allows it.
  // Data that ShrunkArray cannot read safely is refused; a refused read
  // leaves an empty object.
  bool Read(std::istream& strm, bool memory_map,
            const fst::FstReadOptions& opts, bool aligned);

  static const std::string& Type();

 private:
  bool ReadFields(std::istream& strm, bool memory_map,
                  const fst::FstReadOptions& opts, bool aligned);
  void Bind();

  int32_t num_words_ = 0;
  ShrunkArray::Header header_ = {{0, 0, 0, 0}};
  const uint64_t* data_ = nullptr;
  std::unique_ptr<ShrunkArray::Reader> reader_;
  std::shared_ptr<fst::MappedFile> region_;
  uint64_t capacity_ = 0;
};

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_MONOTONE_SHRUNK_STORE_H_

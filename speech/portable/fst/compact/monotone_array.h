// MonotoneArray: a read-only, memory-mappable array of non-decreasing 64-bit
// values.
//
// Values are grouped in blocks of `sample_period`: a block holds its first
// value (the sample) and the count of escapes before it, each in value_bits
// bits, then the deltas of the following values in delta_bits bits, and fills
// exactly two 64-bit words, so block k starts at word 2k. A delta too large
// for its field is replaced by a marker and the full value goes to a second
// stream of escapes. Bits are packed from the most significant bit of each
// word down.
//
// File layout (little-endian; "align" writes zero bytes up to a stream
// position that is a multiple of 16):
//   [uint32 magic 0x409C48AE, uint32 version 1]  only when not strictly
//                                                increasing
//   int64 count, value_bits, delta_bits, sample_period, sample words,
//         total words
//   align
//   total words × uint64: the block stream, then the escape stream
// A file without the magic is a strictly increasing array.

#ifndef SPEECH_PORTABLE_FST_COMPACT_MONOTONE_ARRAY_H_
#define SPEECH_PORTABLE_FST_COMPACT_MONOTONE_ARRAY_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/mapped-file.h>

namespace nlp_fst {

class MonotoneArray {
 public:
  static constexpr uint32_t kMagic = 0x409C48AE;
  static constexpr uint32_t kVersion = 1;

  // An empty array.
  MonotoneArray() = default;

  // Encodes `values`. Values that are not non-decreasing give an invalid
  // array (count() is -1) that refuses to be written.
  explicit MonotoneArray(const std::vector<uint64_t>& values);

  // Copies share the immutable region.
  MonotoneArray(const MonotoneArray&) = default;
  MonotoneArray& operator=(const MonotoneArray&) = default;
  MonotoneArray(MonotoneArray&&) = default;
  MonotoneArray& operator=(MonotoneArray&&) = default;

  // The value at `index`, which must be below count(). Only reads, so one
  // array may be read from several threads.
  uint64_t Get(int64_t index) const;

  bool Write(std::ostream& strm) const;

  // Reads an array written by Write into this object. The region is mapped
  // from the file named by `opts.source` when `memory_map` is set and the
  // stream position allows it. Refuses fields that would make a lookup read
  // outside the region; a refused read leaves an empty array.
  bool Read(std::istream& strm, bool memory_map,
            const fst::FstReadOptions& opts);

  // Number of values; -1 for an invalid array.
  int64_t count() const { return count_; }
  bool strictly_increasing() const { return strictly_increasing_; }

  static const std::string& Type();

 private:
  bool ReadFields(std::istream& strm, bool memory_map,
                  const fst::FstReadOptions& opts);
  uint64_t ReadEscape(uint64_t number) const;
  bool EscapesInside() const;

  int64_t count_ = 0;
  int64_t value_bits_ = 0;
  int64_t delta_bits_ = 0;
  int64_t sample_period_ = 0;
  int64_t sample_words_ = 0;
  int64_t total_words_ = 0;
  bool strictly_increasing_ = true;
  const uint64_t* data_ = nullptr;
  std::shared_ptr<fst::MappedFile> region_;
};

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_MONOTONE_ARRAY_H_

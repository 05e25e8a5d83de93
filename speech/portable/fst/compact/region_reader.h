// Regions of memory-mappable model files.

#ifndef SPEECH_PORTABLE_FST_COMPACT_REGION_READER_H_
#define SPEECH_PORTABLE_FST_COMPACT_REGION_READER_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include <fst/mapped-file.h>

namespace nlp_fst {

// The next `size` bytes of `strm` as a 16-byte aligned region: mapped from
// the file `source` when `memory_map` asks for it and the stream position
// allows it, read into allocated memory otherwise. Returns null and fails the
// stream when it holds fewer than `size` bytes, so a truncated file is
// refused before anything is allocated or mapped past its end.
std::unique_ptr<fst::MappedFile> ReadRegion(std::istream& strm,
                                            bool memory_map,
                                            const std::string& source,
                                            uint64_t size);

// A bool stored as one byte: false (and the stream failed) unless the byte
// is 0 or 1, so a corrupt byte never becomes an invalid bool.
bool ReadFlag(std::istream& strm, bool* flag);

// A new zero-filled, 16-byte aligned region of `size` bytes.
std::unique_ptr<fst::MappedFile> AllocateRegion(size_t size);

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_REGION_READER_H_

/*
 * Reads blocks of model files into memory regions and writes whole files by way of a temporary
 * one. Sizes found in a file are treated as claims: ReadRegion compares them with the bytes left
 * when the stream can tell, and otherwise gathers the bytes before it allocates the region.
 */
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/logging.h"
#include "util/stream_read.h"

namespace keyboard {
namespace decoder {

std::unique_ptr<ModelRegion> ReadRegion(std::istream* stream, bool memory_map,
                                        const std::string& source,
                                        int64_t size) {
  if (size < 0 || !stream->good()) return nullptr;
  // Keeps the casts to size_t below from wrapping where size_t has 32 bits; with 64 bits no int64
  // exceeds this bound.
  if (static_cast<uint64_t>(size) > SIZE_MAX / 2) return nullptr;
  const int64_t remaining = StreamBytesLeft(stream);
  if (remaining >= 0) {
    if (size > remaining) return nullptr;
    const std::streampos position = stream->tellg();
    const bool aligned =
        position % ::fst::MappedFile::kArchAlignment == 0;
    std::unique_ptr<::fst::MappedFile> region(::fst::MappedFile::Map(
        stream, memory_map && aligned, source, static_cast<size_t>(size)));
    if (region == nullptr || !stream->good()) return nullptr;
    return std::make_unique<ModelRegion>(std::move(region),
                                         static_cast<size_t>(size));
  }
  // A stream that cannot seek: collect the bytes first, so that a size
  // beyond the data allocates nothing large.
  std::string bytes;
  if (!ReadStreamBytes(stream, static_cast<uint64_t>(size), &bytes, -1)) {
    return nullptr;
  }
  std::unique_ptr<::fst::MappedFile> region(
      ::fst::MappedFile::Allocate(static_cast<size_t>(size)));
  if (region == nullptr) return nullptr;
  if (size > 0) std::memcpy(region->mutable_data(), bytes.data(), bytes.size());
  return std::make_unique<ModelRegion>(std::move(region),
                                       static_cast<size_t>(size));
}

bool SkipToAlignment(std::istream* stream) {
  const std::streamoff position = stream->tellg();
  if (position < 0) return false;
  char padding[16];
  // The outer remainder turns 16 into 0 for a position already aligned: 32 skips 0 bytes, 35 skips
  // 13. At most 15 bytes are read, so the buffer suffices.
  const std::streamsize skip = (16 - position % 16) % 16;
  return skip == 0 || stream->read(padding, skip).gcount() == skip;
}

bool ReadSizedString(std::istream* stream, std::string* text) {
  int32_t size = -1;
  if (!stream->read(reinterpret_cast<char*>(&size), sizeof(size)) || size < 0) {
    return false;
  }
  // Cleared only after the count proved valid, so a bad count leaves the caller's text untouched.
  text->clear();
  return ReadStreamBytes(stream, static_cast<uint64_t>(size), text);
}

bool WriteFileAtomically(const std::string& path,
                         const std::function<bool(std::ostream*)>& write) {
  // Staying in the same directory keeps the rename within one file system.
  const std::string temporary = path + ".tmp";
  bool ok;
  {
    std::ofstream stream(temporary, std::ios::out | std::ios::binary |
                                        std::ios::trunc);
    if (!stream.is_open()) {
      LOG(ERROR) << "Can't open file " << temporary;
      return false;
    }
    ok = write(&stream);
    // Buffered bytes may fail to be written only at the close, so the stream's state is checked
    // after it and before the rename.
    stream.close();
    ok = ok && !stream.fail();
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  LOG(ERROR) << "Can't write file " << path;
  std::remove(temporary.c_str());
  return false;
}

}  // namespace decoder
}  // namespace keyboard

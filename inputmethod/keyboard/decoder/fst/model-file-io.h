// Reading read-only regions of model files and writing model files whole.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_MODEL_FILE_IO_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_MODEL_FILE_IO_H_

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include <fst/mapped-file.h>

namespace keyboard {
namespace decoder {

// Bytes of a model file that stay where they are (mapped or read) as long as
// this object lives.
class ModelRegion {
 public:
  ModelRegion(std::unique_ptr<::fst::MappedFile> file, size_t size)
      : file_(std::move(file)), size_(size) {}
  const char* data() const { return static_cast<const char*>(file_->data()); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<::fst::MappedFile> file_;
  size_t size_;
};

// One fixed-size value in the host's byte order, as the model files store it.
template <typename T>
bool ReadValue(std::istream& stream, T* value) {
  return static_cast<bool>(
      stream.read(reinterpret_cast<char*>(value), sizeof(T)));
}

template <typename T>
void WriteValue(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The next `size` bytes of `stream` as a region: mapped from the file
// `source` when `memory_map` is set and the stream sits on a 16-byte
// boundary there, otherwise read into 16-byte aligned memory. Null when the
// size is negative, the stream holds fewer bytes, or reading fails; nothing
// is allocated for bytes the stream does not have.
std::unique_ptr<ModelRegion> ReadRegion(std::istream* stream, bool memory_map,
                                        const std::string& source,
                                        int64_t size);

// Skips the stream to the next position that is a multiple of 16 (the FST
// library's alignment of data in files). False, silently, when the position
// is unknown or the stream ends first.
bool SkipToAlignment(std::istream* stream);

// Reads an int32 byte count and that many bytes into `text`. False when the
// count is negative or the stream ends first; a count beyond the stream's
// data allocates nothing large.
bool ReadSizedString(std::istream* stream, std::string* text);

// Writes a file through `write` under `path` + ".tmp" and renames it over
// `path` when `write` succeeded and the bytes reached the disk; otherwise
// removes the temporary file and leaves `path` as it was.
bool WriteFileAtomically(const std::string& path,
                         const std::function<bool(std::ostream*)>& write);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_MODEL_FILE_IO_H_

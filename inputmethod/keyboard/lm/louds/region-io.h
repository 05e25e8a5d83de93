// Writing and in-place reading of the serialized regions that model files
// embed: LOUDS tries, their bit vectors and packed integer vectors. A region
// is little-endian throughout; each vector in it is a uint64 byte count, the
// elements and zero bytes up to a multiple of 8, so that elements read in
// place stay aligned when the region starts on an 8-byte boundary.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_IO_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "serialized regions are read in place as little-endian data");

namespace keyboard {
namespace lm {
namespace louds {

// Appends to a stream that the caller owns. Once the stream has failed,
// nothing more is written; ok() tells whether everything was.
class Writer {
 public:
  explicit Writer(std::ostream* stream) : stream_(stream) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void WriteBytes(const void* data, size_t size) {
    if (size == 0 || !stream_->good()) return;
    stream_->write(static_cast<const char*>(data),
                   static_cast<std::streamsize>(size));
  }

  template <typename T>
  void WriteValue(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "written as raw bytes");
    WriteBytes(&value, sizeof(value));
  }

  void WriteZeros(size_t count) {
    static const char kZeros[64] = {};
    while (count > 0) {
      const size_t n = count < sizeof(kZeros) ? count : sizeof(kZeros);
      WriteBytes(kZeros, n);
      count -= n;
    }
  }

  bool ok() const { return stream_->good(); }

 private:
  std::ostream* stream_;
};

// Hands out consecutive pieces of a region in memory that the caller keeps
// alive (and unchanged) as long as anything mapped from it is used. A request
// beyond the end fails and consumes nothing, so a truncated or corrupt region
// is refused rather than read past.
class Mapper {
 public:
  Mapper(const void* data, size_t size)
      : begin_(static_cast<const char*>(data)), size_(size) {}
  Mapper(const Mapper&) = delete;
  Mapper& operator=(const Mapper&) = delete;

  // The next `size` bytes, or null when fewer remain.
  const char* Take(size_t size) {
    if (size > size_ - position_) return nullptr;
    const char* piece = begin_ + position_;
    position_ += size;
    return piece;
  }

  bool Skip(size_t size) { return Take(size) != nullptr; }

  template <typename T>
  bool TakeValue(T* value) {
    static_assert(std::is_trivially_copyable_v<T>, "read as raw bytes");
    const char* piece = Take(sizeof(T));
    if (piece == nullptr) return false;
    std::memcpy(value, piece, sizeof(T));
    return true;
  }

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

 private:
  const char* begin_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_IO_H_

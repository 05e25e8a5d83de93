// A vector of trivially copyable elements that either owns its elements
// (while being built) or reads them in place from a serialized region.
//
// Serialized form: uint64 byte count (elements times sizeof(T)), the
// elements, zero bytes up to a multiple of 8.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_VECTOR_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_VECTOR_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"

namespace keyboard {
namespace lm {
namespace louds {

template <typename T>
class RegionVector {
  static_assert(std::is_trivially_copyable_v<T>, "stored as raw bytes");

 public:
  RegionVector() = default;
  // Moving keeps the element pointer valid: a moved std::vector keeps its
  // buffer. A copy would not, so there is none.
  RegionVector(RegionVector&&) = default;
  RegionVector& operator=(RegionVector&&) = default;
  RegionVector(const RegionVector&) = delete;
  RegionVector& operator=(const RegionVector&) = delete;

  const T& operator[](size_t i) const { return data_[i]; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool mapped() const { return mapped_; }

  // Building; only an owning vector grows.
  void push_back(const T& value) {
    CHECK(!mapped_) << "a mapped vector is read-only";
    owned_.push_back(value);
    Sync();
  }
  void resize(size_t size, const T& value) {
    CHECK(!mapped_) << "a mapped vector is read-only";
    owned_.resize(size, value);
    Sync();
  }
  T& mutable_at(size_t i) {
    CHECK(!mapped_) << "a mapped vector is read-only";
    return owned_[i];
  }

  void Write(Writer* writer) const {
    const uint64_t bytes = uint64_t{sizeof(T)} * size_;
    writer->WriteValue(bytes);
    if constexpr (std::is_empty_v<T>) {
      // Elements of an empty type have no defined content.
      writer->WriteZeros(static_cast<size_t>(bytes));
    } else {
      writer->WriteBytes(data_, static_cast<size_t>(bytes));
    }
    writer->WriteZeros(static_cast<size_t>((8 - bytes % 8) % 8));
  }

  // Binds the vector to the serialized form at the mapper's position. False,
  // with the vector unchanged, when the bytes there are no such form: a
  // count that is no multiple of sizeof(T), elements or padding beyond the
  // region, or elements not aligned for T in memory.
  bool Map(Mapper* mapper) {
    uint64_t bytes = 0;
    if (!mapper->TakeValue(&bytes)) return false;
    const uint64_t padding = (8 - bytes % 8) % 8;
    if (bytes % sizeof(T) != 0 || bytes > mapper->remaining() ||
        padding > mapper->remaining() - bytes) {
      return false;
    }
    const char* elements = mapper->Take(static_cast<size_t>(bytes));
    if (bytes != 0 &&
        reinterpret_cast<uintptr_t>(elements) % alignof(T) != 0) {
      return false;
    }
    mapper->Skip(static_cast<size_t>(padding));
    owned_.clear();
    owned_.shrink_to_fit();
    data_ = reinterpret_cast<const T*>(elements);
    size_ = static_cast<size_t>(bytes / sizeof(T));
    mapped_ = true;
    return true;
  }

 private:
  void Sync() {
    data_ = owned_.data();
    size_ = owned_.size();
  }

  std::vector<T> owned_;
  const T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_VECTOR_H_

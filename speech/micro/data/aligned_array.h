// 16-byte-aligned storage of the arrays that model files carry and of the
// vectors the models compute from them, so that kernels can use them in
// place.

#ifndef SPEECH_MICRO_DATA_ALIGNED_ARRAY_H_
#define SPEECH_MICRO_DATA_ALIGNED_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace speech_data {

// Alignment of every primitive array and stored matrix.
constexpr size_t kArrayAlignment = 16;

// Null when bytes is 0 or memory is exhausted. alignment is a power of two.
void* AlignedAlloc(size_t bytes, size_t alignment);
// Frees *slot (null is allowed) and clears it.
void AlignedFree(void** slot);

// An owned, aligned array of trivially copyable elements that knows its
// length. Empty arrays hold no buffer.
template <typename T>
class AlignedArray {
  static_assert(std::is_trivially_copyable<T>::value,
                "elements are copied and left uninitialised as bytes");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  AlignedArray() = default;
  ~AlignedArray() { Reset(); }

  AlignedArray(AlignedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  AlignedArray& operator=(AlignedArray&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;

  // Replaces the contents with count uninitialised elements. False, leaving
  // the array empty, when the size does not fit or memory is exhausted.
  bool Allocate(size_t count) {
    Reset();
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    data_ = static_cast<T*>(AlignedAlloc(count * sizeof(T), kArrayAlignment));
    if (data_ == nullptr) return false;
    size_ = count;
    return true;
  }

  // Replaces the contents with a copy of count elements; false as Allocate.
  bool Assign(const T* values, size_t count) {
    if (!Allocate(count)) return false;
    if (count != 0) memcpy(data_, values, count * sizeof(T));
    return true;
  }

  // Takes over a buffer from AlignedAlloc that holds size elements.
  void Adopt(T* data, size_t size) {
    Reset();
    data_ = data;
    size_ = data == nullptr ? 0 : size;
  }

  void Reset() {
    void* slot = data_;
    AlignedFree(&slot);
    data_ = nullptr;
    size_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_ALIGNED_ARRAY_H_

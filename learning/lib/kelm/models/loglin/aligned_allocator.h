// A standard allocator whose blocks start at a multiple of `Alignment`
// bytes, so that vectors of weights and work values can be read in whole
// vector registers.

#ifndef LEARNING_LIB_KELM_MODELS_LOGLIN_ALIGNED_ALLOCATOR_H_
#define LEARNING_LIB_KELM_MODELS_LOGLIN_ALIGNED_ALLOCATOR_H_

#include <cstddef>
#include <new>
#include <vector>

namespace kelm {

template <typename T, std::size_t Alignment>
class AlignedAllocator {
 public:
  static_assert(Alignment >= alignof(T) && (Alignment & (Alignment - 1)) == 0,
                "alignment must be a power of two no smaller than the type's");
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(Alignment)); }

  template <typename U>
  bool operator==(const AlignedAllocator<U, Alignment>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const AlignedAllocator<U, Alignment>&) const {
    return false;
  }
};

template <typename T, std::size_t Alignment>
using AlignedVector = std::vector<T, AlignedAllocator<T, Alignment>>;

}  // namespace kelm

#endif  // LEARNING_LIB_KELM_MODELS_LOGLIN_ALIGNED_ALLOCATOR_H_

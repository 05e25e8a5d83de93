/*
 * Allocates and frees aligned blocks through posix_memalign and free.
 */
#include "speech/micro/data/aligned_array.h"

#include <stdlib.h>

namespace speech_data {

void* AlignedAlloc(size_t bytes, size_t alignment) {
  if (bytes == 0) return nullptr;
  void* p = nullptr;
  // posix_memalign rejects an alignment below the pointer size, so smaller ones are raised to it.
  if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment,
                     bytes) != 0) {
    return nullptr;
  }
  return p;
}

void AlignedFree(void** slot) {
  free(*slot);
  *slot = nullptr;
}

}  // namespace speech_data

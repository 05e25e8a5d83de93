#include "base/malloc_extension.h"

#include <new>

namespace base {

MallocExtension::~MallocExtension() = default;

MallocExtension* MallocExtension::instance() {
  // Built in static storage and never destroyed, so threads still running at
  // exit may keep calling it.
  alignas(MallocExtension) static unsigned char storage[sizeof(MallocExtension)];
  static MallocExtension* const extension = new (storage) MallocExtension;
  return extension;
}

void MallocExtension::MarkThreadIdle() {}
void MallocExtension::MarkThreadBusy() {}

}  // namespace base

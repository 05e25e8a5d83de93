// The library's memory-mapping entry points. Every mapping of files and
// anonymous memory made by this code base goes through them; they behave as
// the system calls they stand for: the mapped address or MAP_FAILED (all bits
// set) with errno set, and 0 or -1 with errno for HookedMunmap.

#ifndef BASE_HOOKED_MMAP_H_
#define BASE_HOOKED_MMAP_H_

#include <cstddef>
#include <cstdint>

namespace base {

// `offset` must be a non-negative multiple of 4096, else the call fails with
// EINVAL (on every target, whatever the system's page size).
void* HookedMmap(void* start, size_t length, int prot, int flags, int fd,
                 int32_t offset);
void* HookedMmap64(void* start, size_t length, int prot, int flags, int fd,
                   int64_t offset);
int HookedMunmap(void* start, size_t length);
// `new_address` is used only with MREMAP_FIXED in `flags`.
void* HookedMremap(void* old_address, size_t old_size, size_t new_size,
                   int flags, void* new_address);

}  // namespace base

#endif  // BASE_HOOKED_MMAP_H_

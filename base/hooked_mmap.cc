/*
 * Forwards mapping calls to the system, after checking the file offset itself. The 32-bit entry
 * point goes through the 64-bit one, so both apply the same check.
 */
#include "base/hooked_mmap.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace base {

namespace {
constexpr int64_t kOffsetUnit = 4096;
}  // namespace

void* HookedMmap(void* start, size_t length, int prot, int flags, int fd,
                 int32_t offset) {
  return HookedMmap64(start, length, prot, flags, fd, offset);
}

void* HookedMmap64(void* start, size_t length, int prot, int flags, int fd,
                   int64_t offset) {
  // Widening from int32_t keeps the sign, so a negative 32-bit offset is caught here too; 4097
  // fails on the remainder 1.
  if (offset < 0 || offset % kOffsetUnit != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // mmap64 takes a 64-bit offset on the 32-bit target as well.
  return mmap64(start, length, prot, flags, fd, static_cast<off64_t>(offset));
}

int HookedMunmap(void* start, size_t length) { return munmap(start, length); }

void* HookedMremap(void* old_address, size_t old_size, size_t new_size,
                   int flags, void* new_address) {
  return mremap(old_address, old_size, new_size, flags, new_address);
}

}  // namespace base

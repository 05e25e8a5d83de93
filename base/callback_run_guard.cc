/*
 * Takes a one-byte block from LowLevelAlloc on construction and returns it on destruction.
 */
#include "base/callback_run_guard.h"

#include "base/low_level_alloc.h"

namespace base {

CallbackRunGuard::CallbackRunGuard()
    : marker_(static_cast<char*>(LowLevelAlloc::Alloc(1))),
      counters_{0, 0, 0} {}

CallbackRunGuard::~CallbackRunGuard() { LowLevelAlloc::Free(marker_); }

}  // namespace base

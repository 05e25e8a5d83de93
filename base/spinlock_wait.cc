#include "base/spinlock_wait.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>

namespace base {
namespace spinlock_internal {
namespace {

// Process-wide generator state. Threads update it without a lock: a lost or
// repeated step only changes a sleep time. Relaxed atomics keep that benign
// race defined.
std::atomic<uint64_t> g_delay_state{0};

}  // namespace

uint64_t SpinLockDelayNanos(uint64_t state, int loop) {
  const int shift = 44 - std::min(loop, 32) / 8;
  return (state << 16) >> shift;
}

void SpinLockDelay(int loop) {
  if (loop == 0) return;
  const int saved_errno = errno;
  if (loop == 1) {
    sched_yield();
  } else {
    const uint64_t state =
        g_delay_state.load(std::memory_order_relaxed) * 0x5DEECE66Dull + 11;
    g_delay_state.store(state, std::memory_order_relaxed);
    timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = static_cast<long>(SpinLockDelayNanos(state, loop));
    nanosleep(&ts, nullptr);
  }
  errno = saved_errno;
}

}  // namespace spinlock_internal
}  // namespace base

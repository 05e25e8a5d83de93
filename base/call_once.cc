#include "base/call_once.h"

#include "base/spinlock_wait.h"

namespace base {
namespace once_internal {
namespace {

// Waits until the function has run elsewhere (false) or the word returned to
// 0 and this thread took it over (true).
bool WaitForOnce(OnceControl* control) {
  for (int loop = 0;; ) {
    uint32_t state = control->load(std::memory_order_acquire);
    if (state == kOnceDone) return false;
    if (state == kOnceInit) {
      if (control->compare_exchange_strong(state, kOnceRunning,
                                           std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return true;
      }
      continue;
    }
    if (state == kOnceRunning) {
      // Mark a waiter; on failure the next look sees what changed.
      control->compare_exchange_strong(state, kOnceWaiter,
                                       std::memory_order_relaxed,
                                       std::memory_order_relaxed);
    }
    spinlock_internal::SpinLockDelay(++loop);
  }
}

}  // namespace

void CallOnceSlow(OnceControl* control, void (*function)(void*), void* arg) {
  uint32_t state = kOnceInit;
  if (control->compare_exchange_strong(state, kOnceRunning,
                                       std::memory_order_acquire,
                                       std::memory_order_relaxed) ||
      WaitForOnce(control)) {
    function(arg);
    // Waiters (kOnceWaiter) notice on their next look; there is no wake-up.
    control->store(kOnceDone, std::memory_order_release);
  }
}

}  // namespace once_internal
}  // namespace base

// The back-off shared by the spin lock and once-initialisation: waiters poll
// and sleep; nothing wakes them.

#ifndef BASE_SPINLOCK_WAIT_H_
#define BASE_SPINLOCK_WAIT_H_

#include <cstdint>

namespace base {
namespace spinlock_internal {

// Waits a little before the `loop`-th retry (1 for the first), preserving
// errno: loop 0 returns at once, loop 1 yields the processor, later loops
// sleep a pseudo-random time of up to about 1 ms, growing to up to about
// 16 ms from loop 32 on.
void SpinLockDelay(int loop);

// The sleep of SpinLockDelay for `loop` >= 2 and a generator state, in
// nanoseconds (exposed for tests).
uint64_t SpinLockDelayNanos(uint64_t state, int loop);

}  // namespace spinlock_internal
}  // namespace base

#endif  // BASE_SPINLOCK_WAIT_H_

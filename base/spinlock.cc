/*
 * Implements the contended path of the lock. SlowLock alternates bounded spinning with
 * SpinLockDelay until an exchange takes the word, and stores the encoded time since it began
 * waiting along with the held bit.
 */
#include "base/spinlock.h"

#include <algorithm>

#include "base/clock.h"
#include "base/sysinfo.h"
#include "base/spinlock_wait.h"

namespace base {

namespace spinlock_internal {

int AdaptiveSpinCount() { return NumCPUs() >= 2 ? 1000 : 0; }

}  // namespace spinlock_internal

uint32_t SpinLock::EncodeWaitCycles(int64_t start, int64_t end) {
  // The largest value that survives the shift by 3 in 32 bits: it becomes 0xFFFFFFF8, leaving the
  // three low flag bits clear.
  constexpr uint64_t kMaxScaledWait = 0x1FFFFFFF;
  const uint64_t scaled = static_cast<uint64_t>(end - start) >> 7;
  const uint32_t encoded =
      static_cast<uint32_t>(std::min(scaled, kMaxScaledWait)) << 3;
  return encoded == kSleeper ? kSleeper << 1 : encoded;
}

uint32_t SpinLock::SpinLoop() {
  int count = spinlock_internal::AdaptiveSpinCount();
  uint32_t word;
  // Even with a count of 0 the word is read once, so callers get a fresh value.
  do {
    word = word_.load(std::memory_order_relaxed);
  } while ((word & kHeld) != 0 && --count > 0);
  return word;
}

void SpinLock::SlowLock() {
  const int64_t wait_start = CycleClockNow();
  uint32_t word = SpinLoop();
  word = TryLockInternal(word, EncodeWaitCycles(wait_start, CycleClockNow()));
  int delay_loop = 0;
  while ((word & kHeld) != 0) {
    if ((word & kWaitTimeMask) == 0) {
      // Nobody has announced waiting yet: set the sleeper bit, or take the
      // lock if it became free meanwhile.
      if (word_.compare_exchange_strong(word, word | kSleeper,
                                        std::memory_order_relaxed,
                                        std::memory_order_relaxed)) {
        word |= kSleeper;
      } else if ((word & kHeld) == 0) {
        word = TryLockInternal(
            word, EncodeWaitCycles(wait_start, CycleClockNow()));
        // The lock was seen free, so the loop test decides at once, without a delay.
        continue;
      }
    }
    spinlock_internal::SpinLockDelay(++delay_loop);
    word = SpinLoop();
    word = TryLockInternal(word, EncodeWaitCycles(wait_start, CycleClockNow()));
  }
}

}  // namespace base

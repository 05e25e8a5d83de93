// A small lock of one atomic word for short critical sections (allocator
// arenas, free lists). Contended waiters spin briefly (on machines with more
// than one CPU), then sleep in growing pseudo-random steps; unlocking wakes
// no one. A zero-filled SpinLock is a valid unlocked lock, so one in static
// storage is usable before constructors run.

#ifndef BASE_SPINLOCK_H_
#define BASE_SPINLOCK_H_

#include <atomic>
#include <cstdint>

namespace base {

class SpinLock {
 public:
  enum SchedulingMode { kScheduleKernelOnly, kScheduleCooperative };

  // Word bits: held, cooperative scheduling mode (kept across unlock), a
  // sleeper waits; bits 3 and up otherwise hold the encoded time the holder
  // waited for the lock.
  static constexpr uint32_t kHeld = 0x01;
  static constexpr uint32_t kCooperative = 0x02;
  static constexpr uint32_t kSleeper = 0x08;
  static constexpr uint32_t kWaitTimeMask = ~(kHeld | kCooperative | 0x04u);

  constexpr SpinLock() : word_(0) {}
  constexpr explicit SpinLock(SchedulingMode mode)
      : word_(mode == kScheduleCooperative ? kCooperative : 0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() {
    uint32_t word = word_.load(std::memory_order_relaxed);
    if ((word & kHeld) != 0 ||
        !word_.compare_exchange_strong(word, word | kHeld,
                                       std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      SlowLock();
    }
  }

  // Whether this call took the lock.
  bool TryLock() {
    uint32_t word = word_.load(std::memory_order_relaxed);
    return (TryLockInternal(word, 0) & kHeld) == 0;
  }

  void Unlock() {
    // Sleepers poll, so there is nobody to wake and the recorded wait time
    // has no consumer: releasing is one store whatever the old word held.
    const uint32_t word = word_.load(std::memory_order_relaxed);
    word_.store(word & kCooperative, std::memory_order_release);
  }

  // For assertions only: by the time the answer arrives it may be stale.
  bool IsHeld() const {
    return (word_.load(std::memory_order_relaxed) & kHeld) != 0;
  }

  // The wait-time field for a wait from `start` to `end` on the cycle clock:
  // (end - start) >> 7, capped at 0x1FFFFFFF, shifted left by 3, with 8
  // (which would read as the sleeper bit) turned into 16.
  static uint32_t EncodeWaitCycles(int64_t start, int64_t end);

 private:
  // Sets the held bit with `wait_cycles` when `word` is free and unchanged;
  // returns the word seen before (held bit clear means success).
  uint32_t TryLockInternal(uint32_t word, uint32_t wait_cycles) {
    if ((word & kHeld) != 0) return word;
    if (!word_.compare_exchange_strong(word, word | kHeld | wait_cycles,
                                       std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      // The failed exchange loaded the current word into `word`; report it
      // as held so the caller retries.
      return word | kHeld;
    }
    return word;
  }

  void SlowLock();
  // Reloads the word while it is held, up to the adaptive spin count.
  uint32_t SpinLoop();

  std::atomic<uint32_t> word_;
};

// Holds a SpinLock for its scope.
class SpinLockHolder {
 public:
  explicit SpinLockHolder(SpinLock* lock) : lock_(lock) { lock_->Lock(); }
  ~SpinLockHolder() { lock_->Unlock(); }
  SpinLockHolder(const SpinLockHolder&) = delete;
  SpinLockHolder& operator=(const SpinLockHolder&) = delete;

 private:
  SpinLock* const lock_;
};

namespace spinlock_internal {
// Spins before sleeping: 1000 with two or more CPUs (NumCPUs), else 0.
int AdaptiveSpinCount();
}  // namespace spinlock_internal

}  // namespace base

#endif  // BASE_SPINLOCK_H_

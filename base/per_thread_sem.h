// The semaphore on which a blocked thread sleeps: a futex word counting
// pending wake-ups. Each thread record (ThreadIdentity) carries one; the
// thread that owns the record waits on it and any thread posts to it.

#ifndef BASE_PER_THREAD_SEM_H_
#define BASE_PER_THREAD_SEM_H_

#include <atomic>
#include <cstdint>

#include "base/duration.h"

namespace base {

class PerThreadSem {
 public:
  // Zero pending wake-ups; an all-zero object is the same state.
  constexpr PerThreadSem() : futex_(0) {}
  PerThreadSem(const PerThreadSem&) = delete;
  PerThreadSem& operator=(const PerThreadSem&) = delete;

  // Adds one wake-up and wakes the waiter if it may be sleeping. A failed
  // wake is fatal.
  void Post();

  // Consumes one wake-up, sleeping until one is posted or the real-time clock
  // reaches `deadline` (InfiniteFuture(): no deadline). Answers false on
  // timeout. Signals do not end the wait; a failed futex call is fatal.
  bool Wait(Time deadline = InfiniteFuture());

  // Pending wake-ups, for tests and assertions.
  int32_t pending() const { return futex_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> futex_;
};

}  // namespace base

#endif  // BASE_PER_THREAD_SEM_H_

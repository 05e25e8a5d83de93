#include "base/per_thread_sem.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/raw_logging.h"

namespace base {
namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t),
              "the futex word must be a plain 32-bit integer");

int32_t* FutexAddress(std::atomic<int32_t>* word) {
  return reinterpret_cast<int32_t*>(word);
}

// The futex system call; returns 0 (or a count) or -errno.
long Futex(std::atomic<int32_t>* word, int op, int32_t value,
           const timespec* timeout, uint32_t mask) {
#if defined(SYS_futex_time64) && !defined(__LP64__)
  // A 32-bit C library built with 64-bit time_t needs the time64 call.
  const long number =
      sizeof(timeout->tv_sec) == 8 ? SYS_futex_time64 : SYS_futex;
#else
  const long number = SYS_futex;
#endif
  const long result =
      syscall(number, FutexAddress(word), op, value, timeout, nullptr, mask);
  return result < 0 ? -errno : result;
}

}  // namespace

void PerThreadSem::Post() {
  if (futex_.fetch_add(1, std::memory_order_release) == 0) {
    const long result =
        Futex(&futex_, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, 0);
    if (result < 0) {
      RAW_LOG(FATAL, "FUTEX_WAKE failed with errno %d\n", static_cast<int>(-result));
    }
  }
}

bool PerThreadSem::Wait(Time deadline) {
  for (;;) {
    int32_t pending = futex_.load(std::memory_order_relaxed);
    while (pending > 0) {
      if (futex_.compare_exchange_weak(pending, pending - 1,
                                       std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    long result;
    if (deadline == InfiniteFuture()) {
      result = Futex(&futex_, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, nullptr, 0);
    } else {
      // Absolute real-time deadline; ToTimespec caps the seconds at
      // 0x7FFFFFFF. The kernel rejects negative times (EINVAL), so a
      // deadline before the epoch waits until the epoch: already past.
      const timespec abs_timeout =
          ToTimespec(deadline < UnixEpoch() ? UnixEpoch() : deadline);
      result = Futex(&futex_,
                     FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME,
                     0, &abs_timeout, FUTEX_BITSET_MATCH_ANY);
    }
    if (result == -ETIMEDOUT) return false;
    if (result < 0 && result != -EINTR && result != -EAGAIN) {
      RAW_LOG(FATAL, "Futex operation failed with errno %d\n",
              static_cast<int>(-result));
    }
  }
}

}  // namespace base

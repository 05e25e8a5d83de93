#include "base/spinlock.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/sleep.h"
#include "base/sysinfo.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(SpinLockTest, LockTryLockUnlock) {
  static SpinLock zero_filled;  // static storage: usable before constructors
  for (SpinLock* lock : {&zero_filled, new SpinLock(SpinLock::kScheduleCooperative)}) {
    EXPECT_FALSE(lock->IsHeld());
    lock->Lock();
    EXPECT_TRUE(lock->IsHeld());
    EXPECT_FALSE(lock->TryLock());
    lock->Unlock();
    EXPECT_TRUE(lock->TryLock());
    lock->Unlock();
    {
      SpinLockHolder holder(lock);
      EXPECT_TRUE(lock->IsHeld());
    }
    EXPECT_FALSE(lock->IsHeld());
    if (lock != &zero_filled) delete lock;
  }
}

TEST(SpinLockTest, EncodeWaitCycles) {
  struct Case {
    int64_t elapsed;
    uint32_t encoded;
  };
  const Case cases[] = {
      {0, 0},           {127, 0},
      {128, 16},  // 8 would read as the sleeper bit
      {256, 16},        {384, 24},
      {int64_t{0x1FFFFFFF} << 7, 0xFFFFFFF8u},
      {int64_t{1} << 50, 0xFFFFFFF8u},  // capped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpinLock::EncodeWaitCycles(1000, 1000 + c.elapsed), c.encoded)
        << c.elapsed;
  }
}

TEST(SpinLockTest, WaiterGetsTheLockOnlyAfterTheHolderUnlocks) {
  SpinLock lock;
  lock.Lock();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    SpinLockHolder holder(&lock);
    acquired.store(true);
  });
  SleepFor(Milliseconds(20));  // long enough to spin and then sleep
  EXPECT_FALSE(acquired.load());
  lock.Unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_FALSE(lock.IsHeld());
}

// Unsynchronised increments stay exact only if the lock excludes; under
// ThreadSanitizer a broken lock is also reported as a race.
void Contend(int threads, int iterations) {
  SpinLock lock;
  int64_t counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < iterations; ++i) {
        SpinLockHolder holder(&lock);
        counter = counter + 1;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, int64_t{threads} * iterations);
}

TEST(SpinLockTest, ExcludesUnderContention) { Contend(4, 20000); }

TEST(SpinLockTest, ExcludesUnderContentionWithoutSpinning) {
  SetNumCPUsForTesting(1);  // waiters go straight to the delay
  Contend(3, 2000);
  SetNumCPUsForTesting(-1);
}

}  // namespace
}  // namespace base

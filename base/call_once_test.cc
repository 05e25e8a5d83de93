/*
 * Drives CallOnce and CallOnceWithArg through the fast path, the winning path and the waiting
 * path, and checks the delay that waiters sleep in. The racing test releases its threads together,
 * while the waiter test starts the second caller from inside the running function, which fixes the
 * order. Control words live on the stack, so every run starts with a fresh one.
 */
#include "base/call_once.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/sleep.h"
#include "base/spinlock_wait.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(CallOnceTest, RacingThreadsRunTheFunctionOnceAndWaitForIt) {
  for (int round = 0; round < 5; ++round) {
    OnceControl control{kOnceInit};
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<int> ready{0};
    std::atomic<int> saw_unfinished{0};
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        // Without this barrier the first threads could finish before the last one starts, and
        // nothing would race.
        while (ready.load() < kThreads) {
        }
        CallOnce(&control, [&] {
          runs.fetch_add(1);
          // Holds the word in its running state long enough for the losing threads to enter the
          // wait loop.
          SleepFor(Milliseconds(2));
          finished.store(true);
        });
        if (!finished.load()) saw_unfinished.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(saw_unfinished.load(), 0);
    EXPECT_EQ(control.load(), kOnceDone);
  }
}

TEST(CallOnceTest, WaiterMarksTheWordAndReturnsOnlyWhenDone) {
  OnceControl control{kOnceInit};
  std::atomic<bool> second_returned{false};
  std::thread second;
  CallOnce(&control, [&] {
    EXPECT_EQ(control.load(), kOnceRunning);
    second = std::thread([&] {
      CallOnce(&control, [] { ADD_FAILURE() << "ran twice"; });
      second_returned.store(true);
    });
    // The second caller announces itself by moving the word to kOnceWaiter.
    for (int loop = 1; control.load() != kOnceWaiter; ++loop) {
      // The capped count keeps the polling delay from growing with the number of looks.
      spinlock_internal::SpinLockDelay(loop > 3 ? 3 : loop);
    }
    // The function is still running here, so the word cannot be kOnceDone yet.
    EXPECT_FALSE(second_returned.load());
  });
  // Joining inside the function would deadlock: the second thread returns only after the function
  // has.
  second.join();
  EXPECT_TRUE(second_returned.load());
  EXPECT_EQ(control.load(), kOnceDone);
}

int g_calls = 0;
void CountCall() { ++g_calls; }
void AddArg(void* arg) { *static_cast<int*>(arg) += 5; }

TEST(CallOnceTest, DoneWordSkipsTheFunction) {
  OnceControl done{kOnceDone};
  g_calls = 0;
  CallOnce(&done, CountCall);
  EXPECT_EQ(g_calls, 0);

  OnceControl fresh{};
  CallOnce(&fresh, CountCall);
  CallOnce(&fresh, &CountCall);
  EXPECT_EQ(g_calls, 1);

  OnceControl with_arg{kOnceInit};
  int value = 1;
  CallOnceWithArg(&with_arg, AddArg, &value);
  CallOnceWithArg(&with_arg, AddArg, &value);
  // 1 + 5 = 6; a second run would give 11.
  EXPECT_EQ(value, 6);
}

TEST(SpinLockDelayTest, SleepsGrowWithTheLoopCount) {
  const uint64_t all_ones = ~uint64_t{0};
  // Up to about 1 ms for the first loops, up to about 16 ms from loop 32 on.
  EXPECT_EQ(spinlock_internal::SpinLockDelayNanos(all_ones, 2), (uint64_t{1} << 20) - 1);
  EXPECT_EQ(spinlock_internal::SpinLockDelayNanos(all_ones, 8), (uint64_t{1} << 21) - 1);
  EXPECT_EQ(spinlock_internal::SpinLockDelayNanos(all_ones, 32), (uint64_t{1} << 24) - 1);
  EXPECT_EQ(spinlock_internal::SpinLockDelayNanos(all_ones, 1000), (uint64_t{1} << 24) - 1);
  EXPECT_EQ(spinlock_internal::SpinLockDelayNanos(uint64_t{1} << 48, 2), 0u);  // shifted out

  errno = 1234;
  for (int loop = 0; loop < 4; ++loop) spinlock_internal::SpinLockDelay(loop);
  EXPECT_EQ(errno, 1234);
  errno = 0;
}

}  // namespace
}  // namespace base

/*
 * Drives the semaphore on one thread, then across threads. The two sleeping-waiter cases publish
 * Wait's answer through an atomic that starts at -1, so a waiter still asleep can be told from one
 * that timed out (0) or was woken (1).
 */
#include "base/per_thread_sem.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/sleep.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(PerThreadSemTest, PostsAreCountedAndConsumed) {
  PerThreadSem sem;
  sem.Post();
  EXPECT_TRUE(sem.Wait());  // returns at once
  sem.Post();
  sem.Post();
  EXPECT_EQ(sem.pending(), 2);
  EXPECT_TRUE(sem.Wait());
  EXPECT_TRUE(sem.Wait(TimeNow() + Seconds(10)));
  EXPECT_EQ(sem.pending(), 0);
}

TEST(PerThreadSemTest, WaitTimesOutAtTheDeadline) {
  PerThreadSem sem;
  EXPECT_FALSE(sem.Wait(TimeNow() - Seconds(1)));  // already past
  // Without Wait's clamp to the epoch, this negative time would bring EINVAL, which aborts instead
  // of answering false.
  EXPECT_FALSE(sem.Wait(InfinitePast()));
  const Time deadline = TimeNow() + Milliseconds(20);
  EXPECT_FALSE(sem.Wait(deadline));
  EXPECT_GE(TimeNow(), deadline);
  // A post after a timeout is still delivered.
  sem.Post();
  EXPECT_TRUE(sem.Wait(TimeNow() + Milliseconds(20)));
}

TEST(PerThreadSemTest, PostWakesASleepingWaiter) {
  for (bool timed : {false, true}) {
    PerThreadSem sem;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      result.store(timed ? sem.Wait(TimeNow() + Seconds(60)) : sem.Wait());
    });
    // Makes it likely, not certain, that the waiter already sleeps; if Post runs first, its count
    // of 1 satisfies Wait and the checks still hold.
    SleepFor(Milliseconds(5));
    sem.Post();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(sem.pending(), 0);
  }
}

void IgnoreSignal(int) {}

TEST(PerThreadSemTest, SignalsDoNotEndTheWait) {
  struct sigaction action = {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the futex call fails with EINTR
  struct sigaction old_action;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);

  PerThreadSem sem;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result.store(sem.Wait(TimeNow() + Seconds(60))); });
  // An interrupted futex call makes Wait find the count still 0 and sleep again towards the same
  // absolute deadline.
  for (int i = 0; i < 5; ++i) {
    SleepFor(Milliseconds(2));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  EXPECT_EQ(result.load(), -1);
  sem.Post();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  sigaction(SIGUSR1, &old_action, nullptr);
}

TEST(PerThreadSemTest, EveryPostReleasesOneWait) {
  constexpr int kRounds = 2000;
  PerThreadSem sem;
  std::atomic<int> received{0};
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (sem.Wait()) received.fetch_add(1);
    }
  });
  std::vector<std::thread> producers;
  // Four producers of 500 posts match the 2000 waits; with fewer posts the consumer would never
  // finish, as its waits have no deadline.
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kRounds / 4; ++i) sem.Post();
    });
  }
  for (auto& p : producers) p.join();
  consumer.join();
  EXPECT_EQ(received.load(), kRounds);
  EXPECT_EQ(sem.pending(), 0);
}

}  // namespace
}  // namespace base

/*
 * Checks the clocks together with the code built on them: the cycle-clock constants, sleeping and
 * rate-limited logging. The sleep tests pass FakeNanosleep in place of the system call, so they
 * can script interruptions through g_interrupt and read the requests back from g_requests without
 * waiting. Both vectors are globals, so a test clears or sets them before it sleeps.
 */
#include "base/clock.h"

#include <errno.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/log_every_n_seconds.h"
#include "base/sleep.h"
#include "base/timer.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace base {
namespace {

TEST(ClockTest, WallClocksAgreeAndTheCycleClockIsMonotonic) {
  const int64_t realtime = GetRealtimeClockNanos();
  const int64_t current = GetCurrentTimeNanos();
  const int64_t now = TimeNow().SinceEpoch().seconds();
  EXPECT_EQ(current % 1000, 0);  // microsecond clock times 1000
  // The clocks are read one after the other, so they agree only within a tolerance, here a minute.
  EXPECT_LT(std::abs(current - realtime), int64_t{60} * 1000000000);
  EXPECT_LT(std::abs(now - realtime / 1000000000), 60);
  EXPECT_GT(now, 1500000000);  // after 2017

  int64_t previous = CycleClockNow();
  for (int i = 0; i < 1000; ++i) {
    const int64_t next = CycleClockNow();
    // Equal readings are allowed: two calls may fall into the same clock tick.
    ASSERT_GE(next, previous);
    previous = next;
  }
  EXPECT_EQ(CycleClockFrequency(), 1e9);
}

TEST(TimerTest, CycleClockConstants) {
  const CycleClockConstants& c = GetCycleClockConstants();
  EXPECT_EQ(&c, &GetCycleClockConstants());
  EXPECT_EQ(c.frequency, 1e9);
  EXPECT_EQ(c.seconds_per_cycle, 1e-9);
  EXPECT_EQ(c.cycles_per_ms, 1000000);
  EXPECT_EQ(c.cycles_per_us, 1000);
  // The cast truncates, so a reciprocal even slightly too small would give 0 instead of 1.
  EXPECT_EQ(static_cast<int32_t>(c.cycles_per_ms * c.ms_per_cycle), 1);
  EXPECT_EQ(static_cast<int32_t>(c.cycles_per_us * c.us_per_cycle), 1);
  EXPECT_NEAR(c.ms_per_cycle, 1e-6, 1e-15);
}

TEST(TimerTest, SafeReciprocalReachesOneWholeUnit) {
  // 49 is a classic case: in double arithmetic 49 * (1.0 / 49) falls just below 1.
  for (int32_t x : {1, 3, 7, 10, 49, 1000, 1000000, 999999937,
                    std::numeric_limits<int32_t>::max()}) {
    const double r = SafeReciprocal(x);
    EXPECT_EQ(static_cast<int32_t>(x * r), 1) << x;
    EXPECT_GE(r, 1.0 / x) << x;
    EXPECT_LT(r, 1.0 / x * (1 + 1e-12)) << x;
  }
}

TEST(TimerDeathTest, SafeReciprocalOfZeroIsFatal) {
  // The pattern is a regular expression matched against the dying child's error output, hence the
  // escaped parentheses and dot.
  EXPECT_DEATH(SafeReciprocal(0), "Check failed: x >= 1 \\(0 vs\\. 1\\) ");
}

// A nanosleep that fails with EINTR on chosen calls, leaving a third of the
// request as the remainder, and records what it was asked.
std::vector<timespec> g_requests;
// Entry n decides call n; calls past the end of the list succeed.
std::vector<bool> g_interrupt;

int FakeNanosleep(const timespec* request, timespec* remain) {
  g_requests.push_back(*request);
  const size_t call = g_requests.size() - 1;
  if (call < g_interrupt.size() && g_interrupt[call]) {
    const int64_t ns = (int64_t{request->tv_sec} * 1000000000 + request->tv_nsec) / 3;
    remain->tv_sec = static_cast<time_t>(ns / 1000000000);
    remain->tv_nsec = static_cast<long>(ns % 1000000000);
    errno = EINTR;
    return -1;
  }
  return 0;
}

TEST(SleepTest, InterruptedSleepResumesWithTheRemainder) {
  g_requests.clear();
  g_interrupt = {true, true, false};
  sleep_internal::SleepFor(Milliseconds(90), &FakeNanosleep);
  ASSERT_EQ(g_requests.size(), 3u);
  // Each interrupted call leaves a third: 90 ms, then 30 ms, then 10 ms, which completes.
  EXPECT_EQ(g_requests[0].tv_nsec, 90000000);
  EXPECT_EQ(g_requests[1].tv_nsec, 30000000);
  EXPECT_EQ(g_requests[2].tv_nsec, 10000000);
}

TEST(SleepTest, LongSleepsGoInChunksOfInt32MaxSeconds) {
  g_requests.clear();
  g_interrupt.clear();
  const int64_t max = std::numeric_limits<int32_t>::max();
  sleep_internal::SleepFor(Seconds(2 * max + 5), &FakeNanosleep);
  ASSERT_EQ(g_requests.size(), 3u);
  EXPECT_EQ(g_requests[0].tv_sec, max);
  EXPECT_EQ(g_requests[1].tv_sec, max);
  EXPECT_EQ(g_requests[2].tv_sec, 5);

  g_requests.clear();
  // Neither a zero nor a negative duration may reach the sleep function.
  sleep_internal::SleepFor(ZeroDuration(), &FakeNanosleep);
  sleep_internal::SleepFor(Seconds(-3), &FakeNanosleep);
  EXPECT_TRUE(g_requests.empty());
}

TEST(SleepTest, RealSleepReturns) {
  const int64_t start = CycleClockNow();
  SleepFor(Milliseconds(2));
  // Only a lower bound holds, since the scheduler may wake the thread late.
  EXPECT_GE(CycleClockNow() - start, 2000000);
}

TEST(LogEveryNSecondsTest, FirstCallWritesThenWaits) {
  LogEveryNSeconds limiter;
  EXPECT_TRUE(limiter.ShouldLog(600));
  EXPECT_FALSE(limiter.ShouldLog(600));
  EXPECT_FALSE(limiter.ShouldLog(600));
  // Refused calls count too.
  EXPECT_EQ(limiter.calls(), 3);

  LogEveryNSeconds past;  // an interval that has already elapsed
  EXPECT_TRUE(past.ShouldLog(-1));
  EXPECT_TRUE(past.ShouldLog(-1));
}

TEST(LogEveryNSecondsTest, MacroWritesOncePerStatement) {
  platform::LogCapture capture;
  int evaluated = 0;
  for (int i = 0; i < 3; ++i) {
    // The streamed operands are evaluated only when the limiter lets the statement write, so
    // `evaluated` stays at 1 after three passes.
    LOG_EVERY_N_SEC(WARNING, 600) << "limited " << ++evaluated;
  }
  // The statement's limiter is static: only the first run of this test
  // (as under ctest) writes.
  static bool first_run = true;
  if (!first_run) {
    EXPECT_TRUE(capture.entries().empty());
    return;
  }
  first_run = false;
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(evaluated, 1);
  EXPECT_NE(capture.entries()[0].text.find(" limited 1\n"), std::string::npos);
}

}  // namespace
}  // namespace base

/*
 * Checks how metrics events are collected and handed over, first on one thread and then with
 * takers that block on threads of their own. Most tests use a separate manager, so neither its
 * events nor its enabled state leak into another test; the last one looks at the shared instance.
 * Atomic counters show how far the takers have come, and short sleeps give a taker that should
 * stay blocked the time to return wrongly. Results written by a taker's thread are read only after
 * it is joined.
 */
#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <android/log.h>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace metrics {
namespace {

// Spins without a time limit, so a wakeup that never comes shows as a hanging test and not as a
// failed check.
void WaitFor(const std::atomic<int>& counter, int value) {
  while (counter.load() < value) std::this_thread::yield();
}

TEST(MetricsManagerTest, TakeReturnsEachKindInOrderAndEmptiesTheCollection) {
  MetricsManager manager;
  manager.Enable();
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 4);
  // The two kinds are added in turn to show that each keeps its own order, and 1 << 40 does not
  // fit in 32 bits, so a narrowed value would be noticed.
  manager.AddLongHistogramEvent(DYNAMIC_LM_SAVE_TIME, int64_t{1} << 40);
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, -2);
  manager.AddLongHistogramEvent(DYNAMIC_LM_FLUSH_TIME, 17);

  const MetricsInfo info = manager.TakeMetricsInfo();
  EXPECT_EQ(info.counter_event_size(), 0);
  EXPECT_EQ(info.boolean_histogram_event_size(), 0);
  ASSERT_EQ(info.integer_histogram_event_size(), 2);
  EXPECT_EQ(info.integer_histogram_event(0).metric(), DYNAMIC_LM_ERROR);
  EXPECT_EQ(info.integer_histogram_event(0).value(), 4);
  EXPECT_EQ(info.integer_histogram_event(1).value(), -2);
  ASSERT_EQ(info.long_histogram_event_size(), 2);
  EXPECT_EQ(info.long_histogram_event(0).metric(), DYNAMIC_LM_SAVE_TIME);
  EXPECT_EQ(info.long_histogram_event(0).value(), int64_t{1} << 40);
  EXPECT_EQ(info.long_histogram_event(1).metric(), DYNAMIC_LM_FLUSH_TIME);
  EXPECT_EQ(info.long_histogram_event(1).value(), 17);
  // Both fields of every event are present on the wire.
  EXPECT_TRUE(info.integer_histogram_event(1).has_metric());
  EXPECT_TRUE(info.integer_histogram_event(1).has_value());

  // The second take must return this event alone, which shows that the first one emptied the
  // collection.
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 9);
  const MetricsInfo next = manager.TakeMetricsInfo();
  ASSERT_EQ(next.integer_histogram_event_size(), 1);
  EXPECT_EQ(next.integer_histogram_event(0).value(), 9);
  EXPECT_EQ(next.long_histogram_event_size(), 0);
}

TEST(MetricsManagerTest, EventsBeforeEnablingAreDropped) {
  MetricsManager manager;
  // These must be dropped, not held back: only the event added after Enable may come out.
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 1);
  manager.AddLongHistogramEvent(DYNAMIC_LM_SAVE_TIME, 2);
  manager.Enable();
  manager.AddLongHistogramEvent(DYNAMIC_LM_SAVE_TIME, 3);
  const MetricsInfo info = manager.TakeMetricsInfo();
  EXPECT_EQ(info.integer_histogram_event_size(), 0);
  ASSERT_EQ(info.long_histogram_event_size(), 1);
  EXPECT_EQ(info.long_histogram_event(0).value(), 3);
}

TEST(MetricsManagerTest, HoldsAtMostAThousandEventsUntilTheNextTake) {
  MetricsManager manager;
  manager.Enable();
  for (int i = 0; i < 600; ++i) manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, i);
  // 600 and 401 make 1001, one above the limit shared by both kinds. The last long event, with
  // value 400, is dropped, and so is the integer event after it, although its own kind holds only
  // 600.
  for (int i = 0; i < 401; ++i) manager.AddLongHistogramEvent(DYNAMIC_LM_SAVE_TIME, i);
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, -1);
  MetricsInfo info = manager.TakeMetricsInfo();
  EXPECT_EQ(info.integer_histogram_event_size(), 600);
  EXPECT_EQ(info.long_histogram_event_size(), 400);
  EXPECT_EQ(info.long_histogram_event(399).value(), 399);

  // Taking resets the count as well as the events; otherwise the manager would stay full and drop
  // this one.
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 5);
  info = manager.TakeMetricsInfo();
  ASSERT_EQ(info.integer_histogram_event_size(), 1);
  EXPECT_EQ(info.integer_histogram_event(0).value(), 5);
}

TEST(MetricsManagerTest, TakeBlocksUntilAnEventArrives) {
  MetricsManager manager;
  manager.Enable();
  std::atomic<int> taken{0};
  MetricsInfo info;
  std::thread taker([&] {
    info = manager.TakeMetricsInfo();
    ++taken;
  });
  // Even if the taker has not started by then the check below holds, so a slow machine cannot make
  // the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken.load(), 0);
  manager.AddLongHistogramEvent(DYNAMIC_LM_FLUSH_TIME, 12);
  taker.join();
  ASSERT_EQ(info.long_histogram_event_size(), 1);
  EXPECT_EQ(info.long_histogram_event(0).value(), 12);
}

// Every waiter wakes on an event; the first to take the mutex gets it and
// the others wait again for the next one.
TEST(MetricsManagerTest, EachEventGoesToOneOfSeveralTakers) {
  MetricsManager manager;
  manager.Enable();
  std::atomic<int> started{0};
  std::atomic<int> taken{0};
  std::atomic<int> events_seen{0};
  auto take = [&] {
    // Counted before the call, because a blocked taker cannot report itself; the sleep after
    // WaitFor gives both threads time to reach the wait.
    ++started;
    const MetricsInfo info = manager.TakeMetricsInfo();
    events_seen += info.integer_histogram_event_size();
    ++taken;
  };
  std::thread first(take);
  std::thread second(take);
  WaitFor(started, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 1);
  WaitFor(taken, 1);
  // The adding call wakes both takers. This gives the second one time to return, which it must not
  // do, as it finds the count back at zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(events_seen.load(), 1);

  // Needed for the test to end: the taker still waiting returns only when another event arrives.
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 2);
  first.join();
  second.join();
  EXPECT_EQ(events_seen.load(), 2);
}

// Before Enable a taker logs once and waits; enabling alone does not wake
// it with nothing, the first event after enabling does.
TEST(MetricsManagerTest, TakingWhileDisabledLogsAndWaitsForEnabledEvents) {
  // Created before the thread starts, so that the taker's error cannot be logged before anything
  // captures it.
  platform::LogCapture log;
  MetricsManager manager;
  std::atomic<int> taken{0};
  MetricsInfo info;
  std::thread taker([&] {
    info = manager.TakeMetricsInfo();
    ++taken;
  });
  auto logged = [&] {
    int lines = 0;
    for (const platform::LogEntry& entry : log.entries()) {
      if (entry.text.find("Metrics logging is not enabled") != std::string::npos) {
        EXPECT_EQ(entry.priority, ANDROID_LOG_ERROR);
        ++lines;
      }
    }
    return lines;
  };
  while (logged() == 0) std::this_thread::yield();
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 1);  // dropped: disabled
  // Enable does not signal the takers, and the event before it was dropped, so the taker stays
  // blocked until the next event is added.
  manager.Enable();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken.load(), 0);
  manager.AddIntegerHistogramEvent(DYNAMIC_LM_ERROR, 2);
  taker.join();
  ASSERT_EQ(info.integer_histogram_event_size(), 1);
  EXPECT_EQ(info.integer_histogram_event(0).value(), 2);
  // The error is logged ahead of the wait loop, so waking up again does not repeat it.
  EXPECT_EQ(logged(), 1);
}

TEST(MetricsManagerTest, TheProcessHasOneManager) {
  MetricsManager* manager = GetOrCreateMetricsManager();
  ASSERT_NE(manager, nullptr);
  std::atomic<MetricsManager*> other{nullptr};
  // Asked from a second thread to show that the instance belongs to the process and not to a
  // thread; the join makes the stored pointer ready to read.
  std::thread([&] { other = GetOrCreateMetricsManager(); }).join();
  EXPECT_EQ(other.load(), manager);
}

}  // namespace
}  // namespace metrics
}  // namespace decoder
}  // namespace keyboard

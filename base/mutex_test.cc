#include "base/mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "base/mutex_internal.h"
#include "base/sysinfo.h"
#include "base/thread_identity.h"
#include "base/duration.h"
#include "gtest/gtest.h"

namespace base {

// Reads and writes the lock words, so tests can wait for a thread to be
// queued and check the mode a lock is held in.
class MutexTestPeer {
 public:
  static intptr_t Word(const Mutex& mu) {
    return mu.mu_.load(std::memory_order_acquire);
  }
  static void SetWord(Mutex* mu, intptr_t v) { mu->mu_.store(v); }
  static intptr_t Word(const CondVar& cv) {
    return cv.cv_.load(std::memory_order_acquire);
  }
  // The last waiter queued on mu, or null.
  static const PerThreadSynch* LastWaiter(const Mutex& mu) {
    intptr_t v = Word(mu);
    if ((v & Mutex::kMuWait) == 0) return nullptr;
    return reinterpret_cast<const PerThreadSynch*>(v & Mutex::kMuHigh);
  }
  // The Mutex queue from first to last, read under the queue's spin bit.
  static std::vector<const PerThreadSynch*> Queue(Mutex* mu) {
    std::vector<const PerThreadSynch*> queue;
    intptr_t v = mu->mu_.load(std::memory_order_relaxed);
    for (;;) {
      if ((v & Mutex::kMuWait) == 0) return queue;
      if ((v & Mutex::kMuSpin) == 0 &&
          mu->mu_.compare_exchange_weak(v, v | Mutex::kMuSpin,
                                        std::memory_order_acquire)) {
        break;
      }
      std::this_thread::yield();
      v = mu->mu_.load(std::memory_order_relaxed);
    }
    auto* last = reinterpret_cast<const PerThreadSynch*>(v & Mutex::kMuHigh);
    const PerThreadSynch* s = last;
    do {
      s = s->next;
      queue.push_back(s);
    } while (s != last);
    mu->mu_.fetch_and(~Mutex::kMuSpin, std::memory_order_release);
    return queue;
  }
  static const PerThreadSynch* LastWaiter(const CondVar& cv) {
    return reinterpret_cast<const PerThreadSynch*>(Word(cv) & ~CondVar::kCvLow);
  }
};

namespace {

using Peer = MutexTestPeer;

// Polls until pred holds; fails the test after 20 seconds.
void WaitUntil(const std::function<bool()>& pred) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "condition never held";
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A thread that reports its waiter record before doing `body`, so the test
// can see when it has queued.
class Actor {
 public:
  explicit Actor(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          record_.store(&GetOrCreateThreadIdentity()->per_thread_synch);
          body();
          done_.store(true);
        }) {
    WaitUntil([this] { return record_.load() != nullptr; });
  }
  ~Actor() { thread_.join(); }

  const PerThreadSynch* record() const { return record_.load(); }
  bool done() const { return done_.load(); }

 private:
  std::atomic<const PerThreadSynch*> record_{nullptr};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Keeps the tests' own machine tuning whatever a test sets.
class MutexTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mutex_internal::SetCpuCountForTesting(NumCPUs());
  }
};

TEST_F(MutexTest, WordTracksHolds) {
  static Mutex zero_filled;  // constant-initialised, usable at once
  EXPECT_EQ(Peer::Word(zero_filled), 0);
  Mutex mu;
  mu.Lock();
  EXPECT_EQ(Peer::Word(mu), Mutex::kMuWriter);
  mu.AssertHeld();
  mu.AssertReaderHeld();
  mu.Unlock();
  EXPECT_EQ(Peer::Word(mu), 0);
  mu.ReaderLock();
  mu.ReaderLock();
  EXPECT_EQ(Peer::Word(mu), Mutex::kMuReader | 2 * Mutex::kMuOne);
  mu.AssertReaderHeld();
  mu.ReaderUnlock();
  EXPECT_EQ(Peer::Word(mu), Mutex::kMuReader | Mutex::kMuOne);
  mu.ReaderUnlock();
  EXPECT_EQ(Peer::Word(mu), 0);
  {
    MutexLock hold(&mu);
    EXPECT_EQ(Peer::Word(mu), Mutex::kMuWriter);
  }
  {
    ReaderMutexLock hold(&mu);
    EXPECT_EQ(Peer::Word(mu), Mutex::kMuReader | Mutex::kMuOne);
  }
  EXPECT_EQ(Peer::Word(mu), 0);
}

// Two readers hold; a writer queues and sets the writer-waiting bit; a third
// reader then queues behind it instead of joining the holders. The writer
// gets the lock only after both readers leave, and the third reader after
// the writer.
TEST_F(MutexTest, WaitingWriterHoldsBackNewReaders) {
  Mutex mu;
  mu.ReaderLock();  // reader 1 (this thread)
  Actor reader2([&] { mu.ReaderLock(); });
  WaitUntil([&] { return reader2.done(); });

  std::atomic<int> order{0};
  std::atomic<int> writer_at{-1}, reader3_at{-1};
  Actor writer([&] {
    mu.Lock();
    writer_at = order++;
    mu.Unlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(mu) == writer.record(); });
  EXPECT_NE(Peer::Word(mu) & Mutex::kMuWrWait, 0);

  Actor reader3([&] {
    mu.ReaderLock();
    reader3_at = order++;
    mu.ReaderUnlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(mu) == reader3.record(); });

  mu.ReaderUnlock();  // one reader left: nobody can go yet
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(order.load(), 0);
  EXPECT_EQ(Peer::LastWaiter(mu), reader3.record());

  std::thread([&] { mu.ReaderUnlock(); }).join();  // reader 2 leaves
  // The counter moves before the slot is written, so wait on the slots.
  WaitUntil([&] { return writer_at.load() >= 0 && reader3_at.load() >= 0; });
  EXPECT_EQ(writer_at.load(), 0);
  EXPECT_EQ(reader3_at.load(), 1);
  WaitUntil([&] { return Peer::Word(mu) == 0 || Peer::Word(mu) == Mutex::kMuDesig; });
}

// Held by a writer with a writer and then two readers queued: the release
// wakes the writer alone; its release wakes both readers together.
TEST_F(MutexTest, UnlockWakesOneWriterOrAllReaders) {
  Mutex mu;
  mu.Lock();
  std::atomic<bool> writer_holds{false}, writer_may_go{false};
  std::atomic<int> readers_holding{0}, readers_seen_together{0};
  Actor writer([&] {
    mu.Lock();
    writer_holds = true;
    WaitUntil([&] { return writer_may_go.load(); });
    mu.Unlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(mu) == writer.record(); });
  auto reader_body = [&] {
    mu.ReaderLock();
    readers_holding++;
    // Both readers must hold at the same time to get past here.
    WaitUntil([&] { return readers_holding.load() == 2; });
    readers_seen_together++;
    mu.ReaderUnlock();
  };
  Actor reader1(reader_body);
  WaitUntil([&] { return Peer::LastWaiter(mu) == reader1.record(); });
  Actor reader2(reader_body);
  WaitUntil([&] { return Peer::LastWaiter(mu) == reader2.record(); });

  mu.Unlock();
  WaitUntil([&] { return writer_holds.load(); });
  // The readers were not woken: still queued, last is reader 2.
  EXPECT_EQ(Peer::LastWaiter(mu), reader2.record());
  EXPECT_EQ(readers_holding.load(), 0);

  writer_may_go = true;
  WaitUntil([&] { return readers_seen_together.load() == 2; });
}

// Waiters of higher scheduling priority queue ahead of lower ones, FIFO
// among equals. Priorities are planted in the records (ordinary threads all
// have priority 0) and not read again for a long while.
TEST_F(MutexTest, HigherPriorityWaitersQueueFirst) {
  Mutex mu;
  mu.Lock();
  struct Plan {
    int priority;
    bool shared;
  };
  enum { kLowWriter1, kLowReader, kLowWriter2, kHighWriter1, kHighWriter2,
         kMiddleReader, kCount };
  const Plan plans[kCount] = {{0, false}, {0, true}, {0, false},
                              {5, false}, {5, false}, {3, true}};
  std::atomic<int> order{0};
  std::atomic<int> got[kCount];
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < kCount; ++i) {
    got[i] = -1;
    actors.push_back(std::make_unique<Actor>([&, i] {
      PerThreadSynch* s = &GetOrCreateThreadIdentity()->per_thread_synch;
      s->priority = plans[i].priority;
      s->next_priority_read = INT64_MAX;
      if (plans[i].shared) {
        mu.ReaderLock();
        got[i] = order++;
        mu.ReaderUnlock();
      } else {
        mu.Lock();
        got[i] = order++;
        mu.Unlock();
      }
    }));
    WaitUntil([&] { return Peer::Queue(&mu).size() == actors.size(); });
  }
  std::vector<const PerThreadSynch*> expected;
  for (int i : {kHighWriter1, kHighWriter2, kMiddleReader, kLowWriter1,
                kLowReader, kLowWriter2}) {
    expected.push_back(actors[i]->record());
  }
  EXPECT_EQ(Peer::Queue(&mu), expected);

  mu.Unlock();
  actors.clear();
  // Each high writer is woken alone, in queue order. The middle reader's
  // turn then wakes every reader, the low one included; from there woken
  // threads compete, so the order of the last four is not fixed.
  EXPECT_EQ(got[kHighWriter1].load(), 0);
  EXPECT_EQ(got[kHighWriter2].load(), 1);
}

TEST_F(MutexTest, DelayBacksOffThenSleeps) {
  using mutex_internal::kAggressive;
  using mutex_internal::kGentle;
  using mutex_internal::MutexDelay;
  mutex_internal::SetCpuCountForTesting(4);
  EXPECT_EQ(MutexDelay(0, kGentle), 1);
  EXPECT_EQ(MutexDelay(249, kGentle), 250);
  EXPECT_EQ(MutexDelay(250, kGentle), 251);   // yields
  EXPECT_EQ(MutexDelay(251, kGentle), 0);     // sleeps
  EXPECT_EQ(MutexDelay(4999, kAggressive), 5000);
  EXPECT_EQ(MutexDelay(5000, kAggressive), 5001);
  EXPECT_EQ(MutexDelay(5001, kAggressive), 0);

  // One CPU: never busy-retries; a yield and a short sleep alternate.
  mutex_internal::SetCpuCountForTesting(1);
  int32_t c = 0;
  for (int i = 0; i < 6; ++i) {
    const int32_t next = MutexDelay(c, i % 2 == 0 ? kGentle : kAggressive);
    EXPECT_EQ(next, c == 0 ? 1 : 0);
    c = next;
  }
}

// With the single-CPU tuning (no spinning) contended locking still works.
TEST_F(MutexTest, SingleCpuTuningStillExcludes) {
  mutex_internal::SetCpuCountForTesting(1);
  Mutex mu;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        MutexLock hold(&mu);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST_F(MutexTest, SignalWithoutWaitersChangesNothing) {
  CondVar cv;
  cv.Signal();
  cv.SignalAll();
  EXPECT_EQ(Peer::Word(cv), 0);
}

// Waiters queue in the order they started waiting; SignalAll moves them to
// the Mutex queue in that order, so they get the lock in that order.
TEST_F(MutexTest, SignalAllWakesInWaitingOrder) {
  Mutex mu;
  CondVar cv;
  bool go = false;
  std::vector<int> woken;
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < 5; ++i) {
    actors.push_back(std::make_unique<Actor>([&, i] {
      MutexLock hold(&mu);
      while (!go) cv.Wait(&mu);
      woken.push_back(i);
    }));
    const PerThreadSynch* r = actors.back()->record();
    WaitUntil([&] { return Peer::LastWaiter(cv) == r; });
  }
  {
    MutexLock hold(&mu);
    go = true;
    cv.SignalAll();
    EXPECT_EQ(Peer::Word(cv), 0);
  }
  actors.clear();  // joins
  EXPECT_EQ(woken, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MutexTest, SignalWakesLongestWaiting) {
  Mutex mu;
  CondVar cv;
  int tickets = 0;
  std::vector<int> woken;
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < 3; ++i) {
    actors.push_back(std::make_unique<Actor>([&, i] {
      MutexLock hold(&mu);
      while (tickets == 0) cv.Wait(&mu);
      --tickets;
      woken.push_back(i);
    }));
    const PerThreadSynch* r = actors.back()->record();
    WaitUntil([&] { return Peer::LastWaiter(cv) == r; });
  }
  for (int i = 0; i < 3; ++i) {
    {
      MutexLock hold(&mu);
      ++tickets;
      cv.Signal();
    }
    WaitUntil([&] {
      MutexLock hold(&mu);
      return static_cast<int>(woken.size()) == i + 1;
    });
  }
  actors.clear();
  EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
}

// A waiter comes back holding the Mutex the way it held it before.
TEST_F(MutexTest, WaitReacquiresInTheHoldersMode) {
  Mutex mu;
  CondVar cv;
  bool go = false;
  std::atomic<intptr_t> shared_word{0}, exclusive_word{0};
  Actor shared_waiter([&] {
    mu.ReaderLock();
    while (!go) cv.Wait(&mu);
    shared_word = Peer::Word(mu);
    mu.AssertReaderHeld();
    mu.ReaderUnlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(cv) == shared_waiter.record(); });
  Actor exclusive_waiter([&] {
    mu.Lock();
    while (!go) cv.Wait(&mu);
    exclusive_word = Peer::Word(mu);
    mu.AssertHeld();
    mu.Unlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(cv) == exclusive_waiter.record(); });
  {
    MutexLock hold(&mu);
    go = true;
    cv.SignalAll();
  }
  WaitUntil([&] { return shared_waiter.done() && exclusive_waiter.done(); });
  EXPECT_NE(shared_word.load() & Mutex::kMuReader, 0);
  EXPECT_EQ(shared_word.load() & Mutex::kMuWriter, 0);
  EXPECT_NE(exclusive_word.load() & Mutex::kMuWriter, 0);
  EXPECT_EQ(exclusive_word.load() & Mutex::kMuReader, 0);
}

// A shared waiter releases only its own hold: other readers keep theirs.
TEST_F(MutexTest, SharedWaitLeavesOtherReadersHolding) {
  Mutex mu;
  CondVar cv;
  mu.ReaderLock();
  bool go = false;
  Actor waiter([&] {
    mu.ReaderLock();
    while (!go) cv.Wait(&mu);
    mu.ReaderUnlock();
  });
  WaitUntil([&] { return Peer::LastWaiter(cv) == waiter.record(); });
  // The waiter queues before it lets go of its own hold; once that is gone
  // this thread must still hold the Mutex shared.
  WaitUntil([&] { return (Peer::Word(mu) & ~Mutex::kMuDesig) != (Mutex::kMuReader | 2 * Mutex::kMuOne); });
  EXPECT_EQ(Peer::Word(mu), Mutex::kMuReader | Mutex::kMuOne);
  mu.ReaderUnlock();
  {
    MutexLock hold(&mu);
    go = true;
    cv.Signal();
  }
}

TEST_F(MutexTest, TimedWaitTimesOutHoldingTheMutex) {
  Mutex mu;
  CondVar cv;
  mu.Lock();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(cv.WaitWithTimeout(&mu, Milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(29));
  mu.AssertHeld();
  EXPECT_EQ(Peer::Word(cv), 0);  // took itself off the list
  mu.Unlock();

  mu.ReaderLock();
  EXPECT_TRUE(cv.WaitWithTimeout(&mu, Milliseconds(1)));
  EXPECT_EQ(Peer::Word(mu), Mutex::kMuReader | Mutex::kMuOne);
  mu.ReaderUnlock();
}

TEST_F(MutexTest, TimedWaitReturnsWhenSignalled) {
  Mutex mu;
  CondVar cv;
  bool go = false;
  std::atomic<int> timed_out{-1};
  Actor waiter([&] {
    MutexLock hold(&mu);
    bool t = false;
    while (!go && !t) t = cv.WaitWithTimeout(&mu, Seconds(60));
    timed_out = t;
  });
  WaitUntil([&] { return Peer::LastWaiter(cv) == waiter.record(); });
  {
    MutexLock hold(&mu);
    go = true;
    cv.Signal();
  }
  WaitUntil([&] { return waiter.done(); });
  EXPECT_EQ(timed_out.load(), 0);
}

// Timed waiters leave the list from its middle, its end and its front while
// untimed ones stay; a later SignalAll still wakes exactly the rest.
TEST_F(MutexTest, TimedOutWaitersLeaveTheListIntact) {
  Mutex mu;
  CondVar cv;
  bool go = false;
  std::atomic<int> untimed_woken{0};
  std::vector<std::unique_ptr<Actor>> actors;
  std::function<void()> untimed = [&] {
    MutexLock hold(&mu);
    while (!go) cv.Wait(&mu);
    untimed_woken++;
  };
  std::function<void()> timed = [&] {
    MutexLock hold(&mu);
    EXPECT_TRUE(cv.WaitWithTimeout(&mu, Milliseconds(200)));
  };
  for (const auto& body : {timed, untimed, timed, untimed, timed}) {
    actors.push_back(std::make_unique<Actor>(body));
    const PerThreadSynch* r = actors.back()->record();
    WaitUntil([&] { return Peer::LastWaiter(cv) == r; });
  }
  for (int i : {0, 2, 4}) WaitUntil([&] { return actors[i]->done(); });
  EXPECT_EQ(Peer::LastWaiter(cv), actors[3]->record());
  {
    MutexLock hold(&mu);
    go = true;
    cv.SignalAll();
  }
  actors.clear();
  EXPECT_EQ(untimed_woken.load(), 2);
  EXPECT_EQ(Peer::Word(cv), 0);
}

// Many threads mixing exclusive and shared holds over plain data: writers
// must be alone, readers must never see a half-written state. Under
// ThreadSanitizer this also proves that every hold orders the data.
TEST_F(MutexTest, ReaderWriterStress) {
  constexpr int kThreads = 16;
  constexpr int kIterations = 2000;
  Mutex mu;
  std::atomic<int> writers_in{0}, readers_in{0};
  int64_t a = 0, b = 0;  // always equal outside a write
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      for (int i = 0; i < kIterations; ++i) {
        if (rng() % 10 == 0) {
          MutexLock hold(&mu);
          if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) {
            failed = true;
          }
          ++a;
          if (rng() % 4 == 0) std::this_thread::yield();
          ++b;
          writers_in.fetch_sub(1);
        } else {
          ReaderMutexLock hold(&mu);
          readers_in.fetch_add(1);
          if (writers_in.load() != 0 || a != b) failed = true;
          if (rng() % 8 == 0) std::this_thread::yield();
          readers_in.fetch_sub(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(a, b);
  EXPECT_EQ(Peer::Word(mu) & ~Mutex::kMuDesig, 0);
}

// A bounded queue with producers and consumers waiting on two conditions,
// some shared waits, some timed: nothing is lost or duplicated.
TEST_F(MutexTest, CondVarStress) {
  constexpr int kProducers = 4, kConsumers = 4, kItems = 3000;
  Mutex mu;
  CondVar not_empty, not_full;
  std::vector<int> queue;
  int64_t consumed_sum = 0;
  int consumed = 0;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        MutexLock hold(&mu);
        while (queue.size() >= 8) {
          if (i % 3 == 0) {
            not_full.WaitWithTimeout(&mu, Milliseconds(1));
          } else {
            not_full.Wait(&mu);
          }
        }
        queue.push_back(p * kItems + i);
        if (i % 2 == 0) {
          not_empty.Signal();
        } else {
          not_empty.SignalAll();
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        if (c == 0) {
          // Peeks under a shared hold, waiting shared.
          ReaderMutexLock hold(&mu);
          while (queue.empty() && consumed < kProducers * kItems) {
            not_empty.Wait(&mu);
          }
        }
        MutexLock hold(&mu);
        while (queue.empty() && consumed < kProducers * kItems) {
          not_empty.Wait(&mu);
        }
        if (queue.empty()) {
          not_empty.SignalAll();  // let the other consumers see the end
          return;
        }
        consumed_sum += queue.back();
        queue.pop_back();
        ++consumed;
        not_full.Signal();
        if (consumed == kProducers * kItems) not_empty.SignalAll();
      }
    });
  }
  for (auto& t : threads) t.join();
  const int64_t n = kProducers * kItems;
  EXPECT_EQ(consumed, n);
  EXPECT_EQ(consumed_sum, n * (n - 1) / 2);
}

using MutexDeathTest = MutexTest;

TEST_F(MutexDeathTest, HeldAssertionsAreFatal) {
  Mutex mu;
  EXPECT_DEATH(mu.AssertHeld(), "thread should hold write lock on Mutex 0x");
  EXPECT_DEATH(mu.AssertReaderHeld(),
               "thread should hold at least a read lock on Mutex 0x");
  mu.ReaderLock();
  EXPECT_DEATH(mu.AssertHeld(), "thread should hold write lock on Mutex");
  mu.ReaderUnlock();
  EXPECT_DEATH(mu.Unlock(), "thread should hold at least a read lock");
}

TEST_F(MutexDeathTest, CorruptWordIsFatal) {
  // Corruption is caught on the slow paths; the (never used) event bit
  // forces an unlock onto its slow path.
  EXPECT_DEATH(
      {
        Mutex mu;
        Peer::SetWord(&mu, Mutex::kMuWriter | Mutex::kMuReader | Mutex::kMuOne);
        mu.ReaderLock();
      },
      "Check \\(v & \\(kMuWriter \\| kMuReader\\)\\) != \\(kMuWriter \\| "
      "kMuReader\\) failed: Lock: Mutex corrupt: both reader and writer lock "
      "held: 0x188");
  EXPECT_DEATH(
      {
        Mutex mu;
        Peer::SetWord(&mu, Mutex::kMuWriter | Mutex::kMuReader | Mutex::kMuEvent);
        mu.Unlock();
      },
      "Unlock: Mutex corrupt: both reader and writer lock held: 0x8a");
  EXPECT_DEATH(
      {
        Mutex mu;
        Peer::SetWord(&mu, Mutex::kMuWriter | Mutex::kMuWrWait);
        mu.ReaderLock();
      },
      "Lock: Mutex corrupt: waiting writer with no waiters: 0x28");
  EXPECT_DEATH(
      {
        Mutex mu;
        Peer::SetWord(&mu, Mutex::kMuWriter | Mutex::kMuWrWait | Mutex::kMuEvent);
        mu.Unlock();
      },
      "Unlock: Mutex corrupt: waiting writer with no waiters: 0x2a");
}

}  // namespace
}  // namespace base

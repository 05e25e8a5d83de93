/*
 * Exercises the pool, the future and the thread, using a friend class to read the worker and queue
 * counts under the pool's lock. The tests avoid sleeps: gates hold tasks at known points, and
 * Future::Wait or Join marks when results can be checked. Flags set by task destructors show when
 * the pool frees what it owns.
 */
#include "speech/parlo3/core/thread_pool.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/common/error_code_table.h"

namespace parlo {

class ThreadPoolTestPeer {
 public:
  static size_t Workers(ThreadPool* pool) {
    base::MutexLock lock(&pool->mu_);
    return pool->threads_.size();
  }
  static size_t Queued(ThreadPool* pool) {
    base::MutexLock lock(&pool->mu_);
    return pool->queue_.size();
  }
};

namespace {

using speech::Status;

// A latch the tests open once.
class Gate {
 public:
  // The flag stays set, so a Pass that comes after Open returns without waiting, and SignalAll
  // frees all those already blocked.
  void Open() {
    base::MutexLock lock(&mu_);
    open_ = true;
    cv_.SignalAll();
  }
  void Pass() {
    base::MutexLock lock(&mu_);
    while (!open_) cv_.Wait(&mu_);
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool open_ = false;
};

// Wraps a function as a Runnable and hands it the task itself, so that the body can poll its own
// interrupted flag. The destructor sets *deleted when one is given; that bool must outlive the
// task.
class Task : public Runnable {
 public:
  explicit Task(std::function<Status(Runnable*)> body, bool* deleted = nullptr)
      : body_(std::move(body)), deleted_(deleted) {}
  ~Task() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  Status Run() override { return body_(this); }

 private:
  std::function<Status(Runnable*)> body_;
  bool* deleted_;
};

// Records the order in which tasks run.
class Journal {
 public:
  void Add(int value) {
    base::MutexLock lock(&mu_);
    values_.push_back(value);
  }
  std::vector<int> values() {
    base::MutexLock lock(&mu_);
    return values_;
  }

 private:
  base::Mutex mu_;
  std::vector<int> values_;
};

TEST(ThreadPoolTest, WorkersCreatedAtOnceRunEveryTaskOffTheCallingThread) {
  for (const int workers : {1, 2}) {
    ThreadPool pool(workers, true);
    // The constructor creates the worker objects, so the count is already at the maximum before
    // Start gives them threads.
    EXPECT_EQ(ThreadPoolTestPeer::Workers(&pool), static_cast<size_t>(workers));
    ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
    Journal journal;
    std::vector<Future> futures(3);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> off_caller{0};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pool.ScheduleWithFuture(new Task([&, i](Runnable*) {
                                          journal.Add(i);
                                          if (std::this_thread::get_id() != caller) ++off_caller;
                                          // A result other than the default success shows that
                                          // Wait returns what the task returned.
                                          return Status(INTERRUPTED, "task result");
                                        }),
                                        &futures[i])
                    .code(),
                speech::SUCCESS);
    }
    for (Future& future : futures) EXPECT_EQ(future.Wait().code(), INTERRUPTED);
    EXPECT_EQ(off_caller.load(), 3);
    EXPECT_EQ(ThreadPoolTestPeer::Workers(&pool), static_cast<size_t>(workers));
    // Only a lone worker fixes the order. With two, task 1 may reach the journal before task 0,
    // although tasks leave the queue in order.
    if (workers == 1) {
      EXPECT_EQ(journal.values(), (std::vector<int>{0, 1, 2}));
    }
  }
}

TEST(ThreadPoolTest, WorkersOnDemandUpToTheMaximum) {
  ThreadPool pool(2, false);
  ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
  EXPECT_EQ(ThreadPoolTestPeer::Workers(&pool), 0u);
  Gate release;
  Gate started[2];
  Future futures[3];
  // Each task blocks on release and so keeps its worker busy. The first task therefore creates
  // worker 1, and the second finds no idle worker and creates worker 2.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pool.ScheduleWithFuture(new Task([&, i](Runnable*) {
                                        started[i].Open();
                                        release.Pass();
                                        return Status();
                                      }),
                                      &futures[i])
                  .code(),
              speech::SUCCESS);
    EXPECT_EQ(ThreadPoolTestPeer::Workers(&pool), static_cast<size_t>(i + 1));
    started[i].Pass();  // the worker is busy from here on
  }
  ASSERT_EQ(pool.ScheduleWithFuture(new Task([](Runnable*) { return Status(); }), &futures[2])
                .code(),
            speech::SUCCESS);
  // No worker is idle, but two already meet the maximum of 2, so the third task stays queued until
  // release opens.
  EXPECT_EQ(ThreadPoolTestPeer::Workers(&pool), 2u);
  EXPECT_EQ(ThreadPoolTestPeer::Queued(&pool), 1u);
  release.Open();
  for (Future& future : futures) EXPECT_EQ(future.Wait().code(), speech::SUCCESS);
}

TEST(ThreadPoolTest, InterruptRefusesNewTasksOnce) {
  ThreadPool pool(2, true);
  ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
  EXPECT_EQ(pool.Interrupt().code(), speech::SUCCESS);
  const Status again = pool.Interrupt();
  EXPECT_EQ(again.code(), THREADPOOL_ALREADY_SHUTDOWN);
  EXPECT_EQ(again.message(), "");
  bool deleted = false;
  Future future;
  EXPECT_EQ(pool.ScheduleWithFuture(new Task([](Runnable*) { return Status(); }, &deleted),
                                    &future)
                .code(),
            THREADPOOL_SCHEDULE_FAILED);
  // The refused task is deleted before ScheduleWithFuture returns, so the flag can be read without
  // waiting.
  EXPECT_TRUE(deleted);
}

TEST(ThreadPoolTest, InterruptRaisesTheRunningTasksFlag) {
  Gate started;
  Future future;
  {
    // The pool's destructor joins the worker, so this block ends only if the task saw its flag;
    // the future is declared outside to outlive the pool.
    ThreadPool pool(1, true);
    ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
    ASSERT_EQ(pool.ScheduleWithFuture(new Task([&](Runnable* self) {
                                        started.Open();
                                        while (!self->interrupted()) std::this_thread::yield();
                                        return Status(INTERRUPTED, "stopped");
                                      }),
                                      &future)
                  .code(),
              speech::SUCCESS);
    // Without this wait, Interrupt could come before the worker takes the task, which would then
    // be discarded unrun and leave the future unset.
    started.Pass();
    EXPECT_EQ(pool.Interrupt().code(), speech::SUCCESS);
  }
  EXPECT_EQ(future.Wait().code(), INTERRUPTED);
}

TEST(ThreadPoolTest, DestroyingAStartedIdlePoolLogsNothing) {
  platform::LogCapture log;
  {
    ThreadPool pool(3, true);
    ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
    Future future;
    ASSERT_EQ(pool.ScheduleWithFuture(new Task([](Runnable*) { return Status(); }), &future)
                  .code(),
              speech::SUCCESS);
    future.Wait();
  }
  {
    // Join on a worker that never started returns success, so this destructor has nothing to log
    // either.
    ThreadPool never_started(2, true);
  }
  EXPECT_TRUE(log.entries().empty());
}

TEST(ThreadPoolTest, DestructionDiscardsQueuedTasks) {
  bool deleted = false;
  {
    ThreadPool pool(1, true);  // never started: nothing takes the task
    ASSERT_EQ(pool.ScheduleWithFuture(new Task([](Runnable*) { return Status(); }, &deleted),
                                      nullptr)
                  .code(),
              speech::SUCCESS);
    EXPECT_FALSE(deleted);
  }
  // The destructor's Join clears the queue even though no worker ever ran, and that deletes the
  // task.
  EXPECT_TRUE(deleted);
}

TEST(ThreadPoolTest, ShutdownDrainsTheQueueThenEndsTheWorkers) {
  ThreadPool pool(1, true);
  Journal journal;
  std::vector<Future> futures(4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pool.ScheduleWithFuture(new Task([&, i](Runnable*) {
                                        journal.Add(i);
                                        return Status();
                                      }),
                                      &futures[i])
                  .code(),
              speech::SUCCESS);
  }
  // Shutting down before Start makes the outcome certain: the worker first looks with shutdown_
  // set and four tasks queued, runs 0 to 3, and ends when the queue is empty.
  pool.ShutdownForTesting();
  ASSERT_EQ(pool.Start().code(), speech::SUCCESS);
  pool.Join();  // returns only once the worker has ended
  EXPECT_EQ(journal.values(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pool.ScheduleWithFuture(new Task([](Runnable*) { return Status(); }), nullptr)
                .code(),
            THREADPOOL_SCHEDULE_FAILED);
  // Interrupt returns as soon as it sees shutdown_, and the destructor will get this same code and
  // not log it.
  EXPECT_EQ(pool.Interrupt().code(), THREADPOOL_ALREADY_SHUTDOWN);
}

TEST(FutureTest, WaitAfterSetReturnsAtOnce) {
  Future future;
  // No one is waiting yet, so the signal reaches nobody; ready_ alone must let the later Wait
  // through.
  future.Set(Status(JOIN_THREAD_FAILED, "done"));
  const Status result = future.Wait();
  EXPECT_EQ(result.code(), JOIN_THREAD_FAILED);
  EXPECT_EQ(result.message(), "done");
  // Wait leaves the result in place, so it can be called again.
  EXPECT_EQ(future.Wait().code(), JOIN_THREAD_FAILED);
}

// Join passes on a Run() result only when its code is below zero, so this one has to be an error
// code.
class FailingThread : public Thread {
 public:
  Status Run() override { return Status(INITIALIZATION_ERROR, "no luck"); }
};

TEST(ThreadTest, JoinReturnsTheRunResult) {
  FailingThread failing;
  ASSERT_EQ(failing.Start().code(), speech::SUCCESS);
  const Status result = failing.Join();
  EXPECT_EQ(result.code(), INITIALIZATION_ERROR);
  EXPECT_EQ(result.message(), "no luck");

  Thread plain;
  ASSERT_EQ(plain.Start().code(), speech::SUCCESS);
  EXPECT_EQ(plain.Join().code(), speech::SUCCESS);
  // Nothing to wait for on a thread that never started.
  Thread never;
  EXPECT_EQ(never.Join().code(), speech::SUCCESS);
}

}  // namespace
}  // namespace parlo

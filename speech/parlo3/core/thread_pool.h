// A pool of worker threads that run scheduled tasks in first-in-first-out
// order, and the one-shot Future through which a task hands back its Status.
//
//   parlo::ThreadPool pool(2, /*create_now=*/true);
//   CHECK(pool.Start().code() == speech::SUCCESS);
//   parlo::Future done;
//   pool.ScheduleWithFuture(new Work, &done);   // the pool owns the task
//   speech::Status s = done.Wait();
//
// Destroying the pool interrupts it (workers end after their current task),
// joins the workers and deletes the tasks still queued.

#ifndef SPEECH_PARLO3_CORE_THREAD_POOL_H_
#define SPEECH_PARLO3_CORE_THREAD_POOL_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "speech/common/status.h"
#include "speech/parlo3/core/thread.h"

namespace parlo {

// The result of one scheduled task. Set once; Wait() blocks until then.
class Future {
 public:
  Future() = default;
  virtual ~Future() = default;
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;

  virtual void Set(const speech::Status& status);
  speech::Status Wait();

 private:
  base::Mutex mu_;
  bool ready_ = false;
  speech::Status result_;
  base::CondVar cv_;
};

class ThreadPool;

namespace internal {

// A queued task and the future that receives its result (null: none).
struct TaskRecord {
  TaskRecord(Runnable* t, Future* f) : task(t), future(f) {}
  std::unique_ptr<Runnable> task;
  Future* future;
};

}  // namespace internal

// One worker: takes tasks from its pool until the pool is interrupted (or,
// once shut down, has no more tasks).
class ThreadPoolThread : public Thread {
 public:
  explicit ThreadPoolThread(ThreadPool* pool) : pool_(pool) {}
  speech::Status Run() override;

 private:
  friend class ThreadPool;
  ThreadPool* const pool_;
  std::unique_ptr<internal::TaskRecord> current_;  // guarded by the pool's mu_
};

class ThreadPool {
 public:
  // At most max_threads workers. create_now: all of them are created here
  // (and started by Start); otherwise ScheduleWithFuture creates one
  // whenever no worker is idle and the maximum is not reached.
  ThreadPool(int32_t max_threads, bool create_now);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts the workers in creation order; the first failure is returned at
  // once and leaves the pool not started.
  speech::Status Start();

  // Queues `task` (owned from here on); `future`, unless null, receives its
  // result and must outlive it. After Interrupt (or a shutdown) the task is
  // deleted and THREADPOOL_SCHEDULE_FAILED returned.
  speech::Status ScheduleWithFuture(Runnable* task, Future* future);

  // Makes the workers end after their current task and raises the running
  // tasks' interrupted flags. THREADPOOL_ALREADY_SHUTDOWN the second time.
  speech::Status Interrupt();

  // Waits for every worker to end, deletes them and the tasks still queued.
  void Join();

  // Lets the workers drain the queue and then end; nothing more is
  // accepted. No part of the system shuts a pool down this way; tests do.
  void ShutdownForTesting();

 private:
  friend class ThreadPoolThread;
  friend class ThreadPoolTestPeer;

  // The next task for `worker`, or null when it should end. Deletes the
  // worker's previous task first.
  internal::TaskRecord* TakeTask(ThreadPoolThread* worker);

  base::Mutex mu_;
  base::Mutex join_mu_;
  base::CondVar work_;   // a task was queued, or the pool was interrupted
  base::CondVar taken_;  // a worker took a task
  std::vector<std::unique_ptr<ThreadPoolThread>> threads_;
  const int32_t max_threads_;
  int32_t idle_ = 0;  // guarded by idle_mu_
  bool started_ = false;
  base::Mutex idle_mu_;
  bool shutdown_ = false;
  bool interrupted_ = false;
  std::deque<std::unique_ptr<internal::TaskRecord>> queue_;
};

}  // namespace parlo

#endif  // SPEECH_PARLO3_CORE_THREAD_POOL_H_

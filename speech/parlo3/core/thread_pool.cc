/*
 * Moves tasks from one shared queue to worker threads, which loop between TakeTask and the task's
 * Run. mu_ guards the queue, the worker list, the state flags and the workers' current_; idle_mu_
 * guards the idle count and is taken second when both are held. Tear-down is Interrupt, then Join.
 */
#include "speech/parlo3/core/thread_pool.h"

#include <utility>

#include "base/logging.h"
#include "speech/common/error_code_table.h"

namespace parlo {

void Future::Set(const speech::Status& status) {
  base::MutexLock lock(&mu_);
  result_ = status;
  ready_ = true;
  cv_.Signal();
}

speech::Status Future::Wait() {
  base::MutexLock lock(&mu_);
  while (!ready_) cv_.Wait(&mu_);
  return result_;
}

speech::Status ThreadPoolThread::Run() {
  while (internal::TaskRecord* record = pool_->TakeTask(this)) {
    const speech::Status status = record->task->Run();
    if (record->future != nullptr) record->future->Set(status);
    base::MutexLock lock(&pool_->idle_mu_);
    ++pool_->idle_;
  }
  return speech::Status();
}

ThreadPool::ThreadPool(int32_t max_threads, bool create_now)
    : max_threads_(max_threads) {
  if (create_now) {
    for (int32_t i = 0; i < max_threads; ++i) {
      threads_.push_back(std::make_unique<ThreadPoolThread>(this));
    }
  }
}

ThreadPool::~ThreadPool() {
  const speech::Status status = Interrupt();
  if (status.code() < 0 && status.code() != THREADPOOL_ALREADY_SHUTDOWN) {
    LOG(ERROR) << "Error shutting down threadpool: " << status;
  }
  Join();
}

speech::Status ThreadPool::Start() {
  base::MutexLock lock(&mu_);
  // Tasks may be scheduled before Start; a worker created for one waits unstarted in threads_
  // until this loop.
  for (const std::unique_ptr<ThreadPoolThread>& thread : threads_) {
    const speech::Status status = thread->Start();
    if (status.code() < 0) return status;
  }
  started_ = true;
  return speech::Status();
}

speech::Status ThreadPool::ScheduleWithFuture(Runnable* task, Future* future) {
  base::MutexLock lock(&mu_);
  if (shutdown_ || interrupted_) {
    delete task;
    return speech::Status(THREADPOOL_SCHEDULE_FAILED);
  }
  queue_.push_back(std::make_unique<internal::TaskRecord>(task, future));
  {
    base::MutexLock idle_lock(&idle_mu_);
    if (idle_ < 1 && static_cast<int32_t>(threads_.size()) < max_threads_) {
      threads_.push_back(std::make_unique<ThreadPoolThread>(this));
      // Counted as idle before it runs, to balance the decrement when it takes its first task.
      // With a maximum of 2, the first task raises idle_ to 1 and its taking returns it to 0, so a
      // task scheduled while the first runs creates the second worker.
      ++idle_;
      if (started_) {
        const speech::Status status = threads_.back()->Start();
        if (status.code() < 0) return status;
      }
    }
  }
  work_.Signal();
  return speech::Status();
}

internal::TaskRecord* ThreadPool::TakeTask(ThreadPoolThread* worker) {
  base::MutexLock lock(&mu_);
  // Interrupt follows current_ under the same mu_, so the task cannot be freed between its null
  // check and its call.
  worker->current_.reset();
  for (;;) {
    // Tested before the queue, so tasks still waiting are left for Join to delete.
    if (interrupted_) return nullptr;
    if (shutdown_ && queue_.empty()) return nullptr;
    if (!queue_.empty()) {
      {
        base::MutexLock idle_lock(&idle_mu_);
        --idle_;
      }
      worker->current_ = std::move(queue_.front());
      queue_.pop_front();
      taken_.Signal();
      return worker->current_.get();
    }
    work_.Wait(&mu_);
  }
}

speech::Status ThreadPool::Interrupt() {
  base::MutexLock lock(&mu_);
  if (shutdown_ || interrupted_) {
    return speech::Status(THREADPOOL_ALREADY_SHUTDOWN, "");
  }
  interrupted_ = true;
  work_.SignalAll();
  for (const std::unique_ptr<ThreadPoolThread>& thread : threads_) {
    if (thread->current_ != nullptr) thread->current_->task->Interrupt();
  }
  return speech::Status();
}

void ThreadPool::Join() {
  // A concurrent second caller waits here until the workers have ended; otherwise it would find
  // the swapped-out list empty and return early.
  base::MutexLock join_lock(&join_mu_);
  // The workers need mu_ to see that they should end: join them outside it.
  std::vector<std::unique_ptr<ThreadPoolThread>> threads;
  {
    base::MutexLock lock(&mu_);
    threads.swap(threads_);
  }
  for (size_t i = 0; i < threads.size(); ++i) {
    const speech::Status status = threads[i]->Join();
    if (status.code() < 0) {
      LOG(ERROR) << "Faild to Join thread " << i << ": " << status;
    }
    threads[i].reset();
  }
  base::MutexLock lock(&mu_);
  queue_.clear();
}

void ThreadPool::ShutdownForTesting() {
  base::MutexLock lock(&mu_);
  shutdown_ = true;
  work_.SignalAll();
}

}  // namespace parlo

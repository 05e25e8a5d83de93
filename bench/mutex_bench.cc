// base::Mutex side by side with std::shared_mutex and pthread_rwlock_t:
// uncontended exclusive and shared pairs (ns per lock+unlock), and
// throughput of a 90% read / 10% write mix over a small shared record at
// 1, 2, 4 and 8 threads.

#include <pthread.h>

#include <cstdint>
#include <shared_mutex>

#include "base/mutex.h"
#include "benchmark/benchmark.h"

namespace {

// The adapters give the three locks one set of method names, so a benchmark template compiles
// against any of them and its timed loop differs only in the lock it calls.
struct BaseMutex {
  base::Mutex mu;
  void lock() { mu.Lock(); }
  void unlock() { mu.Unlock(); }
  void lock_shared() { mu.ReaderLock(); }
  void unlock_shared() { mu.ReaderUnlock(); }
};

struct StdSharedMutex {
  std::shared_mutex mu;
  void lock() { mu.lock(); }
  void unlock() { mu.unlock(); }
  void lock_shared() { mu.lock_shared(); }
  void unlock_shared() { mu.unlock_shared(); }
};

// POSIX has a single unlock call for both modes, so unlock and unlock_shared are the same here.
struct PthreadRwlock {
  pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
  void lock() { pthread_rwlock_wrlock(&rw); }
  void unlock() { pthread_rwlock_unlock(&rw); }
  void lock_shared() { pthread_rwlock_rdlock(&rw); }
  void unlock_shared() { pthread_rwlock_unlock(&rw); }
};

template <typename Lock>
void BM_UncontendedExclusive(benchmark::State& state) {
  static Lock lock;
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}

template <typename Lock>
void BM_UncontendedShared(benchmark::State& state) {
  static Lock lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
}

// The record the threads share: readers sum it, writers bump it.
struct alignas(64) Record {
  int64_t values[4] = {};
};

template <typename Lock>
void BM_Contended90Read10Write(benchmark::State& state) {
  // Static, so the threads of a run contend for one lock and one record; rng and sink are locals
  // and stay private to a thread.
  static Lock lock;
  static Record record;
  // Adding 1 keeps thread 0's seed from being zero and gives the threads different sequences.
  uint32_t rng = 0x9e3779b9u * (state.thread_index() + 1);
  int64_t sink = 0;
  for (auto _ : state) {
    rng = rng * 1103515245u + 12345u;
    // The low bits of this generator repeat quickly, so the choice uses the high 16; a remainder
    // of 0 out of 10 makes about one pass in ten a write.
    if ((rng >> 16) % 10 == 0) {
      lock.lock();
      for (int64_t& v : record.values) ++v;
      lock.unlock();
    } else {
      lock.lock_shared();
      for (int64_t v : record.values) sink += v;
      lock.unlock_shared();
    }
  }
  // Without a use of sink the compiler could drop the reads under the shared lock.
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_UncontendedExclusive, BaseMutex);
BENCHMARK_TEMPLATE(BM_UncontendedExclusive, StdSharedMutex);
BENCHMARK_TEMPLATE(BM_UncontendedExclusive, PthreadRwlock);
BENCHMARK_TEMPLATE(BM_UncontendedShared, BaseMutex);
BENCHMARK_TEMPLATE(BM_UncontendedShared, StdSharedMutex);
BENCHMARK_TEMPLATE(BM_UncontendedShared, PthreadRwlock);

// ThreadRange doubles from 1 to 8. Wall time is used because a thread blocked on the lock burns no
// CPU time.
BENCHMARK_TEMPLATE(BM_Contended90Read10Write, BaseMutex)
    ->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Contended90Read10Write, StdSharedMutex)
    ->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Contended90Read10Write, PthreadRwlock)
    ->ThreadRange(1, 8)->UseRealTime();

}  // namespace

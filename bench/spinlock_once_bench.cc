// Uncontended SpinLock lock/unlock and the CallOnce fast path (the function
// has already run), each beside its standard-library peer in the same run.
//
// The process is made multi-threaded first, as every process that loads the
// library is: a single-threaded glibc process takes a shortcut without atomic
// instructions in pthread_mutex_lock, which would flatter std::mutex.

#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/call_once.h"
#include "base/spinlock.h"
#include "benchmark/benchmark.h"

namespace {

// A thread that stays blocked for the whole run.
const bool g_multi_threaded = [] {
  std::thread([] {
    for (;;) pause();
  }).detach();
  return true;
}();

void BM_SpinLockLockUnlock(benchmark::State& state) {
  static base::SpinLock lock;
  for (auto _ : state) {
    lock.Lock();
    benchmark::ClobberMemory();
    lock.Unlock();
  }
}
BENCHMARK(BM_SpinLockLockUnlock);

void BM_SpinLockHolder(benchmark::State& state) {
  static base::SpinLock lock;
  for (auto _ : state) {
    base::SpinLockHolder holder(&lock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpinLockHolder);

void BM_StdMutexLockUnlock(benchmark::State& state) {
  static std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock);

int g_initialised = 0;
void Initialise() { ++g_initialised; }

void BM_CallOnceFastPath(benchmark::State& state) {
  static base::OnceControl once;
  for (auto _ : state) {
    base::CallOnce(&once, Initialise);
    benchmark::ClobberMemory();
  }
  if (g_initialised < 1) state.SkipWithError("never initialised");
}
BENCHMARK(BM_CallOnceFastPath);

void BM_StdCallOnceFastPath(benchmark::State& state) {
  static std::once_flag once;
  for (auto _ : state) {
    std::call_once(once, Initialise);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StdCallOnceFastPath);

}  // namespace

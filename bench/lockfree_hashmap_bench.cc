// Lookups in the lock-free hash map of the registries beside a
// std::unordered_map behind the support library's Mutex in reader mode, with
// 1, 2, 4 and 8 reader threads while one writer thread inserts and erases a
// key every 20 us (registries change rarely; the lock-free map keeps every
// node it ever made, so a busier writer would only measure allocation).

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "benchmark/benchmark.h"
#include "util/gtl/lockfree_hashmap.h"
#include "util/hash.h"

namespace {

struct BenchStringHash {
  uint32_t operator()(const std::string& key) const { return HashStringPiece(key); }
};

const std::vector<std::string>& BenchKeys() {
  static const auto* keys = [] {
    auto* out = new std::vector<std::string>;
    for (int i = 0; i < 64; ++i) out->push_back("RecognizerName" + std::to_string(i));
    return out;
  }();
  return *keys;
}

// A writer thread that runs `step` every 20 us while a benchmark runs.
class BenchWriter {
 public:
  template <typename Step>
  explicit BenchWriter(Step step)
      : thread_([this, step] {
          while (!stop_.load(std::memory_order_relaxed)) {
            step();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
          }
        }) {}
  ~BenchWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_LockFreeLookups(benchmark::State& state) {
  using Map = gtl::LockFreeHashMap<std::string, int, BenchStringHash>;
  static Map* map = [] {
    auto* m = new Map;
    for (size_t i = 0; i < BenchKeys().size(); ++i) m->insert(BenchKeys()[i], static_cast<int>(i));
    return m;
  }();
  std::unique_ptr<BenchWriter> writer;
  if (state.thread_index() == 0) {
    writer = std::make_unique<BenchWriter>([] { map->erase(map->insert("churn", 1).first); });
  }
  const std::vector<std::string>& keys = BenchKeys();
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(map->find(keys[i++ % keys.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeLookups)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_LockedMapLookups(benchmark::State& state) {
  static base::Mutex* mu = new base::Mutex;
  static auto* map = [] {
    auto* m = new std::unordered_map<std::string, int>;
    for (size_t i = 0; i < BenchKeys().size(); ++i) (*m)[BenchKeys()[i]] = static_cast<int>(i);
    return m;
  }();
  std::unique_ptr<BenchWriter> writer;
  if (state.thread_index() == 0) {
    writer = std::make_unique<BenchWriter>([] {
      base::MutexLock lock(mu);
      map->emplace("churn", 1);
      map->erase("churn");
    });
  }
  const std::vector<std::string>& keys = BenchKeys();
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    base::ReaderMutexLock lock(mu);
    benchmark::DoNotOptimize(map->find(keys[i++ % keys.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedMapLookups)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

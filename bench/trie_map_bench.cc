// TrieMap lookups and insertions beside std::unordered_map, for a level of
// n keys such as a dynamic language model's lexicon or unigrams.

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "benchmark/benchmark.h"
#include "lexorim/utils/trie_map.h"

namespace {

// Draws n keys in 0 to 199,999 from a fixed seed, so a TrieMap benchmark and its
// std::unordered_map peer given the same n work on the identical sequence. Keys can repeat, so a
// map may end up with fewer than n entries.
std::vector<int32_t> Keys(int n) {
  std::mt19937 rng(42);
  std::vector<int32_t> keys(n);
  for (int32_t& key : keys) key = static_cast<int32_t>(rng() % 200000);
  return keys;
}

void BM_TrieMapPut(benchmark::State& state) {
  const std::vector<int32_t> keys = Keys(state.range(0));
  for (auto _ : state) {
    // The map is made anew in each iteration, so the time covers its construction, growth and
    // destruction as well as the insertions.
    lexorim::TrieMap map;
    for (int32_t key : keys) map.Put(key, static_cast<uint32_t>(key) * 3u, 0);
    benchmark::DoNotOptimize(map.GetBuffer()->getTailPosition());
  }
  // Counts puts, not distinct keys: at n = 13000 each iteration adds 13,000 items, repeats
  // included.
  state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_UnorderedMapPut(benchmark::State& state) {
  const std::vector<int32_t> keys = Keys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<int32_t, uint64_t> map;
    // A repeated key overwrites its entry with the same value, key * 3.
    for (int32_t key : keys) map[key] = static_cast<uint32_t>(key) * 3u;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_TrieMapGet(benchmark::State& state) {
  const std::vector<int32_t> keys = Keys(state.range(0));
  lexorim::TrieMap map;
  for (int32_t key : keys) map.Put(key, static_cast<uint32_t>(key) * 3u, 0);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int32_t key : keys) sum += map.Get(key, 0).mValue;
  }
  // Using the sum after the loop keeps the lookups from being optimised away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * keys.size());
  state.counters["bytes"] = map.GetBuffer()->getTailPosition();
}

void BM_UnorderedMapGet(benchmark::State& state) {
  const std::vector<int32_t> keys = Keys(state.range(0));
  std::unordered_map<int32_t, uint64_t> map;
  for (int32_t key : keys) map[key] = static_cast<uint32_t>(key) * 3u;
  uint64_t sum = 0;
  for (auto _ : state) {
    // Dereferencing without an end() check relies on the map having been filled from this same
    // vector.
    for (int32_t key : keys) sum += map.find(key)->second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * keys.size());
}

BENCHMARK(BM_TrieMapPut)->Arg(1000)->Arg(13000);
BENCHMARK(BM_UnorderedMapPut)->Arg(1000)->Arg(13000);
BENCHMARK(BM_TrieMapGet)->Arg(1000)->Arg(13000);
BENCHMARK(BM_UnorderedMapGet)->Arg(1000)->Arg(13000);

}  // namespace

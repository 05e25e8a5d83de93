// KeyedNBest as the completion predictors use it (capacity 20, 10,000 offers
// over 2,000 keys, then drained), beside a plain baseline: collect every
// offer, sort by cost, keep the first entry per key up to 20.

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/keyed-nbest.h"

namespace {

using keyboard::decoder::CandidateValue;
using keyboard::decoder::WordCandidateNBest;

constexpr int kCapacity = 20;

struct Offer {
  int32_t key;
  float cost;
};

// The fixed seed gives both benchmarks the same offers. With 10,000 offers over 2,000 keys, a key
// comes up about five times on average, so handling duplicates is a real part of the work.
std::vector<Offer> Offers() {
  std::mt19937 rng(147);
  std::uniform_real_distribution<float> cost(0.0f, 30.0f);
  std::vector<Offer> offers(10000);
  for (Offer& o : offers) o = {static_cast<int32_t>(rng() % 2000), cost(rng)};
  return offers;
}

void BM_KeyedNBestInsertAndDrain(benchmark::State& state) {
  const std::vector<Offer> offers = Offers();
  for (auto _ : state) {
    WordCandidateNBest list(kCapacity);
    for (const Offer& o : offers) list.Insert(o.key, CandidateValue{o.cost, 0.0f, -1, -1});
    std::vector<int32_t> best(list.Size());
    // Top() is the worst entry left, so the result is filled from the back: with 20 entries the
    // first one drained goes to index 19 and the cheapest ends at 0.
    for (int i = list.Size() - 1; i >= 0; --i) {
      best[i] = list.Top().key;
      list.PopWorst();
    }
    benchmark::DoNotOptimize(best.data());
  }
  state.SetItemsProcessed(state.iterations() * offers.size());
}

void BM_SortAndDeduplicate(benchmark::State& state) {
  const std::vector<Offer> offers = Offers();
  for (auto _ : state) {
    // Sorting is in place, so each iteration needs its own unsorted copy, and the copy is timed.
    std::vector<Offer> all = offers;
    std::stable_sort(all.begin(), all.end(),
                     [](const Offer& a, const Offer& b) { return a.cost < b.cost; });
    std::unordered_set<int32_t> seen;
    std::vector<int32_t> best;
    for (const Offer& o : all) {
      // In cost order, the first offer seen for a key is its cheapest, so later ones can be
      // dropped.
      if (seen.insert(o.key).second) {
        best.push_back(o.key);
        if (best.size() == kCapacity) break;
      }
    }
    benchmark::DoNotOptimize(best.data());
  }
  state.SetItemsProcessed(state.iterations() * offers.size());
}

BENCHMARK(BM_KeyedNBestInsertAndDrain);
BENCHMARK(BM_SortAndDeduplicate);

}  // namespace

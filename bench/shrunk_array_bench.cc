// ShrunkArray against a plain std::vector<uint64_t> holding the same values:
// random and sequential reads, encoded size and build throughput.
//
//   build/host/bench/shrunk_array_bench
//
// Arguments: data set (0 skewed labels, 1 small uniform, 2 tiny with wide
// outliers) and, for ShrunkArray, the complexity. Counters:
//   ns_per_read       time per element read
//   bits_per_element  encoded size (BM_Build)
//   plain_bits        the fixed width ceil(log2(max + 1)) of the same values
//   elements/s        build throughput (BM_Build)

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "util/shrunk_array.h"

namespace {

// 1,048,576 elements. The data sets, the read order and the counters all rely on this one count,
// and its indices fit the uint32_t entries of RandomOrder.
constexpr size_t kCount = size_t{1} << 20;
// Indexed by the data set argument, so the order must match the cases of MakeDataSet.
const char* const kDataSetNames[] = {"skewed labels", "small uniform",
                                     "tiny with outliers"};

std::vector<uint64_t> MakeDataSet(int which) {
  // A fixed seed per data set gives the same values in every run.
  std::mt19937_64 rng(which + 1);
  std::vector<uint64_t> values(kCount);
  switch (which) {
    case 0: {
      // Like FST labels and targets: 50,000 distinct values of up to 24
      // bits, a few of them very frequent.
      std::vector<uint64_t> pool(50000);
      for (auto& p : pool) p = rng() % (1 << 24);
      std::uniform_real_distribution<double> u(0, 1);
      for (auto& v : values) {
        const double x = u(rng);
        // Cubing a draw from [0, 1) favours the front of the pool: x = 0.5 gives index 50000 *
        // 0.125 = 6250, so half of all values come from the first eighth. As x stays below 1, the
        // index stays inside the pool.
        v = pool[static_cast<size_t>(pool.size() * x * x * x)];
      }
      break;
    }
    case 1:
      for (auto& v : values) v = rng() % 1000;
      break;
    default:
      // About one value in twenty is a full 64-bit draw and the rest are 0 to 3, so the outliers
      // alone decide the fixed width that plain_bits reports.
      for (auto& v : values) v = rng() % 20 == 0 ? rng() : rng() % 4;
      break;
  }
  return values;
}

// Each set is made on first use and then kept; an empty vector means not made yet, which works
// because kCount is not zero. The argument must be 0 to 2.
const std::vector<uint64_t>& DataSet(int which) {
  static std::vector<uint64_t> sets[3];
  if (sets[which].empty()) sets[which] = MakeDataSet(which);
  return sets[which];
}

// A permutation visits every index exactly once, so a random pass does the same kCount reads as a
// sequential one and differs only in order.
const std::vector<uint32_t>& RandomOrder() {
  static const std::vector<uint32_t> order = [] {
    std::vector<uint32_t> o(kCount);
    std::iota(o.begin(), o.end(), 0);
    std::shuffle(o.begin(), o.end(), std::mt19937(99));
    return o;
  }();
  return order;
}

// The two parts belong together: a reader is set up with a pointer to the words and the header
// from the same build.
struct Encoded {
  std::vector<uint64_t> words;
  ShrunkArray::Header header;
};

const Encoded& EncodedSet(int which, int complexity) {
  // The second index is the complexity itself, so four columns are needed for the values 1 to 3.
  static Encoded encoded[3][4];
  Encoded& e = encoded[which][complexity];
  if (e.words.empty()) {
    const std::vector<uint64_t>& values = DataSet(which);
    ShrunkArray::Build64(values.data(), values.size(), complexity, &e.words,
                         &e.header);
  }
  return e;
}

// Zero is handled apart because __builtin_clzll is undefined for it. For 999, the largest value
// the small uniform set can hold, 54 leading zeros give 64 - 54 = 10 bits.
int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

void SetReadCounters(benchmark::State& state, int which) {
  state.SetLabel(kDataSetNames[which]);
  // Total reads divided by time and inverted give seconds per read: 10 iterations in 0.021 s are
  // 10,485,760 reads, about 2e-9, which the console prints with the suffix n.
  state.counters["ns_per_read"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCount,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ShrunkGetRandom(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Encoded& e = EncodedSet(which, static_cast<int>(state.range(1)));
  auto reader = ShrunkArray::NewReader();
  // The reader gets a raw pointer to the words; they sit in EncodedSet's static table and so
  // outlive it.
  reader->Init(e.words.data(), e.header);
  const std::vector<uint32_t>& order = RandomOrder();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) sum += reader->GetRandom(i);
    // Using the sum keeps the compiler from removing the reads. It may wrap around on the outlier
    // set, which is well defined for unsigned values and does not matter here.
    benchmark::DoNotOptimize(sum);
  }
  SetReadCounters(state, which);
}

void BM_VectorRandom(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::vector<uint64_t>& values = DataSet(which);
  // The same order as in BM_ShrunkGetRandom, so both touch the elements in the same sequence.
  const std::vector<uint32_t>& order = RandomOrder();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  SetReadCounters(state, which);
}

void BM_ShrunkGetSequential(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Encoded& e = EncodedSet(which, static_cast<int>(state.range(1)));
  auto reader = ShrunkArray::NewReader();
  reader->Init(e.words.data(), e.header);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Uses Get, where the random benchmark uses GetRandom, and walks the indices in ascending
    // order.
    for (size_t i = 0; i < kCount; ++i) sum += reader->Get(i);
    benchmark::DoNotOptimize(sum);
  }
  SetReadCounters(state, which);
}

void BM_VectorSequential(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::vector<uint64_t>& values = DataSet(which);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kCount; ++i) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  SetReadCounters(state, which);
}

void BM_Build(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int complexity = static_cast<int>(state.range(1));
  const std::vector<uint64_t>& values = DataSet(which);
  size_t words = 0;
  for (auto _ : state) {
    // A fresh vector in each iteration, so its allocation and growth are part of the measured
    // build time.
    std::vector<uint64_t> out;
    ShrunkArray::Header header;
    ShrunkArray::Build64(values.data(), values.size(), complexity, &out,
                         &header);
    // Saved because `out` is gone after the loop, where bits_per_element needs its size.
    words = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kDataSetNames[which]);
  state.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                         benchmark::Counter::kIsRate);
  // Counts the encoded words only, not the header: 163,840 words * 64 / 1,048,576 elements = 10
  // bits each.
  state.counters["bits_per_element"] = 64.0 * words / kCount;
  state.counters["plain_bits"] =
      BitLength(*std::max_element(values.begin(), values.end()));
}

// Registers nine runs per benchmark. The data set comes first and the complexity second, as the
// benchmarks read them from range(0) and range(1).
void DataSetsAndComplexities(benchmark::internal::Benchmark* b) {
  b->ArgNames({"data", "complexity"});
  for (int which = 0; which < 3; ++which) {
    for (int complexity = 1; complexity <= 3; ++complexity) {
      b->Args({which, complexity});
    }
  }
}

void DataSets(benchmark::internal::Benchmark* b) {
  b->ArgNames({"data"});
  for (int which = 0; which < 3; ++which) b->Args({which});
}

BENCHMARK(BM_ShrunkGetRandom)->Apply(DataSetsAndComplexities);
BENCHMARK(BM_VectorRandom)->Apply(DataSets);
BENCHMARK(BM_ShrunkGetSequential)->Apply(DataSetsAndComplexities);
BENCHMARK(BM_VectorSequential)->Apply(DataSets);
BENCHMARK(BM_Build)
    ->Apply(DataSetsAndComplexities)
    ->Unit(benchmark::kMillisecond);

}  // namespace

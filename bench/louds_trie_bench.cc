// LOUDS tries against the static trie library's public trie on the same
// words: exact lookup of every word, and the cost of binding a stored image
// in place (Map checks the counts and recomputes the bit vectors' rank and
// select index; the peer's map trusts its image).
//
//   build/host/bench/louds_trie_bench
//
// Counters: ns_per_word (lookups), bytes (image size), MB/s (Map).

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <marisa.h>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/lm/louds/louds-trie.h"

namespace {

using keyboard::lm::louds::LoudsTrie;
using keyboard::lm::louds::Mapper;
using keyboard::lm::louds::Writer;
using Trie = LoudsTrie<char, unsigned char, std::string>;

// 200,000 distinct words of 2 to 12 letters over a skewed alphabet, in a
// shuffled order for lookups.
const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> length(2, 12);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::string> result;
    while (result.size() < 200000) {
      std::string word;
      for (int n = length(rng); n > 0; --n) {
        const double x = u(rng);
        word.push_back(static_cast<char>('a' + static_cast<int>(26 * x * x)));
      }
      result.push_back(word);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    std::shuffle(result.begin(), result.end(), rng);
    return result;
  }();
  return words;
}

const std::string& LoudsImage() {
  static const std::string image = [] {
    std::vector<std::pair<std::string, unsigned char>> entries;
    for (const std::string& word : Words()) entries.emplace_back(word, 1);
    Trie trie;
    trie.Build(std::move(entries));
    std::ostringstream stream;
    Writer writer(&stream);
    trie.Write(&writer);
    return stream.str();
  }();
  return image;
}

// 8-byte aligned, as a region of a model file is.
const std::vector<uint64_t>& AlignedImage() {
  static const std::vector<uint64_t> words = [] {
    std::vector<uint64_t> w(LoudsImage().size() / 8 + 1);
    std::copy(LoudsImage().begin(), LoudsImage().end(),
              reinterpret_cast<char*>(w.data()));
    return w;
  }();
  return words;
}

void BM_LoudsLookup(benchmark::State& state) {
  Trie trie;
  Mapper mapper(AlignedImage().data(), LoudsImage().size());
  if (!trie.Map(&mapper)) state.SkipWithError("map failed");
  const std::vector<std::string>& words = Words();
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& word : words) {
      int node = 0;
      for (char c : word) {
        node = trie.FindChild(node, c);
        if (node < 0) break;
      }
      found += node > 0 && trie.IsTerminal(node);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["ns_per_word"] = benchmark::Counter(
      static_cast<double>(state.iterations() * words.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(LoudsImage().size());
}
BENCHMARK(BM_LoudsLookup)->Unit(benchmark::kMillisecond);

void BM_MarisaLookup(benchmark::State& state) {
  marisa::Keyset keyset;
  for (const std::string& word : Words()) keyset.push_back(word.data(), word.size());
  marisa::Trie trie;
  trie.build(keyset);
  const std::vector<std::string>& words = Words();
  size_t found = 0;
  marisa::Agent agent;
  for (auto _ : state) {
    for (const std::string& word : words) {
      agent.set_query(word.data(), word.size());
      found += trie.lookup(agent);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["ns_per_word"] = benchmark::Counter(
      static_cast<double>(state.iterations() * words.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(trie.io_size());
}
BENCHMARK(BM_MarisaLookup)->Unit(benchmark::kMillisecond);

void BM_LoudsMap(benchmark::State& state) {
  for (auto _ : state) {
    Trie trie;
    Mapper mapper(AlignedImage().data(), LoudsImage().size());
    benchmark::DoNotOptimize(trie.Map(&mapper));
  }
  state.SetBytesProcessed(state.iterations() * LoudsImage().size());
}
BENCHMARK(BM_LoudsMap)->Unit(benchmark::kMicrosecond);

}  // namespace

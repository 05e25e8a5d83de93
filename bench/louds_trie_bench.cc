// LOUDS tries against the static trie library's public trie on the same
// words: exact lookup of every word, and the cost of binding a stored image
// in place (Map checks the counts and recomputes the bit vectors' rank and
// select index; the peer's map trusts its image).
//
//   build/host/bench/louds_trie_bench
//
// Counters: ns_per_word (lookups), bytes (image size), MB/s (Map).
// The "/en-50k" cases run the lookups over the vocabulary of the en-50k
// model when the `models` target has made it.

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <marisa.h>
#include <fst/symbol-table.h>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/lm/louds/louds-trie.h"
#include "tools/models/model_paths.h"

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

// A word list with its LOUDS image, 8-byte aligned as a region of a model
// file is.
struct Corpus {
  std::vector<std::string> words;  // shuffled, for lookups
  std::string image;
  std::vector<uint64_t> aligned;
};

Corpus MakeCorpus(std::vector<std::string> words) {
  Corpus c;
  std::vector<std::pair<std::string, unsigned char>> entries;
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const std::string& word : sorted) entries.emplace_back(word, 1);
  Trie trie;
  trie.Build(std::move(entries));
  std::ostringstream stream;
  Writer writer(&stream);
  trie.Write(&writer);
  c.image = stream.str();
  c.aligned.resize(c.image.size() / 8 + 1);
  std::copy(c.image.begin(), c.image.end(), reinterpret_cast<char*>(c.aligned.data()));
  c.words = std::move(sorted);
  std::mt19937 rng(11);
  std::shuffle(c.words.begin(), c.words.end(), rng);
  return c;
}

const Corpus& Generated() {
  static const Corpus* corpus = new Corpus(MakeCorpus(Words()));
  return *corpus;
}

// The words of the en-50k model's symbol table; null when it was not built.
const Corpus* En50k() {
  static const Corpus* corpus = []() -> const Corpus* {
    std::unique_ptr<fst::SymbolTable> symbols(
        fst::SymbolTable::ReadText(nl_models::ModelDir("en-50k") + "/lm.sym"));
    if (!symbols) return nullptr;
    std::vector<std::string> words;
    for (int64_t label = 4; label < symbols->AvailableKey(); ++label) {
      const std::string word = symbols->Find(label);
      if (!word.empty()) words.push_back(word);
    }
    return new Corpus(MakeCorpus(std::move(words)));
  }();
  return corpus;
}

void LoudsLookup(benchmark::State& state, const Corpus& c) {
  Trie trie;
  Mapper mapper(c.aligned.data(), c.image.size());
  if (!trie.Map(&mapper)) state.SkipWithError("map failed");
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& word : c.words) {
      int node = 0;
      for (char ch : word) {
        node = trie.FindChild(node, ch);
        if (node < 0) break;
      }
      found += node > 0 && trie.IsTerminal(node);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["ns_per_word"] = benchmark::Counter(
      static_cast<double>(state.iterations() * c.words.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(c.image.size());
}

void MarisaLookup(benchmark::State& state, const Corpus& c) {
  marisa::Keyset keyset;
  for (const std::string& word : c.words) keyset.push_back(word.data(), word.size());
  marisa::Trie trie;
  trie.build(keyset);
  size_t found = 0;
  marisa::Agent agent;
  for (auto _ : state) {
    for (const std::string& word : c.words) {
      agent.set_query(word.data(), word.size());
      found += trie.lookup(agent);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["ns_per_word"] = benchmark::Counter(
      static_cast<double>(state.iterations() * c.words.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(trie.io_size());
}

void LoudsMap(benchmark::State& state, const Corpus& c) {
  for (auto _ : state) {
    Trie trie;
    Mapper mapper(c.aligned.data(), c.image.size());
    benchmark::DoNotOptimize(trie.Map(&mapper));
  }
  state.SetBytesProcessed(state.iterations() * c.image.size());
}

bool Register() {
  for (const auto& [suffix, corpus] : {std::make_pair(std::string(), &Generated()),
                                       std::make_pair(std::string("/en-50k"), En50k())}) {
    if (!corpus) continue;
    const Corpus& c = *corpus;
    benchmark::RegisterBenchmark(("BM_LoudsLookup" + suffix).c_str(),
                                 [&c](benchmark::State& s) { LoudsLookup(s, c); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_MarisaLookup" + suffix).c_str(),
                                 [&c](benchmark::State& s) { MarisaLookup(s, c); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_LoudsMap" + suffix).c_str(),
                                 [&c](benchmark::State& s) { LoudsMap(s, c); })
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}

const bool registered = Register();

}  // namespace

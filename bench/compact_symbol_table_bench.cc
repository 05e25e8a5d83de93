// The compact symbol table (lm.csym) beside OpenFst's symbol table on the
// same words: word to label and label to word for every word, and the size
// of each image.
//
//   build/host/bench/compact_symbol_table_bench
//
// Counters: ns_per_lookup, bytes (the written image). The "/en-50k" cases
// use the vocabulary of the en-50k model when the `models` target has made
// it; the others 200,000 made-up words.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fst/symbol-table.h>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "tools/models/model_paths.h"

namespace {

using keyboard::decoder::CompactSymbolTable;

// A table with "<epsilon>" at 0 and the words from 1 on, and the words in a
// shuffled order for lookups.
struct Table {
  std::unique_ptr<fst::SymbolTable> symbols;
  std::vector<std::string> lookups;
};

Table MakeTable(const std::vector<std::string>& words) {
  Table t;
  t.symbols = std::make_unique<fst::SymbolTable>("words");
  t.symbols->AddSymbol("<epsilon>", 0);
  for (const std::string& word : words) t.symbols->AddSymbol(word);
  t.lookups = words;
  std::mt19937 rng(5);
  std::shuffle(t.lookups.begin(), t.lookups.end(), rng);
  return t;
}

// 200,000 distinct made-up words of 2 to 12 letters over a skewed alphabet.
const Table& Generated() {
  static const Table* table = [] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> length(2, 12);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::string> words;
    while (words.size() < 200000) {
      std::string word;
      for (int n = length(rng); n > 0; --n) {
        const double x = u(rng);
        word.push_back(static_cast<char>('a' + static_cast<int>(26 * x * x)));
      }
      words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return new Table(MakeTable(words));
  }();
  return *table;
}

// en-50k's lm.sym as the model builder wrote it; null when not built.
const Table* En50k() {
  static const Table* table = []() -> const Table* {
    std::unique_ptr<fst::SymbolTable> symbols(
        fst::SymbolTable::ReadText(nl_models::ModelDir("en-50k") + "/lm.sym"));
    if (!symbols) return nullptr;
    auto* t = new Table;
    t->symbols.reset(symbols.release());
    for (int64_t label = 1; label < t->symbols->AvailableKey(); ++label) {
      const std::string word = t->symbols->Find(label);
      if (!word.empty()) t->lookups.push_back(word);
    }
    std::mt19937 rng(5);
    std::shuffle(t->lookups.begin(), t->lookups.end(), rng);
    return t;
  }();
  return table;
}

double ImageBytes(const fst::SymbolTable& symbols) {
  std::ostringstream image;
  symbols.Write(image);
  return static_cast<double>(image.str().size());
}

void SetCounters(benchmark::State& state, const fst::SymbolTable& symbols, size_t lookups) {
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lookups),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = ImageBytes(symbols);
}

void WordToLabel(benchmark::State& state, const fst::SymbolTable& symbols,
                 const std::vector<std::string>& words) {
  int64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& word : words) sum += symbols.Find(word);
  }
  benchmark::DoNotOptimize(sum);
  SetCounters(state, symbols, words.size());
}

void LabelToWord(benchmark::State& state, const fst::SymbolTable& symbols, int64_t labels) {
  size_t length = 0;
  for (auto _ : state) {
    // A stride through the labels, so that neighbours are not read in turn.
    for (int64_t i = 0, label = 1; i < labels - 1; ++i, label = 1 + (label + 7919) % (labels - 1)) {
      length += symbols.Find(label).size();
    }
  }
  benchmark::DoNotOptimize(length);
  SetCounters(state, symbols, static_cast<size_t>(labels - 1));
}

bool Register() {
  for (const auto& [suffix, table] : {std::make_pair(std::string(), &Generated()),
                                      std::make_pair(std::string("/en-50k"), En50k())}) {
    if (!table) continue;
    const fst::SymbolTable& plain = *table->symbols;
    const auto* compact = new CompactSymbolTable(plain);
    const std::vector<std::string>& words = table->lookups;
    const int64_t labels = plain.AvailableKey();
    benchmark::RegisterBenchmark(("BM_CompactWordToLabel" + suffix).c_str(),
                                 [compact, &words](benchmark::State& s) {
                                   WordToLabel(s, *compact, words);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OpenFstWordToLabel" + suffix).c_str(),
                                 [&plain, &words](benchmark::State& s) {
                                   WordToLabel(s, plain, words);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_CompactLabelToWord" + suffix).c_str(),
                                 [compact, labels](benchmark::State& s) {
                                   LabelToWord(s, *compact, labels);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OpenFstLabelToWord" + suffix).c_str(),
                                 [&plain, labels](benchmark::State& s) {
                                   LabelToWord(s, plain, labels);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}

const bool registered = Register();

}  // namespace

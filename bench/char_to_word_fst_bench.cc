// User words in a CharToWordFst: adding and removing one word at a time (as
// the runtime does, in 25 ms slices), beside building the same words at once
// as a plain OpenFst trie followed by ArcSort. Words: 10,000 from Debian's
// word list (wamerican-large).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/arcsort.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/char-to-word-fst.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

namespace {

using keyboard::decoder::CharToWordFst;

constexpr int kWords = 10000;

// The buffer is not terminated; the length returned by the encoder bounds the string.
std::string Utf8(char32 c) {
  char buffer[kMaxUTF8CharBytes];
  return std::string(buffer, EncodeUTF8Codepoint(c, buffer));
}

// Words and symbols shared by the three benchmarks. keys[i] is the symbol of word i and
// spellings[i] holds the labels of its folded lower-case characters, so the two vectors must stay
// in step.
struct Fixture {
  ::fst::SymbolTable symbols;
  std::vector<int64_t> keys;
  std::vector<std::vector<int>> spellings;

  Fixture() {
    std::ifstream list("/usr/share/dict/american-english-large");
    std::vector<std::string> all;
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) all.push_back(line);
    }
    // Shuffling before the cut draws the words from the whole list instead of its head, and the
    // fixed seed gives the same draw in every run of one binary.
    std::mt19937 rng(25);
    std::shuffle(all.begin(), all.end(), rng);
    if (all.size() > kWords) all.resize(kWords);
    // Characters are gathered first so that each has its symbol before any word is spelled; the
    // Find calls below rely on this.
    std::set<std::string> chars;
    for (const std::string& w : all) {
      for (char32 c : keyboard::decoder::ToFoldedLowercaseCodepoints(w)) chars.insert(Utf8(c));
    }
    // OpenFst reserves label 0 for epsilon, so it is claimed before other symbols are numbered.
    symbols.AddSymbol("<eps>", 0);
    for (const std::string& c : chars) symbols.AddSymbol(keyboard::decoder::MakeCharSymbol(c));
    symbols.AddSymbol(keyboard::decoder::MakeCharSymbol("sil"));
    symbols.AddSymbol(keyboard::decoder::MakeCharSymbol("[[closure]]"));
    for (const std::string& w : all) {
      keys.push_back(symbols.AddSymbol(w));
      std::vector<int> spelling;
      for (char32 c : keyboard::decoder::ToFoldedLowercaseCodepoints(w)) {
        spelling.push_back(static_cast<int>(
            symbols.Find(keyboard::decoder::MakeCharSymbol(Utf8(c)))));
      }
      spellings.push_back(spelling);
    }
  }
};

// Built on first use and never destroyed. Callers fetch it before their timed loop, which keeps
// reading the word list out of the figures.
const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture;
  return *fixture;
}

// Timed sections are measured here too, so that the per-word figures are
// plain numbers: microseconds per word and words per 25 ms slice.
class SectionTimer {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  // Sections add up over all iterations, so the divisor is iterations times words. For example,
  // 10,000 words in 0.05 s give 5 microseconds per word and 5,000 words per 25 ms.
  void Report(benchmark::State& state, size_t words) const {
    const double total = static_cast<double>(state.iterations()) * words;
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["us_per_word"] = seconds_ * 1e6 / total;
    state.counters["words_per_25ms"] = 0.025 * total / seconds_;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;
};

void BM_CharToWordFstAddWord(benchmark::State& state) {
  const Fixture& f = GetFixture();
  SectionTimer timer;
  // Every iteration starts from an empty FST, because adding the same keys again would not measure
  // the same work. Construction, the state count and destruction fall in the paused stretches.
  for (auto _ : state) {
    state.PauseTiming();
    auto words = std::make_unique<CharToWordFst>(&f.symbols, nullptr, 2.0f,
                                                 std::vector<std::string>{"'"});
    state.ResumeTiming();
    timer.Start();
    for (int64_t key : f.keys) benchmark::DoNotOptimize(words->AddWord(key));
    timer.Stop();
    state.PauseTiming();
    state.counters["states"] = words->GetFst().NumStates();
    words.reset();
    state.ResumeTiming();
  }
  timer.Report(state, f.keys.size());
}

void BM_CharToWordFstRemoveWord(benchmark::State& state) {
  const Fixture& f = GetFixture();
  SectionTimer timer;
  for (auto _ : state) {
    state.PauseTiming();
    auto words = std::make_unique<CharToWordFst>(&f.symbols, nullptr, 2.0f,
                                                 std::vector<std::string>{"'"});
    // Refilled untimed in each iteration, as the timed loop takes out every word; removal is thus
    // averaged from a full FST down to the last word.
    for (int64_t key : f.keys) words->AddWord(key);
    state.ResumeTiming();
    timer.Start();
    for (int64_t key : f.keys) benchmark::DoNotOptimize(words->RemoveWord(key));
    timer.Stop();
    state.PauseTiming();
    words.reset();
    state.ResumeTiming();
  }
  timer.Report(state, f.keys.size());
}

// The same words built at once: a trie over a hash map of (state, label),
// then OpenFst's ArcSort.
void BM_VectorFstTrieAtOnce(benchmark::State& state) {
  const Fixture& f = GetFixture();
  SectionTimer timer;
  for (auto _ : state) {
    timer.Start();
    ::fst::StdVectorFst fst;
    fst.SetStart(fst.AddState());
    const int end = fst.AddState();
    fst.SetFinal(end, ::fst::StdArc::Weight::One());
    // Maps a state and label to the child state, which avoids searching the arcs of a state while
    // the trie grows.
    std::unordered_map<uint64_t, int> children;
    for (size_t i = 0; i < f.keys.size(); ++i) {
      // The start state was the first one added, so its number is 0.
      int s = 0;
      for (int label : f.spellings[i]) {
        // The state fills the high 32 bits and the label the low 32, so pairs cannot collide:
        // state 3 with label 5 gives 0x300000005.
        const uint64_t k = (static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(label);
        auto it = children.find(k);
        if (it == children.end()) {
          const int n = fst.AddState();
          // The first letter costs 2 and the closing arc gives 2 back, so a spelled word has total
          // weight 0.
          fst.AddArc(s, ::fst::StdArc(label, 0, s == 0 ? 2.0f : 0.0f, n));
          it = children.emplace(k, n).first;
        }
        s = it->second;
      }
      // Words with the same folded spelling end in the same state, each with its own epsilon arc
      // that outputs its key.
      fst.AddArc(s, ::fst::StdArc(0, static_cast<int>(f.keys[i]), -2.0f, end));
    }
    ::fst::ArcSort(&fst, ::fst::ILabelCompare<::fst::StdArc>());
    benchmark::DoNotOptimize(fst.NumStates());
    // Stops before the FST and the map are destroyed, so the per-word counters leave out teardown,
    // while the benchmark's own time includes it.
    timer.Stop();
    state.counters["states"] = fst.NumStates();
  }
  timer.Report(state, f.keys.size());
}

BENCHMARK(BM_CharToWordFstAddWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharToWordFstRemoveWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFstTrieAtOnce)->Unit(benchmark::kMillisecond);

}  // namespace

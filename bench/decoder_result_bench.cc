// Lattice candidates as a decode makes them: AddCandidates (max new 20, max
// paths 100) and Finalize over seeded random word lattices of the search's
// size, beside OpenFst's own ShortestPath asked for the 100 best unique
// paths of the same lattice, plus spelling those paths.

#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"

namespace {

using keyboard::decoder::CandidateList;
using keyboard::decoder::FstDecoderResult;
using keyboard::decoder::LatticeArc;
using keyboard::decoder::LiteralSymbols;
using keyboard::decoder::ResultWordGenerator;
using Weight = nlp_fst::StdLatticeWeight;

struct Fixture {
  Fixture() {
    words.AddSymbol("<eps>");
    std::mt19937 random(27);
    for (int i = 0; i < 2000; ++i) {
      std::string word;
      for (int k = 0, n = 3 + random() % 6; k < n; ++k) word += 'a' + random() % 26;
      words.AddSymbol(word);
    }
    keys.AddSymbol("<eps>");
    literals = std::make_unique<LiteralSymbols>(keys, words);
    generator = std::make_unique<ResultWordGenerator>(
        words, literals.get(), nullptr, keyboard::decoder::fst::FstModelParams(),
        nullptr);
    // Word positions 0..kDepth; at each position a few states, arcs to the
    // next position's states, about 600 arcs in all.
    constexpr int kDepth = 4;
    constexpr int kWidth = 12;
    lattice.AddState();
    lattice.SetStart(0);
    std::vector<int> previous = {0};
    for (int d = 0; d < kDepth; ++d) {
      std::vector<int> current;
      for (int w = 0; w < kWidth; ++w) current.push_back(lattice.AddState());
      for (int from : previous) {
        for (int to : current) {
          const int label = 1 + random() % 2000;
          const float cost = (random() % 1000) / 100.0f;
          lattice.AddArc(from, LatticeArc(label, label,
                                          Weight(cost, cost / 2, d * 5, d * 5 + 5),
                                          to));
        }
      }
      previous = current;
    }
    for (int s : previous) lattice.SetFinal(s, Weight::One());
  }
  ::fst::SymbolTable words;
  ::fst::SymbolTable keys;
  std::unique_ptr<LiteralSymbols> literals;
  std::unique_ptr<ResultWordGenerator> generator;
  ::fst::VectorFst<LatticeArc> lattice;
};

Fixture& GetFixture() {
  static Fixture* const fixture = new Fixture;
  return *fixture;
}

void BM_AddCandidatesAndFinalize(benchmark::State& state) {
  Fixture& f = GetFixture();
  FstDecoderResult result(f.words, f.generator.get(), f.literals.get(), nullptr);
  result.SetLattice(f.lattice);
  size_t candidates = 0;
  for (auto _ : state) {
    CandidateList list;
    result.AddCandidates(20, 100, 0.0f, &list);
    list.Finalize();
    candidates = list.candidates().size();
  }
  state.counters["candidates"] = candidates;
  state.counters["arcs"] = f.lattice.NumStates() > 0 ? ::fst::CountArcs(f.lattice) : 0;
}
BENCHMARK(BM_AddCandidatesAndFinalize);

// The peer: 100 unique best paths at once, then each path spelled.
void BM_OpenFstShortestPathAndSpell(benchmark::State& state) {
  Fixture& f = GetFixture();
  size_t spelled = 0;
  for (auto _ : state) {
    ::fst::VectorFst<LatticeArc> paths;
    ::fst::ShortestPath(f.lattice, &paths, 100, /*unique=*/true);
    spelled = 0;
    for (::fst::ArcIterator<::fst::VectorFst<LatticeArc>> first(paths, paths.Start());
         !first.Done(); first.Next()) {
      std::vector<LatticeArc> arcs = {first.Value()};
      for (int s = first.Value().nextstate; paths.NumArcs(s) > 0;) {
        ::fst::ArcIterator<::fst::VectorFst<LatticeArc>> it(paths, s);
        arcs.push_back(it.Value());
        s = it.Value().nextstate;
      }
      spelled += f.generator->Generate(f.words, arcs).size();
    }
  }
  state.counters["words"] = spelled;
}
BENCHMARK(BM_OpenFstShortestPathAndSpell);

}  // namespace

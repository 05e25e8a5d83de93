// Reads of the compact stores' arrays beside plain vectors, and arc
// iteration over the compressed compact FST beside OpenFst's default compact
// store with the same arcs. The "/en-50k" arc cases iterate the en-50k
// model's lexicon when the `models` target has made it.

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fst/compact-fst.h>
#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include "speech/portable/fst/compact/compressed_store.h"
#include "speech/portable/fst/compact/monotone_array.h"
#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "tools/models/model_paths.h"

namespace {

// Builds synthetic lexicon data from fixed random seeds, then times two kinds of read: random
// element lookups in a plain vector and in the compact array made from the same values, and walks
// over the arcs of one graph held in two compact FST types. Both sides of a pair draw the same
// values or graph, so their times and their "bytes" counters can be compared. Data is built before
// each timed loop and sizes are taken after it. Cases over the en-50k lexicon are added during
// static initialisation if its file can be read.
constexpr int kStates = 200000;

// Element offsets of a lexicon's states: mostly one or two arcs each.
std::vector<uint64_t> Offsets() {
  std::mt19937 rng(1);
  std::vector<uint64_t> offsets;
  uint64_t offset = 0;
  // The bound is inclusive, so there are kStates + 1 offsets: state s owns the range from
  // offsets[s] to offsets[s + 1], and the last entry is the total. Each step adds at least 1, so
  // the sequence rises strictly.
  for (int s = 0; s <= kStates; ++s) {
    offsets.push_back(offset);
    offset += rng() % 8 == 0 ? 1 + rng() % 30 : 1 + rng() % 2;
  }
  return offsets;
}

// Lookup positions are drawn beforehand to keep the generator out of the timed loops. n must not
// be zero, since it is the divisor.
std::vector<uint32_t> Indices(size_t n) {
  std::mt19937 rng(2);
  // The size is a power of two so that callers can wrap their counter with & 0xffff: lookup 65536
  // uses entry 0 again.
  std::vector<uint32_t> indices(1 << 16);
  for (uint32_t& i : indices) i = rng() % n;
  return indices;
}

void BM_OffsetsVector(benchmark::State& state) {
  const std::vector<uint64_t> wide = Offsets();
  // Narrowing loses nothing: a step is at most 30, so the largest offset is 200000 * 30 =
  // 6,000,000.
  const std::vector<uint32_t> offsets(wide.begin(), wide.end());
  const std::vector<uint32_t> indices = Indices(offsets.size());
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(offsets[indices[k++ & 0xffff]]);
  }
  state.counters["bytes"] = offsets.size() * sizeof(uint32_t);
}
BENCHMARK(BM_OffsetsVector);

void BM_OffsetsMonotoneArray(benchmark::State& state) {
  const std::vector<uint64_t> offsets = Offsets();
  const nlp_fst::MonotoneArray array(offsets);
  const std::vector<uint32_t> indices = Indices(offsets.size());
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(array.Get(indices[k++ & 0xffff]));
  }
  // The array's size is measured by serialising it, after the loop so that it isn't timed.
  std::ostringstream out;
  array.Write(out);
  state.counters["bytes"] = out.str().size();
}
BENCHMARK(BM_OffsetsMonotoneArray);

// Arc fields as the store keeps them: next state, input and output label.
std::vector<uint64_t> ArcValues() {
  std::mt19937 rng(3);
  std::vector<uint64_t> values;
  for (int i = 0; i < 3 * kStates; ++i) {
    // Three values make one arc. The third is zero in about three draws of four, so small and
    // large values are mixed in one array.
    values.push_back(i % 3 == 0 ? rng() % kStates
                                : i % 3 == 1 ? rng() % 60
                                             : rng() % 4 == 0 ? rng() % 100000
                                                              : 0);
  }
  return values;
}

void BM_ArcValuesVector(benchmark::State& state) {
  const std::vector<uint64_t> wide = ArcValues();
  const std::vector<uint32_t> values(wide.begin(), wide.end());
  const std::vector<uint32_t> indices = Indices(values.size());
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(values[indices[k++ & 0xffff]]);
  }
  state.counters["bytes"] = values.size() * sizeof(uint32_t);
}
BENCHMARK(BM_ArcValuesVector);

void BM_ArcValuesShrunk(benchmark::State& state) {
  const std::vector<uint64_t> values = ArcValues();
  const nlp_fst::ShrunkDataAndReader data(values, 2);
  const std::vector<uint32_t> indices = Indices(values.size());
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.Get(indices[k++ & 0xffff]));
  }
  std::ostringstream out;
  data.Write(out);
  state.counters["bytes"] = out.str().size();
}
BENCHMARK(BM_ArcValuesShrunk);

fst::StdVectorFst Lexicon() {
  std::mt19937 rng(4);
  fst::StdVectorFst fst;
  for (int s = 0; s < kStates; ++s) fst.AddState();
  fst.SetStart(0);
  for (int s = 1; s < kStates; ++s) {
    // About three arcs in four have output label 0, which OpenFst reads as epsilon.
    const int olabel = rng() % 4 == 0 ? static_cast<int>(rng() % 100000) : 0;
    // The source is drawn from the states below s, so the result is a tree rooted at 0: each other
    // state has exactly one incoming arc, 199,999 in all, and there are no cycles. For s = 1 the
    // source can only be 0.
    fst.AddArc(rng() % s, fst::StdArc(1 + rng() % 60, olabel,
                                      fst::StdArc::Weight::One(), s));
    if (rng() % 5 == 0) fst.SetFinal(s, fst::StdArc::Weight::One());
  }
  return fst;
}

// Taking the concrete FST type lets ArcIterator use that type's own specialisation, if it has one,
// instead of the generic one for the Fst base.
template <class Fst>
void IterateArcs(benchmark::State& state, const Fst& fst) {
  const int states = static_cast<int>(fst.NumStates());
  for (auto _ : state) {
    int64_t sum = 0;
    // Every seventh state is visited, so one iteration covers 28,572 of the 200,000 synthetic
    // states, and the reported time is for that whole pass.
    for (int s = 0; s < states; s += 7) {
      for (fst::ArcIterator<Fst> aiter(fst, s); !aiter.Done(); aiter.Next()) {
        sum += aiter.Value().olabel + aiter.Value().nextstate;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  std::ostringstream out;
  fst.Write(out, fst::FstWriteOptions());
  state.counters["bytes"] = out.str().size();
}

using DefaultCompactFst = fst::CompactFst<
    fst::StdArc,
    fst::CompactArcCompactor<speech::UnweightedUnsignedCompactor<fst::StdArc>, uint32_t>>;
using CompressedCompactFst =
    fst::CompactFst<fst::StdArc, speech::UnweightedCompressedCompactor<fst::StdArc>>;

void BM_ArcsDefaultCompactStore(benchmark::State& state) {
  const DefaultCompactFst fst(Lexicon());
  IterateArcs(state, fst);
}
BENCHMARK(BM_ArcsDefaultCompactStore);

void BM_ArcsCompressedStore(benchmark::State& state) {
  const CompressedCompactFst fst(Lexicon());
  IterateArcs(state, fst);
}
BENCHMARK(BM_ArcsCompressedStore);

// The en-50k lexicon, when built.
bool RegisterEn50k() {
  // Read as its own type: registries may not be filled yet while static
  // initialisers run.
  std::unique_ptr<fst::ConstFst<fst::StdArc>> lexicon(
      fst::ConstFst<fst::StdArc>::Read(nl_models::ModelDir("en-50k") + "/lexicon.fst"));
  if (!lexicon) return false;
  // The lambdas below run long after this function has returned, so the copy is static and never
  // freed. Being static, it is used without a capture.
  static const fst::StdVectorFst* vector = new fst::StdVectorFst(*lexicon);
  benchmark::RegisterBenchmark("BM_ArcsDefaultCompactStore/en-50k", [](benchmark::State& s) {
    const DefaultCompactFst fst(*vector);
    IterateArcs(s, fst);
  });
  benchmark::RegisterBenchmark("BM_ArcsCompressedStore/en-50k", [](benchmark::State& s) {
    const CompressedCompactFst fst(*vector);
    IterateArcs(s, fst);
  });
  return true;
}

// The variable exists for its initialiser, which registers the extra cases before main starts.
const bool en50k_registered = RegisterEn50k();

}  // namespace

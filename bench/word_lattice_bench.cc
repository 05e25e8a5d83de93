// Word lattices of the keyboard search on the en-20k preset (or, when the
// large presets are not built, a large search-kit model), over noisy taps
// (0.35 key) of held-out words, in one run:
// - search time per tap frame of WORD_LATTICE at lattice beams 1, 5 and 10
//   beside ONEBEST_WORD, and GetLattice in ms per word with the lattice
//   sizes;
// - Sweep (which prunes the lattice) in µs per collection on a synthetic
//   search of 64 extensions per frame, beside the search's own time per
//   frame (the budget a collection shares);
// - NbestFst: µs to the 1st, 5th and 20th distinct word sequence, beside
//   OpenFst's ShortestPath (nshortest 20, unique) on the same lattice
//   mapped to the cost sum, projected on words, epsilon-free and
//   determinised; the ratio;
// - top-1 and top-3 accuracy of the n-best candidate lists.

#include <benchmark/benchmark.h>
#include <fst/determinize.h>
#include <fst/project.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/preset_taps.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/testing/lattice_checks.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "speech/decoder2/word_lattice_backtrace.h"
#include "speech/portable/fst/nbest.h"

namespace speech_decoder {
namespace {

using Clock = std::chrono::steady_clock;
using Lattice = ::fst::VectorFst<nlp_fst::StdLatticeArc>;
using testing::TableScoreCache;

bench::PresetTaps* Model() {
  static bench::PresetTaps* model = [] {
    auto* m = new bench::PresetTaps;
    bench::LoadPresetTaps("en-20k", 0.35, 17, 150, m);
    return m;
  }();
  return model;
}

FstSearchParams LatticeParams(int response, float lattice_beam) {
  FstSearchParams params = bench::BenchSearchParams(response);
  params.set_lattice_beam(lattice_beam);
  return params;
}

std::unique_ptr<keyboard::KeyboardDecoderInterface> MakeLatticeDecoder(
    bench::PresetTaps* m, const FstSearchParams& params, TableScoreCache* shared) {
  return keyboard::KeyboardDecoder::Create(
      params, *m->preset.model.lexicon, *m->preset.model.lm, *m->preset.model.words, shared,
      nullptr, nullptr, nullptr, testing::RecordingCompletionFactory(true, nullptr));
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Every word's lattice at `lattice_beam` (untimed); empty where the search
// found nothing.
std::vector<Lattice> Lattices(bench::PresetTaps* m, float lattice_beam) {
  TableScoreCache shared(m->num_labels);
  auto decoder =
      MakeLatticeDecoder(m, LatticeParams(FstSearchParams::WORD_LATTICE, lattice_beam), &shared);
  std::vector<Lattice> lattices(m->words.size());
  for (size_t i = 0; i < m->words.size(); ++i) {
    const bench::TypedWord& word = m->words[i];
    shared.Assign(*m->Cache(word));
    decoder->ResetWithContext(word.context, word.context.empty());
    const FstSearchResult result = decoder->Decode(0, static_cast<int>(word.taps.size()) - 1);
    if (result.ok) result.GetLattice(&lattices[i]);
  }
  return lattices;
}

// Args: response type, lattice beam. Times the search of every word; then,
// for word lattices, GetLattice alone (manual clock) and the lattice sizes.
void BM_LatticeSearch(benchmark::State& state) {
  bench::PresetTaps* m = Model();
  const int response = static_cast<int>(state.range(0));
  const FstSearchParams params = LatticeParams(response, static_cast<float>(state.range(1)));
  std::vector<std::unique_ptr<TableScoreCache>> caches;
  for (const bench::TypedWord& word : m->words) caches.push_back(m->Cache(word));
  TableScoreCache shared(m->num_labels);
  auto decoder = MakeLatticeDecoder(m, params, &shared);
  for (auto _ : state) {
    for (size_t i = 0; i < m->words.size(); ++i) {
      const bench::TypedWord& word = m->words[i];
      shared.Assign(*caches[i]);
      decoder->ResetWithContext(word.context, word.context.empty());
      benchmark::DoNotOptimize(decoder->Decode(0, static_cast<int>(word.taps.size()) - 1).cost);
    }
  }
  state.SetLabel(m->name);
  state.counters["us/frame"] = benchmark::Counter(
      m->frames * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (response != FstSearchParams::WORD_LATTICE) return;
  double get_lattice = 0, states = 0, arcs = 0;
  for (int round = 0; round < 5; ++round) {
    for (size_t i = 0; i < m->words.size(); ++i) {
      const bench::TypedWord& word = m->words[i];
      shared.Assign(*caches[i]);
      decoder->ResetWithContext(word.context, word.context.empty());
      const FstSearchResult result = decoder->Decode(0, static_cast<int>(word.taps.size()) - 1);
      Lattice lattice;
      const Clock::time_point start = Clock::now();
      const bool written = result.ok && result.GetLattice(&lattice);
      get_lattice += Seconds(start);
      if (written && round == 0) {
        states += lattice.NumStates();
        for (int s = 0; s < lattice.NumStates(); ++s) arcs += lattice.NumArcs(s);
      }
    }
  }
  const double words = static_cast<double>(m->words.size());
  state.counters["GetLattice_ms/word"] = get_lattice * 1e3 / (5 * words);
  state.counters["lattice_states"] = states / words;
  state.counters["lattice_arcs"] = arcs / words;
}
BENCHMARK(BM_LatticeSearch)
    ->Args({FstSearchParams::ONEBEST_WORD, 5})
    ->Args({FstSearchParams::WORD_LATTICE, 1})
    ->Args({FstSearchParams::WORD_LATTICE, 5})
    ->Args({FstSearchParams::WORD_LATTICE, 10})
    ->Unit(benchmark::kMillisecond);

// Sweep alone: seeded random extensions with words every fourth step, 64
// per frame over 24 frames, a collection every 4 frames with the lattice
// beam. Args: lattice beam.
void BM_SweepPerCollection(benchmark::State& state) {
  WordLatticeBacktrace backtrace;
  backtrace.Init(LatticeParams(FstSearchParams::WORD_LATTICE, 5));
  const float beam = static_cast<float>(state.range(0));
  double swept = 0;
  int64_t collections = 0;
  for (auto _ : state) {
    std::mt19937 rng(9);
    backtrace.Clear();
    Trace* start = backtrace.CreateInitialTrace(0);
    start->cost = 0;
    std::vector<Trace*> live = {start};
    for (int frame = 1; frame <= 24; ++frame) {
      std::vector<Trace*> next;
      for (int n = 0; n < 64; ++n) {
        Trace* from = live[rng() % live.size()];
        Trace* into = next.empty() || rng() % 2 ? nullptr : next[rng() % next.size()];
        const int olabel = rng() % 4 == 0 ? 100 + static_cast<int>(rng() % 2000) : 0;
        const float graph = static_cast<float>(rng() % 8) / 4;
        Trace* t = backtrace.Extend(from, into, 11, olabel, graph, from->cost + graph + 0.5f,
                                    frame);
        if (t != into && t->cost < 1e20f) next.push_back(t);
      }
      if (!next.empty()) live.swap(next);
      if (frame % 4 == 0) {
        for (Trace* t : live) backtrace.MarkTrace(t);
        const Clock::time_point start_sweep = Clock::now();
        backtrace.Sweep(beam);
        swept += Seconds(start_sweep);
        ++collections;
      }
    }
  }
  state.counters["us/collection"] = swept * 1e6 / static_cast<double>(collections);
  state.counters["traces_left"] = backtrace.NumTraces();
}
BENCHMARK(BM_SweepPerCollection)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

// OpenFst's unique n-shortest words of a lattice, the way a plain FST
// toolkit gets them: costs summed, words only, epsilons removed,
// determinised, then ShortestPath.
int OpenFstNshortest(const Lattice& lattice, int n) {
  ::fst::VectorFst<::fst::StdArc> words;
  testing::LatticeCosts(lattice, &words);
  ::fst::Project(&words, ::fst::ProjectType::OUTPUT);
  ::fst::RmEpsilon(&words);
  // Determinize's own acceptor path (the words are an acceptor), built
  // directly: the generic call also compiles its three transducer variants,
  // which doubled this file's compile time.
  ::fst::DeterminizeFstOptions<::fst::StdArc> options;
  options.gc_limit = 0;  // as Determinize: caches only the last state
  const ::fst::VectorFst<::fst::StdArc> determinised(
      ::fst::DeterminizeFst<::fst::StdArc>(words, nullptr, nullptr, options));
  ::fst::VectorFst<::fst::StdArc> best;
  ::fst::ShortestPath(determinised, &best, n, /*unique=*/true);
  return best.Start() == ::fst::kNoStateId ? 0 : best.NumArcs(best.Start());
}

// The words of the i-th path of `nbest`.
std::vector<int> NbestWords(nlp_fst::NbestFst* nbest, int i) {
  std::vector<nlp_fst::StdLatticeArc> arcs;
  nlp_fst::StdLatticeWeight final_weight;
  nbest->GetNthPath(i, &arcs, &final_weight, /*final_only=*/true);
  std::vector<int> words;
  for (const auto& arc : arcs) {
    if (arc.olabel != 0) words.push_back(arc.olabel);
  }
  return words;
}

// NbestFst to the 1st, 5th and 20th path and OpenFst's 20 shortest unique
// paths on every word's lattice (lattice beam 5), timed by hand; the
// accuracy of the n-best lists.
void BM_NbestBesideOpenFst(benchmark::State& state) {
  bench::PresetTaps* m = Model();
  static const std::vector<Lattice>* lattices = new std::vector<Lattice>(Lattices(m, 5));
  double to_path[3] = {0, 0, 0};  // 1st, 5th, 20th
  int64_t reached[3] = {0, 0, 0};
  double full = 0;  // to the 20th path, or the last of a shorter list
  double openfst = 0;
  int lists = 0, top1 = 0, top3 = 0, paths = 0, openfst_paths = 0;
  for (auto _ : state) {
    lists = top1 = top3 = paths = openfst_paths = 0;
    for (size_t w = 0; w < lattices->size(); ++w) {
      const Lattice& lattice = (*lattices)[w];
      if (lattice.Start() == ::fst::kNoStateId) continue;
      ++lists;
      const Clock::time_point start = Clock::now();
      nlp_fst::NbestFst nbest(lattice);
      int found = 0;
      for (; found < 20 && nbest.FindNextPath(); ++found) {
        const int slot = found == 0 ? 0 : found == 4 ? 1 : found == 19 ? 2 : -1;
        if (slot >= 0) {
          to_path[slot] += Seconds(start);
          ++reached[slot];
        }
      }
      full += Seconds(start);
      paths += found;
      for (int i = 0; i < std::min(found, 3); ++i) {
        const std::vector<int> words = NbestWords(&nbest, i);
        if (words.size() == 1 && words[0] == m->words[w].label) {
          top1 += i == 0;
          ++top3;
          break;
        }
      }
      const Clock::time_point start_openfst = Clock::now();
      openfst_paths += OpenFstNshortest(lattice, 20);
      openfst += Seconds(start_openfst);
    }
  }
  const double runs = static_cast<double>(state.iterations()) * std::max(lists, 1);
  state.SetLabel(m->name);
  const char* names[3] = {"nbest_us_1st", "nbest_us_5th", "nbest_us_20th"};
  for (int i = 0; i < 3; ++i) {
    state.counters[names[i]] =
        to_path[i] * 1e6 / static_cast<double>(std::max<int64_t>(reached[i], 1));
  }
  state.counters["lists_with_20"] =
      static_cast<double>(reached[2]) / static_cast<double>(state.iterations());
  state.counters["openfst_us_20"] = openfst * 1e6 / runs;
  state.counters["nbest_us_to_20_or_last"] = full * 1e6 / runs;
  state.counters["openfst_over_nbest"] = full > 0 ? openfst / full : 0;
  state.counters["paths/list"] = static_cast<double>(paths) / std::max(lists, 1);
  state.counters["openfst_paths/list"] = static_cast<double>(openfst_paths) / std::max(lists, 1);
  state.counters["top1"] = static_cast<double>(top1) / std::max<size_t>(m->words.size(), 1);
  state.counters["top3"] = static_cast<double>(top3) / std::max<size_t>(m->words.size(), 1);
}
BENCHMARK(BM_NbestBesideOpenFst)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace speech_decoder

BENCHMARK_MAIN();

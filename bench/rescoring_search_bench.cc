// Rescoring while the keyboard search runs, on the en-20k preset (or, when
// the large presets are not built, a large search-kit model), over noisy
// taps of held-out words with a rescoring LM made from the held-out text:
// - µs per tap frame of WORD_LATTICE, WORD_TOKEN_LATTICE and
//   RESCORED_WORD_LATTICE at num_word_tokens 1, 4, 10 (the presets') and
//   16, with the sizes of their lattices;
// - Backtrace::Extend of the rescoring backtraces in ns per call;
// - the peer: the WORD_LATTICE search, then its lattice rescored after the
//   fact by OpenFst (composition with the rescoring FST, ShortestPath),
//   with how often its best words agree with each rescored search's.

#include <benchmark/benchmark.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/preset_taps.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/rescored_word_lattice_backtrace.h"
#include "speech/decoder2/testing/lattice_checks.h"
#include "speech/decoder2/testing/ngram_rescoring_lm.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "speech/decoder2/token_set_lattice_backtrace.h"

namespace speech_decoder {
namespace {

using ::fst::StdVectorFst;
using testing::TableScoreCache;
using Lattice = ::fst::VectorFst<nlp_fst::StdLatticeArc>;

using RescoringWord = bench::TypedWord;

// Inherits the taps, words and preset that LoadPresetTaps fills in, and owns the rescoring FST.
// The decoders, histories and backtraces below get that FST only as a raw pointer, so it has to
// outlive them all.
struct RescoringBenchModel : bench::PresetTaps {
  std::unique_ptr<StdVectorFst> rescoring_fst;
};

// Built on the first call and kept until the process ends, so the loading happens once, ahead of
// the timed loop of whichever benchmark asks first, and the pointers handed out stay valid for
// later ones.
RescoringBenchModel* Model() {
  static RescoringBenchModel* model = [] {
    auto* m = new RescoringBenchModel;
    bench::LoadPresetTaps("en-20k", 0.35, 11, 150, m);
    // Has to follow LoadPresetTaps, because the rescoring FST is made from the text and vocabulary
    // that call puts into m.
    m->rescoring_fst = testing::MakeRescoringFst(m->text, m->vocabulary);
    return m;
  }();
  return model;
}

FstSearchParams BenchParams(int response, int num_word_tokens) {
  FstSearchParams params = bench::BenchSearchParams(response);
  params.set_num_word_tokens(num_word_tokens);
  return params;
}

// A decoder over the model reading its costs from `shared`; rescoring with
// the model's LM unless `plain`.
std::unique_ptr<keyboard::KeyboardDecoderInterface> MakeBenchDecoder(
    RescoringBenchModel* m, const FstSearchParams& params, bool plain,
    TableScoreCache* shared) {
  // Stays null for a plain search, which makes the decoder run without any rescoring model.
  std::unique_ptr<keyboard::RescoringModel> rescoring;
  if (!plain) {
    rescoring = std::make_unique<testing::NgramRescoringModel>(
        m->rescoring_fst.get(), WeightCombinationParams());
  }
  // The decoder keeps reading costs through `shared`, so callers declare the cache before the
  // decoder (it is then destroyed after it) and switch words by assigning new contents to the same
  // object instead of building another decoder.
  return keyboard::KeyboardDecoder::Create(
      params, *m->preset.model.lexicon, *m->preset.model.lm, *m->preset.model.words,
      shared, std::move(rescoring), nullptr, nullptr,
      testing::RecordingCompletionFactory(true, nullptr));
}

std::unique_ptr<TableScoreCache> BenchCache(const RescoringBenchModel& m,
                                            const RescoringWord& word) {
  return m.Cache(word);
}

// The best words of each word's search (untimed), for agreement counts.
std::vector<std::vector<int>> BestWords(RescoringBenchModel* m,
                                        const FstSearchParams& params,
                                        bool plain) {
  TableScoreCache shared(m->num_labels);
  auto decoder = MakeBenchDecoder(m, params, plain, &shared);
  // Gets exactly one entry per word, an empty one when the search or its lattice fails, so that
  // index i here matches index i of m->words and of the peer's results.
  std::vector<std::vector<int>> best;
  for (const RescoringWord& word : m->words) {
    // The costs must be in place before Decode. The reset that follows clears the previous word's
    // search and sets this word's context; its second argument is true when there is no context.
    shared.Assign(*BenchCache(*m, word));
    decoder->ResetWithContext(word.context, word.context.empty());
    const FstSearchResult result =
        decoder->Decode(0, static_cast<int>(word.taps.size()) - 1);
    Lattice lattice;
    best.push_back(result.ok && result.GetLattice(&lattice)
                       ? testing::LatticeBestPath(lattice).words
                       : std::vector<int>());
  }
  return best;
}

// Args: response type, num_word_tokens.
void BM_RescoringSearch(benchmark::State& state) {
  RescoringBenchModel* m = Model();
  const int response = static_cast<int>(state.range(0));
  const FstSearchParams params = BenchParams(response, static_cast<int>(state.range(1)));
  // Only WORD_LATTICE runs without the LM; both other response types are given the rescoring
  // model.
  const bool plain = response == FstSearchParams::WORD_LATTICE;
  // The costs of all words are computed before the loop, so the timing covers loading a ready
  // table and searching, not scoring the taps.
  std::vector<std::unique_ptr<TableScoreCache>> caches;
  for (const RescoringWord& word : m->words) caches.push_back(BenchCache(*m, word));
  TableScoreCache shared(m->num_labels);
  auto decoder = MakeBenchDecoder(m, params, plain, &shared);
  for (auto _ : state) {
    // One benchmark iteration is a pass over all words, which is why the counter below is given
    // the frames of the whole set and not of a single word.
    for (size_t i = 0; i < m->words.size(); ++i) {
      const RescoringWord& word = m->words[i];
      shared.Assign(*caches[i]);
      // Without this reset the search would go on from the state and context of the word before
      // it.
      decoder->ResetWithContext(word.context, word.context.empty());
      // The last frame is inclusive: a word of 5 taps decodes frames 0 to 4. Passing the cost to
      // DoNotOptimize keeps the result in use.
      benchmark::DoNotOptimize(
          decoder->Decode(0, static_cast<int>(word.taps.size()) - 1).cost);
    }
  }
  // Lattice sizes, once, untimed.
  double states = 0, arcs = 0;
  for (size_t i = 0; i < m->words.size(); ++i) {
    const RescoringWord& word = m->words[i];
    shared.Assign(*caches[i]);
    decoder->ResetWithContext(word.context, word.context.empty());
    const FstSearchResult result =
        decoder->Decode(0, static_cast<int>(word.taps.size()) - 1);
    Lattice lattice;
    if (result.ok && result.GetLattice(&lattice)) {
      states += lattice.NumStates();
      for (int s = 0; s < lattice.NumStates(); ++s) arcs += lattice.NumArcs(s);
    }
  }
  // The sizes are means over all words. A word without a lattice adds nothing to the sums but
  // still counts in the divisor: lattices of 20 and 40 states and one failure give 20.
  const double words = static_cast<double>(m->words.size());
  state.counters["lattice_states"] = states / words;
  state.counters["lattice_arcs"] = arcs / words;
  state.SetLabel(m->name);
  // The flags multiply the value by the iterations, divide by the time and invert the result,
  // which leaves microseconds per frame. With 1000 frames, 10 iterations and 0.5 s: 0.001 * 10 /
  // 0.5 = 0.02, inverted 50.
  state.counters["us/frame"] = benchmark::Counter(
      m->frames * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_RescoringSearch)
    ->Args({FstSearchParams::WORD_LATTICE, 1})
    ->Args({FstSearchParams::WORD_TOKEN_LATTICE, 1})
    ->Args({FstSearchParams::WORD_TOKEN_LATTICE, 4})
    ->Args({FstSearchParams::WORD_TOKEN_LATTICE, 16})
    ->Args({FstSearchParams::RESCORED_WORD_LATTICE, 1})
    ->Args({FstSearchParams::RESCORED_WORD_LATTICE, 4})
    ->Args({FstSearchParams::RESCORED_WORD_LATTICE, 10})
    ->Args({FstSearchParams::RESCORED_WORD_LATTICE, 16})
    ->Unit(benchmark::kMillisecond);

// The peer: the plain word-lattice search, then OpenFst's rescoring of its
// lattice; agreement of its best words with each rescored search's.
void BM_AfterTheFactRescoring(benchmark::State& state) {
  RescoringBenchModel* m = Model();
  const FstSearchParams params = BenchParams(FstSearchParams::WORD_LATTICE, 1);
  std::vector<std::unique_ptr<TableScoreCache>> caches;
  for (const RescoringWord& word : m->words) caches.push_back(BenchCache(*m, word));
  TableScoreCache shared(m->num_labels);
  auto decoder = MakeBenchDecoder(m, params, /*plain=*/true, &shared);
  testing::NgramRescoringLm histories(m->rescoring_fst.get());
  // Sized up front and filled by index, so a word whose search fails keeps an empty entry and the
  // later words stay aligned with BestWords. Each iteration overwrites the same results.
  std::vector<std::vector<int>> peer(m->words.size());
  for (auto _ : state) {
    for (size_t i = 0; i < m->words.size(); ++i) {
      const RescoringWord& word = m->words[i];
      // Loaded inside the timed loop just as in BM_RescoringSearch, so the two us/frame figures
      // include the same preparation and differ by the search type and the rescoring.
      shared.Assign(*caches[i]);
      decoder->ResetWithContext(word.context, word.context.empty());
      const FstSearchResult result =
          decoder->Decode(0, static_cast<int>(word.taps.size()) - 1);
      Lattice lattice;
      if (!result.ok || !result.GetLattice(&lattice)) continue;
      // Rescoring has to start from the LM history of the word's context, as the search did; from
      // another history the same lattice could yield different best words.
      peer[i] = testing::RescoredLatticeBestPath(
                    lattice, *m->rescoring_fst,
                    histories.HistoryForLabels(word.context, word.context.empty()))
                    .words;
    }
  }
  const double words = static_cast<double>(m->words.size());
  // These eight further searches run after the timed loop and so do not enter us/frame.
  for (int response : {FstSearchParams::WORD_TOKEN_LATTICE,
                       FstSearchParams::RESCORED_WORD_LATTICE}) {
    for (int tokens : {1, 4, 10, 16}) {
      const auto best = BestWords(m, BenchParams(response, tokens), false);
      int agree = 0;
      // A word agrees only when the whole label sequence is equal; the comparison adds 1 or 0.
      // With 120 equal results of 150 words the counter shows 0.8.
      for (size_t i = 0; i < best.size(); ++i) agree += best[i] == peer[i];
      state.counters[std::string(response == FstSearchParams::WORD_TOKEN_LATTICE
                                     ? "agree_token_"
                                     : "agree_rescored_") +
                     std::to_string(tokens)] = agree / words;
    }
  }
  state.SetLabel(m->name);
  state.counters["us/frame"] = benchmark::Counter(
      m->frames * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_AfterTheFactRescoring)->Unit(benchmark::kMillisecond);

// Extend alone: seeded random extensions over 24 frames with a collection
// every 4, rescoring by the model's LM. Args: backtrace (0 rescored token
// set, 1 rescored word lattice), num_word_tokens.
void BM_RescoringExtend(benchmark::State& state) {
  RescoringBenchModel* m = Model();
  // Declared before the backtrace, so that it is destroyed after it: the backtrace works with
  // components obtained from this model.
  testing::NgramRescoringModel rescoring(m->rescoring_fst.get(),
                                         WeightCombinationParams());
  RescoringComponents* components = rescoring.GetRescoringComponents();
  std::unique_ptr<Backtrace> backtrace;
  if (state.range(0) == 0) {
    backtrace.reset(new RescoredTokenSetLatticeBacktrace(false, components));
  } else {
    backtrace.reset(new RescoredWordLatticeBacktrace(components));
  }
  // Both backtraces get the same parameters, so a difference between them comes from the class and
  // not from the settings.
  backtrace->Init(BenchParams(FstSearchParams::RESCORED_WORD_LATTICE,
                              static_cast<int>(state.range(1))));
  std::vector<int> labels;
  ::fst::ArcIterator<StdVectorFst> unigrams(*m->rescoring_fst,
                                            testing::kRescoringUnigramState);
  // Takes at most 200 word labels from the arcs of the unigram state, so the random extensions
  // below use only words the LM knows.
  for (; !unigrams.Done() && labels.size() < 200; unigrams.Next()) {
    labels.push_back(unigrams.Value().ilabel);
  }
  int64_t calls = 0;
  for (auto _ : state) {
    // Seeded again in each iteration, together with the Clear below, so every iteration repeats
    // the same work from an empty backtrace.
    std::mt19937 rng(9);
    backtrace->Clear();
    Trace* start = backtrace->CreateInitialTrace(0);
    start->cost = 0;
    std::vector<Trace*> live = {start};
    for (int frame = 1; frame <= 24; ++frame) {
      std::vector<Trace*> next;
      for (int n = 0; n < 64; ++n) {
        Trace* from = live[rng() % live.size()];
        // The test for an empty list comes first because the modulo by its size would otherwise
        // divide by zero. About half of the other calls extend into a trace already made in this
        // frame, which exercises merging as well as creation.
        Trace* into = next.empty() || rng() % 2 ? nullptr : next[rng() % next.size()];
        // About one extension in four carries a word label; the others pass 0, the label for no
        // word.
        const int olabel = rng() % 4 == 0 ? labels[rng() % labels.size()] : 0;
        const float graph = static_cast<float>(rng() % 8) / 4;
        // Each step adds the graph cost (0 to 1.75 in quarters) and a fixed 0.5, so a trace at
        // cost 3 extended with graph cost 1.25 is offered at 4.75.
        Trace* t = backtrace->Extend(from, into, 11, olabel, graph,
                                     from->cost + graph + 0.5f, frame);
        ++calls;
        // A trace returned as `into` is already in the list and would be entered twice. Traces of
        // 1e20 or more are dropped so that the next frame does not extend them.
        if (t != into && t->cost < 1e20f) next.push_back(t);
      }
      // Keeps the old traces when a frame yields none, so `live` is never empty and the modulo by
      // its size stays valid.
      if (!next.empty()) live.swap(next);
      if (frame % 4 == 0) {
        // All traces still to be extended must be marked before the sweep, since the next frame
        // reads them again. `next` lives for one frame only, so no other list holds traces across
        // a sweep.
        for (Trace* t : live) backtrace->MarkTrace(t);
        backtrace->Sweep(8);
      }
    }
  }
  // `calls` already counts all iterations (24 * 64 = 1536 in each), so this is a plain rate,
  // without the iteration factor used for us/frame. The time includes the random draws and the
  // collections.
  state.counters["ns/Extend"] = benchmark::Counter(
      static_cast<double>(calls) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RescoringExtend)
    ->Args({0, 1})->Args({0, 4})->Args({0, 16})
    ->Args({1, 1})->Args({1, 4})->Args({1, 10})->Args({1, 16})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace speech_decoder

// Stands outside the namespaces because it defines main, which must be global.
BENCHMARK_MAIN();

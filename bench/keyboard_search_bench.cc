// The keyboard search on the en-20k preset (or, when the large presets are
// not built, a large search-kit model):
// - graph expansion from the start and from 100 contexts, ns per state and
//   per arc, beside OpenFst's lazy composition with the same filters;
// - a cold word start (empty cache) and one collection of a full cache;
// - decoding noisy taps of held-out words at the default beams: µs per tap
//   frame and per word, beside the exact decode by OpenFst (key-cost
//   acceptor ∘ lexicon ∘ LM, ShortestPath), with the share of search errors
//   and top-1 accuracy beside the nearest-key literal (counters);
// - completions on every tap beside a plain baseline, and reachable words
//   found by lookup and by scan across arc counts and reachable-set sizes.

#include <benchmark/benchmark.h>
#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/label-reachable.h>
#include <fst/shortest-path.h>
#include <fst/state-table.h>
#include <fst/vector-fst.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "proto/keyboard.pb.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"
#include "speech/decoder2/contrib/keyboard/reachable_words.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/decoder2/testing/preset_model.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "speech/portable/fst/ngram_fst_state.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace speech_decoder {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using keyboard::ComposedKeyboardDecoderGraph;
using keyboard::CompositeLmFstMatcher;
using keyboard::DecoderGraphFilterChain;
using keyboard::DecoderGraphMatcher;
using testing::PresetModel;
using testing::TableScoreCache;
using testing::TapPoint;

// A word to type: its decoder label, key spelling and context labels.
struct TypedWord {
  // Must be positive when it comes from a preset: Model() skips held-out words without a label.
  int label;
  std::vector<int> keys;
  // At most two labels, oldest first. An empty context stands for the start of a sentence, and
  // each benchmark derives its sentence-start flag from that.
  std::vector<int32_t> context;
};

// Everything the benchmarks read about the model. `simulator` is set and `texts` filled only when
// the preset loads; with the kit model both stay empty, and Taps() uses the null simulator to
// choose its source of noise.
struct BenchModel {
  std::string name;
  PresetModel preset;
  // With a preset: its layout, whose taps come from the typing simulator.
  std::unique_ptr<typing::TypingSimulator> simulator;
  std::vector<std::string> texts;  // of `words`
  // One more than the highest key label, so that score tables of this size have a place for every
  // key.
  int num_labels = 0;
  std::vector<TypedWord> words;
};

// Built on the first call and then shared by all benchmarks in the process; it is never deleted.
// Callers fetch it before their timing loop, so loading is not part of any measured time. The
// model is shared, so benchmarks that must sort or change an FST work on copies.
BenchModel* Model() {
  static BenchModel* model = [] {
    auto* m = new BenchModel;
    std::string error;
    const std::string preset = "en-20k";
    if (testing::LoadPresetModel(nl_models::ModelDir(preset),
                                 nl_models::DataDir(preset),
                                 nl_models::LayoutPath("qwerty-en"), &m->preset,
                                 &error)) {
      m->name = preset;
      std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      ::keyboard::decoder::KeyboardLayout layout;
      layout.ParseFromString(bytes.str());
      typing::NoiseSettings settings;
      settings.noise = 0.35;
      settings.human_errors = false;
      m->simulator = std::make_unique<typing::TypingSimulator>(layout, settings, 5);
      // Collects words with the labels before them as context. In a sentence a b c d, the word d
      // gets the context {b, c}.
      for (const auto& sentence : m->preset.held_out) {
        std::vector<int32_t> context;
        for (const std::string& word : sentence) {
          const int label = m->preset.WordLabel(word);
          const std::vector<int> keys = m->preset.Spelling(word);
          // A word needs a label to be scored against and a spelling to be tapped. Skipped words
          // still enter the context below, so the words after them keep their true positions.
          if (label > 0 && !keys.empty() && word != "<unk>") {
            m->words.push_back({label, keys, context});
            // Pushed together with `words`, so that index i means the same word in both; Taps()
            // relies on this.
            m->texts.push_back(word);
          }
          // A word without a label enters the context as 0, which keeps its place instead of
          // joining its neighbours.
          context.push_back(label > 0 ? label : 0);
          if (context.size() > 2) context.erase(context.begin());
        }
        // Tested after a whole sentence, so the list may end up somewhat longer than 300.
        if (m->words.size() >= 300) break;
      }
    } else {
      // A large kit model on a line of ten keys one unit apart.
      m->name = "kit (" + error + ")";
      testing::KitModelOptions options;
      options.num_words = 1000;
      options.order = 2;
      m->preset.model = testing::MakeKitModel(options);
      // The centres below lie at x = 0, 1, 2 and so on, so a width of 1 makes neighbouring keys
      // touch. Tap noise and score spread are both multiples of this width.
      m->preset.key_width = 1;
      for (int k = 0; k < testing::kNumKitKeys; ++k) {
        m->preset.key_centres.push_back(
            {testing::kFirstKitKey + k, static_cast<float>(k), 0});
      }
      // A fixed seed draws the same words in every run. Draws are with replacement, so a word can
      // occur more than once, and each gets an empty context.
      std::mt19937 random(3);
      for (int i = 0; i < 300; ++i) {
        const int word = testing::kKitFirstWord +
                         static_cast<int>(random() % options.num_words);
        m->words.push_back({m->preset.model.word_label[word],
                            m->preset.model.spellings[word], {}});
      }
    }
    int max_key = 0;
    for (const auto& k : m->preset.key_centres) max_key = std::max(max_key, k.label);
    m->num_labels = max_key + 1;
    return m;
  }();
  return model;
}

// Expands `count` states breadth first from `start` through `fst` (fewer
// when that is all); returns the arcs seen and sets `*expanded`.
int64_t Expand(const ::fst::Fst<StdArc>& fst, int start, int count,
               int* expanded = nullptr) {
  // Grows on demand, because a lazily composed FST does not know its number of states in advance.
  // `start` must be a valid state id, as it is used as an index here.
  std::vector<bool> seen;
  std::deque<int> queue = {start};
  int64_t arcs = 0;
  int states = 0;
  while (!queue.empty() && states < count) {
    const int s = queue.front();
    queue.pop_front();
    // States are marked when popped, not when pushed, so the queue can hold duplicates. If the
    // start has arcs to 1, 1 and 2, three arcs are counted and state 1 is popped twice, but the
    // second pop is dropped here and does not count towards `count`.
    if (static_cast<size_t>(s) < seen.size() && seen[s]) continue;
    if (seen.size() <= static_cast<size_t>(s)) seen.resize(s + 1, false);
    seen[s] = true;
    ++states;
    // The result is unused; the call makes a lazy FST compute the final weight too, so that its
    // cost belongs to the expansion.
    fst.Final(s);
    for (::fst::ArcIterator<::fst::Fst<StdArc>> it(fst, s); !it.Done(); it.Next()) {
      ++arcs;
      queue.push_back(it.Value().nextstate);
    }
  }
  if (expanded != nullptr) *expanded = states;
  return arcs;
}

// Expands the same states in every iteration, since the cache is emptied first. This makes the
// counts of the last iteration valid for all of them.
void BM_GraphExpansion(benchmark::State& state) {
  BenchModel* m = Model();
  const int kStates = 20000;
  int64_t arcs = 0;
  int states = 0;
  ComposedKeyboardDecoderGraph graph;
  keyboard::CreateComposedKeyboardDecoderGraph(
      &graph, *m->preset.model.lexicon, *m->preset.model.lm, 60000, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, every iteration after the first would find its states in the cache and time
    // lookups instead of expansion. Emptying is left out of the time.
    graph.GarbageCollectCache(0);
    state.ResumeTiming();
    arcs = Expand(*graph.fst(), graph.Start(), kStates, &states);
  }
  state.SetLabel(m->name);
  state.counters["states"] = states;
  // The library multiplies the value by the iterations, divides by the elapsed seconds and
  // inverts. With 20,000 states the value is 2e-5, so an iteration of 10 ms gives 0.01 / 2e-5 =
  // 500 ns per state.
  state.counters["ns/state"] = benchmark::Counter(
      states * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                          benchmark::Counter::kInvert);
  state.counters["arcs"] = static_cast<double>(arcs);
  state.counters["ns/arc"] = benchmark::Counter(
      static_cast<double>(arcs) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GraphExpansion)->Unit(benchmark::kMillisecond);

// The counterpart of BM_GraphExpansion: same lexicon, LM, matchers and filter chain, and the same
// walk by Expand(), but with OpenFst's own state table and cache.
void BM_OpenFstComposeExpansion(benchmark::State& state) {
  BenchModel* m = Model();
  const int kStates = 20000;
  using Table = ::fst::GenericComposeStateTable<
      StdArc, DecoderGraphFilterChain::FilterState>;
  int64_t arcs = 0;
  int states = 0;
  // Declared outside the loop so that the previous composition is destroyed by the reset in the
  // paused section, not at the end of a timed iteration.
  std::unique_ptr<::fst::ComposeFst<StdArc>> fst;
  for (auto _ : state) {
    // A new composition each time (made and dropped untimed).
    state.PauseTiming();
    fst.reset();
    keyboard::LexiconReachabilityHolder holder;
    auto* m1 = new DecoderGraphMatcher(
        keyboard::CreateLexiconLookaheadMatcher(*m->preset.model.lexicon, holder)
            .release());
    auto* m2 = new DecoderGraphMatcher(
        new CompositeLmFstMatcher(*m->preset.model.lm, ::fst::MATCH_INPUT));
    ::fst::ComposeFstOptions<StdArc, DecoderGraphMatcher,
                             DecoderGraphFilterChain, Table>
        options(::fst::CacheOptions(), m1, m2);
    fst = std::make_unique<::fst::ComposeFst<StdArc>>(
        *m->preset.model.lexicon, *m->preset.model.lm, options);
    state.ResumeTiming();
    // Start() is called after timing resumes, as in BM_GraphExpansion, so both include the cost of
    // finding the start state.
    arcs = Expand(*fst, fst->Start(), kStates, &states);
  }
  state.SetLabel(m->name);
  state.counters["ns/state"] = benchmark::Counter(
      states * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                          benchmark::Counter::kInvert);
  state.counters["ns/arc"] = benchmark::Counter(
      static_cast<double>(arcs) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenFstComposeExpansion)->Unit(benchmark::kMillisecond);

// 200 states from each of 100 context start states.
void BM_GraphExpansionFromContexts(benchmark::State& state) {
  BenchModel* m = Model();
  speech::NgramFstState tracker(*m->preset.model.main_lm, 0);
  std::vector<int> lm_states;
  for (const TypedWord& w : m->words) {
    // The LM states are looked up before the loop, so the timing covers graph work alone.
    // Different words may share a context and so give the same state twice.
    lm_states.push_back(tracker.GetState(w.context, !w.context.empty()));
    if (lm_states.size() == 100) break;
  }
  int64_t arcs = 0;
  double states = 0;
  ComposedKeyboardDecoderGraph graph;
  keyboard::CreateComposedKeyboardDecoderGraph(
      &graph, *m->preset.model.lexicon, *m->preset.model.lm, 60000, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    // The cache is emptied once per iteration, not between contexts, so the contexts of one
    // iteration run on a shared cache.
    graph.GarbageCollectCache(0);
    state.ResumeTiming();
    arcs = 0;
    states = 0;
    for (int lm_state : lm_states) {
      // Must come before graph.Start(), which then gives the start state for this LM state.
      graph.SetLmStartState(lm_state);
      int expanded = 0;
      arcs += Expand(*graph.fst(), graph.Start(), 200, &expanded);
      // Summed over contexts because Expand() returns fewer than 200 when a context has fewer
      // reachable states. With 100 full contexts the total is 100 x 200 = 20,000. Each call keeps
      // its own visited set, so a state reached from two contexts counts twice.
      states += expanded;
    }
  }
  state.counters["ns/state"] = benchmark::Counter(
      states * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                         benchmark::Counter::kInvert);
  state.counters["ns/arc"] = benchmark::Counter(
      static_cast<double>(arcs) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GraphExpansionFromContexts)->Unit(benchmark::kMillisecond);

// Collecting a cache of 20,000 expanded states to half its estimate.
void BM_OneCollection(benchmark::State& state) {
  BenchModel* m = Model();
  ComposedKeyboardDecoderGraph graph;
  keyboard::CreateComposedKeyboardDecoderGraph(
      &graph, *m->preset.model.lexicon, *m->preset.model.lm, 60000, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    // Collecting uses up the filled cache, so each iteration empties and refills it to give the
    // timed call the same starting point.
    graph.GarbageCollectCache(0);
    Expand(*graph.fst(), graph.Start(), 20000);
    // Has to be read after the fill, as it depends on what the cache holds at that moment.
    const int64_t target = graph.CacheMemoryEstimate() / 2;
    state.ResumeTiming();
    graph.GarbageCollectCache(target);
  }
}
BENCHMARK(BM_OneCollection)->Unit(benchmark::kMicrosecond);

// Noisy taps of word `i`: from the typing simulator with a preset, else
// Gaussian noise of `noise` key widths around the centres.
std::vector<TapPoint> Taps(const BenchModel& m, size_t i, float noise,
                           std::mt19937* random) {
  const TypedWord& word = m.words[i];
  // The simulator path uses neither `noise` nor `random`; its noise level was set when the model
  // was built.
  if (m.simulator != nullptr) {
    typing::SimulatedWord simulated;
    std::vector<TapPoint> taps;
    if (m.simulator->Simulate(m.texts[i], typing::InputKind::kTaps, i,
                              &simulated)) {
      for (const auto& point : simulated.touch_data.touch_points()) {
        // Only the DOWN point of each touch is kept, which gives one tap, and later one decoder
        // frame, per touch. If the simulation fails, the result is empty.
        if (point.action() == ::keyboard::decoder::DOWN) taps.push_back({point.x(), point.y()});
      }
    }
    return taps;
  }
  // The deviation scales with the layout: 0.35 on the kit's width of 1 is 0.35 units. Two draws
  // are taken per key from the caller's generator, so a word's taps depend on the words generated
  // before it, and the order of calls must stay fixed for repeatable input.
  std::normal_distribution<float> gauss(0, noise * m.preset.key_width);
  std::vector<TapPoint> taps;
  for (int key : word.keys) {
    TapPoint centre{0, 0};
    m.preset.Centre(key, &centre);
    const float dx = gauss(*random);
    const float dy = gauss(*random);
    taps.push_back({centre.x + dx, centre.y + dy});
  }
  return taps;
}

// Makes a score table with one frame per tap and num_labels labels. Its spread is half a key
// width, which is 0.5 for the kit model.
std::unique_ptr<TableScoreCache> CacheOf(const BenchModel& m,
                                         const std::vector<TapPoint>& taps) {
  return TableScoreCache::FromTaps(m.num_labels, m.preset.key_centres, taps,
                                   0.5f * m.preset.key_width);
}

// A cold word start: empty cache, reset, first frame.
void BM_ColdWordStart(benchmark::State& state) {
  BenchModel* m = Model();
  std::mt19937 random(1);
  const TypedWord& word = m->words.front();
  // Declared before the decoder, which keeps a plain pointer to it, so that it is destroyed after
  // the decoder.
  std::unique_ptr<TableScoreCache> cache = CacheOf(*m, Taps(*m, 0, 0.35f, &random));
  FstSearchParams params;
  auto decoder = keyboard::KeyboardDecoder::Create(
      params, *m->preset.model.lexicon, *m->preset.model.lm, *m->preset.model.words,
      cache.get(), nullptr, nullptr, nullptr,
      testing::RecordingCompletionFactory(true, nullptr));
  // The cast gives access to graph(), which is needed to empty the cache.
  auto* keyboard = static_cast<keyboard::KeyboardDecoder*>(decoder.get());
  for (auto _ : state) {
    // Not paused, so the measured time includes dropping what the previous iteration left in the
    // cache. Emptying comes before the reset, so that the reset and the first frame both start
    // cold.
    keyboard->graph()->GarbageCollectCache(0);
    decoder->ResetWithContext(word.context, word.context.empty());
    decoder->Decode(0, 0);
  }
}
BENCHMARK(BM_ColdWordStart)->Unit(benchmark::kMicrosecond);

// Decoding held-out words from noisy taps, search beside exact.
void BM_DecodeNoisyWords(benchmark::State& state) {
  BenchModel* m = Model();
  // Argument 0 times the beam search and also computes the accuracy counters; 1 times only the
  // exact decode.
  const bool exact = state.range(0) != 0;
  std::mt19937 random(7);
  std::vector<std::unique_ptr<TableScoreCache>> caches;
  std::vector<std::vector<TapPoint>> all_taps;
  const size_t count = std::min<size_t>(m->words.size(), 100);
  int frames = 0;
  for (size_t i = 0; i < count; ++i) {
    // All taps and score tables are made up front from one seeded generator, so both modes decode
    // identical input and the timing excludes making it.
    all_taps.push_back(Taps(*m, i, 0.35f, &random));
    caches.push_back(CacheOf(*m, all_taps.back()));
    frames += static_cast<int>(all_taps.back().size());
  }
  FstSearchParams params;  // default beams
  // The decoder is bound to one score cache when it is created, so a single decoder can serve all
  // words only if each word's scores are copied into this one.
  TableScoreCache shared(m->num_labels);
  auto decoder = keyboard::KeyboardDecoder::Create(
      params, *m->preset.model.lexicon, *m->preset.model.lm, *m->preset.model.words,
      &shared, nullptr, nullptr, nullptr,
      testing::RecordingCompletionFactory(true, nullptr));
  speech::NgramFstState tracker(*m->preset.model.main_lm, 0);
  // Copies, because the benchmark sorts the lexicon and moves the LM's start state. Sorting by
  // input label lets OpenFst's Compose match the lexicon against the key acceptor.
  StdVectorFst lexicon(*m->preset.model.lexicon);
  ::fst::ArcSort(&lexicon, ::fst::ILabelCompare<StdArc>());
  StdVectorFst lm(*m->preset.model.lm);
  int correct = 0, literal_correct = 0, errors = 0, words = 0;
  // The defaults count as a wrong answer of very high cost; the search overwrites them in every
  // iteration.
  std::vector<float> search_costs(count, 1e20f);
  std::vector<int> search_words(count, -1);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      const TypedWord& word = m->words[i];
      const bool sentence_start = word.context.empty();
      const int lm_state = tracker.GetState(word.context, !sentence_start);
      if (exact) {
        std::unique_ptr<StdVectorFst> keys =
            caches[i]->ExitCostAcceptor(params.next_pen());
        StdVectorFst keyed, all, best;
        ::fst::Compose(*keys, lexicon, &keyed);
        ::fst::ArcSort(&keyed, ::fst::OLabelCompare<StdArc>());
        // Moving the start state conditions the LM on the word's context without building a new
        // FST. The composition before it is sorted by output label because that is the side
        // matched against the LM.
        lm.SetStart(lm_state);
        ::fst::Compose(keyed, lm, &all);
        ::fst::ShortestPath(all, &best);
        benchmark::DoNotOptimize(best.NumStates());
      } else {
        // The decoder reads its costs from `shared`: copy the word's in.
        shared.Assign(*caches[i]);
        decoder->ResetWithContext(word.context, sentence_start);
        // The last frame is inclusive: five taps are frames 0 to 4.
        const FstSearchResult result =
            decoder->Decode(0, static_cast<int>(all_taps[i].size()) - 1);
        search_costs[i] = result.cost;
        int found = -1;
        if (!result.hypotheses.empty()) {
          // Walks back from the end of the hypothesis, so the first positive output label met is
          // the last word emitted. It stays -1 if there is none.
          for (const Trace* t = result.hypotheses[0]; t != nullptr;
               t = t->Predecessor()) {
            if (t->olabel > 0) {
              found = t->olabel;
              break;
            }
          }
        }
        search_words[i] = found;
      }
    }
  }
  if (!exact) {
    // Accuracy figures, once, outside the timing.
    for (size_t i = 0; i < count; ++i) {
      ++words;
      correct += search_words[i] == m->words[i].label;
      std::vector<int> literal;
      // Maps every tap to its nearest key with no language knowledge. The whole key sequence must
      // equal the spelling, so one wrong key or a different number of taps makes the word a miss.
      for (const TapPoint& tap : all_taps[i]) literal.push_back(m->preset.NearestKey(tap));
      literal_correct += literal == m->words[i].keys;
      // A search error: the exact decode is cheaper than the search's answer.
      // Every key the search enters costs the next penalty too.
      std::unique_ptr<StdVectorFst> keys =
          caches[i]->ExitCostAcceptor(params.next_pen());
      StdVectorFst keyed, all;
      ::fst::Compose(*keys, lexicon, &keyed);
      ::fst::ArcSort(&keyed, ::fst::OLabelCompare<StdArc>());
      lm.SetStart(tracker.GetState(m->words[i].context,
                                   !m->words[i].context.empty()));
      ::fst::Compose(keyed, lm, &all);
      // With the reverse flag set, distance[s] is the cost from s to the end, so the start state's
      // entry is the cost of the best complete path. An empty composition has a negative start,
      // and the vector can be shorter than the state count; both cases fall back to 1e20.
      std::vector<StdArc::Weight> distance;
      ::fst::ShortestDistance(all, &distance, true);
      const float best =
          all.Start() < 0 || static_cast<size_t>(all.Start()) >= distance.size()
              ? 1e20f
              : distance[all.Start()].Value();
      // The tolerance absorbs float rounding: 0.02 for a best cost of 20, and never below 0.001.
      // When no complete path exists, `best` is 1e20 and a search that found nothing either is not
      // counted as an error.
      if (search_costs[i] > best + 1e-3f * std::max(1.0f, best)) ++errors;
    }
    state.counters["top1"] = static_cast<double>(correct) / words;
    state.counters["literal_top1"] = static_cast<double>(literal_correct) / words;
    state.counters["search_errors"] = static_cast<double>(errors) / words;
  }
  state.SetLabel(m->name + (exact ? ", exact" : ", search"));
  // Scaled by 1e-6 for microseconds: 500 frames decoded in 10 ms give 0.01 / 5e-4 = 20 µs per
  // frame.
  state.counters["us/frame"] = benchmark::Counter(
      frames * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                         benchmark::Counter::kInvert);
  state.counters["us/word"] = benchmark::Counter(
      count * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeNoisyWords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Completions on every tap of noisy held-out words at the default
// parameters (only the completion step is timed): the decoder's
// GetIntermediateResults (0) beside a plain baseline (1) over the same
// live hypotheses: every word OpenFst's LabelReachable says each
// hypothesis's lexicon state reaches, scored by a walk over its LM state's
// arcs, the best 20 by std::partial_sort.
void BM_CompletionsPerTap(benchmark::State& state) {
  BenchModel* m = Model();
  const bool baseline = state.range(0) != 0;
  std::mt19937 random(11);
  std::vector<std::unique_ptr<TableScoreCache>> caches;
  const size_t count = std::min<size_t>(m->words.size(), 100);
  for (size_t i = 0; i < count; ++i) {
    caches.push_back(CacheOf(*m, Taps(*m, i, 0.35f, &random)));
  }
  FstSearchParams params;
  TableScoreCache shared(m->num_labels);
  auto decoder = keyboard::KeyboardDecoder::Create(
      params, *m->preset.model.lexicon, *m->preset.model.lm,
      *m->preset.model.words, &shared, nullptr, nullptr, nullptr,
      &keyboard::CreateDefaultWordCompletionPredictor);
  auto* keyboard = static_cast<keyboard::KeyboardDecoder*>(decoder.get());
  ::fst::LabelReachable<StdArc> reachable(
      m->preset.model.lexicon->GetSharedData(::fst::MATCH_OUTPUT));
  // Read from the decoder's own parameters, so that the baseline looks at as many live hypotheses
  // as the predictor is set to use.
  const int num_states = keyboard->keyboard_params().word_completion_num_states();
  std::unordered_map<int, float> best;
  std::vector<std::pair<float, int>> ranked;
  double seconds = 0;
  int64_t taps = 0, completions = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      const TypedWord& word = m->words[i];
      shared.Assign(*caches[i]);
      decoder->ResetWithContext(word.context, word.context.empty());
      for (int t = 0; t < caches[i]->NumFrames(); ++t) {
        // One frame at a time, as taps arrive while typing. The reset happens once per word, so
        // each call continues from the frames before it.
        decoder->Decode(t, t);
        const auto start = std::chrono::steady_clock::now();
        if (baseline) {
          std::vector<ActiveHypothesis> hypotheses;
          keyboard->search()->GetActiveHypotheses(num_states, false,
                                                  &hypotheses);
          best.clear();
          for (const ActiveHypothesis& h : hypotheses) {
            // Splits the graph state into its lexicon state (first) and LM state (second).
            const auto pair = keyboard->graph()->StatePair(h.second);
            // The path cost already holds LM weight pushed ahead of the word, so it is taken off
            // before the full arc weight is added. With cost 7, pushed weight 2 and arc weight 3
            // the word costs 8; without the subtraction it would be 10.
            const float base =
                h.first->cost - keyboard->graph()->PushedWeight(h.second);
            // Reach() answers for the state set last, so this must precede the arc loop.
            reachable.SetState(pair.first);
            for (::fst::ArcIterator<::fst::Fst<StdArc>> it(
                     *m->preset.model.lm, pair.second);
                 !it.Done(); it.Next()) {
              const StdArc& arc = it.Value();
              // Label 0 is epsilon and is not followed, so the baseline offers only words with an
              // arc at this very LM state.
              if (arc.ilabel == 0 || !reachable.Reach(arc.ilabel)) continue;
              const float cost = base + arc.weight.Value();
              // Several hypotheses can reach the same word; emplace leaves an existing entry
              // alone, and the branch below lowers it if the new cost is smaller.
              auto found = best.emplace(arc.olabel, cost);
              if (!found.second && cost < found.first->second) {
                found.first->second = cost;
              }
            }
          }
          ranked.clear();
          // Cost goes first in the pair so that the default ordering ranks by cost, with the label
          // breaking ties.
          for (const auto& [label, cost] : best) ranked.emplace_back(cost, label);
          // Keeps begin() + n within the vector when fewer than 20 words were found.
          const size_t n = std::min<size_t>(20, ranked.size());
          std::partial_sort(ranked.begin(), ranked.begin() + n, ranked.end());
          completions += static_cast<int64_t>(n);
        } else {
          completions += static_cast<int64_t>(
              decoder->GetIntermediateResults().completions.size());
        }
        seconds += std::chrono::duration<double>(
                       std::chrono::steady_clock::now() - start)
                       .count();
        ++taps;
      }
    }
  }
  state.SetLabel(m->name + (baseline ? ", baseline" : ", predictor"));
  // `seconds` and `taps` both add up over all iterations, so their ratio needs no rate flag. The
  // lower bound of 1 avoids dividing by zero.
  state.counters["us/tap"] = seconds * 1e6 / std::max<int64_t>(taps, 1);
  state.counters["completions/tap"] =
      static_cast<double>(completions) / std::max<int64_t>(taps, 1);
}
BENCHMARK(BM_CompletionsPerTap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Label-reachable data over `num_labels` labels in which state 0 reaches
// the labels 1..count (one interval), and an LM state of `num_arcs` word
// arcs over every label.
struct ReachableCase {
  // Held by pointer, so its address stays the same when the case is returned by value. The case
  // must outlive any holder given that address.
  std::unique_ptr<::fst::LabelReachableData<int>> data;
  StdVectorFst lm;
};

ReachableCase MakeReachableCase(int num_arcs, int count) {
  ReachableCase c;
  // False selects output labels, the word side of a lexicon.
  c.data = std::make_unique<::fst::LabelReachableData<int>>(false);
  c.data->MutableIntervalSets()->emplace_back();
  // The interval is half open: a count of 16 gives [1, 17), the labels 1 to 16.
  c.data->MutableIntervalSets()->back().MutableIntervals()->push_back(
      ::fst::IntInterval<int>(1, count + 1));
  c.data->MutableIntervalSets()->back().Normalize();  // sets the count
  // Larger than num_arcs, so the step between labels exceeds 1 and the labels below are distinct
  // and ascending. The sorted matcher needs that order, and no sorting call is made here.
  const int span = std::max(num_arcs, count) + 1;
  c.lm.AddState();
  c.lm.AddState();
  c.lm.SetStart(0);
  c.lm.SetFinal(1, 0);
  // Arcs spread evenly over the labels, so that reachable labels hit some.
  for (int k = 0; k < num_arcs; ++k) {
    // With 16 arcs and a count of 128, the span is 129 and the labels run 1, 9, 17 up to 121, all
    // reachable. With 256 arcs and a count of 16 they are 1 to 256, of which 16 are reachable.
    const int label = 1 + static_cast<int>(static_cast<int64_t>(k) * span / num_arcs);
    c.lm.AddArc(0, StdArc(label, label, 0.5f, 1));
  }
  return c;
}

// FindReachable by lookup (0) or by scan (1) across LM state arc counts n
// and reachable-set sizes; the counter "lookup_chosen" tells which side of
// 4 n / floor(log2 n) the case lies on.
void BM_FindReachable(benchmark::State& state) {
  const bool scan = state.range(0) != 0;
  const int num_arcs = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(2));
  ReachableCase c = MakeReachableCase(num_arcs, count);
  keyboard::ReachableData<::fst::LabelReachableData<int>> holder(c.data.get());
  ::fst::SortedMatcher<::fst::Fst<StdArc>> matcher(c.lm, ::fst::MATCH_INPUT);
  keyboard::ReachableNBest out(20);
  const keyboard::ReachableEntry base{0, 0, 0, -1};
  // Draining the list is part of the timed work in both modes, and leaves it empty for the next
  // iteration.
  for (auto _ : state) {
    if (scan) {
      holder.Scan(c.lm, 0, 0, base, &out, false);
    } else {
      holder.Lookup(c.lm, 0, 0, base, &matcher, &out);
    }
    while (!out.Empty()) out.PopWorst();
  }
  // By the formula above, the border is at 16 labels for 16 arcs, 128 for 256 arcs and about 1,365
  // for 4,096 arcs, so the argument grid has cases on both sides of it.
  state.counters["lookup_chosen"] =
      keyboard::UsesLabelLookup(count, num_arcs, true) ? 1 : 0;
}
BENCHMARK(BM_FindReachable)
    ->ArgsProduct({{0, 1}, {16, 256, 4096}, {16, 128, 512, 1024, 4096, 16384}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace speech_decoder

BENCHMARK_MAIN();

// The lexicon FST types beside OpenFst's "olabel_lookahead" over the same
// lexicon, in one run: file size, load time (READ and MAP, with the model
// reader's checks) and the memory the loaded lexicon holds, arc iteration,
// the lookahead at the lexicon start and one letter deep, and decoder-graph
// expansion. The lexicon is en-20k's (or a large search-kit model when the
// large presets are not built); "low_order_2122" gets a kit lexicon of 200
// words, beside "olabel_lookahead" over that same lexicon.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fst/matcher-fst.h>

#include "bench/memory_counters.h"
#include "platform/testing/child_process.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"
#include "speech/decoder2/testing/preset_model.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/portable/fst/lookahead_fst_types.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/lexicon/label_reachable_writer.h"
#include "tools/models/model_paths.h"

namespace speech_decoder {
namespace {

using ::fst::StdArc;

// Compares lexicon FST formats by writing the same lexicon to one file per format and running the
// same benchmarks on each file. Model() builds the lexicons and files on first use and keeps them
// for the rest of the process. A string key ties everything together: it names the benchmark,
// finds the file through Load, and selects the matching language model through LmFor. A key whose
// file could not be written or read makes its benchmarks skip with an error, while the others
// still run.
struct Lexicons {
  std::string name;
  testing::PresetModel large;   // the lexicon of every type but low_order
  testing::KitModel small;      // at most 254 words
  platform::TempDir dir;
  // File of each type ("olabel_lookahead/small" for the small reference).
  std::map<std::string, std::string> files;
};

// The function-local static builds everything on the first call and is shared afterwards. Callers
// reach it before their timed loop, directly or through Load, so this slow step stays out of the
// measurements.
Lexicons* Model() {
  static Lexicons* model = [] {
    auto* m = new Lexicons;
    std::string error;
    // If the preset cannot be loaded, a generated 20,000-word model takes its place. The name set
    // here becomes the label of the load benchmarks, which tells the two kinds of run apart.
    if (testing::LoadPresetModel(nl_models::ModelDir("en-20k"),
                                 nl_models::DataDir("en-20k"),
                                 nl_models::LayoutPath("qwerty-en"), &m->large,
                                 &error)) {
      m->name = "en-20k";
    } else {
      m->name = "kit";
      testing::KitModelOptions options;
      options.num_words = 20000;
      m->large.model = testing::MakeKitModel(options);
    }
    testing::KitModelOptions small;
    small.num_words = 200;
    m->small = testing::MakeKitModel(small);
    // The type chooses the format, while the key chooses the file name and the map entry. They
    // differ only for the small reference, which has the plain type under a key of its own.
    auto write = [&](const ::fst::StdOLabelLookAheadFst& lexicon,
                     const std::string& type, const std::string& key) {
      std::string file = key;
      // A slash would name a subdirectory, so "olabel_lookahead/small" is stored as
      // "olabel_lookahead-small.fst". The map keeps the key unchanged.
      for (char& c : file) c = c == '/' ? '-' : c;
      const std::string path = m->dir.path() + "/" + file + ".fst";
      std::vector<int> map;
      if (type == "olabel_lookahead") {
        ::fst::FstWriteOptions opts(path);
        // Aligned output lets the file's arrays be memory mapped, which the MAP benchmarks ask
        // for.
        opts.align = true;
        std::ofstream out(path, std::ios::binary);
        lexicon.Write(out, opts);
      } else if (!nl_lexicon::WriteLookAheadLexiconFile(lexicon, type, path,
                                                        &map, &error)) {
        std::fprintf(stderr, "%s: %s\n", type.c_str(), error.c_str());
        // Leaving before the map entry is made is what marks this type as unavailable: later
        // lookups of the key find nothing.
        return;
      }
      m->files[key] = path;
    };
    write(*m->large.model.lexicon, "olabel_lookahead", "olabel_lookahead");
    for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
      if (type == speech::kStdConstOLabelLookAheadFstType) continue;
      if (type == speech::kStdLowOrder2122ConstCompactOLabelLookAheadFstType) {
        write(*m->small.lexicon, type, type);
      } else {
        write(*m->large.model.lexicon, type, type);
      }
    }
    // Gives the small lexicon a reference in the plain format, so that the two small entries are
    // compared over the same words.
    write(*m->small.lexicon, "olabel_lookahead", "olabel_lookahead/small");
    return m;
  }();
  return model;
}

// These strings have to equal the keys stored by Model(), since they are looked up in its file
// map; a string with no entry only yields skipped benchmarks.
const char* const kTypes[] = {
    "olabel_lookahead",
    "compact_olabel_lookahead",
    "compact_const_compact_olabel_lookahead",
    "compact_const_olabel_lookahead",
    "unweighted_monotone_shrunk_compressed_olabel_lookahead",
    "unweighted_monotone_shrunk_const_olabel_lookahead",
    "olabel_lookahead/small",
    "low_order_2122_const_compact_olabel_lookahead",
};

// The lookahead and the composition match the lexicon's output labels against the language model,
// so both must come from the same model. A new key written from the small lexicon has to be added
// to this test as well.
const keyboard::CompositeLmFst& LmFor(const std::string& key) {
  Lexicons* m = Model();
  const bool small = key == "olabel_lookahead/small" ||
                     key == "low_order_2122_const_compact_olabel_lookahead";
  return small ? *m->small.lm : *m->large.model.lm;
}

// Returns a fresh FST owned by the caller, or null when the key has no file. It uses find because
// operator[] would insert an empty path for an unknown key.
std::unique_ptr<::fst::Fst<StdArc>> Load(const std::string& key,
                                         ::fst::FstReadOptions::FileReadMode mode) {
  auto it = Model()->files.find(key);
  if (it == Model()->files.end()) return nullptr;
  return speech::ReadModelFst(it->second, mode);
}

// Walks the generic Fst interface, so one loop serves every format and its time includes the cost
// of that interface.
int64_t CountArcs(const ::fst::Fst<StdArc>& fst) {
  int64_t arcs = 0;
  for (::fst::StateIterator<::fst::Fst<StdArc>> s(fst); !s.Done(); s.Next()) {
    for (::fst::ArcIterator<::fst::Fst<StdArc>> a(fst, s.Value()); !a.Done();
         a.Next()) {
      ++arcs;
    }
  }
  return arcs;
}

void BM_Load(benchmark::State& state, const std::string& key,
             ::fst::FstReadOptions::FileReadMode mode) {
  Lexicons* m = Model();
  // Checked up front, so the operator[] used for the file size after the loop finds an existing
  // entry.
  if (!m->files.count(key)) {
    state.SkipWithError("no file");
    return;
  }
  int64_t arcs = 0;
  long heap_kb = 0, file_kb = 0;
  for (auto _ : state) {
    // The counters read /proc: only the first load is measured, outside
    // the timed part.
    long heap = 0, files = 0;
    // A zero arc count marks the first iteration, as CountArcs fills it in below. Later iterations
    // skip the memory readings and only load.
    if (arcs == 0) {
      state.PauseTiming();
      heap = HeapKb();
      files = FilePagesKb();
      state.ResumeTiming();
    }
    // The FST is released at the end of each iteration with the clock running, so the reported
    // time covers loading and freeing.
    std::unique_ptr<::fst::Fst<StdArc>> fst = Load(key, mode);
    if (fst == nullptr) {
      state.SkipWithError("not read");
      return;
    }
    if (arcs == 0) {
      state.PauseTiming();
      // The order matters: the heap is read before the arc walk, so it shows what loading alone
      // took, while the file pages are read after it, so pages brought in by the walk are counted.
      heap_kb = HeapKb() - heap;
      arcs = CountArcs(*fst);
      file_kb = FilePagesKb() - files;
      state.ResumeTiming();
    }
  }
  const double bytes = platform::ReadFileOrEmpty(m->files[key]).size();
  state.SetLabel(m->name);
  state.counters["file_bytes"] = bytes;
  // The whole file is divided by the arcs, not just its arc data: 1,200,000 bytes with 300,000
  // arcs gives 4. An FST without arcs reports 0 instead of dividing by zero.
  state.counters["bytes/arc"] = arcs > 0 ? bytes / arcs : 0;
  // What the loaded lexicon keeps resident once every arc has been read:
  // READ holds it on the heap, MAP mostly as file pages.
  state.counters["heap_kb"] = heap_kb;
  state.counters["file_kb"] = file_kb;
}

void BM_ArcIteration(benchmark::State& state, const std::string& key) {
  std::unique_ptr<::fst::Fst<StdArc>> fst = Load(key, ::fst::FstReadOptions::MAP);
  if (fst == nullptr) {
    state.SkipWithError("not read");
    return;
  }
  int64_t arcs = 0;
  for (auto _ : state) benchmark::DoNotOptimize(arcs = CountArcs(*fst));
  // The count is for one pass, so the library multiplies it by the iterations, divides by the time
  // and inverts. With 1,000,000 arcs and 2 ms a pass, 0.001 / 0.002 s is 0.5, inverted to 2 ns per
  // arc.
  state.counters["ns/arc"] = benchmark::Counter(
      static_cast<double>(arcs) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// LookAheadFst against the LM's unigram (start) state, at the lexicon's
// start and at each of its start's targets (one letter deep).
void BM_LookAheadFst(benchmark::State& state, const std::string& key) {
  std::unique_ptr<::fst::Fst<StdArc>> fst = Load(key, ::fst::FstReadOptions::MAP);
  if (fst == nullptr) {
    state.SkipWithError("not read");
    return;
  }
  const keyboard::CompositeLmFst& lm = LmFor(key);
  // Declared before the matcher that is created with it, so it is destroyed after the matcher.
  keyboard::LexiconReachabilityHolder holder;
  std::unique_ptr<::fst::LookAheadMatcherBase<StdArc>> matcher =
      keyboard::CreateLexiconLookaheadMatcher(*fst, holder);
  if (matcher == nullptr) {
    state.SkipWithError("no matcher");
    return;
  }
  // Done once before timing with the same language model that the loop passes, which keeps this
  // set-up out of the time per call.
  matcher->InitLookAheadFst(lm, true);
  std::vector<int> states = {fst->Start()};
  for (::fst::ArcIterator<::fst::Fst<StdArc>> a(*fst, fst->Start()); !a.Done();
       a.Next()) {
    // Adds one entry per arc, so a target reached by two arcs is measured twice. A start state
    // with 26 arcs gives 27 entries.
    states.push_back(a.Value().nextstate);
  }
  int64_t calls = 0;
  for (auto _ : state) {
    for (int s : states) {
      // The lookahead answers for the matcher's current state, so the state has to be set before
      // each call; its cost is part of the figure.
      matcher->SetState(s);
      benchmark::DoNotOptimize(matcher->LookAheadFst(lm, lm.Start()));
      ++calls;
    }
  }
  // Unlike the arc counter, this total already spans all iterations, hence the plain rate. For
  // example, 27,000 calls in 2.7 ms come out as 100 ns per call.
  state.counters["ns/call"] = benchmark::Counter(
      static_cast<double>(calls) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GraphExpansion(benchmark::State& state, const std::string& key) {
  std::unique_ptr<::fst::Fst<StdArc>> fst = Load(key, ::fst::FstReadOptions::MAP);
  if (fst == nullptr) {
    state.SkipWithError("not read");
    return;
  }
  keyboard::ComposedKeyboardDecoderGraph graph;
  keyboard::CreateComposedKeyboardDecoderGraph(&graph, *fst, LmFor(key), 60000,
                                               nullptr);
  if (graph.fst() == nullptr) {
    state.SkipWithError("no graph");
    return;
  }
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Runs with the clock stopped, and is there so that a pass does not reuse states expanded by
    // the one before.
    graph.GarbageCollectCache(0);
    state.ResumeTiming();
    std::vector<bool> seen;
    std::deque<int> queue = {graph.Start()};
    states = 0;
    // Breadth-first from the start state, ending after 20,000 distinct states or when nothing
    // reachable is left, so formats are compared on a bounded amount of work.
    while (!queue.empty() && states < 20000) {
      const int s = queue.front();
      queue.pop_front();
      // Targets are queued without a check, so a state can be queued several times; repeats are
      // dropped here and do not count towards the limit. The bounds test comes first because the
      // vector grows only as far as the highest state visited: with size 5, state 9 is new and
      // resizes it to 10.
      if (static_cast<size_t>(s) < seen.size() && seen[s]) continue;
      if (seen.size() <= static_cast<size_t>(s)) seen.resize(s + 1, false);
      seen[s] = true;
      ++states;
      for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*graph.fst(), s);
           !it.Done(); it.Next()) {
        queue.push_back(it.Value().nextstate);
      }
    }
  }
  // Holds the count of the last pass. A value below 20,000 means the whole reachable graph was
  // expanded.
  state.counters["states"] = states;
}

// The initializer exists for its side effect: it registers the benchmarks before main runs. It
// does not call Model(), so registration alone builds no lexicon.
const bool registered = [] {
  for (const char* type : kTypes) {
    const std::string key = type;
    benchmark::RegisterBenchmark(("BM_Load/READ/" + key).c_str(), BM_Load, key,
                                 ::fst::FstReadOptions::READ)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Load/MAP/" + key).c_str(), BM_Load, key,
                                 ::fst::FstReadOptions::MAP)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ArcIteration/" + key).c_str(),
                                 BM_ArcIteration, key)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_LookAheadFst/" + key).c_str(),
                                 BM_LookAheadFst, key);
    benchmark::RegisterBenchmark(("BM_GraphExpansion/" + key).c_str(),
                                 BM_GraphExpansion, key)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace speech_decoder

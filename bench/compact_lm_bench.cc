// The compact LM FSTs beside their peers in one run.
//
// "compact_lm" over en-20k's and en-50k's LMs (when the `models` target has
// made them; en-small's otherwise) beside OpenFst's "ngram", "const" and
// "vector" of the same LM: bytes per n-gram, load time in READ and MAP mode
// (through the model FST reader, checks included), matcher Find at the
// unigram state and at higher-order states, and ns per arc over a full
// iteration.
//
// "compact_composed_lexicon_lm" over a source of its shape built from
// en-small's LM and words (tools/lexicon) beside "const" and "vector" of
// the source: bytes per arc, load time (the index
// build alone as its own case), ns per arc, and Find of letters, of label 1
// (the context walk included) and of label 0.

#include <benchmark/benchmark.h>
#include <fst/const-fst.h>
#include <fst/extensions/ngram/ngram-fst.h>
#include <fst/vector-fst.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"
#include "speech/portable/fst/compact/compact_lm_fst.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/lexicon/lexicon_lm_source.h"
#include "tools/models/model_paths.h"

namespace {

using ::fst::StdArc;

// One source FST in all its file types. The counts are taken from the source, so the size figures
// of every type are divided by the same number.
struct BenchFsts {
  std::string name;
  int64_t ngrams = 0;  // arcs with a word label: the n-grams
  int64_t arcs = 0;
  // Path of each type's file.
  std::map<std::string, std::string> files;
  // Each type read once (MAP).
  std::map<std::string, std::unique_ptr<fst::Fst<StdArc>>> read;
};

// Never deleted, so the files written here remain usable by every benchmark of the process.
platform::TempDir* BenchDir() {
  static platform::TempDir* dir = new platform::TempDir;
  return dir;
}

// Gives -1 when the file cannot be examined, which LmFsts uses as its test for an absent model.
int64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void WriteAligned(const fst::Fst<StdArc>& f, const std::string& path) {
  fst::FstWriteOptions opts(path);
  // Pads the file so that its arrays start at aligned offsets, which OpenFst needs to map them in
  // place in MAP mode.
  opts.align = true;
  std::ofstream out(path, std::ios::binary);
  f.Write(out, opts);
}

void AddFiles(BenchFsts* b, const fst::Fst<StdArc>& source,
              const std::vector<std::string>& types) {
  // Counts before converting: every arc goes into arcs, but only those with a nonzero input label
  // into ngrams, which leaves out the epsilon (backoff) arcs.
  for (fst::StateIterator<fst::Fst<StdArc>> s(source); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::Fst<StdArc>> a(source, s.Value()); !a.Done();
         a.Next()) {
      ++b->arcs;
      if (a.Value().ilabel != 0) ++b->ngrams;
    }
  }
  for (const std::string& type : types) {
    const std::string path =
        BenchDir()->path() + "/" + b->name + "." + type + ".fst";
    if (type == "vector") {
      WriteAligned(fst::StdVectorFst(source), path);
    } else if (type == "const") {
      WriteAligned(fst::ConstFst<StdArc>(source), path);
    } else if (type == "ngram") {
      WriteAligned(fst::NGramFst<StdArc>(source), path);
    } else if (type == "compact_lm") {
      WriteAligned(speech::CompactLmFst(source), path);
    } else {
      // Any type name not matched above ends up here, so a new type needs its own branch.
      WriteAligned(speech::CompactComposedLexiconLmFst(source), path);
    }
    b->files[type] = path;
    // The mapped copy stays open for the Iterate and Find benchmarks; Load reads the file afresh
    // instead.
    b->read[type] = speech::ReadModelFst(path, fst::FstReadOptions::MAP);
  }
}

BenchFsts* LmFsts(const std::string& preset) {
  static std::map<std::string, BenchFsts*>* all =
      new std::map<std::string, BenchFsts*>;
  // A reference to the map's slot: the first call for a preset finds null and fills the slot in
  // place, and later calls return the same object without writing the files again.
  BenchFsts*& b = (*all)[preset];
  if (b != nullptr) return b;
  b = new BenchFsts;
  std::string path = nl_models::ModelDir(preset) + "/lm.fst";
  b->name = preset;
  if (FileBytes(path) < 0) {
    path = nl_models::ModelDir("en-small") + "/lm.fst";
    // The substitution goes into the name, and so into the file names and the labels of the
    // results, where it cannot be taken for a measurement of the preset itself.
    b->name = preset + "-absent-en-small";
  }
  std::unique_ptr<fst::Fst<StdArc>> lm = speech::ReadModelFst(path);
  if (lm == nullptr) return b;
  AddFiles(b, *lm, {"compact_lm", "ngram", "const", "vector"});
  return b;
}

BenchFsts* LexLmFsts() {
  // The initializer runs once, so the costly composition is built for the first benchmark that
  // asks and shared by the rest.
  static BenchFsts* b = [] {
    auto* fsts = new BenchFsts;
    fsts->name = "en-small";
    const std::string dir = nl_models::ModelDir("en-small");
    std::unique_ptr<fst::Fst<StdArc>> lm =
        speech::ReadModelFst(dir + "/lm.fst");
    std::unique_ptr<fst::SymbolTable> words(
        fst::SymbolTable::ReadText(dir + "/lm.sym"));
    std::string error;
    std::unique_ptr<fst::StdVectorFst> source;
    if (lm != nullptr && words != nullptr) {
      source = nl_lexicon::BuildLexiconLmSource(*lm, *words, &error);
    }
    if (source == nullptr) {
      std::fprintf(stderr, "no lexicon-LM source from %s: %s\n", dir.c_str(),
                   error.c_str());
      return fsts;
    }
    std::fprintf(stderr, "lexicon-LM source: %d states\n",
                 source->NumStates());
    AddFiles(fsts, *source, {"compact_composed_lexicon_lm", "const", "vector"});
    return fsts;
  }();
  return b;
}

// Adds the size counters and the label after a Load run. The divisor is the n-gram count for LMs
// and the arc count for the lexicon LM, whose arcs mostly spell letters instead of standing for
// n-grams.
void Report(benchmark::State& state, BenchFsts* b, const std::string& type,
            bool per_ngram) {
  const int64_t bytes = FileBytes(b->files[type]);
  state.counters["file_bytes"] = bytes;
  state.counters[per_ngram ? "bytes_per_ngram" : "bytes_per_arc"] =
      static_cast<double>(bytes) / (per_ngram ? b->ngrams : b->arcs);
  state.SetLabel(b->name);
}

void Load(benchmark::State& state, BenchFsts* b, const std::string& type,
          fst::FstReadOptions::FileReadMode mode, bool per_ngram) {
  // Each pass opens, checks and frees the FST, so destruction is part of the time. The files
  // already exist by now: the caller's LmFsts or LexLmFsts call made them before the loop began.
  for (auto _ : state) {
    auto f = speech::ReadModelFst(b->files[type], mode);
    benchmark::DoNotOptimize(f.get());
  }
  Report(state, b, type, per_ngram);
}

void Iterate(benchmark::State& state, BenchFsts* b, const std::string& type) {
  const fst::Fst<StdArc>& f = *b->read[type];
  // Runs on across iterations, because the rate below is taken over the whole timed run.
  int64_t arcs = 0;
  for (auto _ : state) {
    for (fst::StateIterator<fst::Fst<StdArc>> s(f); !s.Done(); s.Next()) {
      for (fst::ArcIterator<fst::Fst<StdArc>> a(f, s.Value()); !a.Done();
           a.Next()) {
        benchmark::DoNotOptimize(a.Value());
        ++arcs;
      }
    }
  }
  // An inverted rate is elapsed seconds divided by arcs. With 1e9 arcs in 2 s the value is 2e-9,
  // which the console prints as 2n; despite the counter's name, the raw value is in seconds.
  state.counters["ns_per_arc"] = benchmark::Counter(
      static_cast<double>(arcs),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(b->name);
}

// Finds of `labels` at `states` (pairs drawn beforehand).
void Find(benchmark::State& state, const fst::Fst<StdArc>& f,
          const std::vector<std::pair<int, int>>& queries,
          const std::string& name) {
  // InitMatcher returns null for FST types without a matcher of their own. Those get OpenFst's
  // SortedMatcher, which searches by label and so needs arcs sorted on input.
  std::unique_ptr<fst::MatcherBase<StdArc>> m(f.InitMatcher(fst::MATCH_INPUT));
  std::unique_ptr<fst::SortedMatcher<fst::Fst<StdArc>>> sorted;
  if (m == nullptr) {
    sorted = std::make_unique<fst::SortedMatcher<fst::Fst<StdArc>>>(
        f, fst::MATCH_INPUT);
  }
  fst::MatcherBase<StdArc>* matcher =
      m != nullptr ? m.get()
                   : static_cast<fst::MatcherBase<StdArc>*>(sorted.get());
  size_t k = 0;
  for (auto _ : state) {
    // Cycles through the queries, so the list must not be empty.
    const auto& q = queries[k++ % queries.size()];
    matcher->SetState(q.first);
    // For label 0 OpenFst's SortedMatcher also reports an implicit self-loop ahead of the real
    // arcs, so such a query succeeds at any state and yields one result more than the arcs stored.
    if (matcher->Find(q.second)) {
      for (; !matcher->Done(); matcher->Next()) {
        benchmark::DoNotOptimize(matcher->Value());
      }
    }
  }
  state.SetLabel(name);
}

// Queries whose states are numbered by the FST itself: labels of its own
// arcs, drawn at random.
std::vector<std::pair<int, int>> Queries(const fst::Fst<StdArc>& f,
                                         bool unigram, int label_filter) {
  // The fixed seed makes the draw repeatable for one FST; another type may number its states
  // differently and so get other queries.
  std::mt19937 rng(3);
  std::vector<std::pair<int, int>> queries;
  const int n = fst::CountStates(f);
  int unigram_state = 0;
  // The limit of 1 << 20 tries ends the search when few states carry the wanted label; the list
  // may then hold fewer than 4096 queries.
  for (int tries = 0; queries.size() < 4096 && tries < 1 << 20; ++tries) {
    const int s = unigram ? unigram_state : static_cast<int>(rng() % n);
    std::vector<int> labels;
    for (fst::ArcIterator<fst::Fst<StdArc>> a(f, s); !a.Done(); a.Next()) {
      const int label = a.Value().ilabel;
      // A negative filter takes every label above 1, which excludes epsilon and the context label
      // 1; any other filter takes exactly that label.
      if (label_filter < 0 ? label > 1 : label == label_filter) {
        labels.push_back(label);
      }
    }
    // Keeps state 0 out of the draw for higher-order states.
    if (!unigram && s == unigram_state) continue;
    if (labels.empty()) continue;
    queries.emplace_back(s, labels[rng() % labels.size()]);
  }
  return queries;
}

// The unigram state of an LM of the model reader: the end of the start
// state's first epsilon arcs.
int UnigramState(const fst::Fst<StdArc>& f) {
  int s = f.Start();
  // Bounded to eight hops, so a cycle of epsilon arcs cannot hold the loop. If the start state's
  // first arc is an epsilon to state 0, and state 0 begins with a word arc, one hop is made and 0
  // is returned.
  for (int i = 0; i < 8; ++i) {
    fst::ArcIterator<fst::Fst<StdArc>> a(f, s);
    if (a.Done() || a.Value().ilabel != 0) break;
    s = a.Value().nextstate;
  }
  return s;
}

// Registers the load, iteration and Find cases of each type, under names such as
// LM/en-20k/const/LoadMap. The lambdas capture by value because they run after this function has
// returned, and they call LmFsts themselves, so a preset that is filtered out is never read or
// converted.
void RegisterLm(const std::string& preset) {
  const std::vector<std::string> types = {"compact_lm", "ngram", "const",
                                          "vector"};
  for (const std::string& type : types) {
    const std::string name = "LM/" + preset + "/" + type;
    benchmark::RegisterBenchmark((name + "/LoadRead").c_str(),
                                 [preset, type](benchmark::State& s) {
                                   Load(s, LmFsts(preset), type,
                                        fst::FstReadOptions::READ, true);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/LoadMap").c_str(),
                                 [preset, type](benchmark::State& s) {
                                   Load(s, LmFsts(preset), type,
                                        fst::FstReadOptions::MAP, true);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/Iterate").c_str(),
                                 [preset, type](benchmark::State& s) {
                                   Iterate(s, LmFsts(preset), type);
                                 })
        ->Unit(benchmark::kMillisecond);
    for (bool unigram : {true, false}) {
      benchmark::RegisterBenchmark(
          (name + (unigram ? "/FindAtUnigram" : "/FindAbove")).c_str(),
          [preset, type, unigram](benchmark::State& s) {
            const fst::Fst<StdArc>& f = *LmFsts(preset)->read[type];
            // The library may call this function several times while it settles on an iteration
            // count; the cache spares a new draw each time. The key includes the type because
            // state numbers belong to one FST.
            static std::map<std::string, std::vector<std::pair<int, int>>>
                cache;
            auto& q = cache[preset + type + (unigram ? "u" : "a")];
            if (q.empty()) {
              // Both cases start from the same kind of draw, labels found at higher-order states.
              // The unigram case then moves every query to the unigram state, so the two look up
              // alike words and differ in where they look.
              q = Queries(f, false, -1);
              if (unigram) {
                const int u = UnigramState(f);
                for (auto& p : q) p.first = u;
              }
            }
            Find(s, f, q, LmFsts(preset)->name);
          });
    }
  }
}

// As RegisterLm, but over the one lexicon LM, with sizes per arc and with three kinds of Find told
// apart by label.
void RegisterLexLm() {
  for (const std::string type :
       {"compact_composed_lexicon_lm", "const", "vector"}) {
    const std::string name = "LexLm/" + type;
    benchmark::RegisterBenchmark((name + "/LoadRead").c_str(),
                                 [type](benchmark::State& s) {
                                   Load(s, LexLmFsts(), type,
                                        fst::FstReadOptions::READ, false);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/LoadMap").c_str(),
                                 [type](benchmark::State& s) {
                                   Load(s, LexLmFsts(), type,
                                        fst::FstReadOptions::MAP, false);
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (name + "/Iterate").c_str(),
        [type](benchmark::State& s) { Iterate(s, LexLmFsts(), type); })
        ->Unit(benchmark::kMillisecond);
    const struct {
      const char* what;
      int label;
    } kFinds[] = {{"FindLetter", -1}, {"FindContext", 1}, {"FindBackoff", 0}};
    for (const auto& k : kFinds) {
      // A copy for the lambda to capture; the array it comes from is gone by the time the
      // benchmark runs.
      const int label = k.label;
      benchmark::RegisterBenchmark(
          (name + "/" + k.what).c_str(), [type, label](benchmark::State& s) {
            const fst::Fst<StdArc>& f = *LexLmFsts()->read[type];
            static std::map<std::string, std::vector<std::pair<int, int>>>
                cache;
            auto& q = cache[type + std::to_string(label)];
            // The label serves as the filter: -1 draws letters, 1 the context arcs and 0 the
            // backoff arcs.
            if (q.empty()) q = Queries(f, false, label);
            Find(s, f, q, LexLmFsts()->name);
          });
    }
  }
  // Reading from memory: the checks, a copy of the region and the index
  // build, without the file.
  benchmark::RegisterBenchmark(
      "LexLm/compact_composed_lexicon_lm/ReadFromMemory",
      [](benchmark::State& s) {
        // The whole file is brought into a string before the timed loop, so no disk access is
        // measured.
        std::ifstream in(LexLmFsts()->files["compact_composed_lexicon_lm"],
                         std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string image = bytes.str();
        for (auto _ : s) {
          // Read consumes its stream, so each pass needs a new one; the constructor copies the
          // image, and that copy counts in the time.
          std::istringstream strm(image);
          std::unique_ptr<speech::CompactComposedLexiconLmFst> f(
              speech::CompactComposedLexiconLmFst::Read(
                  strm, fst::FstReadOptions("memory")));
          benchmark::DoNotOptimize(f.get());
        }
      })
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Registration only records names and lambdas, and has to come before RunSpecifiedBenchmarks,
  // which runs what is registered by then. Initialize takes the library's flags, the name filter
  // among them, out of argv first.
  for (const char* preset : {"en-20k", "en-50k"}) RegisterLm(preset);
  RegisterLexLm();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

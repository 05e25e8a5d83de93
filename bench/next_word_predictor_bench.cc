// Next-word prediction on a preset's word model (en-50k when it was built
// with `cmake --build <dir> --target model_en-50k`, else en-small), over
// sentence prefixes of its held-out text, 10 predictions each:
// - a cold walk (a predictor with an empty cache, built outside the timing);
// - the same context asked again (answered from the cache);
// - every prefix in text order through one predictor that holds the model's
//   predictor.pb: time per context and the share answered from the cache at
//   the context's own state;
// - the peer: the exact scorer of the model builder over the whole
//   vocabulary (the test oracle), on the same contexts;
// - phrases of two and three words (branching 3) through the multi-word
//   predictor over a word context.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/multi-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr int kPredictions = 10;
constexpr float kPenalty = 10.0f;

struct NwpBenchContext {
  std::vector<int32_t> labels;
  std::string text;
};

struct NwpBenchModel {
  std::string preset;
  std::unique_ptr<::fst::StdFst> lm;
  std::unique_ptr<::fst::SymbolTable> symbols;
  fst::PrecomputedPredictionsData precomputed;
  std::vector<NwpBenchContext> contexts;
};

const NwpBenchModel& Model() {
  static const NwpBenchModel* const model = [] {
    auto* m = new NwpBenchModel;
    struct stat info;
    m->preset = stat((nl_models::ModelDir("en-50k") + "/lm.fst").c_str(), &info) == 0
                    ? "en-50k"
                    : "en-small";
    const std::string dir = nl_models::ModelDir(m->preset);
    m->lm.reset(::fst::StdFst::Read(dir + "/lm.fst"));
    m->symbols.reset(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
    std::ifstream in(dir + "/predictor.pb", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    m->precomputed.ParseFromString(bytes.str());
    std::ifstream heldout(nl_models::DataDir(m->preset) + "/heldout.txt");
    for (std::string line; std::getline(heldout, line) && m->contexts.size() < 4000;) {
      std::istringstream tokens(line);
      NwpBenchContext context;
      context.text = "<S>";
      for (std::string w; tokens >> w;) {
        if (w == "<s>" || w == "</s>") continue;
        m->contexts.push_back(context);
        context.labels.push_back(
            static_cast<int32_t>(m->symbols->Find(nl_models::LmSymbolOfArpaWord(w))));
        context.text += " " + w;
      }
    }
    return m;
  }();
  return *model;
}

void BM_PredictCold(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NextWordPredictor predictor(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty,
                                {});
    const NwpBenchContext& context = m.contexts[i++ % m.contexts.size()];
    state.ResumeTiming();
    benchmark::DoNotOptimize(predictor.PredictFromLabels(context.labels, true, kPredictions));
  }
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictCold)->Unit(benchmark::kMicrosecond);

void BM_PredictCached(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  NextWordPredictor predictor(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty, {});
  const NwpBenchContext& context = m.contexts[m.contexts.size() / 2];
  predictor.PredictFromLabels(context.labels, true, kPredictions);
  const uint64_t hits = predictor.cache_hits();
  for (auto _ : state) {
    benchmark::DoNotOptimize(predictor.PredictFromLabels(context.labels, true, kPredictions));
  }
  state.counters["hits_per_call"] = static_cast<double>(predictor.cache_hits() - hits) /
                                    static_cast<double>(state.iterations());
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictCached)->Unit(benchmark::kMicrosecond);

void BM_PredictHeldOutInOrder(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  double hit_rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NextWordPredictor predictor(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty,
                                m.precomputed);
    const uint64_t hits = predictor.cache_hits();
    const uint64_t walks = predictor.walks();
    state.ResumeTiming();
    for (const NwpBenchContext& context : m.contexts) {
      benchmark::DoNotOptimize(predictor.PredictFromLabels(context.labels, true, kPredictions));
    }
    hit_rate = static_cast<double>(predictor.cache_hits() - hits) /
               static_cast<double>(predictor.walks() - walks);
  }
  state.counters["contexts"] = static_cast<double>(m.contexts.size());
  state.counters["per_context"] = benchmark::Counter(
      static_cast<double>(m.contexts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cache_hit_rate"] = hit_rate;
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictHeldOutInOrder)->Unit(benchmark::kMillisecond);

// The oracle: every word's cost after the context by the exact scorer, the
// best 10 kept.
void BM_ExactScorerOverVocabulary(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  const nl_models::ExactLmScorer scorer(*m.lm);
  std::vector<int32_t> vocabulary;
  for (const auto& item : *m.symbols) {
    if (item.Label() >= nl_models::kFirstWordLabel) vocabulary.push_back(item.Label());
  }
  size_t i = 0;
  std::vector<std::pair<double, int32_t>> costs;
  for (auto _ : state) {
    const NwpBenchContext& context = m.contexts[i++ % m.contexts.size()];
    int32_t s = scorer.start();
    for (int32_t label : context.labels) {
      int32_t next = s;
      if (label < 0 || scorer.WordCost(s, label, &next) == nl_models::ExactLmScorer::kInfinity) {
        next = scorer.unigram_state();
      }
      s = next;
    }
    costs.clear();
    for (int32_t label : vocabulary) {
      int32_t next;
      int backoffs = 0;
      const double cost = scorer.WordCost(s, label, &next, &backoffs);
      if (cost != nl_models::ExactLmScorer::kInfinity) {
        costs.emplace_back(cost + kPenalty * backoffs, label);
      }
    }
    std::partial_sort(costs.begin(), costs.begin() + std::min<size_t>(kPredictions, costs.size()),
                      costs.end());
    benchmark::DoNotOptimize(costs.data());
  }
  state.counters["vocabulary"] = static_cast<double>(vocabulary.size());
  state.SetLabel(m.preset);
}
BENCHMARK(BM_ExactScorerOverVocabulary)->Unit(benchmark::kMicrosecond);

void BM_PredictPhrases(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  NextWordPredictor next(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty,
                         m.precomputed);
  MultiWordPredictor phrases(&next, m.symbols.get(), 2, 3, 3, kPredictions, 40.0f);
  LmWordContext context(m.symbols.get(), *m.lm, nullptr);
  size_t i = 0;
  size_t generated = 0;
  for (auto _ : state) {
    context.SetText(m.contexts[i++ % m.contexts.size()].text);
    generated += phrases.PredictPhrases(&context).size();
  }
  state.counters["phrases_per_call"] =
      static_cast<double>(generated) / static_cast<double>(state.iterations());
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictPhrases)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace decoder
}  // namespace keyboard

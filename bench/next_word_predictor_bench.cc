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
//   predictor over a word context;
// - on the subword presets en-small-char and en-small-bise: next-word
//   predictions over the same kind of contexts, cold and cached, and the
//   completions of a partly typed word per tap (the completion predictor's
//   time inside the tap) beside the whole tap's decode through the
//   per-language decoder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/percentile.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"
#include "proto/default_android_decoder_params.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/word_completion_predictor_interface.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace decoder {
namespace {

// How many predictions the predictors are asked for, and how many costs the exact scorer's sort
// keeps, so the timings are for lists of the same length.
constexpr int kPredictions = 10;
// Cost added per backoff. The predictors take it as a parameter and the exact scorer's loop
// applies it by hand, so both must use this one constant for their rankings to be comparable.
constexpr float kPenalty = 10.0f;

// One sentence prefix in two forms. `labels` leaves out the sentence start and may hold -1 for a
// word the symbol table lacks; `text` begins with "<S>" and keeps such words as written.
struct NwpBenchContext {
  std::vector<int32_t> labels;
  std::string text;
};

// The predictors are given raw pointers to `lm` and `symbols`, so this object has to outlive them.
struct NwpBenchModel {
  std::string preset;
  std::unique_ptr<::fst::StdFst> lm;
  std::unique_ptr<::fst::SymbolTable> symbols;
  fst::PrecomputedPredictionsData precomputed;
  std::vector<NwpBenchContext> contexts;
};

// Loads the files on the first call and returns the same object afterwards. It is never deleted,
// so references and the pointers taken from it stay valid until the process exits.
const NwpBenchModel& Model() {
  static const NwpBenchModel* const model = [] {
    auto* m = new NwpBenchModel;
    struct stat info;
    // Only the presence of lm.fst decides the preset; the symbols, predictor data and held-out
    // text are then taken from that same preset.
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
    // The limit is tested between lines, not between words, so the last sentence is finished and
    // the list can end slightly above 4000.
    for (std::string line; std::getline(heldout, line) && m->contexts.size() < 4000;) {
      std::istringstream tokens(line);
      NwpBenchContext context;
      context.text = "<S>";
      for (std::string w; tokens >> w;) {
        if (w == "<s>" || w == "</s>") continue;
        // The prefix is stored before the word is added. "the cat sat" gives "<S>", "<S> the" and
        // "<S> the cat"; the full sentence is never a context, as no next word follows it.
        m->contexts.push_back(context);
        // `Find` returns -1 for a missing symbol. The label is kept so that positions still match
        // the text, and consumers have to accept a negative label.
        context.labels.push_back(
            static_cast<int32_t>(m->symbols->Find(nl_models::LmSymbolOfArpaWord(w))));
        context.text += " " + w;
      }
    }
    return m;
  }();
  return *model;
}

// Times one prediction per iteration, moving to the next held-out context each time and wrapping
// around at the end of the list.
void BM_PredictCold(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The empty last argument gives the predictor no precomputed predictions. With m.precomputed
    // here, some contexts could be answered without a walk and the figure would no longer be a
    // cold one.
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
  // A context from the middle of the list, fixed for the whole run so that the repeated call asks
  // for the same state.
  const NwpBenchContext& context = m.contexts[m.contexts.size() / 2];
  // Fills the cache before timing starts; without this call the first timed iteration would
  // include the walk.
  predictor.PredictFromLabels(context.labels, true, kPredictions);
  // Taken after the filling call, so the counter covers the timed calls only. A hits_per_call of 1
  // means one cache hit per timed call.
  const uint64_t hits = predictor.cache_hits();
  for (auto _ : state) {
    benchmark::DoNotOptimize(predictor.PredictFromLabels(context.labels, true, kPredictions));
  }
  state.counters["hits_per_call"] = static_cast<double>(predictor.cache_hits() - hits) /
                                    static_cast<double>(state.iterations());
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictCached)->Unit(benchmark::kMicrosecond);

// One iteration is a pass over the whole context list. The predictor is rebuilt for each pass, so
// hits come from the precomputed data or from earlier contexts of the same pass, never from a
// previous pass.
void BM_PredictHeldOutInOrder(benchmark::State& state) {
  const NwpBenchModel& m = Model();
  double hit_rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NextWordPredictor predictor(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty,
                                m.precomputed);
    // Both counts are read after construction, so the rate below reflects only this pass even if
    // loading the precomputed data moved them.
    const uint64_t hits = predictor.cache_hits();
    const uint64_t walks = predictor.walks();
    state.ResumeTiming();
    for (const NwpBenchContext& context : m.contexts) {
      benchmark::DoNotOptimize(predictor.PredictFromLabels(context.labels, true, kPredictions));
    }
    // Overwritten on each pass, so the reported rate is that of the last one. Passes start from
    // the same state and see the same contexts in the same order.
    hit_rate = static_cast<double>(predictor.cache_hits() - hits) /
               static_cast<double>(predictor.walks() - walks);
  }
  state.counters["contexts"] = static_cast<double>(m.contexts.size());
  // The rate flag multiplies by the iterations and divides by the time, and the invert flag turns
  // that into seconds per context. With 4000 contexts, 10 passes and 2 seconds: 40000 / 2 = 20000
  // per second, shown as 50 microseconds.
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
  // Labels below kFirstWordLabel are not ordinary words and are left out of the ranking. The list
  // is built once, outside the timed loop.
  for (const auto& item : *m.symbols) {
    if (item.Label() >= nl_models::kFirstWordLabel) vocabulary.push_back(item.Label());
  }
  size_t i = 0;
  std::vector<std::pair<double, int32_t>> costs;
  for (auto _ : state) {
    const NwpBenchContext& context = m.contexts[i++ % m.contexts.size()];
    // Advancing through the context is part of the timed work, as it is for PredictFromLabels,
    // which also starts from the labels.
    int32_t s = scorer.start();
    for (int32_t label : context.labels) {
      int32_t next = s;
      // A word that is unknown or has no finite cost sends the scorer to the unigram state, which
      // drops the history before it. For "a X b" with X unknown, "b" is scored without knowledge
      // of "a".
      if (label < 0 || scorer.WordCost(s, label, &next) == nl_models::ExactLmScorer::kInfinity) {
        next = scorer.unigram_state();
      }
      s = next;
    }
    // Clearing keeps the vector's capacity, so later iterations do not pay for growing it again.
    costs.clear();
    for (int32_t label : vocabulary) {
      int32_t next;
      // Declared inside the loop so that one word's backoffs cannot carry over into the penalty of
      // the next.
      int backoffs = 0;
      const double cost = scorer.WordCost(s, label, &next, &backoffs);
      if (cost != nl_models::ExactLmScorer::kInfinity) {
        // The cost comes first in the pair because the sort compares it first; equal costs are
        // ordered by the lower label. A cost of 3 with two backoffs becomes 3 + 10 * 2 = 23.
        costs.emplace_back(cost + kPenalty * backoffs, label);
      }
    }
    // The minimum keeps the middle iterator inside the vector when fewer than 10 words have a
    // finite cost.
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
  // Built once for the run, so states cached while handling earlier contexts are still there for
  // later ones. The result is an average over a warming cache, not a cold cost.
  NextWordPredictor next(m.lm.get(), m.symbols.get(), nullptr, nullptr, 5.0f, kPenalty,
                         m.precomputed);
  MultiWordPredictor phrases(&next, m.symbols.get(), 2, 3, 3, kPredictions, 40.0f);
  LmWordContext context(m.symbols.get(), *m.lm, nullptr);
  size_t i = 0;
  size_t generated = 0;
  for (auto _ : state) {
    // Setting the text is inside the timing, so the figure includes turning the text into a model
    // state as well as generating phrases.
    context.SetText(m.contexts[i++ % m.contexts.size()].text);
    generated += phrases.PredictPhrases(&context).size();
  }
  state.counters["phrases_per_call"] =
      static_cast<double>(generated) / static_cast<double>(state.iterations());
  state.SetLabel(m.preset);
}
BENCHMARK(BM_PredictPhrases)->Unit(benchmark::kMicrosecond);

// A subword preset's decoder-ready model, its next-word predictor and word
// context as the per-language decoder builds them, and sentence prefixes of
// its held-out text as context texts.
struct SubwordBenchModel {
  // Null marks a load that failed; SubwordModel reads it to avoid trying again.
  std::unique_ptr<fst::FstModel> model;
  // Built from the model's symbols and language model, so it is declared after them and would be
  // destroyed first. It is shared and changed by SetText, so a benchmark must set its own text
  // before it predicts.
  std::unique_ptr<WordContextInterface> context;
  std::vector<std::string> contexts;
};

// Returns the preset's model, loaded at most once, or null when it cannot be loaded. Callers must
// check for null before use.
const SubwordBenchModel* SubwordModel(const std::string& preset) {
  static std::map<std::string, std::unique_ptr<SubwordBenchModel>>* const models =
      new std::map<std::string, std::unique_ptr<SubwordBenchModel>>;
  // Indexing inserts a null entry for a new preset. The slot then has three states: null when not
  // tried, set with a null model after a failed load, and set with a model when usable.
  std::unique_ptr<SubwordBenchModel>& slot = (*models)[preset];
  if (slot != nullptr) return slot->model != nullptr ? slot.get() : nullptr;
  slot = std::make_unique<SubwordBenchModel>();
  slot->model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir(preset));
  if (slot->model == nullptr) return nullptr;
  slot->context = CreateWordContext(slot->model->params(), slot->model->word_symbols(),
                                    *slot->model->lm_fst());
  // Both subword presets read the en-small text, so their timings are over the same contexts.
  std::ifstream heldout(nl_models::DataDir("en-small") + "/heldout.txt");
  for (std::string line; std::getline(heldout, line) && slot->contexts.size() < 2000;) {
    std::istringstream tokens(line);
    std::string text = "<S>";
    for (std::string w; tokens >> w;) {
      if (w == "<s>" || w == "</s>") continue;
      slot->contexts.push_back(text);
      text += " " + w;
    }
  }
  return slot.get();
}

// Passes in the model's precomputed predictions, unlike BM_PredictCold. A new predictor from here
// has seen no context yet but does not start without data.
std::unique_ptr<NextWordPredictorInterface> SubwordPredictor(const fst::FstModel& model) {
  return CreateNextWordPredictor(model.params(), model.lm_fst(), model.word_symbols(), nullptr,
                                 nullptr, model.weight_discounter(),
                                 model.precomputed_predictions(), model.bise_symbols());
}

// Indexed by the benchmark argument, so the order must match the Arg(0) and Arg(1) registrations;
// a preset added here runs only once it has its own Arg.
const char* const kSubwordPresets[] = {"en-small-char", "en-small-bise"};

// Arg 0: en-small-char, 1: en-small-bise. A fresh predictor per context.
void BM_SubwordPredictCold(benchmark::State& state) {
  const std::string preset = kSubwordPresets[state.range(0)];
  const SubwordBenchModel* m = SubwordModel(preset);
  if (m == nullptr || m->contexts.empty()) {
    // Reports the benchmark as skipped with the reason and returns before the timed loop, so a
    // missing preset does not stop the other benchmarks.
    state.SkipWithError(("no " + preset + " model or held-out text").c_str());
    return;
  }
  size_t i = 0, predicted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto predictor = SubwordPredictor(*m->model);
    // Set while the timer is paused, so only the prediction from a ready context is measured here.
    m->context->SetText(m->contexts[i++ % m->contexts.size()]);
    state.ResumeTiming();
    predicted += predictor->PredictNextWords(m->context.get(), kPredictions).size();
  }
  state.counters["predictions_per_call"] =
      static_cast<double>(predicted) / static_cast<double>(state.iterations());
  state.SetLabel(preset);
}
BENCHMARK(BM_SubwordPredictCold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One predictor over the held-out contexts in text order: its cache
// answers the states it has seen.
void BM_SubwordPredictHeldOutInOrder(benchmark::State& state) {
  const std::string preset = kSubwordPresets[state.range(0)];
  const SubwordBenchModel* m = SubwordModel(preset);
  if (m == nullptr || m->contexts.empty()) {
    state.SkipWithError(("no " + preset + " model or held-out text").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto predictor = SubwordPredictor(*m->model);
    state.ResumeTiming();
    for (const std::string& text : m->contexts) {
      // Timed together with the prediction, unlike in the cold benchmark, so per_context here also
      // holds the cost of setting the text.
      m->context->SetText(text);
      benchmark::DoNotOptimize(predictor->PredictNextWords(m->context.get(), kPredictions));
    }
  }
  state.counters["contexts"] = static_cast<double>(m->contexts.size());
  state.counters["per_context"] = benchmark::Counter(
      static_cast<double>(m->contexts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(preset);
}
BENCHMARK(BM_SubwordPredictHeldOutInOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same context asked again.
void BM_SubwordPredictCached(benchmark::State& state) {
  const std::string preset = kSubwordPresets[state.range(0)];
  const SubwordBenchModel* m = SubwordModel(preset);
  if (m == nullptr || m->contexts.empty()) {
    state.SkipWithError(("no " + preset + " model or held-out text").c_str());
    return;
  }
  auto predictor = SubwordPredictor(*m->model);
  m->context->SetText(m->contexts[m->contexts.size() / 2]);
  // Fills the cache for this context. The text is not set again in the loop, so the repeated calls
  // ask about an unchanged context.
  predictor->PredictNextWords(m->context.get(), kPredictions);
  for (auto _ : state) {
    benchmark::DoNotOptimize(predictor->PredictNextWords(m->context.get(), kPredictions));
  }
  state.SetLabel(preset);
}
BENCHMARK(BM_SubwordPredictCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the completion predictor of a keyboard decoder spends and offers.
struct CompletionTally {
  // Both fields only grow. The benchmark gets the figures of one tap by subtracting a copy taken
  // before the decode.
  double micros = 0;
  size_t completions = 0;
};

// Wraps the real completion predictor and forwards its calls, adding the time and the number of
// completions of each Predict to the tally. Results pass through unchanged, so the decode behaves
// as it would without the wrapper.
class TimedCompletions : public ::speech_decoder::keyboard::WordCompletionPredictorInterface {
 public:
  TimedCompletions(
      std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface> inner,
      CompletionTally* tally)
      : inner_(std::move(inner)), tally_(tally) {}
  bool IsValid() const override { return inner_->IsValid(); }
  ::speech_decoder::keyboard::CompletionResult Predict(
      const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses,
      int32_t last_frame) override {
    // A steady clock cannot jump backwards, so the measured difference is never negative.
    const auto start = std::chrono::steady_clock::now();
    ::speech_decoder::keyboard::CompletionResult result = inner_->Predict(hypotheses, last_frame);
    tally_->micros +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    tally_->completions += result.completions.size();
    return result;
  }

 private:
  std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface> inner_;
  // Borrowed, so it must outlive the decoder that owns this wrapper. The benchmark declares the
  // tally before the runtime, which means it is destroyed after it.
  CompletionTally* tally_;
};

// Arg as above. Noisy taps (0.35, no human errors) of 100 seeded words of
// the English vocabulary, each tap decoded as the runtime decodes it (the
// word's presses so far, after "<S>", the literal candidate and completions
// on): per tap the completion predictor's time beside the whole decode.
void BM_SubwordCompletionsPerTap(benchmark::State& state) {
  const std::string preset = kSubwordPresets[state.range(0)];
  KeyboardLayout layout;
  {
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    layout.ParseFromString(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  CompletionTally tally;
  // Replaces the runtime's decoder factory to reach the completion predictor, which is created
  // deep inside the decoder. It wraps the completion factory it receives, then builds the usual
  // decoder with the wrapped one. The received factory is copied into the inner lambda because the
  // reference may not last beyond this call.
  runtime5::KeyboardDecoderFactory timed =
      [&tally](const ::speech_decoder::FstSearchParams& params, const fst::FstModel& model,
               const ::fst::SymbolTable* words, const ::fst::StdVectorFst* oov,
               SpatialModel* spatial,
               std::unique_ptr<::speech_decoder::keyboard::RescoringModel> rescoring,
               const ::speech_decoder::keyboard::CompletionPredictorFactory& completions) {
        ::speech_decoder::keyboard::CompletionPredictorFactory inner = completions;
        ::speech_decoder::keyboard::CompletionPredictorFactory wrapped =
            [inner, &tally](const ::speech_decoder::keyboard::KeyboardFstDecoderParams& p,
                            const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& g,
                            const ::fst::Fst<::fst::StdArc>& lexicon,
                            const ::speech_decoder::keyboard::CompositeLmFst& lm,
                            ::speech_decoder::RescoringComponents* components,
                            const ::fst::ExpandedFst<::fst::StdArc>* component)
            -> std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface> {
          auto made = inner(p, g, lexicon, lm, components, component);
          // A null predictor is passed on as null; wrapping it would make IsValid and Predict call
          // through a null pointer.
          if (made == nullptr) return nullptr;
          return std::make_unique<TimedCompletions>(std::move(made), &tally);
        };
        return runtime5::CreateFstKeyboardDecoder(params, model, words, oov, spatial,
                                                  std::move(rescoring), wrapped);
      };
  runtime5::FstAndroidDecoder runtime(android::DefaultAndroidDecoderParams(), "en-US", false,
                                      DecoderExperimentParams(), timed);
  if (!runtime.LoadLanguageModel(nl_models::DecoderModelDir(preset)) ||
      !runtime.SetKeyboardLayout(layout)) {
    state.SkipWithError(("no " + preset + " model").c_str());
    return;
  }
  std::vector<std::string> vocabulary;
  {
    std::ifstream in(nl_models::DataDir("en-small") + "/vocabulary.txt");
    for (std::string line; std::getline(in, line);) {
      // Keeps the text before the first space or tab. With neither present, find_first_of returns
      // npos and substr keeps the whole line.
      const std::string word = line.substr(0, line.find_first_of(" \t"));
      // Only words of three or more letters a to z are typed: "the" stays, while "of", "it's" and
      // "NASA" are dropped.
      if (word.size() >= 3 && std::all_of(word.begin(), word.end(),
                                          [](char c) { return c >= 'a' && c <= 'z'; })) {
        vocabulary.push_back(word);
      }
    }
  }
  // The fixed seed gives the same order on each run with the same standard library, so runs can be
  // compared.
  std::shuffle(vocabulary.begin(), vocabulary.end(), std::mt19937(7));
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  const typing::TypingSimulator simulator(layout, settings, 7);
  std::vector<TouchData> words;
  for (const std::string& word : vocabulary) {
    typing::SimulatedWord sample;
    // The number of words kept so far is passed to the simulator. A word that cannot be simulated
    // is skipped without advancing it, so the next word gets the same number.
    if (!simulator.Simulate(word, typing::InputKind::kTaps, words.size(), &sample)) continue;
    TouchData presses;
    for (const TouchPoint& point : sample.touch_data.touch_points()) {
      // Only DOWN points are kept, so one touch point stands for one press and the prefixes below
      // can be cut by index.
      if (point.action() == DOWN) *presses.add_touch_points() = point;
    }
    words.push_back(presses);
    if (words.size() == 100) break;
  }
  // The share is taken per tap, so that its percentiles are those of the
  // completions' part of one decode, not a ratio of two unrelated taps.
  std::vector<double> decode_us, completion_us, share;
  size_t completions = 0;
  for (auto _ : state) {
    // The lists start afresh on each pass, so the counters describe the last pass alone.
    decode_us.clear();
    completion_us.clear();
    share.clear();
    completions = 0;
    for (const TouchData& word : words) {
      // Decodes each growing prefix, as happens while typing: a word with three presses gives
      // three decodes, of one, two and three presses.
      for (int end = 1; end <= word.touch_points_size(); ++end) {
        TouchData prefix;
        for (int i = 0; i < end; ++i) *prefix.add_touch_points() = word.touch_points(i);
        // A copy of the running totals, made before the decode so that the differences below
        // belong to this tap.
        const CompletionTally before = tally;
        std::unique_ptr<FstDecoderResultInterface> result;
        const auto start = std::chrono::steady_clock::now();
        runtime.Decode(prefix, "<S>", true, &result);
        decode_us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        completion_us.push_back(tally.micros - before.micros);
        // Guards against dividing by zero if the clock did not advance during a very short decode.
        share.push_back(decode_us.back() > 0 ? completion_us.back() / decode_us.back() : 0);
        completions += tally.completions - before.completions;
        benchmark::DoNotOptimize(result.get());
      }
    }
  }
  for (const double p : {0.5, 0.95}) {
    const std::string name = "p" + std::to_string(static_cast<int>(p * 100));
    // Percentile sorts its own copy, so the list keeps its order. The rank is cut down to an
    // index: with 600 taps, 0.95 * 599 = 569.05 picks index 569.
    const double d = Percentile(decode_us, p);
    const double c = Percentile(completion_us, p);
    state.counters["decode_us_" + name] = d;
    state.counters["completions_us_" + name] = c;
    state.counters["share_" + name] = Percentile(share, p);
  }
  state.counters["taps"] = static_cast<double>(decode_us.size());
  state.counters["completions_per_tap"] =
      decode_us.empty() ? 0 : static_cast<double>(completions) / decode_us.size();
  state.SetLabel(preset);
}
// A single iteration is enough because the body already decodes the prefixes of up to 100 words.
// The benchmark's own time is for that whole pass; the time per tap is in the counters.
BENCHMARK(BM_SubwordCompletionsPerTap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace decoder
}  // namespace keyboard

// The keyboard decoder stack the runtime builds (latency-adapting decoder
// over the keyboard decoder over the bigram-key model; BuildKeyboardDecoderStack)
// on the decoder-ready en-small model,
// single-threaded, after a warm-up pass over the words:
// - noisy taps (noise 0.35 and the simulator's human errors) of 200 seeded
//   vocabulary words, decoded tap by tap with candidates after every tap:
//   per-tap p50/p95/p99 of the decode, of the lattice and candidates, per
//   word, top-1 and top-3; at a sentence start and without context; with
//   beam adaptation off and on (the beam at the end of the run);
// - gesture traces of the same words, whole: per-gesture latency;
// - the peer: Hunspell (Debian's en_US dictionary, host only) suggesting from
//   the nearest-key literal of the same taps, time per word, top-1, top-3;
// (model loads: bench/fst_model_load_bench).
// Counters are in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/percentile.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#ifdef NL_HAVE_HUNSPELL
#include "tools/typing/eval/external_baselines.h"
#endif

namespace keyboard {
namespace decoder {
namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int RankOf(const std::vector<std::string>& texts, const std::string& word) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (Lower(texts[i]) == word) return static_cast<int>(i);
  }
  return -1;
}

// The model, the layout and the samples, made once.
struct Fixture {
  Fixture() {
    model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
    layout.ParseFromString(ReadBytes(nl_models::LayoutPath("qwerty-en")));
    if (model == nullptr) return;
    const typing::TypingSimulator simulator(layout, typing::NoiseSettings(), 17);
    std::vector<std::string> words;
    for (const auto& item : *model->word_symbols()) {
      const std::string& word = item.Symbol();
      if (word.size() < 2 || IsLiteralSymbol(word)) continue;
      if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        continue;
      }
      if (simulator.CanType(word, typing::InputKind::kGesture)) words.push_back(word);
    }
    std::mt19937 random(17);
    std::shuffle(words.begin(), words.end(), random);
    words.resize(std::min<size_t>(words.size(), 200));
    taps = simulator.SimulateWords(words, typing::InputKind::kTaps);
    gestures = simulator.SimulateWords(words, typing::InputKind::kGesture);
  }

  std::unique_ptr<fst::FstModel> model;
  KeyboardLayout layout;
  std::vector<typing::SimulatedWord> taps;
  std::vector<typing::SimulatedWord> gestures;
};

Fixture& TheFixture() {
  static Fixture* const fixture = new Fixture;
  return *fixture;
}

// The stack the runtime builds for the model, its beam adapting to the
// latency or held at the model's; the word context over the same symbols.
struct Stack {
  Stack(const fst::FstModel& model, const KeyboardLayout& layout, bool adapt)
      : context(model.word_symbols(), *model.lm_fst(), nullptr) {
    KeyboardDecoderStackInputs inputs;
    inputs.model = &model;
    inputs.layout = &layout;
    inputs.adapt_latency = adapt;
    auto stack = BuildKeyboardDecoderStack(inputs);
    if (stack.ok()) built = std::move(stack).value();
    if (built != nullptr) decoder = built->decoder.get();
  }
  std::unique_ptr<KeyboardDecoderStack> built;
  LmWordContext context;
  FstKeyboardDecoderInterface* decoder = nullptr;
};

struct Timings {
  std::vector<double> decode, candidates, word;
  int top1 = 0, top3 = 0, words = 0;

  void Report(benchmark::State& state, const char* prefix) const {
    auto counter = [&](const std::string& name, double value) {
      state.counters[prefix + name] = value;
    };
    if (!decode.empty()) {
      counter("decode_p50", Percentile(decode, 0.5));
      counter("decode_p95", Percentile(decode, 0.95));
      counter("decode_p99", Percentile(decode, 0.99));
    }
    if (!candidates.empty()) {
      counter("cands_p50", Percentile(candidates, 0.5));
      counter("cands_p95", Percentile(candidates, 0.95));
      counter("cands_p99", Percentile(candidates, 0.99));
    }
    double total = 0;
    for (double w : word) total += w;
    counter("word_mean", word.empty() ? 0 : total / word.size());
    counter("top1_pct", words ? 100.0 * top1 / words : 0);
    counter("top3_pct", words ? 100.0 * top3 / words : 0);
  }
};

// One pass over the samples; taps tap by tap with candidates after each.
void DecodeAll(Stack* stack, const std::vector<typing::SimulatedWord>& samples, bool gesture,
               const char* context, Timings* timings) {
  for (const typing::SimulatedWord& sample : samples) {
    stack->context.SetText(context);
    const TouchData& touch = sample.touch_data;
    const int size = touch.touch_points_size();
    std::vector<std::string> texts;
    double word = 0;
    for (int end = gesture ? size : 2; end <= size; end += 2) {
      const Clock::time_point start = Clock::now();
      std::unique_ptr<FstDecoderResultInterface> result = stack->decoder->Decode(
          TouchPointRange(&touch, 0, end), &stack->context, !gesture, true, true);
      const Clock::time_point decoded = Clock::now();
      CandidateList list;
      if (result != nullptr) result->AddCandidates(10, 10, 0, &list);
      list.Finalize();
      const Clock::time_point listed = Clock::now();
      timings->decode.push_back(Micros(start, decoded));
      timings->candidates.push_back(Micros(decoded, listed));
      word += Micros(start, listed);
      texts.clear();
      for (const FstDecoderHypothesis& c : list.candidates()) texts.push_back(c.text);
      if (gesture) break;
    }
    timings->word.push_back(word);
    const int rank = RankOf(texts, sample.target);
    ++timings->words;
    timings->top1 += rank == 0;
    timings->top3 += rank >= 0 && rank < 3;
  }
}

void BM_Taps(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  if (fixture.model == nullptr) return state.SkipWithError("no en-small decoder model");
  const bool with_context = state.range(0) != 0;
  const bool adapt = state.range(1) != 0;
  const char* context = with_context ? "<S>" : "";
  Stack stack(*fixture.model, fixture.layout, adapt);
  if (stack.decoder == nullptr) return state.SkipWithError("the search cannot run");
  Timings warmup;
  DecodeAll(&stack, fixture.taps, false, context, &warmup);
  Timings timings;
  for (auto _ : state) DecodeAll(&stack, fixture.taps, false, context, &timings);
  timings.Report(state, "");
  state.counters["taps"] = static_cast<double>(timings.decode.size());
  state.counters["beam_end"] = stack.decoder->GetDebugState().current_beam();
  state.SetLabel(std::string(with_context ? "sentence start" : "no context") +
                 (adapt ? ", adaptation on" : ", adaptation off"));
}
BENCHMARK(BM_Taps)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Gestures(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  if (fixture.model == nullptr) return state.SkipWithError("no en-small decoder model");
  Stack stack(*fixture.model, fixture.layout, false);
  if (stack.decoder == nullptr) return state.SkipWithError("the search cannot run");
  Timings warmup;
  DecodeAll(&stack, fixture.gestures, true, "<S>", &warmup);
  Timings timings;
  for (auto _ : state) DecodeAll(&stack, fixture.gestures, true, "<S>", &timings);
  timings.Report(state, "");
}
BENCHMARK(BM_Gestures)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef NL_HAVE_HUNSPELL
void BM_HunspellPeer(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  typing::HunspellDecoder hunspell("hunspell", "/usr/share/hunspell/en_US");
  if (!hunspell.ok()) return state.SkipWithError("no en_US Hunspell dictionary");
  Timings timings;
  for (auto _ : state) {
    for (const typing::SimulatedWord& sample : fixture.taps) {
      const Clock::time_point start = Clock::now();
      const std::vector<std::string> texts = hunspell.Update(sample.touch_data);
      timings.word.push_back(Micros(start, Clock::now()));
      const int rank = RankOf(texts, sample.target);
      ++timings.words;
      timings.top1 += rank == 0;
      timings.top3 += rank >= 0 && rank < 3;
    }
  }
  timings.Report(state, "");
  state.SetLabel("suggest() from the nearest-key literal");
}
BENCHMARK(BM_HunspellPeer)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
}  // namespace decoder
}  // namespace keyboard

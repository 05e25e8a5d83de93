// The per-language decoder on a decoder-ready English word model and the
// qwerty-en layout, single-threaded (the two tap benchmarks on en-20k and
// en-50k when they are built, else on en-small: the label names it; the
// others on en-small). Times are the thread's processor time, printed beside
// the reference workload's time in the same run ("reference_ms") and the
// scale that brings them to a quiet machine (util/timing):
// - BM_TapDecode: per-tap latency (p50/p95/p99, µs) of the simulator's noisy
//   taps (noise 0.35 and 0.5, no human errors) of 100 seeded vocabulary words, each
//   tap decoded as the runtime does (the word's points so far, literals on),
//   through FstAndroidDecoder ("runtime") beside the keyboard decoder stack
//   called directly on the same taps ("in_process"), with the ratio;
// - BM_TapThroughNatives: per-tap latency of a key press plus a decode
//   request through the natives (the code the JNI bridge calls, with the
//   wrapper's input-context cycle), beside the keyboard decoder stack called
//   directly on the same taps, with the ratio;
// - BM_OovInsertion: user words inserted into the out-of-vocabulary FST,
//   words per ms;
// - BM_PendingSliceOnATap: what one 25 ms slice of pending words adds to a
//   tap (p50/p99, ms) beside the 16.7 ms of a display frame at 60 Hz.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "bench/percentile.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/runtime5/dynamic-oov-words.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "proto/default_android_decoder_params.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#include "util/timing/reference_workload.h"
#include "util/timing/thread_seconds.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The calling thread's processor time since `start` (ThreadSeconds()).
double ProcessorMicrosSince(double start) { return (ThreadSeconds() - start) * 1e6; }

// The tap benchmarks' arguments: the model and the noise level in hundredths.
const char* const kTapPresets[] = {"en-20k", "en-50k"};

void TapArguments(benchmark::internal::Benchmark* b) {
  for (int preset = 0; preset < 2; ++preset) {
    for (const int noise : {35, 50}) b->Args({preset, noise});
  }
}

// Prints each percentile of both series, their ratio, the same scaled to a
// quiet machine, and the reference workload's time.
void ReportPercentiles(benchmark::State& state, const std::string& first_name,
                       const std::vector<double>& first, const std::vector<double>& in_process,
                       const timing::ReferenceWorkload& reference) {
  for (const double p : {0.5, 0.95, 0.99}) {
    const std::string name = "p" + std::to_string(static_cast<int>(p * 100));
    const double r = Percentile(first, p);
    const double d = Percentile(in_process, p);
    state.counters[first_name + "_" + name] = r;
    state.counters["in_process_" + name] = d;
    state.counters["ratio_" + name] = d > 0 ? r / d : 0;
    state.counters["scaled_" + first_name + "_" + name] = r * reference.Scale();
  }
  state.counters["taps"] = static_cast<double>(first.size());
  state.counters["reference_ms"] = reference.MedianSeconds() * 1e3;
  state.counters["scale"] = reference.Scale();
}

// The large models are not part of the default build; without them the tap
// benchmarks run on en-small.
std::string TapModelDir(const char* wanted, std::string* name) {
  for (const char* preset : {wanted, "en-small"}) {
    const std::string dir = nl_models::DecoderModelDir(preset);
    struct stat info;
    if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      *name = preset;
      return dir;
    }
  }
  *name = "en-small";
  return nl_models::DecoderModelDir("en-small");
}

const KeyboardLayout& BenchLayout() {
  static const KeyboardLayout* const layout = [] {
    auto* made = new KeyboardLayout;
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    made->ParseFromString(std::string(std::istreambuf_iterator<char>(in), {}));
    return made;
  }();
  return *layout;
}

// Each word's DOWN points, as its key presses carry them.
std::vector<TouchData> BenchWords(const fst::FstModel& model, double noise) {
  typing::NoiseSettings settings;
  settings.noise = noise;
  settings.human_errors = false;
  const typing::TypingSimulator simulator(BenchLayout(), settings, 7);
  std::vector<std::string> words;
  for (const auto& item : *model.word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 3 || IsLiteralSymbol(word)) continue;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    words.push_back(word);
  }
  std::shuffle(words.begin(), words.end(), std::mt19937(7));
  std::vector<TouchData> taps;
  for (const std::string& word : words) {
    typing::SimulatedWord sample;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, taps.size(), &sample)) continue;
    TouchData presses;
    for (const TouchPoint& point : sample.touch_data.touch_points()) {
      if (point.action() == DOWN) *presses.add_touch_points() = point;
    }
    taps.push_back(presses);
    if (taps.size() == 100) break;
  }
  return taps;
}

// Runs both sides of tap `tap`, each first on every other tap. The two
// decoders share the model's pages, so whichever decodes a prefix second
// finds what it reads already in the processor's caches: a fixed order
// flatters the second by 10-15% (en-50k, s = 0.35).
template <typename First, typename Second>
void InTurn(size_t tap, const First& first, const Second& second) {
  if (tap % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

// The first `end` points of `prefix` decoded by the stack itself, as the
// per-language decoder decodes a tap (literals on).
std::unique_ptr<FstDecoderResultInterface> DecodeDirectly(FstKeyboardDecoderInterface* direct,
                                                          LmWordContext* context,
                                                          const TouchData& prefix, int end) {
  context->SetText("<S>");
  auto decoded = direct->Decode(TouchPointRange(&prefix, 0, end), context, true, true, true);
  const IntermediateResults literal = direct->GetIntermediateResults(nullptr, nullptr, false);
  decoded->AddIntermediateResults(literal.paths, 8.0f);
  decoded->SetKeyStrings(direct->GetKeyStrings(literal));
  return decoded;
}

// The stack the per-language decoder builds over `model` for the bench's
// layout, to call its keyboard decoder directly.
std::unique_ptr<KeyboardDecoderStack> DirectStack(const fst::FstModel& model) {
  KeyboardDecoderStackInputs inputs;
  inputs.model = &model;
  inputs.layout = &BenchLayout();
  auto built = BuildKeyboardDecoderStack(inputs);
  if (!built.ok()) return nullptr;
  return std::move(built).value();
}

void BM_TapDecode(benchmark::State& state) {
  std::string preset;
  const std::string dir = TapModelDir(kTapPresets[state.range(0)], &preset);
  const double noise = state.range(1) / 100.0;
  auto model = fst::FstModel::LoadFromDirectory(dir);
  if (model == nullptr) {
    state.SkipWithError(("no " + preset + " model").c_str());
    return;
  }
  state.SetLabel(preset + " s=" + std::to_string(state.range(1) / 100.0).substr(0, 4));
  const std::vector<TouchData> words = BenchWords(*model, noise);
  FstAndroidDecoder runtime(android::DefaultAndroidDecoderParams(), "en-US", false,
                            DecoderExperimentParams(), CreateFstKeyboardDecoder);
  runtime.LoadLanguageModel(dir);
  runtime.SetKeyboardLayout(BenchLayout());
  // The peer: the same stack the per-language decoder builds, called directly.
  std::unique_ptr<KeyboardDecoderStack> stack = DirectStack(*model);
  if (stack == nullptr) {
    state.SkipWithError(("the search cannot run over " + preset).c_str());
    return;
  }
  FstKeyboardDecoderInterface* const direct = stack->decoder.get();
  LmWordContext context(model->word_symbols(), *model->lm_fst(), nullptr);
  std::vector<double> through_runtime, in_process;
  timing::ReferenceWorkload reference;
  reference.Measure(5);
  for (auto _ : state) {
    through_runtime.clear();
    in_process.clear();
    for (const TouchData& word : words) {
      for (int end = 1; end <= word.touch_points_size(); ++end) {
        TouchData prefix;
        for (int i = 0; i < end; ++i) *prefix.add_touch_points() = word.touch_points(i);
        std::unique_ptr<FstDecoderResultInterface> result;
        const auto through = [&] {
          const double start = ThreadSeconds();
          runtime.Decode(prefix, "<S>", true, &result);
          through_runtime.push_back(ProcessorMicrosSince(start));
        };
        const auto direct_call = [&] {
          const double start = ThreadSeconds();
          const std::unique_ptr<FstDecoderResultInterface> decoded =
              DecodeDirectly(direct, &context, prefix, end);
          in_process.push_back(ProcessorMicrosSince(start));
        };
        InTurn(through_runtime.size(), through, direct_call);
        benchmark::DoNotOptimize(result.get());
      }
      if (through_runtime.size() % 200 < static_cast<size_t>(word.touch_points_size())) {
        reference.Measure(1);
      }
    }
  }
  reference.Measure(5);
  ReportPercentiles(state, "runtime", through_runtime, in_process, reference);
}
BENCHMARK(BM_TapDecode)->Apply(TapArguments)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TapThroughNatives(benchmark::State& state) {
  std::string preset;
  const std::string dir = TapModelDir(kTapPresets[state.range(0)], &preset);
  const double noise = state.range(1) / 100.0;
  auto model = fst::FstModel::LoadFromDirectory(dir);
  if (model == nullptr) {
    state.SkipWithError(("no " + preset + " model").c_str());
    return;
  }
  state.SetLabel(preset + " s=" + std::to_string(state.range(1) / 100.0).substr(0, 4));
  namespace natives = ::keyboard::client::velmo5;
  const std::vector<TouchData> words = BenchWords(*model, noise);
  natives::InstallNewDecoders();
  natives::InstallNewDynamicLmWrapper();
  KeyboardDecoderParams params;
  params.add_language_params()->set_language_code("en");
  params.mutable_language_params(0)->set_region("US");
  natives::CreateOrResetDecoder(params.SerializeAsString());
  natives::SetKeyboardLayout(BenchLayout().SerializeAsString());
  KeyboardRuntimeParams runtime;
  runtime.set_track_input_context(true);
  runtime.set_max_context_length(200);
  runtime.set_max_history_depth(20);
  runtime.set_enable_autocorrection(true);
  natives::SetRuntimeParams(runtime.SerializeAsString());
  LanguageModelDescriptor descriptor;
  descriptor.set_type(MAIN);
  descriptor.set_locale("en-US");
  descriptor.set_file_path(dir);
  if (!natives::LoadLanguageModel(descriptor.SerializeAsString())) {
    state.SkipWithError(("the natives cannot load " + preset).c_str());
    return;
  }
  std::unique_ptr<KeyboardDecoderStack> stack = DirectStack(*model);
  if (stack == nullptr) {
    state.SkipWithError(("the search cannot run over " + preset).c_str());
    return;
  }
  FstKeyboardDecoderInterface* const direct = stack->decoder.get();
  LmWordContext context(model->word_symbols(), *model->lm_fst(), nullptr);
  int64_t order = 0;
  int32_t version = 0;
  auto metadata = [&order, &version] {
    DecoderRequestMetadata m;
    m.set_request_order(++order);
    m.set_decoder_context_version(version);
    return m;
  };
  auto track = [&version](int32_t v) {
    if (v > 0) version = v;
  };
  std::vector<double> through_natives, in_process;
  timing::ReferenceWorkload reference;
  reference.Measure(5);
  for (auto _ : state) {
    for (const TouchData& word : words) {
      ParseInputContextRequest parse;
      *parse.mutable_metadata() = metadata();
      track(natives::ParseInputContext(parse.SerializeAsString()).input_context_version());
      for (int end = 1; end <= word.touch_points_size(); ++end) {
        const auto through = [&] {
          KeyPressRequest press;
          *press.mutable_touch_data()->add_touch_points() = word.touch_points(end - 1);
          *press.mutable_metadata() = metadata();
          const double start = ThreadSeconds();
          track(
              natives::OnKeyPress(press.SerializeAsString()).client_diff().input_context_version());
          KeyboardDecoderRequest request;
          request.set_num_candidates(5);
          *request.mutable_metadata() = metadata();
          const KeyboardDecoderResponse response = natives::Decode(request.SerializeAsString());
          through_natives.push_back(ProcessorMicrosSince(start));
          track(response.client_diff().input_context_version());
        };
        const auto direct_call = [&] {
          TouchData prefix;
          for (int i = 0; i < end; ++i) *prefix.add_touch_points() = word.touch_points(i);
          const double start = ThreadSeconds();
          std::unique_ptr<FstDecoderResultInterface> decoded =
              DecodeDirectly(direct, &context, prefix, end);
          CandidateList list;
          decoded->AddCandidates(20, 100, 0, &list);
          list.Finalize();
          in_process.push_back(ProcessorMicrosSince(start));
        };
        InTurn(through_natives.size(), through, direct_call);
      }
      if (through_natives.size() % 200 < static_cast<size_t>(word.touch_points_size())) {
        reference.Measure(1);
      }
    }
  }
  reference.Measure(5);
  ReportPercentiles(state, "natives", through_natives, in_process, reference);
}
BENCHMARK(BM_TapThroughNatives)->Apply(TapArguments)->Unit(benchmark::kMillisecond)->Iterations(1);

std::unordered_set<std::string> BenchUserWords(int count, int salt) {
  std::unordered_set<std::string> words;
  for (int i = 0; static_cast<int>(words.size()) < count; ++i) {
    std::string word = "zq";
    for (int n = i * 7 + salt; n > 0 || word.size() < 5; n /= 26) {
      word += static_cast<char>('a' + n % 26);
    }
    words.insert(word);
  }
  return words;
}

void BM_OovInsertion(benchmark::State& state) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  if (model == nullptr) {
    state.SkipWithError("no en-small model");
    return;
  }
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                               android::DefaultAndroidDecoderParams());
  const std::unordered_set<std::string> words = BenchUserWords(state.range(0), 1);
  double micros = 0;
  int64_t inserted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AugmentedSymbolTable symbols(*model->word_symbols());
    auto oov = DynamicOovWords::Create(model->params(), &manager, model->lm_fst(), &symbols,
                                       model->literal_symbols());
    state.ResumeTiming();
    const double start = ThreadSeconds();
    for (const std::string& word : words) inserted += oov->AddWord(word, false);
    micros += ProcessorMicrosSince(start);
  }
  state.counters["words_per_ms"] = micros > 0 ? inserted * 1000.0 / micros : 0;
}
BENCHMARK(BM_OovInsertion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PendingSliceOnATap(benchmark::State& state) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  if (model == nullptr) {
    state.SkipWithError("no en-small model");
    return;
  }
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                               android::DefaultAndroidDecoderParams());
  AugmentedSymbolTable symbols(*model->word_symbols());
  // The first slice is skipped (each clock reading a second later), so that
  // every measured slice finds more pending words than it can take.
  bool real_time = false;
  int64_t fake_now = 0;
  auto oov =
      DynamicOovWords::Create(model->params(), &manager, model->lm_fst(), &symbols,
                              model->literal_symbols(), [&real_time, &fake_now] {
                                return real_time ? base::CycleClockNow() : (fake_now += 1000000000);
                              });
  oov->SetPendingWords(BenchUserWords(300000, 3));
  real_time = true;
  std::vector<double> slices;
  int64_t inserted = 0;
  for (auto _ : state) {
    const size_t before = oov->NumPending();
    const Clock::time_point start = Clock::now();
    oov->ProcessPendingWords();
    slices.push_back(MicrosSince(start) / 1000);
    inserted += static_cast<int64_t>(before - oov->NumPending());
  }
  state.counters["slice_p50_ms"] = Percentile(slices, 0.5);
  state.counters["slice_p99_ms"] = Percentile(slices, 0.99);
  state.counters["frame_ms"] = 1000.0 / 60;
  state.counters["words_per_slice"] = slices.empty() ? 0 : inserted / double(slices.size());
}
BENCHMARK(BM_PendingSliceOnATap)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

BENCHMARK_MAIN();

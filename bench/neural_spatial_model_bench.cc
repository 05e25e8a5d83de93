// The neural spatial model beside the bigram-key model on the same touches
// (qwerty-en layout, en-small's key table): one more tap through an
// incremental update (the neural model runs its network once per frame, two
// frames per tap), one more point of a growing gesture, and a label cost
// (the neural model takes its mutex on every one). The network is a
// one-layer softmax over the model's frame, the size of a real model's
// output layer; deeper networks cost more per frame, the rest stays. Last,
// the decode of the tapped word through the keyboard decoder over en-small's
// decoder-ready model with each spatial model (the neural one over the model
// builder's Gaussian bundle).
//
//   build/host/bench/neural_spatial_model_bench


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/timing/thread_seconds.h"
#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "tools/micro_data/dense_network.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace {

using keyboard::decoder::BikeyModel;
using keyboard::decoder::SpatialModel;
using keyboard::decoder::TouchData;
using keyboard::decoder::TouchPointRange;
using keyboard::spatial_model::NeuralSpatialModel;

std::unique_ptr<::fst::SymbolTable> NsmBenchTable(const std::vector<std::string>& symbols) {
  auto table = std::make_unique<::fst::SymbolTable>("symbols");
  for (const std::string& s : symbols) table->AddSymbol(s);
  return table;
}

struct NsmBenchSetup {
  keyboard::decoder::KeyboardLayout layout;
  std::unique_ptr<::fst::SymbolTable> keys;
  std::unique_ptr<keyboard::lm::neural::NeuralSpatialModelData> bundle;
  TouchData taps;     // "keyboards", down and up per key
  TouchData gesture;  // a 150-point gesture

  NsmBenchSetup() {
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    if (!layout.ParseFromIstream(&in)) std::abort();
    const std::string keys_path = nl_models::ModelDir("en-small") + "/keys.sym";
    keys.reset(::fst::SymbolTable::ReadText(keys_path));
    if (keys == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", keys_path.c_str());
      std::abort();
    }
    std::vector<std::string> inputs = {"<space>", "'"};
    std::vector<std::string> outputs = {"<epsilon>", "<space>", "'"};
    for (char c = 'a'; c <= 'z'; ++c) {
      inputs.push_back(std::string(1, c));
      outputs.push_back(std::string(1, c));
    }
    const int n_in = 9 + 2 * static_cast<int>(inputs.size());
    const int n_out = static_cast<int>(outputs.size());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> weights(static_cast<size_t>(n_in) * n_out);
    for (float& w : weights) w = uniform(random);
    auto statistics = std::make_unique<keyboard::spatial_model::InputStatisticsProto>();
    statistics->set_count(1);
    for (int i = 0; i < n_in; ++i) {
      statistics->add_sums(0.0f);
      statistics->add_sums_of_squares(1.0f);
    }
    bundle = std::make_unique<keyboard::lm::neural::NeuralSpatialModelData>(
        std::make_unique<keyboard::lm::neural::NeuralModelData>(
            nevo_tools::DenseNetwork(n_in, n_out, weights, std::vector<float>(n_out, 0.0f),
                                     nevo::SOFTMAX),
            NsmBenchTable(inputs), NsmBenchTable(outputs)),
        std::make_unique<::fst::SymbolTable>(*keys), std::move(statistics),
        std::make_unique<keyboard::spatial_model::NeuralSpatialModelOptions>());

    typing::NoiseSettings noise;
    noise.human_errors = false;
    typing::TypingSimulator simulator(layout, noise, 1);
    typing::SimulatedWord word;
    if (!simulator.Simulate("keyboards", typing::InputKind::kTaps, 1, &word)) std::abort();
    taps = word.touch_data;
    if (!simulator.Simulate("overwhelmingly", typing::InputKind::kGesture, 2, &word)) {
      std::abort();
    }
    gesture = word.touch_data;
    while (gesture.touch_points_size() > 150) gesture.mutable_touch_points()->RemoveLast();
  }

  std::unique_ptr<SpatialModel> Model(bool neural) const {
    if (!neural) {
      return std::make_unique<BikeyModel>(layout, keyboard::decoder::fst::BikeyModelParams(),
                                          *keys);
    }
    auto model = NeuralSpatialModel::Create(bundle.get(), {});
    if (model == nullptr) std::abort();
    model->SetKeyboardLayout(layout);
    return model;
  }
};

const NsmBenchSetup& NsmS() {
  static const NsmBenchSetup* setup = new NsmBenchSetup;
  return *setup;
}

// Typing "keyboards" one tap at a time (each update adds a down point), the
// updates of a word timed together and divided by its taps.
void OneMoreTap(benchmark::State& state, bool neural) {
  const NsmBenchSetup& s = NsmS();
  const int taps = s.taps.touch_points_size() / 2;
  std::vector<TouchData> prefixes(taps);
  for (int t = 0; t < taps; ++t) {
    for (int i = 0; i < 2 * t + 1; ++i) *prefixes[t].add_touch_points() = s.taps.touch_points(i);
  }
  std::vector<TouchPointRange> ranges;
  for (const TouchData& prefix : prefixes) ranges.emplace_back(&prefix);
  std::unique_ptr<SpatialModel> model = s.Model(neural);
  int frames = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (const TouchPointRange& range : ranges) {
      model->UpdateTouchData(range, true);
      model->ReleaseFrames(model->NumFrames() - 1);
    }
    const double end = ThreadSeconds();
    frames = model->NumFrames();
    model->Reset();
    state.SetIterationTime((end - start) / taps);
  }
  state.counters["frames_per_tap"] = static_cast<double>(frames) / taps;
}
void BM_NeuralOneMoreTap(benchmark::State& state) { OneMoreTap(state, true); }
void BM_BikeyOneMoreTap(benchmark::State& state) { OneMoreTap(state, false); }
BENCHMARK(BM_NeuralOneMoreTap)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BikeyOneMoreTap)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A gesture growing one point per update, per added point.
void OneMoreGesturePoint(benchmark::State& state, bool neural) {
  const NsmBenchSetup& s = NsmS();
  const int points = s.gesture.touch_points_size();
  std::unique_ptr<SpatialModel> model = s.Model(neural);
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (int end = 2; end <= points; ++end) {
      model->UpdateTouchData(TouchPointRange(&s.gesture, 0, end), true);
      model->ReleaseFrames(model->NumFrames() - 1);
    }
    const double end = ThreadSeconds();
    model->Reset();
    state.SetIterationTime((end - start) / (points - 1));
  }
}
void BM_NeuralGesturePoint(benchmark::State& state) { OneMoreGesturePoint(state, true); }
void BM_BikeyGesturePoint(benchmark::State& state) { OneMoreGesturePoint(state, false); }
// An iteration grows the whole gesture while its time is that of one point,
// so the library's choice of iterations would run each for minutes.
BENCHMARK(BM_NeuralGesturePoint)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BikeyGesturePoint)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// Label costs of random (frame, label) pairs of the tapped word.
void GetCost(benchmark::State& state, bool neural) {
  const NsmBenchSetup& s = NsmS();
  std::unique_ptr<SpatialModel> model = s.Model(neural);
  model->UpdateTouchData(TouchPointRange(&s.taps), false);
  std::mt19937 random(5);
  std::vector<std::pair<int, int>> queries;
  for (int i = 0; i < 4096; ++i) {
    queries.push_back({static_cast<int>(random() % model->NumFrames()),
                       static_cast<int>(random() % model->NumLabels())});
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto& q = queries[i++ & 4095];
    benchmark::DoNotOptimize(model->GetCost(q.first, q.second));
  }
}
void BM_NeuralGetCost(benchmark::State& state) { GetCost(state, true); }
void BM_BikeyGetCost(benchmark::State& state) { GetCost(state, false); }
BENCHMARK(BM_NeuralGetCost);
BENCHMARK(BM_BikeyGetCost);

// The decoder-ready model, loaded once, twice: with the Gaussian bundle set
// in as its network, and as the directory gives it (none).
struct NsmDecodeSetup {
  std::unique_ptr<keyboard::decoder::fst::FstModel> neural;
  std::unique_ptr<keyboard::decoder::fst::FstModel> bikey;

  NsmDecodeSetup() {
    const std::string dir = nl_models::DecoderModelDir("en-small");
    neural = keyboard::decoder::fst::FstModel::LoadFromDirectory(dir);
    bikey = keyboard::decoder::fst::FstModel::LoadFromDirectory(dir);
    const std::string path = dir + "/" + nl_models::kNeuralSpatialBundleFile;
    std::ifstream in(path, std::ios::binary);
    auto bundle = keyboard::lm::neural::NeuralSpatialModelData::Read(in, path);
    if (neural == nullptr || bikey == nullptr || bundle == nullptr) {
      std::fprintf(stderr, "cannot read the decoder-ready model in %s\n", dir.c_str());
      std::abort();
    }
    neural->set_neural_spatial_model_data(std::move(bundle));
  }
};

// The tapped word decoded whole (touch update included), per word, by the
// stack the runtime builds over the neural or the bigram-key model.
void DecodeWord(benchmark::State& state, bool neural) {
  static const NsmDecodeSetup* d = new NsmDecodeSetup;
  const NsmBenchSetup& s = NsmS();
  const keyboard::decoder::fst::FstModel& model = neural ? *d->neural : *d->bikey;
  keyboard::decoder::KeyboardDecoderStackInputs inputs;
  inputs.model = &model;
  inputs.layout = &s.layout;
  inputs.experiment.set_use_neural_spatial_model(neural);
  auto built = keyboard::decoder::BuildKeyboardDecoderStack(inputs);
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.status().message().c_str());
    std::abort();
  }
  const std::unique_ptr<keyboard::decoder::KeyboardDecoderStack> stack =
      std::move(built).value();
  keyboard::decoder::LmWordContext context(model.word_symbols(), *model.lm_fst(), nullptr);
  context.SetText("<S>");
  for (auto _ : state) {
    auto result = stack->decoder->Decode(TouchPointRange(&s.taps), &context, false, true, true);
    benchmark::DoNotOptimize(result.get());
  }
}
void BM_NeuralDecodeWord(benchmark::State& state) { DecodeWord(state, true); }
void BM_BikeyDecodeWord(benchmark::State& state) { DecodeWord(state, false); }
BENCHMARK(BM_NeuralDecodeWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BikeyDecodeWord)->Unit(benchmark::kMillisecond);

}  // namespace

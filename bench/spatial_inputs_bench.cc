// The touch sequence's incremental update beside recomputing the whole
// sequence after every point, on the model builder's qwerty-en layout; and
// reading a 1 MB neural spatial-model bundle beside copying its bytes.
//
//   build/host/bench/spatial_inputs_bench


#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/timing/thread_seconds.h"
#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/internal/keyboard.h"
#include "inputmethod/keyboard/decoder/internal/touch-sequence.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/micro/data/std_streams.h"
#include "tools/micro_data/micro_data_writer.h"
#include "tools/micro_data/network_config_writer.h"
#include "tools/models/model_paths.h"

namespace {

using keyboard::decoder::Keyboard;
using keyboard::decoder::TouchSequence;

keyboard::decoder::KeyboardLayout QwertyLayout() {
  std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
  keyboard::decoder::KeyboardLayout layout;
  if (!layout.ParseFromIstream(&in)) std::abort();
  return layout;
}

// A 200-point gesture through the keys of "keyboards", with a little
// seeded jitter, a point every 8 ms.
keyboard::decoder::TouchData Gesture(const Keyboard& kb) {
  const std::string word = "keyboards";
  std::vector<std::pair<float, float>> centres;
  for (char c : word) {
    const int key = kb.GetKeyIndex(c);
    centres.push_back({kb.centre_x()[key], kb.centre_y()[key]});
  }
  std::mt19937 random(7);
  std::normal_distribution<float> jitter(0.0f, 4.0f);
  keyboard::decoder::TouchData data;
  data.set_is_gesture(true);
  constexpr int kPoints = 200;
  for (int i = 0; i < kPoints; ++i) {
    const float t = static_cast<float>(i) / (kPoints - 1) * (centres.size() - 1);
    const size_t segment = std::min(static_cast<size_t>(t), centres.size() - 2);
    const float f = t - segment;
    auto* p = data.add_touch_points();
    p->set_action(i == 0 ? keyboard::decoder::DOWN
                         : i == kPoints - 1 ? keyboard::decoder::UP : keyboard::decoder::MOVE);
    const float dx = jitter(random);
    const float dy = jitter(random);
    p->set_x(centres[segment].first * (1 - f) + centres[segment + 1].first * f + dx);
    p->set_y(centres[segment].second * (1 - f) + centres[segment + 1].second * f + dy);
    p->set_time(8 * i);
  }
  return data;
}

struct GestureFixture {
  std::unique_ptr<Keyboard> keyboard = Keyboard::Create(QwertyLayout());
  keyboard::decoder::TouchData gesture = Gesture(*keyboard);
  keyboard::decoder::DecoderParams params;
  std::vector<keyboard::decoder::TouchData> prefixes;

  GestureFixture() {
    for (int n = 0; n <= gesture.touch_points_size(); ++n) {
      keyboard::decoder::TouchData prefix;
      prefix.set_is_gesture(true);
      for (int i = 0; i < n; ++i) *prefix.add_touch_points() = gesture.touch_points(i);
      prefixes.push_back(prefix);
    }
  }
};

GestureFixture& Fixture() {
  static GestureFixture* fixture = new GestureFixture;
  return *fixture;
}

// Adding points k - 9 ... k, one at a time with an update after each, to a
// sequence that has taken the points before them the same way: the time per
// point at k. Only the additions are timed, on the thread's processor clock
// (the build-up and the release of earlier sequences stay out).
void BM_AddPointIncremental(benchmark::State& state) {
  GestureFixture& f = Fixture();
  const int k = static_cast<int>(state.range(0));
  constexpr int kTimed = 10;
  for (auto _ : state) {
    TouchSequence sequence(f.prefixes[0], 0, 0.0f);
    for (int i = 1; i <= k - kTimed; ++i) {
      sequence.AddTouchPoints(f.prefixes[i], i - 1, 0.0f);
      sequence.UpdateKeyFeatures(*f.keyboard, f.params);
    }
    const double start = ThreadSeconds();
    for (int i = k - kTimed + 1; i <= k; ++i) {
      sequence.AddTouchPoints(f.prefixes[i], i - 1, 0.0f);
      sequence.UpdateKeyFeatures(*f.keyboard, f.params);
    }
    benchmark::DoNotOptimize(sequence.PairScores(k - 1));
    state.SetIterationTime((ThreadSeconds() - start) / kTimed);
  }
  state.counters["keys"] = f.keyboard->num_keys();
}
BENCHMARK(BM_AddPointIncremental)
    ->Arg(20)->Arg(50)->Arg(100)->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The naive peer: the whole sequence again after point k.
void BM_AddPointRecompute(benchmark::State& state) {
  GestureFixture& f = Fixture();
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TouchSequence sequence(f.prefixes[k], 0, 0.0f);
    sequence.UpdateKeyFeatures(*f.keyboard, f.params);
    benchmark::DoNotOptimize(sequence.PairScores(k - 1));
  }
}
BENCHMARK(BM_AddPointRecompute)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

// Every point of the gesture one at a time: the whole typing of a gesture.
void BM_WholeGestureIncremental(benchmark::State& state) {
  GestureFixture& f = Fixture();
  const int n = f.gesture.touch_points_size();
  for (auto _ : state) {
    TouchSequence sequence(f.prefixes[0], 0, 0.0f);
    for (int k = 1; k <= n; ++k) {
      sequence.AddTouchPoints(f.prefixes[k], k - 1, 0.0f);
      sequence.UpdateKeyFeatures(*f.keyboard, f.params);
    }
    benchmark::DoNotOptimize(sequence.PairScores(n - 1));
  }
  state.counters["us_per_point"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_WholeGestureIncremental)->Unit(benchmark::kMillisecond);

// A bundle whose network is one 512 x 512 float layer: 1 MB of weights.
std::string SpatialBundleBytes() {
  const std::string network = [] {
    speech_data::MicroDataWriter w;
    w.BeginStruct();
    w.Scalar<uint16_t>(4, 1);
    w.Scalar<uint16_t>(1, 512);
    w.Scalar<uint16_t>(2, 512);
    w.Scalar<uint32_t>(252, 1);
    w.Field(3);
    w.BeginStruct();
    w.Scalar<uint32_t>(2, nevo::CONFIG_DNN);
    w.Field(1);
    w.BeginStruct();
    w.Scalar<int32_t>(1, 512);
    w.Scalar<int32_t>(2, 512);
    w.Scalar<uint32_t>(7, nevo::TYPE_FLOAT);
    w.Array<float>(4, std::vector<float>(512 * 512, 0.25f));
    w.Array<float>(5, std::vector<float>(512, 0.5f));
    w.EndStruct();
    w.EndStruct();
    w.EndStruct();
    return w.bytes();
  }();
  auto symbols = [](const std::string& name, int count) {
    ::fst::SymbolTable table(name);
    for (int i = 0; i < count; ++i) table.AddSymbol(name + std::to_string(i));
    std::ostringstream out;
    table.Write(out);
    return out.str();
  };
  // Symbol tables of a real spatial model's size: a few features in, the
  // keys out.
  std::istringstream in(network + symbols("in", 12) + symbols("out", 45));
  auto model_data = keyboard::lm::neural::NeuralModelData::Read(in, "bench");
  if (model_data == nullptr) std::abort();
  auto keys = std::make_unique<::fst::SymbolTable>("keys");
  for (int i = 0; i < 45; ++i) keys->AddSymbol("k" + std::to_string(i));
  keyboard::lm::neural::NeuralSpatialModelData bundle(
      std::move(model_data), std::move(keys),
      std::make_unique<keyboard::spatial_model::InputStatisticsProto>(),
      std::make_unique<keyboard::spatial_model::NeuralSpatialModelOptions>());
  keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);
  std::ostringstream out;
  if (!bundle.Write(out)) std::abort();
  return out.str();
}

const std::string& BundleBytes() {
  static const std::string* bytes = new std::string(SpatialBundleBytes());
  return *bytes;
}

void BM_ReadSpatialBundle(benchmark::State& state) {
  const std::string& bytes = BundleBytes();
  for (auto _ : state) {
    std::istringstream in(bytes);
    auto bundle = keyboard::lm::neural::NeuralSpatialModelData::Read(in, "bench");
    if (bundle == nullptr) state.SkipWithError("unreadable bundle");
    benchmark::DoNotOptimize(bundle);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadSpatialBundle)->Unit(benchmark::kMicrosecond);

// The copy floor: the same bytes read from the same kind of stream.
void BM_CopyBundleBytes(benchmark::State& state) {
  const std::string& bytes = BundleBytes();
  for (auto _ : state) {
    std::istringstream in(bytes);
    std::string copy(bytes.size(), '\0');
    in.read(&copy[0], static_cast<std::streamsize>(copy.size()));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyBundleBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

// The bigram-key spatial model: one more tap (incremental) and a 150-point
// gesture through UpdateTouchData, and GetCost, beside the floor of making
// the same rows, copying N * N + 18 floats per frame from a template; on
// the qwerty-en layout with the en-small model's key table (keys.sym).
//
//   build/host/bench/bikey_model_bench


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "util/timing/thread_seconds.h"
#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace {

using keyboard::decoder::BikeyModel;
using keyboard::decoder::TouchData;
using keyboard::decoder::TouchPointRange;

struct Setup {
  keyboard::decoder::KeyboardLayout layout;
  std::unique_ptr<::fst::SymbolTable> keys;
  keyboard::decoder::fst::BikeyModelParams params;
  TouchData taps;     // "keyboards" typed, down and up per key
  TouchData gesture;  // a 150-point gesture

  Setup() {
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    if (!layout.ParseFromIstream(&in)) std::abort();
    const std::string keys_path = nl_models::ModelDir("en-small") + "/keys.sym";
    keys.reset(::fst::SymbolTable::ReadText(keys_path));
    if (keys == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", keys_path.c_str());
      std::abort();
    }
    typing::NoiseSettings noise;
    noise.human_errors = false;
    typing::TypingSimulator simulator(layout, noise, 1);
    typing::SimulatedWord word;
    if (!simulator.Simulate("keyboards", typing::InputKind::kTaps, 1, &word)) std::abort();
    taps = word.touch_data;
    // Slower tracing of a long word: points every 10 ms; cut to 150.
    if (!simulator.Simulate("overwhelmingly", typing::InputKind::kGesture, 2, &word)) {
      std::abort();
    }
    gesture = word.touch_data;
    while (gesture.touch_points_size() > 150) gesture.mutable_touch_points()->RemoveLast();
  }

  TouchData TapPrefix(int points) const {
    TouchData prefix;
    for (int i = 0; i < points; ++i) *prefix.add_touch_points() = taps.touch_points(i);
    return prefix;
  }
};

const Setup& S() {
  static const Setup* setup = new Setup;
  return *setup;
}

// Typing "keyboards" one tap at a time: the time per tap of an update that
// adds one tap (its down point: a transition frame and a key frame), with
// the frames of every update released after it, as in decoding. The nine
// updates are timed together (a processor-clock read costs about as much as
// an update) and the model is reset, untimed, between rounds.
void BM_OneMoreTap(benchmark::State& state) {
  const Setup& s = S();
  const int taps = s.taps.touch_points_size() / 2;
  std::vector<TouchData> prefixes;
  std::vector<TouchPointRange> ranges;
  for (int t = 1; t <= taps; ++t) prefixes.push_back(s.TapPrefix(2 * t - 1));
  for (const TouchData& prefix : prefixes) ranges.emplace_back(&prefix);
  BikeyModel model(s.layout, s.params, *s.keys);
  int frames = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (const TouchPointRange& range : ranges) {
      model.UpdateTouchData(range, true);
      model.ReleaseFrames(model.NumFrames() - 1);
    }
    const double end = ThreadSeconds();
    frames = model.NumFrames();
    model.Reset();
    state.SetIterationTime((end - start) / taps);
  }
  state.counters["frames_per_tap"] = static_cast<double>(frames) / taps;
  state.counters["labels"] = model.NumLabels();
}
BENCHMARK(BM_OneMoreTap)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A 150-point gesture in one update.
void BM_Gesture150(benchmark::State& state) {
  const Setup& s = S();
  TouchPointRange range(&s.gesture);
  int frames = 0;
  for (auto _ : state) {
    BikeyModel model(s.layout, s.params, *s.keys);
    const double start = ThreadSeconds();
    model.UpdateTouchData(range, false);
    const double end = ThreadSeconds();
    frames = model.NumFrames();
    state.SetIterationTime(end - start);
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_Gesture150)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The floor: filling `rows` rows by copying a template row, as many floats
// as the model scores labels (N * N + 18). The rows' memory is allocated
// once: on the virtual machines that run this, fresh pages cost more than
// the copying and vary from run to run.
void CopyRows(benchmark::State& state, int rows, int per) {
  const Setup& s = S();
  const size_t labels = BikeyModel(s.layout, s.params, *s.keys).NumLabels();
  const std::vector<float> row(labels, 1e20f);
  std::vector<std::unique_ptr<float[]>> made;
  for (int r = 0; r < rows; ++r) made.emplace_back(new float[labels]);
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (int r = 0; r < rows; ++r) {
      std::memcpy(made[r].get(), row.data(), labels * sizeof(float));
      benchmark::DoNotOptimize(made[r].get());
    }
    const double end = ThreadSeconds();
    state.SetIterationTime((end - start) / per);
  }
  state.counters["rows"] = rows;
}

// The rows of typing "keyboards" tap by tap, per tap.
void BM_TapRowsFloor(benchmark::State& state) {
  const Setup& s = S();
  const int taps = s.taps.touch_points_size() / 2;
  CopyRows(state, 2 * taps - 1, taps);
}
BENCHMARK(BM_TapRowsFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The rows of the gesture.
void BM_GestureRowsFloor(benchmark::State& state) {
  const Setup& s = S();
  BikeyModel model(s.layout, s.params, *s.keys);
  TouchPointRange range(&s.gesture);
  model.UpdateTouchData(range, false);
  CopyRows(state, model.NumFrames(), 1);
}
BENCHMARK(BM_GestureRowsFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GetCost(benchmark::State& state) {
  const Setup& s = S();
  BikeyModel model(s.layout, s.params, *s.keys);
  TouchPointRange range(&s.taps);
  model.UpdateTouchData(range, false);
  std::mt19937 random(5);
  std::vector<std::pair<int, int>> queries;
  for (int i = 0; i < 4096; ++i) {
    queries.push_back({static_cast<int>(random() % model.NumFrames()),
                       static_cast<int>(random() % model.NumLabels())});
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto& q = queries[i++ & 4095];
    benchmark::DoNotOptimize(model.GetCost(q.first, q.second));
  }
}
BENCHMARK(BM_GetCost);

}  // namespace

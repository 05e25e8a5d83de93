// The streaming decoder's fan-out and its streaming state.
//
// BM_DecodeTextThreads: DecodeText over 1, 2 and 3 scripted languages whose
// decode keeps a core busy for 0 or 1,000 µs, each language on a thread of
// its own, beside BM_DecodeTextInOrder, which runs the same decoders one
// after another on the calling thread (thread start refused). With 1 ms
// decoders and 3 languages the threads should take at most half the time;
// with 0 ms decoders the difference is the cost of the threads.
//
// BM_UpdateStreamingState: one gesture update of a streaming state holding
// 50, 150 and 300 points, beside BM_CopyTouchData, which copies the same
// touch data once.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/streaming-harness.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::FakeDecoderScript;
using testing::FakeHypothesis;
using testing::StreamingHarness;

std::vector<std::pair<std::string, FakeDecoderScript>> ScriptedLanguages(int count,
                                                                         int decode_us) {
  const char* const locales[] = {"en", "de", "fr"};
  std::vector<std::pair<std::string, FakeDecoderScript>> languages;
  for (int i = 0; i < count; ++i) {
    FakeDecoderScript script;
    script.decode_microseconds = decode_us;
    script.unigram_costs = {{"the", 1.0f + i}};
    script.hypotheses = {FakeHypothesis(std::string("word") + locales[i], 0, -1.0f - i),
                         FakeHypothesis("ward", 0, -2.0f - i)};
    languages.emplace_back(locales[i], script);
  }
  return languages;
}

void RunDecodeText(benchmark::State& state, bool threads) {
  StreamingHarness harness;
  auto decoder = harness.Make(ScriptedLanguages(state.range(0), state.range(1)));
  if (!threads) {
    decoder->SetThreadLauncherForTesting(
        [](const std::function<void()>&, std::thread*) { return false; });
  }
  std::vector<DecoderResult> results;
  for (auto _ : state) {
    results.clear();
    decoder->DecodeText("word", "<S> the", &results);
    benchmark::DoNotOptimize(results.data());
  }
}

void BM_DecodeTextThreads(benchmark::State& state) { RunDecodeText(state, true); }
void BM_DecodeTextInOrder(benchmark::State& state) { RunDecodeText(state, false); }

void DecodeArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"languages", "decode_us"});
  for (int decode_us : {0, 1000}) {
    for (int languages : {1, 2, 3}) bench->Args({languages, decode_us});
  }
  bench->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_DecodeTextThreads)->Apply(DecodeArguments);
BENCHMARK(BM_DecodeTextInOrder)->Apply(DecodeArguments);

// A gesture span of `points` points whose stroke has ended.
InputContext GestureContext(int points) {
  InputContext context;
  TextSpan* span = context.add_spans();
  span->set_type(GESTURE_WORD);
  TouchData* touch_data = span->mutable_touch_data();
  touch_data->set_is_gesture(true);
  for (int i = 0; i < points; ++i) {
    TouchPoint* point = touch_data->add_touch_points();
    point->set_action(i == 0 ? DOWN : (i == points - 1 ? UP : MOVE));
    point->set_x(static_cast<float>(i));
    point->set_y(static_cast<float>(i % 7));
    point->set_time(i * 8);
  }
  context.set_start_of_composing_span_index(0);
  context.set_end_of_composing_span_index(1);
  return context;
}

void BM_UpdateStreamingState(benchmark::State& state) {
  StreamingHarness harness;
  auto decoder = harness.Make(ScriptedLanguages(1, 0));
  InputContext context = GestureContext(state.range(0));
  // The first update builds the state; the timed ones extend it.
  decoder->UpdateStreamingStateForTesting(&context);
  for (auto _ : state) decoder->UpdateStreamingStateForTesting(&context);
  if (decoder->streaming_touch_data().touch_points_size() != state.range(0)) {
    state.SkipWithError("the state was not kept");
  }
}
BENCHMARK(BM_UpdateStreamingState)->ArgName("points")->Arg(50)->Arg(150)->Arg(300);

void BM_CopyTouchData(benchmark::State& state) {
  const InputContext context = GestureContext(state.range(0));
  for (auto _ : state) {
    TouchData copy = context.spans(0).touch_data();
    benchmark::DoNotOptimize(copy.touch_points_size());
  }
}
BENCHMARK(BM_CopyTouchData)->ArgName("points")->Arg(50)->Arg(150)->Arg(300);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

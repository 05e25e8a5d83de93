// Real-time factor of libvuskjni's four pipelines on 60 s of audio, side by
// side with Debian's Chromaprint fingerprinting the same samples.
//
// The counter audio_s_per_cpu_s is seconds of audio per CPU second.

#include <chromaprint.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "fingerprint/example_configs.h"
#include "fingerprint/fingerprint_engine.h"
#include "tools/audio_synth/audio_synth.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr int kRate = 8000;

// The track is synthesized on the first call and kept, so both benchmarks read the same samples.
// Each calls this before its loop, which keeps synthesis out of the timing.
const std::vector<int16_t>& Audio() {
  static const std::vector<int16_t> audio =
      audio_synth::ToPcm(audio_synth::SynthesizeTrack(5, kSeconds, kRate), 1.0);
  return audio;
}

void SetRate(benchmark::State& state) {
  // kIsRate divides the total by the elapsed CPU time: 10 iterations taking 2 s give 60 * 10 / 2 =
  // 300. Call it after the loop, once iterations() holds the count.
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Vusk(benchmark::State& state) {
  const std::vector<int16_t>& audio = Audio();
  const fingerprint::FingerprintConfig config =
      fingerprint::ExampleConfig(static_cast<int>(state.range(0)), static_cast<int>(audio.size()), kRate);
  size_t words = 0;
  for (auto _ : state) {
    // As the native does per call: a new engine for the block.
    fingerprint::FingerprintEngine engine;
    if (!engine.Configure(config)) {
      state.SkipWithError("configuration refused");
      break;
    }
    const std::vector<int32_t> out = engine.Run(audio.data(), audio.size());
    words = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // An empty fingerprint would otherwise pass as a very fast run.
  if (words == 0) state.SkipWithError("no fingerprint");
  state.counters["words"] = static_cast<double>(words);
  SetRate(state);
}
// DenseRange includes both ends, so pipelines 0, 1, 2 and 3 each get a run.
BENCHMARK(BM_Vusk)->ArgName("pipeline")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Chromaprint(benchmark::State& state) {
  const std::vector<int16_t>& audio = Audio();
  int words = 0;
  for (auto _ : state) {
    // A new context per iteration matches the new engine in BM_Vusk, so setup counts on both
    // sides.
    ChromaprintContext* context = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    chromaprint_start(context, kRate, 1);
    chromaprint_feed(context, audio.data(), static_cast<int>(audio.size()));
    // Flushes the samples still buffered, so it must come before the fingerprint is read.
    chromaprint_finish(context);
    uint32_t* raw = nullptr;
    if (chromaprint_get_raw_fingerprint(context, &raw, &words) != 1) {
      state.SkipWithError("chromaprint failed");
    }
    // The library allocates the raw array but the caller owns it; without this each iteration
    // would leak one.
    chromaprint_dealloc(raw);
    chromaprint_free(context);
  }
  state.counters["words"] = words;
  SetRate(state);
}
BENCHMARK(BM_Chromaprint)->Unit(benchmark::kMillisecond);

}  // namespace

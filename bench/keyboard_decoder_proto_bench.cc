// Parse and serialize of a decode request as the decode native sees it: a
// 300-point gesture typed after a 20-span context. The decoder's latency
// budget is 20-50 ms; these must stay far below a millisecond.

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "proto/keyboard-decoder.pb.h"
#include "tools/keyboard_messages/sample_requests.h"

namespace {

constexpr int kGesturePoints = 300;
constexpr int kContextSpans = 20;

std::string SampleBytes() {
  return keyboard_messages::MakeGestureDecodeRequest(kGesturePoints, kContextSpans)
      .SerializeAsString();
}

// A fresh message per call, as each native call parses into its own.
void BM_ParseDecodeRequest(benchmark::State& state) {
  const std::string bytes = SampleBytes();
  for (auto _ : state) {
    keyboard::decoder::KeyboardDecoderRequest request;
    bool ok = request.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseDecodeRequest)->Unit(benchmark::kMicrosecond);

// Size first, then write into a buffer of that size, as a native fills the
// byte array it returns.
void BM_SerializeDecodeRequest(benchmark::State& state) {
  const auto request =
      keyboard_messages::MakeGestureDecodeRequest(kGesturePoints, kContextSpans);
  std::vector<unsigned char> buffer;
  for (auto _ : state) {
    buffer.resize(request.ByteSizeLong());
    request.SerializeWithCachedSizesToArray(buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_SerializeDecodeRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

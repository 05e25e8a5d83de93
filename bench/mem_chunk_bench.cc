// Trace allocation as the search does it: a frame's worth of new traces,
// then a collection that frees most of them, over and over. MemChunk with a
// live list beside the system allocator (new/delete) doing the same work.

#include <benchmark/benchmark.h>

#include <vector>

#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/trace.h"

namespace {

using speech_decoder::LiveListChunk;
using speech_decoder::Trace;

constexpr int kFrames = 64;

void BM_LiveListChunk(benchmark::State& state) {
  const int per_frame = static_cast<int>(state.range(0));
  LiveListChunk<Trace> traces;
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      for (int i = 0; i < per_frame; ++i) {
        benchmark::DoNotOptimize(traces.New(frame));
      }
      int n = 0;
      traces.Sweep([&n](Trace*) { return ++n % 8 == 0; });  // keep 1 in 8
    }
    traces.Clear();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * per_frame);
}
BENCHMARK(BM_LiveListChunk)->Arg(256)->Arg(4096);

void BM_NewDelete(benchmark::State& state) {
  const int per_frame = static_cast<int>(state.range(0));
  std::vector<Trace*> live;
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      for (int i = 0; i < per_frame; ++i) {
        Trace* t = new Trace(frame);
        benchmark::DoNotOptimize(t);
        live.push_back(t);
      }
      size_t kept = 0;
      for (size_t i = 0; i < live.size(); ++i) {
        if ((i + 1) % 8 == 0) {
          live[kept++] = live[i];
        } else {
          delete live[i];
        }
      }
      live.resize(kept);
    }
    for (Trace* t : live) delete t;
    live.clear();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * per_frame);
}
BENCHMARK(BM_NewDelete)->Arg(256)->Arg(4096);

}  // namespace

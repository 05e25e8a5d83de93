// What a native call pays to reach the current decoder: the registry's
// AcquireCurrentDecoder and ReleaseDecoder (two reader/writer locks taken as
// reader, one of them released at once), on 1 and 4 threads, beside a bare
// pthread_rwlock read lock and unlock pair.

#include <pthread.h>

#include <memory>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/decoders.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"

namespace {

using keyboard::decoder::runtime5::CreateAndroidDecoderWrapper;
using keyboard::decoder::runtime5::CreateFstAndroidDecoder;
using keyboard::decoder::runtime5::DecoderInfo;
using keyboard::decoder::runtime5::Decoders;

Decoders* RegistryWithADecoder() {
  static Decoders* const decoders = [] {
    auto* made = new Decoders;
    keyboard::decoder::KeyboardDecoderParams params;
    params.add_language_params()->set_language_code("en");
    made->CreateOrReset({"en-US"},
                        CreateAndroidDecoderWrapper(params,
                                                    keyboard::decoder::android::AndroidDecoderParams(),
                                                    CreateFstAndroidDecoder));
    return made;
  }();
  return decoders;
}

void BM_AcquireAndReleaseCurrentDecoder(benchmark::State& state) {
  Decoders* const decoders = RegistryWithADecoder();
  for (auto _ : state) {
    DecoderInfo* entry = decoders->AcquireCurrentDecoder();
    benchmark::DoNotOptimize(entry);
    decoders->ReleaseDecoder(entry);
  }
}
BENCHMARK(BM_AcquireAndReleaseCurrentDecoder)->Threads(1)->Threads(4)->UseRealTime();

pthread_rwlock_t g_lock = PTHREAD_RWLOCK_INITIALIZER;

void BM_PthreadRwlockReadPair(benchmark::State& state) {
  for (auto _ : state) {
    pthread_rwlock_rdlock(&g_lock);
    benchmark::ClobberMemory();
    pthread_rwlock_unlock(&g_lock);
  }
}
BENCHMARK(BM_PthreadRwlockReadPair)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

// The casers on single words, as the language utilities call them, beside
// ICU's direct UTF-8 full case mapping (ucasemap_utf8ToLower/ToUpper) with
// the same language in the same run.

#include <unicode/ucasemap.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "bench/reference_workload_benchmark.h"
#include "benchmark/benchmark.h"
#include "bench/icu_text_peers.h"
#include "bench/text_kernel_inputs.h"
#include "inputmethod/keyboard/decoder/base/caser.h"

namespace {

using keyboard::decoder::BaseCaser;
using keyboard::decoder::CaserInterface;
using keyboard::decoder::TurkishAzeriCaser;

using text_kernel_inputs::Words;
const char* WordsName(int which) { return which == 0 ? "ascii" : "mixed"; }

// Input bytes of one pass over the list; both benchmarks report throughput on this figure, so
// outputs of a different length do not skew the comparison.
size_t TotalBytes(const std::vector<std::string>& words) {
  size_t bytes = 0;
  for (const std::string& word : words) bytes += word.size();
  return bytes;
}

// Both choices are template parameters, settled at compile time, so the loop carries no run-time
// test for them. The argument of the benchmark picks the word list.
template <bool kUpper, bool kTurkish>
void BM_Caser(benchmark::State& state) {
  const std::vector<std::string>& words = Words(state.range(0));
  const BaseCaser base;
  const TurkishAzeriCaser turkish;
  // The cast gives the conditional a common type, since the two casers are different classes. The
  // result refers to a local object, not a copy, and the calls go through the interface.
  const CaserInterface& caser = kTurkish ? static_cast<const CaserInterface&>(turkish) : base;
  state.SetLabel(WordsName(state.range(0)));
  for (auto _ : state) {
    for (const std::string& word : words) {
      benchmark::DoNotOptimize(kUpper ? caser.ToUpper(word) : caser.ToLower(word));
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(words));
}

template <bool kUpper, bool kTurkish>
void BM_Icu(benchmark::State& state) {
  const std::vector<std::string>& words = Words(state.range(0));
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, outside the timed loop, so only the mapping is measured. The language "tr"
  // selects the Turkish rules for dotted and dotless i.
  UCaseMap* map = ucasemap_open(kTurkish ? "tr" : "", 0, &status);
  CHECK(U_SUCCESS(status));
  state.SetLabel(WordsName(state.range(0)));
  for (auto _ : state) {
    for (const std::string& word : words) {
      benchmark::DoNotOptimize(icu_text_peers::CaseWord(map, kUpper, word));
    }
  }
  ucasemap_close(map);
  state.SetBytesProcessed(state.iterations() * TotalBytes(words));
}

// Each caser is registered right before its ICU peer, so the two appear together in the output.
BENCHMARK_TEMPLATE(BM_Caser, false, false)->Arg(0)->Arg(1)->Name("BaseCaser_ToLower");
BENCHMARK_TEMPLATE(BM_Icu, false, false)->Arg(0)->Arg(1)->Name("Icu_ToLower");
BENCHMARK_TEMPLATE(BM_Caser, true, false)->Arg(0)->Arg(1)->Name("BaseCaser_ToUpper");
BENCHMARK_TEMPLATE(BM_Icu, true, false)->Arg(0)->Arg(1)->Name("Icu_ToUpper");
BENCHMARK_TEMPLATE(BM_Caser, false, true)->Arg(0)->Arg(1)->Name("TurkishAzeriCaser_ToLower");
BENCHMARK_TEMPLATE(BM_Icu, false, true)->Arg(0)->Arg(1)->Name("Icu_tr_ToLower");

}  // namespace

// The structural-validity scan and UTF8ToLower on ASCII and on mixed-script
// text, beside ICU in the same run: validation with U8_NEXT, lower-casing
// with u_strToLower between UTF-8 conversions (u_strFromUTF8, u_strToUTF8)
// and with ICU's direct UTF-8 case mapping (ucasemap_utf8ToLower).

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "bench/reference_workload_benchmark.h"
#include "benchmark/benchmark.h"
#include "bench/icu_text_peers.h"
#include "bench/text_kernel_inputs.h"
#include "util/unilib.h"

namespace {

using text_kernel_inputs::Text;
using text_kernel_inputs::TextName;

// Scans the whole text once per iteration, with no set-up inside the loop. The benchmark argument
// picks both the text and its label, so the two must keep using the same index.
void BM_IsStructurallyValid(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  state.SetLabel(TextName(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(UniLib::IsStructurallyValid(text.data(), text.size()));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IsStructurallyValid)->Arg(0)->Arg(1);

void BM_IcuU8NextValid(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  state.SetLabel(TextName(state.range(0)));
  // Checked once before the timing starts, so the loop below is known to measure the scan of a
  // text that the peer accepts. A rejected text ends the run instead of giving a rate.
  CHECK(icu_text_peers::IsValid(text));
  for (auto _ : state) benchmark::DoNotOptimize(icu_text_peers::IsValid(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuU8NextValid)->Arg(0)->Arg(1);

void BM_UTF8ToLower(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  state.SetLabel(TextName(state.range(0)));
  for (auto _ : state) {
    // The result string is made and destroyed in each iteration, so its storage is part of the
    // measured time, while the two ICU lower-casing loops below write to buffers set up
    // beforehand.
    std::string lower = UTF8ToLower(text.data(), text.size());
    benchmark::DoNotOptimize(lower.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_UTF8ToLower)->Arg(0)->Arg(1);

void BM_IcuStrToLowerWithConversion(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  state.SetLabel(TextName(state.range(0)));
  // Sized once, outside the timing. UTF-8 never decodes to more UTF-16 units than it has bytes, so
  // text.size() units suffice here and the 16 extra leave room for a terminator. The later buffers
  // are wider because lower-casing can lengthen text and one UTF-16 unit can take three UTF-8
  // bytes: 100 input bytes give 116 units, 216 units and 316 bytes.
  std::vector<UChar> utf16(text.size() + 16);
  std::vector<UChar> lower16(text.size() * 2 + 16);
  std::string out(text.size() * 3 + 16, '\0');
  for (auto _ : state) {
    // Reset for each iteration. ICU calls return at once when the code they are given already
    // holds a failure, so the single check after the third call covers all three conversions.
    UErrorCode error = U_ZERO_ERROR;
    int32_t length16 = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length16, text.data(),
                  static_cast<int32_t>(text.size()), &error);
    const int32_t lower_length = u_strToLower(lower16.data(), static_cast<int32_t>(lower16.size()),
                                              utf16.data(), length16, "", &error);
    int32_t out_length = 0;
    u_strToUTF8(&out[0], static_cast<int32_t>(out.size()), &out_length, lower16.data(),
                lower_length, &error);
    CHECK(U_SUCCESS(error));
    benchmark::DoNotOptimize(out_length);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuStrToLowerWithConversion)->Arg(0)->Arg(1);

void BM_IcuCaseMapUtf8ToLower(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  state.SetLabel(TextName(state.range(0)));
  UErrorCode error = U_ZERO_ERROR;
  // Opened once and closed after the loop, so the cost of opening the case map stays out of the
  // time per text.
  UCaseMap* map = ucasemap_open("", 0, &error);
  CHECK(U_SUCCESS(error));
  std::string out(text.size() * 3 + 16, '\0');
  for (auto _ : state) {
    const int32_t length = ucasemap_utf8ToLower(map, &out[0], static_cast<int32_t>(out.size()),
                                                text.data(), static_cast<int32_t>(text.size()),
                                                &error);
    CHECK(U_SUCCESS(error));
    benchmark::DoNotOptimize(length);
  }
  ucasemap_close(map);
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuCaseMapUtf8ToLower)->Arg(0)->Arg(1);

}  // namespace

// Runs one text kernel, ours or its peer, a given number of times on the
// inputs of utf8_bench, caser_bench and crc_bench, and nothing else: for
// counting instructions where no hardware counter is to be had (the ARM
// target under qemu, tools/qemu/count_instructions). The count of a run of
// 3 minus that of a run of 1, over 2, is the kernel's count per call, free
// of the program's start and of the first call's setting up.
//
//   text_kernels_count <kernel> <times>
//   text_kernels_count --list

#include <unicode/ucasemap.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "bench/icu_text_peers.h"
#include "bench/text_kernel_inputs.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/base/caser_internal.h"
#include "util/crc.h"
#include "util/unicode_tables.h"
#include "util/unilib.h"
#include "util/utf8_state_table.h"

namespace {

using text_kernel_inputs::Text;
using text_kernel_inputs::Words;
namespace caser_internal = keyboard::decoder::caser_internal;

// Keeps a result from being optimised away.
volatile size_t g_sink;

UCaseMap* OpenCaseMap(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(locale, 0, &status);
  CHECK(U_SUCCESS(status));
  return map;
}

template <typename Caser>
void CaseWords(bool upper, int which) {
  const Caser caser;
  for (const std::string& word : Words(which)) {
    g_sink = g_sink + (upper ? caser.ToUpper(word) : caser.ToLower(word)).size();
  }
}

void DecodedWords(std::string (*decoded)(StringPiece)) {
  for (const std::string& word : Words(1)) g_sink = g_sink + decoded(word).size();
}

void IcuCaseWords(const char* locale, bool upper, int which) {
  static UCaseMap* const root = OpenCaseMap("");
  static UCaseMap* const turkish = OpenCaseMap("tr");
  const UCaseMap* map = std::strcmp(locale, "tr") == 0 ? turkish : root;
  for (const std::string& word : Words(which)) {
    g_sink = g_sink + icu_text_peers::CaseWord(map, upper, word).size();
  }
}

std::string IcuLower(const std::string& text) {
  static UCaseMap* const map = OpenCaseMap("");
  std::string out(text.size() * 3 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  out.resize(ucasemap_utf8ToLower(map, &out[0], out.size(), text.data(), text.size(), &status));
  CHECK(U_SUCCESS(status));
  return out;
}

const std::vector<std::pair<std::string, std::function<void()>>>& Kernels() {
  using keyboard::decoder::BaseCaser;
  using keyboard::decoder::TurkishAzeriCaser;
  static const auto* kernels = new std::vector<std::pair<std::string, std::function<void()>>>{
      {"valid_ascii", [] { g_sink = UniLib::IsStructurallyValid(Text(0).data(), Text(0).size()); }},
      {"valid_mixed", [] { g_sink = UniLib::IsStructurallyValid(Text(1).data(), Text(1).size()); }},
      // The generated state machine the scan replaced, kept as its reference.
      {"machine_valid_mixed", [] {
         int consumed;
         g_sink = UTF8Scan(unicode_tables::kStructurallyValid, Text(1).data(), Text(1).size(),
                           &consumed);
       }},
      {"icu_valid_ascii", [] { g_sink = icu_text_peers::IsValid(Text(0)); }},
      {"icu_valid_mixed", [] { g_sink = icu_text_peers::IsValid(Text(1)); }},
      {"lower_mixed", [] { g_sink = UTF8ToLower(Text(1).data(), Text(1).size()).size(); }},
      {"icu_lower_mixed", [] { g_sink = IcuLower(Text(1)).size(); }},
      {"caser_lower_mixed", [] { CaseWords<BaseCaser>(false, 1); }},
      // The path over decoded code points, which valid text took before.
      {"decoded_caser_lower_mixed", [] { DecodedWords(&caser_internal::BaseLowerDecoded); }},
      {"decoded_caser_upper_mixed", [] { DecodedWords(&caser_internal::BaseUpperDecoded); }},
      {"icu_caser_lower_mixed", [] { IcuCaseWords("", false, 1); }},
      {"caser_upper_mixed", [] { CaseWords<BaseCaser>(true, 1); }},
      {"icu_caser_upper_mixed", [] { IcuCaseWords("", true, 1); }},
      {"turkish_lower_mixed", [] { CaseWords<TurkishAzeriCaser>(false, 1); }},
      {"icu_tr_lower_mixed", [] { IcuCaseWords("tr", false, 1); }},
      {"crc32", [] {
         const std::vector<uint8_t>& buffer = text_kernel_inputs::ChecksumBuffer();
         uint64_t lo, hi;
         const CRC* crc = CRC::GetDefault(32, 0);
         crc->InitialValue(&lo, &hi);
         crc->Extend(&lo, &hi, buffer.data(), buffer.size());
         g_sink = lo;
       }},
      {"zlib_crc32", [] {
         const std::vector<uint8_t>& buffer = text_kernel_inputs::ChecksumBuffer();
         g_sink = crc32(crc32(0, nullptr, 0), buffer.data(), static_cast<uInt>(buffer.size()));
       }},
  };
  return *kernels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& kernel : Kernels()) std::printf("%s\n", kernel.first.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: text_kernels_count <kernel> <times> | --list\n");
    return 2;
  }
  const int times = std::atoi(argv[2]);
  for (const auto& kernel : Kernels()) {
    if (kernel.first != argv[1]) continue;
    // The first call also makes the kernel's input, tables and (for ICU)
    // data; the difference of two counts leaves them out.
    for (int i = 0; i < times; ++i) kernel.second();
    return 0;
  }
  std::fprintf(stderr, "no kernel %s\n", argv[1]);
  return 2;
}

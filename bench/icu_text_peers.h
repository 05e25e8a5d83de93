// ICU doing the text kernels' work, as the benchmarks (utf8_bench,
// caser_bench) and the instruction counts (text_kernels_count) run it.

#ifndef BENCH_ICU_TEXT_PEERS_H_
#define BENCH_ICU_TEXT_PEERS_H_

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"

namespace icu_text_peers {

// Structural validity by decoding each character with U8_NEXT.
inline bool IsValid(const std::string& text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// One word through ICU's direct UTF-8 full case mapping, into a new string
// as the casers return one.
inline std::string CaseWord(const UCaseMap* map, bool upper, const std::string& word) {
  std::string out(word.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      upper ? ucasemap_utf8ToUpper(map, &out[0], out.size(), word.data(), word.size(), &status)
            : ucasemap_utf8ToLower(map, &out[0], out.size(), word.data(), word.size(), &status);
  CHECK(U_SUCCESS(status));
  out.resize(length);
  return out;
}

}  // namespace icu_text_peers

#endif  // BENCH_ICU_TEXT_PEERS_H_

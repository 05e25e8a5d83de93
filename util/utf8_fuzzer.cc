// Text from outside, any bytes: the validity scans, the repair of bad bytes
// and the case conversion that follow them. The structural scan must answer
// what the generated state machine answers; the repaired text is valid and
// keeps every byte that starts a valid character in its place.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "util/unicode_tables.h"
#include "util/unilib.h"
#include "util/utf8_state_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const char* const s = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  int consumed;
  const int exit = UTF8Scan(unicode_tables::kStructurallyValid, s, length, &consumed);
  const int span = UniLib::SpanStructurallyValid(s, length);
  CHECK_EQ(span, consumed);
  CHECK_EQ(UniLib::IsStructurallyValid(s, length), exit == kExitOK);
  CHECK_EQ(UniLib::IsStructurallyValid(s, length), span == length);

  const std::string repaired = ReplaceInvalidUTF8(StringPiece(s, length), '?');
  CHECK_EQ(repaired.size(), size);
  CHECK(UniLib::IsStructurallyValid(repaired.data(), length));
  CHECK(repaired.compare(0, span, s, span) == 0);

  for (const std::string& converted :
       {UTF8ToLower(s, length), UTF8ToUpper(s, length), UTF8ToTitle(s, length)}) {
    CHECK(UniLib::IsStructurallyValid(converted.data(), static_cast<int>(converted.size())));
  }
  return 0;
}

// Text to case, any bytes (the application's and the user's words): each
// caser's result is valid UTF-8 and the one its rules give over the decoded
// code points, which valid text reaches by another path.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/base/caser_internal.h"
#include "util/unilib.h"

namespace {

void CheckSame(const std::string& result, const std::string& decoded) {
  CHECK(UniLib::IsStructurallyValid(result.data(), static_cast<int>(result.size())));
  CHECK(result == decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  namespace internal = keyboard::decoder::caser_internal;
  const StringPiece text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const keyboard::decoder::BaseCaser base;
  const keyboard::decoder::LithuanianCaser lithuanian;
  const keyboard::decoder::TurkishAzeriCaser turkish;
  CheckSame(base.ToLower(text), internal::BaseLowerDecoded(text));
  CheckSame(base.ToUpper(text), internal::BaseUpperDecoded(text));
  CheckSame(base.ToTitle(text), internal::BaseTitleDecoded(text));
  CheckSame(lithuanian.ToLower(text), internal::LithuanianLowerDecoded(text));
  CheckSame(turkish.ToLower(text), internal::TurkishLowerDecoded(text));
  CheckSame(turkish.ToUpper(text), internal::TurkishUpperDecoded(text));
  CheckSame(turkish.ToTitle(text), internal::TurkishTitleDecoded(text));
  return 0;
}

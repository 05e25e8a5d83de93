// Error spaces: named families of canonical codes, kept apart from the Status
// code registry (speech/common/error_code.h). The only space is the generic
// one; it is registered once at load time, and nothing in the system looks a
// space up.

#ifndef SPEECH_COMMON_ERROR_SPACE_H_
#define SPEECH_COMMON_ERROR_SPACE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace speech {

struct ErrorSpace;

// A status as an error space sees it, in one word. An even word holds a code
// of the generic space shifted left by one (codes between -2^30 and 2^30 - 1
// fit on every target); an odd word is the address, plus one, of a
// SpaceStatus that names the code and its space.
using StatusWord = uintptr_t;

struct SpaceStatus {
  int32_t code;
  const ErrorSpace* space;
};

inline StatusWord GenericStatusWord(int32_t code) {
  return static_cast<StatusWord>(static_cast<intptr_t>(code)) << 1;
}
// `status` must outlive the word; its address is even (it is aligned).
inline StatusWord SpaceStatusWord(const SpaceStatus* status) {
  return reinterpret_cast<StatusWord>(status) + 1;
}

// The three operations of a space.
struct ErrorSpace {
  std::string (*space_name)();
  std::string (*string)(int32_t code);
  int32_t (*canonical_code)(StatusWord status);
};

// True for the canonical codes 0..16 and 20.
bool IsCanonicalCode(int32_t code);

class GenericErrorSpace {
 public:
  // "generic".
  static std::string SpaceName();
  // "OK" for 0, the lower-case canonical name of a canonical code
  // ("invalid_argument" for 3, "unknown" for 2 and 20), else the number.
  static std::string String(int32_t code);
  // The status's code when it belongs to the generic space and is canonical,
  // else 2 (UNKNOWN).
  static int32_t CanonicalCode(StatusWord status);
  // The upper-case name: 0 "OK", 1 "CANCELLED", 3 "INVALID_ARGUMENT" ...
  // 16 "UNAUTHENTICATED"; "UNKNOWN" for every other value.
  static const char* CodeName(int32_t code);

  // The space's operations record, a constant.
  static const ErrorSpace* Get();
};

using ErrorSpaceGetter = const ErrorSpace* (*)();

// Appends a space to the process list (created on first use, guarded by a
// Mutex); answers true.
bool RegisterErrorSpace(ErrorSpaceGetter getter);
// A copy of the process list, in registration order.
std::vector<ErrorSpaceGetter> RegisteredErrorSpaces();

}  // namespace speech

#endif  // SPEECH_COMMON_ERROR_SPACE_H_

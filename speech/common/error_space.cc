/*
 * Implements the generic error space and a locked list of getters for error spaces. CanonicalCode
 * unpacks a status word in either of its forms, and IsCanonicalCode decides whether the resulting
 * code is kept or becomes UNKNOWN.
 */
#include "speech/common/error_space.h"

#include <cctype>

#include "base/mutex.h"
#include "util/numbers.h"

namespace speech {
namespace {

// Indexed by code, so the order is fixed; 20 is canonical yet has no entry here.
constexpr const char* kCodeNames[17] = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

constexpr int32_t kUnknown = 2;

const ErrorSpace kGenericSpace = {
    &GenericErrorSpace::SpaceName,
    &GenericErrorSpace::String,
    &GenericErrorSpace::CanonicalCode,
};

// The list is created on first use and never destroyed; its Mutex is
// constant-initialised, so it is usable from any load-time initialiser.
base::Mutex g_spaces_mu;
// A plain pointer is null before any load-time code runs, so an early registration from another
// file is not wiped later.
std::vector<ErrorSpaceGetter>* g_spaces = nullptr;

// The generic space is registered once at load time.
const bool g_generic_registered =
    RegisterErrorSpace(&GenericErrorSpace::Get);

}  // namespace

bool IsCanonicalCode(int32_t code) {
  return (code >= 0 && code <= 16) || code == 20;
}

std::string GenericErrorSpace::SpaceName() { return "generic"; }

const char* GenericErrorSpace::CodeName(int32_t code) {
  return code >= 0 && code <= 16 ? kCodeNames[code] : kCodeNames[kUnknown];
}

std::string GenericErrorSpace::String(int32_t code) {
  if (code == 0) return "OK";
  if (IsCanonicalCode(code)) {
    std::string name = CodeName(code);
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    return name;
  }
  char buffer[kFastInt32ToBufferSize];
  return std::string(buffer, FastInt32ToBuffer(code, buffer));
}

int32_t GenericErrorSpace::CanonicalCode(StatusWord status) {
  int32_t code;
  if ((status & 1) == 0) {
    // Shifting as a signed value keeps the sign: -3 is stored as -6 and comes back as -3.
    code = static_cast<int32_t>(static_cast<intptr_t>(status) >> 1);
  } else {
    const SpaceStatus* record = reinterpret_cast<const SpaceStatus*>(status - 1);
    // Spaces are compared by address, so another space's code is not mistaken for a generic one.
    if (record->space != Get()) return kUnknown;
    code = record->code;
  }
  return IsCanonicalCode(code) ? code : kUnknown;
}

const ErrorSpace* GenericErrorSpace::Get() { return &kGenericSpace; }

bool RegisterErrorSpace(ErrorSpaceGetter getter) {
  base::MutexLock lock(&g_spaces_mu);
  if (g_spaces == nullptr) g_spaces = new std::vector<ErrorSpaceGetter>();
  g_spaces->push_back(getter);
  return true;
}

std::vector<ErrorSpaceGetter> RegisteredErrorSpaces() {
  base::MutexLock lock(&g_spaces_mu);
  // Copied under the lock, since a later push_back may move the elements while the caller
  // iterates.
  return g_spaces == nullptr ? std::vector<ErrorSpaceGetter>() : *g_spaces;
}

}  // namespace speech

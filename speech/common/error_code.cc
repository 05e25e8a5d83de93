/*
 * Keeps a process-wide map from int32 codes to their names and descriptions, and turns a code into
 * text. Registration and both lookups reach the map through Registry(), which builds it on the
 * first call, so load-time initialisers in other files may register in whatever order they run.
 * The map itself has no lock, so registrations must be finished before lookups run on other
 * threads.
 */
#include "speech/common/error_code.h"

#include <unordered_map>

#include "base/call_once.h"
#include "base/logging.h"
#include "util/numbers.h"

namespace speech {
namespace {

class ErrorCodeRegistry {
 public:
  ErrorCodeRegistry() : entries_(193) {
    entries_.max_load_factor(1.0f);
    // Written straight into the map because Register refuses code 0.
    entries_[0] = ErrorCodeEntry{"", "SUCCESS", 0, "operation successful"};
  }

  void Register(ErrorCodeEntry entry) {
    const int32_t code = entry.code;
    CHECK_LT(code, 0) << "; cannot register non-negative error code " << entry;
    const auto existing = entries_.find(code);
    // Without this check emplace would silently keep the first entry and drop the new one.
    CHECK(existing == entries_.end())
        << "; cannot register error code " << entry
        << " because an error with the same "
        << "code already exists: " << existing->second;
    entries_.emplace(code, std::move(entry));
  }

  std::string CodeToString(int32_t code, bool verbose) const {
    const auto found = entries_.find(code);
    if (found == entries_.end()) {
      char buffer[kFastInt32ToBufferSize];
      return std::string(buffer, FastInt32ToBuffer(code, buffer));
    }
    const ErrorCodeEntry& entry = found->second;
    // SUCCESS leaves here, so even the verbose text of 0 is plain "SUCCESS". With the header's
    // sample code -76001, the lines below give "speech::FILE_NOT_FOUND", and verbose adds " (File
    // Not Found Error)".
    if (entry.name_space.empty()) return entry.name;
    std::string text = entry.name_space + "::" + entry.name;
    if (verbose && !entry.description.empty()) {
      text += " (" + entry.description + ")";
    }
    return text;
  }

 private:
  std::unordered_map<int32_t, ErrorCodeEntry> entries_;
};

base::OnceControl g_registry_once;
// Created on first use and never destroyed: lookups may run on other threads
// while the process exits.
ErrorCodeRegistry* g_registry = nullptr;

ErrorCodeRegistry& Registry() {
  base::CallOnce(&g_registry_once,
                 [] { g_registry = new ErrorCodeRegistry(); });
  return *g_registry;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ErrorCodeEntry& entry) {
  os << entry.name_space << "::" << entry.name << " (" << entry.code << ")";
  if (!entry.description.empty()) os << ": " << entry.description;
  return os << "\n";
}

void RegisterErrorCode(const std::string& name_space, const std::string& name,
                       int32_t code, const std::string& description) {
  Registry().Register(ErrorCodeEntry{name_space, name, code, description});
}

std::string ErrorCodeToString(int32_t code) {
  return Registry().CodeToString(code, false);
}

std::string ErrorCodeToVerboseString(int32_t code) {
  return Registry().CodeToString(code, true);
}

}  // namespace speech

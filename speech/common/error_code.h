// The process-wide registry of Status error codes.
//
// Every error code is registered once, from a load-time initialiser, with a
// namespace, an upper-case name and a description:
//
//   RegisterErrorCode("speech", "FILE_NOT_FOUND", -76001, "File Not Found Error");
//
// Registration happens before any other thread exists; afterwards the
// registry is only read, without a lock, from any thread. Registering a code
// of 0 or above, or a code twice, ends the process.

#ifndef SPEECH_COMMON_ERROR_CODE_H_
#define SPEECH_COMMON_ERROR_CODE_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace speech {

struct ErrorCodeEntry {
  std::string name_space;  // empty only for the built-in SUCCESS entry
  std::string name;
  int32_t code = 0;
  std::string description;  // may be empty
};

// "<namespace>::<name> (<code>)", then ": <description>" when there is one,
// then an end of line.
std::ostream& operator<<(std::ostream& os, const ErrorCodeEntry& entry);

// Adds a code to the registry, which starts with the entry {"", "SUCCESS", 0,
// "operation successful"}. Only for load-time initialisers.
void RegisterErrorCode(const std::string& name_space, const std::string& name,
                       int32_t code, const std::string& description);

// "<namespace>::<name>" of a registered code ("SUCCESS" for 0), the decimal
// number of an unregistered one.
std::string ErrorCodeToString(int32_t code);
// As ErrorCodeToString, followed by " (<description>)" when the code has a
// namespace and a description.
std::string ErrorCodeToVerboseString(int32_t code);

}  // namespace speech

#endif  // SPEECH_COMMON_ERROR_CODE_H_

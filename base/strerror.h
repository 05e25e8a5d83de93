// The system's text for an error number.

#ifndef BASE_STRERROR_H_
#define BASE_STRERROR_H_

#include <string>

namespace base {

// The text of `errnum` ("No such file or directory"), or "Unknown error N"
// when the system has none. Thread-safe; errno is left as it was.
std::string StrError(int errnum);

}  // namespace base

#endif  // BASE_STRERROR_H_

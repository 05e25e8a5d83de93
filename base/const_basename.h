// The base name of a source path, as log lines print it.

#ifndef BASE_CONST_BASENAME_H_
#define BASE_CONST_BASENAME_H_

namespace base {

// A pointer just after the last '/' of `path`, or `path` itself when it has
// none. Allocation-free, so the raw logger may use it.
inline const char* ConstBasename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace base

#endif  // BASE_CONST_BASENAME_H_

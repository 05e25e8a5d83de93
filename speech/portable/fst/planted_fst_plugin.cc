// A library planted under a type's plugin name by the tests: loading it
// ends the process, so a reader that loads nothing for an unknown type name
// is seen to do so.

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void EndOnLoad() {
  std::fputs("planted FST library loaded\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

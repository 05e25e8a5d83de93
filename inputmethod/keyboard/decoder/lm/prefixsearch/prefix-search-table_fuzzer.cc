// A prefix search table comes with the model files: any bytes. The reader
// must refuse or accept them without crashing, hanging or allocating what a
// size field claims, and an accepted table must answer searches from inside
// its own data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const std::unique_ptr<keyboard::decoder::lm::PrefixSearchTable> table =
      keyboard::decoder::lm::PrefixSearchTable::Read(in);
  if (table == nullptr) return 0;
  std::vector<std::string> found;
  for (const char* prefix : {"", "g", "grin", "sm", "smile", "z"}) {
    table->Search(prefix, &found);
  }
  return 0;
}

// Fuzz target: a compact symbol table image ("lm.csym"), read both ways the
// system reads it (mapped from a file and from a stream), then every lookup
// a decoder makes: label to string, string to label, iteration.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "tools/fuzzing/scratch_file.h"

namespace {

void ExerciseCompactTable(const keyboard::decoder::CompactSymbolTable& table,
                          const std::string& bytes) {
  const int64_t n = table.NumSymbols();
  CHECK_GE(n, 0);
  const int64_t labels = std::min<int64_t>(n, 4096);
  for (int64_t label = -1; label <= labels; ++label) {
    const std::string symbol = table.Find(label);
    if (symbol.empty()) continue;
    // A damaged table need not find its own strings again, but a label it
    // answers must be one of its labels.
    const int64_t found = table.Find(symbol);
    CHECK(found == ::fst::kNoSymbol || (found >= 0 && found < n));
    table.Find(found);
  }
  int64_t seen = 0;
  for (const auto& item : table) {
    if (++seen > labels) break;
    table.Find(item.Symbol());
  }
  // Strings the table never wrote: pieces of the input.
  for (size_t at = 0; at + 1 < bytes.size() && at < 512; at += 7) {
    table.Find(bytes.substr(at, 1 + bytes[at] % 12));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = nl_fuzzing::WriteScratchFile(data, size);
  if (auto mapped = keyboard::decoder::CompactSymbolTable::Read(path)) {
    ExerciseCompactTable(*mapped, bytes);
  }
  std::istringstream stream(bytes);
  if (auto read = keyboard::decoder::CompactSymbolTable::Read(stream, "fuzz")) {
    ExerciseCompactTable(*read, bytes);
  }
  return 0;
}

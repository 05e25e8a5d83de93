// Reads arbitrary bytes as a binary symbol table: the reader must refuse or
// accept them without crashing, hanging or allocating beyond the input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "speech/portable/fst/checked_symbol_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<::fst::SymbolTable> table = speech::ReadCheckedSymbolTable(&in, "fuzz");
  if (table != nullptr) {
    for (int64_t i = 0; i < static_cast<int64_t>(table->NumSymbols()) && i < 1000; ++i) {
      table->Find(table->GetNthKey(i));
    }
  }
  return 0;
}

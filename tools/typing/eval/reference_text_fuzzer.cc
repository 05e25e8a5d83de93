// Fuzz target of the reference manual's prose extraction: any bytes as a
// rendering give held-out lines; never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/typing/eval/reference_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string rendering(reinterpret_cast<const char*>(data), size);
  nl_models::WordList list;
  list.Add("the");
  list.Add("Unix");
  typing::ReferenceHeldOut(rendering, list);
  return 0;
}

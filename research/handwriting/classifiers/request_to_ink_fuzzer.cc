// Bytes of a recognition request: whatever parses gives the ink it asks
// about without stopping the process.

#include <cstddef>
#include <cstdint>

#include "research/handwriting/classifiers/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  research_handwriting::RecognitionRequest request;
  if (!request.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  research_handwriting::Ink ink;
  research_handwriting::RequestToInk(request, &ink);
  ink.SerializeAsString();
  return 0;
}

// Bytes of a recognition request: whatever parses gives the ink it asks
// about without stopping the process.
//
// A partial request is kept partial: the ink is a copy or a selection of the
// request's, so it may lack the same required fields, and it is written the
// way such a message can be written. No product path parses a request from
// outside bytes and then writes its ink.

#include <cstddef>
#include <cstdint>

#include "research/handwriting/classifiers/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  research_handwriting::RecognitionRequest request;
  if (!request.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  research_handwriting::Ink ink;
  research_handwriting::RequestToInk(request, &ink);
  ink.SerializePartialAsString();
  return 0;
}

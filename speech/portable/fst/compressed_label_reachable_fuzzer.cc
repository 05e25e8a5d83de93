// Reads arbitrary bytes as compressed label-reachability data: the reader
// must refuse or accept them without crashing, hanging or allocating beyond
// the input, and every set it answers for must be a normalised set of label
// ranges whose count is the labels it holds, as OpenFst's lookahead
// matchers take it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <fst/fst.h>

#include "speech/portable/fst/compressed_label_reachable.h"

namespace {

using Data = speech::CompressedLabelReachableData<>;

void CheckSet(const Data::LabelIntervalSet& set) {
  int64_t labels = 0;
  int64_t previous_end = -1;
  for (const auto& interval : set) {
    if (interval.begin < 0 || interval.end < interval.begin ||
        interval.begin <= previous_end) {
      std::abort();
    }
    labels += int64_t{interval.end} - interval.begin;
    previous_end = interval.end;
  }
  if (labels != set.Count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<Data> read(Data::Read(in, fst::FstReadOptions("fuzz")));
  if (read == nullptr) return 0;
  const int sets = read->NumIntervalSets();
  for (int state = 0; state < sets && state < 4096; ++state) {
    CheckSet(read->GetIntervalSet(state));
  }
  // What was accepted writes back into data that read the same.
  std::ostringstream out;
  if (!read->Write(out, fst::FstWriteOptions("fuzz"))) std::abort();
  std::istringstream again(out.str());
  std::unique_ptr<Data> reread(Data::Read(again, fst::FstReadOptions("fuzz")));
  if (reread == nullptr || reread->NumIntervalSets() != sets) std::abort();
  return 0;
}

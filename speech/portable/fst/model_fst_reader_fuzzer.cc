// Reads arbitrary bytes as a model FST, read and mapped: the reader must
// refuse or accept them without crashing, hanging or allocating beyond the
// input, and an accepted FST must be walkable.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fst/fst.h>

#include "speech/portable/fst/model_fst_reader.h"

namespace {

void Walk(const fst::Fst<fst::StdArc>& fst) {
  int visited = 0;
  for (fst::StateIterator<fst::Fst<fst::StdArc>> s(fst);
       !s.Done() && visited < 10000; s.Next(), ++visited) {
    fst.Final(s.Value());
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> a(fst, s.Value()); !a.Done();
         a.Next()) {
      a.Value();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  std::unique_ptr<fst::Fst<fst::StdArc>> read =
      speech::ReadModelFst(in, fst::FstReadOptions("fuzz"));
  if (read != nullptr) Walk(*read);

  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/model_fst_fuzz_" +
           std::to_string(getpid()) + ".fst";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
  }
  read = speech::ReadModelFst(path, fst::FstReadOptions::MAP);
  if (read != nullptr) Walk(*read);
  unlink(path.c_str());
  return 0;
}

// Reads arbitrary bytes as a compact LM FST through the model FST reader,
// from a stream and mapped from a file: refused or accepted, never a crash,
// a hang or an allocation beyond the input; an accepted FST answers its
// arc iterators and matchers inside its data.

#include <fst/fst.h>
#include <fst/matcher.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "speech/portable/fst/model_fst_reader.h"

namespace {

void WalkCompactFst(const fst::Fst<fst::StdArc>& fst) {
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> matcher(
      fst.InitMatcher(fst::MATCH_INPUT));
  int visited = 0;
  for (fst::StateIterator<fst::Fst<fst::StdArc>> s(fst);
       !s.Done() && visited < 2000; s.Next(), ++visited) {
    fst.Final(s.Value());
    fst.NumArcs(s.Value());
    int arcs = 0;
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> a(fst, s.Value());
         !a.Done() && arcs < 2000; a.Next(), ++arcs) {
      a.Value();
    }
    if (matcher == nullptr) continue;
    matcher->SetState(s.Value());
    for (int label = -2; label < 300; ++label) {
      if (matcher->Find(label)) {
        for (; !matcher->Done(); matcher->Next()) matcher->Value();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  std::unique_ptr<fst::Fst<fst::StdArc>> read =
      speech::ReadModelFst(in, fst::FstReadOptions("fuzz"));
  if (read != nullptr) WalkCompactFst(*read);

  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/compact_lm_fuzz_" +
           std::to_string(getpid()) + ".fst";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
  }
  read = speech::ReadModelFst(path, fst::FstReadOptions::MAP);
  if (read != nullptr) WalkCompactFst(*read);
  unlink(path.c_str());
  return 0;
}

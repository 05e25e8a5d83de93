// Reads one FST file in a process of its own, for tests that watch what
// reading loads: "checked" reads through the model FST reader, "generic"
// through OpenFst's registry by the file's type name. Prints "read" or
// "refused".

#include <cstdio>
#include <cstring>
#include <memory>

#include <fst/fst.h>

#include "speech/portable/fst/model_fst_reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: read_fst_probe checked|generic FILE\n", stderr);
    return 2;
  }
  std::unique_ptr<fst::Fst<fst::StdArc>> read;
  if (std::strcmp(argv[1], "checked") == 0) {
    read = speech::ReadModelFst(argv[2], fst::FstReadOptions::READ);
  } else if (std::strcmp(argv[1], "generic") == 0) {
    read.reset(fst::Fst<fst::StdArc>::Read(argv[2]));
  } else {
    return 2;
  }
  std::puts(read != nullptr ? "read" : "refused");
  return 0;
}

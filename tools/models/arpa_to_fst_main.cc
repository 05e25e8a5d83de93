// arpa_to_fst ARPA LM.FST [SYMBOLS]
//
// Converts an ARPA back-off model into the const LM FST of arpa_to_fst.h.
// SYMBOLS is a text symbol table of the words; without it the table is
// made from the model's unigrams and written beside LM.FST as ".sym".

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <fst/const-fst.h>

#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: arpa_to_fst ARPA LM.FST [SYMBOLS]\n");
    return 2;
  }
  nl_models::ArpaModel arpa;
  std::string error;
  if (!nl_models::ReadArpaFile(argv[1], &arpa, &error)) {
    std::fprintf(stderr, "arpa_to_fst: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<::fst::SymbolTable> symbols;
  if (argc == 4) {
    symbols.reset(::fst::SymbolTable::ReadText(argv[3]));
    if (!symbols) {
      std::fprintf(stderr, "arpa_to_fst: cannot read %s\n", argv[3]);
      return 1;
    }
  } else {
    symbols = nl_models::SymbolsFromArpa(arpa);
    if (!symbols->WriteText(std::string(argv[2]) + ".sym")) {
      std::fprintf(stderr, "arpa_to_fst: cannot write %s.sym\n", argv[2]);
      return 1;
    }
  }
  auto lm = nl_models::ArpaToFst(arpa, *symbols, &error);
  if (!lm) {
    std::fprintf(stderr, "arpa_to_fst: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  ::fst::ConstFst<::fst::StdArc> image(*lm);
  if (!image.Write(argv[2])) {
    std::fprintf(stderr, "arpa_to_fst: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

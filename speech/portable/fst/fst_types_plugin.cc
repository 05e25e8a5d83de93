// The system's FST types for OpenFst's own programs. For a type it does not
// know, OpenFst's registry loads "<type>-fst.so" from the library path and
// looks again; every such name is this one library, and loading it
// registers every type.

#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

#include <fst/arc.h>
#include <fst/register.h>

#include "speech/portable/fst/compact/half_float.h"
#include "speech/portable/fst/lookahead_fst_types.h"

namespace {

// The system's libraries are built with hidden symbols, so they register
// into a registry of their own; OpenFst's programs look in the one that
// libfst exports as a unique symbol. Its name, in the C++ ABI's mangling:
// GenericRegister<string, FstRegisterEntry<A>, FstRegister<A>>::
// GetRegister()::reg for A = ArcTpl<TropicalWeightTpl<float>> and
// ArcTpl<LogWeightTpl<float>>.
constexpr char kStdRegistry[] =
    "_ZZN3fst15GenericRegisterINSt7__cxx1112basic_stringIcSt11char_traitsIcE"
    "SaIcEEENS_16FstRegisterEntryINS_6ArcTplINS_17TropicalWeightTplIfEEEEEENS"
    "_11FstRegisterISB_EEE11GetRegisterEvE3reg";
constexpr char kLogRegistry[] =
    "_ZZN3fst15GenericRegisterINSt7__cxx1112basic_stringIcSt11char_traitsIcE"
    "SaIcEEENS_16FstRegisterEntryINS_6ArcTplINS_12LogWeightTplIfEEEEEENS_11F"
    "stRegisterISB_EEE11GetRegisterEvE3reg";

template <class Arc>
void ExportTypes(const char* registry_symbol,
                 std::initializer_list<const char*> types) {
  auto** exported = static_cast<fst::FstRegister<Arc>**>(
      dlsym(RTLD_DEFAULT, registry_symbol));
  fst::FstRegister<Arc>* ours = fst::FstRegister<Arc>::GetRegister();
  if (exported == nullptr || *exported == nullptr) {
    std::fprintf(stderr, "fst_types_plugin: no FST registry for %s arcs\n",
                 Arc::Type().c_str());
    return;
  }
  if (*exported == ours) return;
  for (const char* type : types) {
    (*exported)->SetEntry(type, ours->GetEntry(type));
  }
}

const bool registered = [] {
  speech::RegisterCompactOLabelLookAheadFst();
  speech::RegisterLookAheadLexiconFsts();
  nlp_fst::InitHalfFloatConstants();
  ExportTypes<fst::StdArc>(
      kStdRegistry,
      {"compact_olabel_lookahead", "compact_const_compact_olabel_lookahead",
       "compact_const_olabel_lookahead",
       "low_order_2122_const_compact_olabel_lookahead",
       "unweighted_monotone_shrunk_compressed_olabel_lookahead",
       "unweighted_monotone_shrunk_const_olabel_lookahead",
       "compact_composed_lexicon_lm", "compact_lm"});
  ExportTypes<fst::LogArc>(kLogRegistry, {"compact_olabel_lookahead"});
  return true;
}();

}  // namespace

// The FST types that LM and lexicon files are written in, registered in
// this binary: OpenFst registers them inside its own libraries, whose
// registry our hidden-visibility code does not share.

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

namespace nl_models {
namespace {

const ::fst::FstRegisterer<::fst::VectorFst<::fst::StdArc>> kVectorRegisterer;
const ::fst::FstRegisterer<::fst::ConstFst<::fst::StdArc>> kConstRegisterer;

}  // namespace
}  // namespace nl_models

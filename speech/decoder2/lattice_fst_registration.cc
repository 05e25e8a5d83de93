// Lattices of either lattice arc type are read by the type name in their
// header ("vector"), so the vector FST is registered for both at load time.

#include <fst/register.h>
#include <fst/vector-fst.h>

#include "speech/decoder2/lattice_weight.h"

namespace nlp_fst {
namespace {

const ::fst::FstRegisterer<::fst::VectorFst<StdLatticeArc>>
    std_lattice_vector_registerer;
const ::fst::FstRegisterer<::fst::VectorFst<LogLatticeArc>>
    log_lattice_vector_registerer;

}  // namespace
}  // namespace nlp_fst

/*
 * Provides the single StdArc Compose instantiation that including files link against.
 */
#include "speech/portable/fst/std_compose.h"

namespace fst {

template void Compose<StdArc>(const Fst<StdArc>&, const Fst<StdArc>&,
                              MutableFst<StdArc>*, const ComposeOptions&);

}  // namespace fst

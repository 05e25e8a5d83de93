// OpenFst's eager composition over the standard arc, compiled once, in
// std_compose.cc.
//
// Compose compiles the composition's matchers, filters and state tables for
// every combination it may pick at run time: ~10 processor seconds in each
// file that calls it. A file that composes standard-arc FSTs includes this
// header (and links portable_fst) instead of instantiating its own copy.

#ifndef SPEECH_PORTABLE_FST_STD_COMPOSE_H_
#define SPEECH_PORTABLE_FST_STD_COMPOSE_H_

#include <fst/arc.h>
#include <fst/compose.h>
#include <fst/fst.h>
#include <fst/mutable-fst.h>

namespace fst {

extern template void Compose<StdArc>(const Fst<StdArc>&, const Fst<StdArc>&,
                                     MutableFst<StdArc>*, const ComposeOptions&);

}  // namespace fst

#endif  // SPEECH_PORTABLE_FST_STD_COMPOSE_H_

// OpenFst's lattice algorithms over the two arcs the lattice generator
// post-processes, compiled once, in lattice_algorithms.cc.
//
// Determinisation compiles every variant it may choose at run time (the
// acceptor path and each gallic kind for transducers), so these few
// instantiations cost more compile time than the rest of the decoder
// library; a file that runs them on these arcs includes this header
// instead of instantiating its own copy.

#ifndef SPEECH_DECODER2_LATTICE_ALGORITHMS_H_
#define SPEECH_DECODER2_LATTICE_ALGORITHMS_H_

#include <fst/determinize.h>
#include <fst/minimize.h>
#include <fst/mutable-fst.h>
#include <fst/prune.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-distance.h>

#include <vector>

#include "speech/decoder2/lattice_duration_weight.h"
#include "speech/decoder2/lattice_weight.h"

namespace fst {

extern template void RmEpsilon<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, bool, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
extern template void Prune<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
extern template void Determinize<nlp_fst::StdLatticeArc>(
    const Fst<nlp_fst::StdLatticeArc>&, MutableFst<nlp_fst::StdLatticeArc>*,
    const DeterminizeOptions<nlp_fst::StdLatticeArc>&);
extern template void Minimize<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, MutableFst<nlp_fst::StdLatticeArc>*, float, bool);

extern template void RmEpsilon<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, bool, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
extern template void Prune<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
extern template void Determinize<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&, MutableFst<nlp_fst::LatticeDurationArc>*,
    const DeterminizeOptions<nlp_fst::LatticeDurationArc>&);
extern template void Minimize<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, MutableFst<nlp_fst::LatticeDurationArc>*,
    float, bool);
extern template void ShortestDistance<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&,
    std::vector<nlp_fst::LatticeDurationWeight>*, bool, float);

}  // namespace fst

#endif  // SPEECH_DECODER2_LATTICE_ALGORITHMS_H_

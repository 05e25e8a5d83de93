/*
 * Supplies the definitions that the header's extern template declarations promise, so code
 * including that header links against these instead of instantiating its own.
 */
#include "speech/decoder2/lattice_algorithms.h"

namespace fst {

// Each signature must match its extern declaration exactly, defaulted parameters included; a
// declaration left without its definition here can fail at link time.
template void RmEpsilon<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, bool, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
// Covers just the overload taking a threshold; PruneInPlace's call with PruneOptions is another
// template, instantiated where it is used.
template void Prune<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
template void Determinize<nlp_fst::StdLatticeArc>(
    const Fst<nlp_fst::StdLatticeArc>&, MutableFst<nlp_fst::StdLatticeArc>*,
    const DeterminizeOptions<nlp_fst::StdLatticeArc>&);
template void Minimize<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, MutableFst<nlp_fst::StdLatticeArc>*, float, bool);

template void RmEpsilon<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, bool, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
template void Prune<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
template void Determinize<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&, MutableFst<nlp_fst::LatticeDurationArc>*,
    const DeterminizeOptions<nlp_fst::LatticeDurationArc>&);
template void Minimize<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, MutableFst<nlp_fst::LatticeDurationArc>*,
    float, bool);
// Declared for the duration arc alone: ConvertTimedLattice falls back to it, with reverse false,
// to turn durations into start frames.
template void ShortestDistance<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&,
    std::vector<nlp_fst::LatticeDurationWeight>*, bool, float);

}  // namespace fst

// OpenFst's lattice algorithms over the two arcs the lattice generator
// post-processes, compiled once, in lattice_algorithms.cc.
//
// OpenFst's Determinize compiles every variant it may choose at run time (the
// acceptor path and one gallic kind per determinisation type), which made
// these few instantiations cost more compile time than the rest of the
// decoder library. Lattices are only ever determinised as acceptors or as
// functional transducers, so DeterminizeLattice compiles just those two paths;
// a file that runs these algorithms on these arcs includes this header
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
extern template void Minimize<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, MutableFst<nlp_fst::StdLatticeArc>*, float, bool);

extern template void RmEpsilon<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, bool, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
extern template void Prune<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
extern template void Minimize<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, MutableFst<nlp_fst::LatticeDurationArc>*,
    float, bool);
extern template void ShortestDistance<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&,
    std::vector<nlp_fst::LatticeDurationWeight>*, bool, float);

}  // namespace fst

namespace nlp_fst {

// OpenFst's Determinize for an acceptor or a functional transducer (the
// default `DETERMINIZE_FUNCTIONAL`), with the same result. Any other
// determinisation type of a transducer is a caller's error: the output is
// left empty with its kError property set, as OpenFst reports its own errors.
void DeterminizeLattice(const ::fst::Fst<StdLatticeArc>& ifst,
                        ::fst::MutableFst<StdLatticeArc>* ofst,
                        const ::fst::DeterminizeOptions<StdLatticeArc>& opts =
                            ::fst::DeterminizeOptions<StdLatticeArc>());
void DeterminizeLattice(
    const ::fst::Fst<LatticeDurationArc>& ifst,
    ::fst::MutableFst<LatticeDurationArc>* ofst,
    const ::fst::DeterminizeOptions<LatticeDurationArc>& opts =
        ::fst::DeterminizeOptions<LatticeDurationArc>());

}  // namespace nlp_fst

#endif  // SPEECH_DECODER2_LATTICE_ALGORITHMS_H_

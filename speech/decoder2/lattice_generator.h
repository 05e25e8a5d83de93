// Lattice generators: the internal word lattice written as an OpenFst
// lattice over StdLatticeArc, then post-processed by OpenFst's algorithms
// (epsilon removal or pruning, determinisation, minimisation).
//
// StdLatticeGenerator writes absolute frames on every arc. Epsilon removal
// and determinisation move weights along paths, which would scramble them,
// so when time matters TimedLatticeGenerator works over durations
// (LatticeDurationWeight) and puts absolute frames back at the end, from
// the best path to each state.

#ifndef SPEECH_DECODER2_LATTICE_GENERATOR_H_
#define SPEECH_DECODER2_LATTICE_GENERATOR_H_

#include <fst/vector-fst.h>

#include <memory>
#include <unordered_map>

#include "speech/decoder2/lattice_duration_weight.h"
#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/word_lattice.h"

namespace speech_decoder {

// The walk from the final states, over an internal FST of arc type A.
template <class A>
class LatticeGeneratorBase : public WordLatticeGenerator {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;

  LatticeGeneratorBase() { states_.max_load_factor(1.0f); }

  const ::fst::VectorFst<Arc>& internal_fst() const { return fst_; }

 protected:
  // Post-processing shared by both kinds, on the internal FST.
  bool PostProcess(const WordLatticeBacktraceParams& params, float beam);

  ::fst::VectorFst<Arc> fst_;
  std::unordered_map<const WordLatticeState*, StateId> states_;
};

using StdLatticeGeneratorBase = LatticeGeneratorBase<nlp_fst::StdLatticeArc>;
using TimedLatticeGeneratorBase =
    LatticeGeneratorBase<nlp_fst::LatticeDurationArc>;

// Arcs of the internal lattice: LatticeArc<WordLatticeState> or
// InputLatticeArc.
template <class InternalArc>
class StdLatticeGenerator
    : public LatticeGeneratorBase<nlp_fst::StdLatticeArc> {
 public:
  void AddFinal(WordLatticeState* final_state) override;
  bool Generate(const WordLatticeBacktraceParams& params, float beam,
                ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
};

template <class InternalArc>
class TimedLatticeGenerator
    : public LatticeGeneratorBase<nlp_fst::LatticeDurationArc> {
 public:
  void AddFinal(WordLatticeState* final_state) override;
  bool Generate(const WordLatticeBacktraceParams& params, float beam,
                ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
};

// The timed kind when time is kept through epsilon removal or
// determinisation, else the plain kind.
template <class InternalArc>
std::unique_ptr<WordLatticeGenerator> CreateLatticeGenerator(
    const WordLatticeBacktraceParams& params);

// Writes `final_state`, final with `final_weight`, and every state it is
// reached from (arcs with input labels) into `lattice`, as the plain kind
// does; `states` holds the lattice states already written, which are only
// made final. For lattices written without post-processing.
void AddInputLatticeFinal(
    WordLatticeState* final_state, const nlp_fst::StdLatticeWeight& final_weight,
    ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice,
    std::unordered_map<const WordLatticeState*, nlp_fst::StdLatticeArc::StateId>*
        states);

// Absolute frames from durations: each state's time is the duration of the
// best path to it.
void ConvertTimedLattice(const ::fst::Fst<nlp_fst::LatticeDurationArc>& timed,
                         ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice);

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_LATTICE_GENERATOR_H_

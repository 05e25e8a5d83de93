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

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "speech/decoder2/lattice_duration_weight.h"
#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/word_lattice.h"

namespace speech_decoder {

template <class A>
class AcyclicLatticeFst;

// A lattice written state by state and arc by arc (AddState, SetFinal,
// SetStart, AddArc, as on a mutable FST), held in flat lists until it is
// written into an FST, whole or without the paths far past a beam. Most of
// a search's lattice lies far past it, and a VectorFst pays an allocation
// per state and per growth of a state's arcs.
template <class A>
class StagedLattice {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;

  // `properties`: those of the empty FST the calls are thought to go to.
  // Room for `states` states and `arcs` arcs is made at once.
  StagedLattice(uint64_t properties, size_t states, size_t arcs);

  StateId AddState();
  void SetFinal(StateId s, const Weight& weight);
  void SetStart(StateId s);
  void AddArc(StateId s, const Arc& arc);

  StateId Start() const { return start_; }
  StateId NumStates() const { return static_cast<StateId>(finals_.size()); }

  // Writes the lattice into the empty `fst`, numbering states in the order
  // they were added. With `beam`, leaves out the states and arcs that lie
  // on no path within `beam` (plus a small margin) of the best path, if the
  // lattice is acyclic and has a path to a final state; the order of the
  // rest is kept. `fst` ends with the properties the same calls made on an
  // FST of `fst`'s kind would have given it, followed, with `beam`, by
  // deleting those arcs and states in place.
  void Write(const float* beam, ::fst::MutableFst<Arc>* fst) const;
  // The same, into a lattice FST without its calls' updates of properties.
  void Write(const float* beam, AcyclicLatticeFst<Arc>* fst) const;

 private:
  // Write's work, through `writer` (states, arcs and final weights) and
  // `fst` (the start and the properties).
  template <class Writer>
  void WriteWith(const float* beam, Writer* writer,
                 ::fst::MutableFst<Arc>* fst) const;

  struct StagedArc {
    StateId source;
    Arc arc;
  };

  // Marks the far states and arcs (of `by_source`, each state's arcs from
  // `first[s]`); false when there is nothing to mark by (a cycle, no path).
  // Narrows `properties` as deleting them in place would have.
  bool MarkFarPaths(float beam, const std::vector<int32_t>& first,
                    const std::vector<int32_t>& by_source,
                    std::vector<uint8_t>* far_state,
                    std::vector<uint8_t>* far_arc, uint64_t* properties) const;

  std::vector<Weight> finals_;
  std::vector<int32_t> last_arc_;  // per state: its newest arc, or -1
  std::vector<StagedArc> arcs_;    // in the order added
  StateId start_ = ::fst::kNoStateId;
  uint64_t properties_;
};

// A vector FST that, from KeepAcyclic to Forget, stays known to be acyclic
// as arcs are added to it. OpenFst forgets acyclicity with every arc added
// (one arc could close a cycle); epsilon removal in place adds arcs only
// along the paths of an acyclic lattice, and its prune then looks for
// cycles again (strongly connected components of the reversed lattice) to
// find the order of its states, the same topological order it takes at
// once when the lattice is known to be acyclic.
template <class A>
class AcyclicLatticeFst : public ::fst::VectorFst<A> {
 public:
  using StateId = typename A::StateId;
  using Weight = typename A::Weight;
  using ::fst::VectorFst<A>::operator=;

  // Fills the FST for a writer that, once done, sets every property
  // (SetProperties over kFstProperties): states, arcs and final weights as
  // AddState, AddArc and SetFinal leave them, without the virtual call and
  // the update of properties each of those makes, which that setting
  // replaces. A lattice of a few hundred arcs is written on every update.
  class Writer {
   public:
    explicit Writer(AcyclicLatticeFst* fst);
    void AddStates(StateId n);
    void ReserveArcs(StateId s, size_t n) { impl_->ReserveArcs(s, n); }
    void AddArc(StateId s, const A& arc) { impl_->GetState(s)->AddArc(arc); }
    void SetFinal(StateId s, const Weight& weight) {
      impl_->GetState(s)->SetFinal(weight);
    }

   private:
    typename ::fst::VectorFst<A>::Impl* impl_;
  };

  void AddArc(StateId s, const A& arc) override;
  void AddArc(StateId s, A&& arc) override {
    AddArc(s, static_cast<const A&>(arc));
  }

  void KeepAcyclic() {
    keep_ = true;
    forgotten_ = 0;
  }
  // Forgets what a plain vector FST would have forgotten since KeepAcyclic.
  void Forget();

 private:
  bool keep_ = false;
  uint64_t forgotten_ = 0;
};

// The walk from the final states, over an internal FST of arc type A.
template <class A>
class LatticeGeneratorBase : public WordLatticeGenerator {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;

  LatticeGeneratorBase();

  // The internal FST after Generate.
  const ::fst::VectorFst<Arc>& internal_fst() const { return fst_; }
  // The whole lattice walked so far, as Generate would start from it.
  ::fst::VectorFst<Arc> WalkedFst() const;

 protected:
  // Post-processing shared by both kinds: writes the walked lattice into
  // the internal FST and works there.
  bool PostProcess(const WordLatticeBacktraceParams& params, float beam);

  AcyclicLatticeFst<Arc> fst_;
  StagedLattice<Arc> staged_;
  // Open addressing: a lattice of a few hundred states is walked on every
  // update, and a node per state cost a malloc and a free each.
  absl::flat_hash_map<const WordLatticeState*, StateId> states_;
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
// reached from into `fst` by the generators' walk, state by state and arc by
// arc; `states` holds the lattice states already written, which are only
// made final. InternalArc: LatticeArc<WordLatticeState> or InputLatticeArc;
// A: StdLatticeArc (absolute frames) or LatticeDurationArc (durations).
template <class InternalArc, class A>
void WalkLattice(
    WordLatticeState* final_state, const typename A::Weight& final_weight,
    ::fst::MutableFst<A>* fst,
    std::unordered_map<const WordLatticeState*, typename A::StateId>* states);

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

#include "speech/decoder2/lattice_generator.h"

#include <fst/properties.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/lattice_algorithms.h"
#include "speech/decoder2/reversed_lattice.h"
#include "speech/decoder2/top_order.h"

namespace speech_decoder {

using nlp_fst::LatticeDurationArc;
using nlp_fst::LatticeDurationWeight;
using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;

namespace {

constexpr float kDelta = 1.0f / 1024.0f;
constexpr int kNoLatticeStateId = ::fst::kNoStateId;

// The beam as a weight threshold: `beam` more input cost than the best.
StdLatticeWeight Threshold(float beam, const StdLatticeWeight*) {
  return StdLatticeWeight(beam, 0.0f, 0, 0);
}
LatticeDurationWeight Threshold(float beam, const LatticeDurationWeight*) {
  return LatticeDurationWeight(::fst::TropicalWeight(beam),
                               ::fst::TropicalWeight(0.0f), 0);
}

// Both costs of a weight as one: what Plus and the prune compare.
double TotalCost(const StdLatticeWeight& weight) {
  return static_cast<double>(weight.input_cost()) + weight.graph_cost();
}
double TotalCost(const LatticeDurationWeight& weight) {
  return static_cast<double>(weight.input_cost().Value()) +
         weight.graph_cost().Value();
}

// Past `beam` plus this, in cost, a path is surely past OpenFst's prune of
// the same beam, whatever order it sums the arcs' costs in.
constexpr double kFarMargin = 1.0 / 64;

// Within `beam` less this, in cost, a path is surely within OpenFst's prune
// of the same beam, whatever order it sums the arcs' costs in.
constexpr double kNearMargin = 1.0 / 64;

// Whether Prune(fst, options with `threshold`, `distance` to the final
// states and no state threshold) would cut no arc and no final weight: every
// arc and final weight out of a state reached from the start lies on a path
// to a final state within the threshold less kNearMargin of the best, and
// every state a path to a final state. The prune then only deletes the
// states not reached, clears the final weights that are Zero already and
// adds and deletes a state of its own; `reached` tells the states reached.
// False, when unsure, for a cycle or a cost that is not finite.
template <class Arc>
bool PruneCutsNothing(const ::fst::ExpandedFst<Arc>& fst,
                      const std::vector<typename Arc::Weight>& distance,
                      const typename Arc::Weight& threshold,
                      std::vector<uint8_t>* reached) {
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  const StateId start = fst.Start();
  if (start == ::fst::kNoStateId ||
      static_cast<size_t>(start) >= distance.size() ||
      distance[start] == Weight::Zero()) {
    return false;
  }
  const Weight limit = Times(distance[start], threshold);
  const ::fst::NaturalLess<Weight> less;
  // The start is taken, and a Zero final weight is cleared as the prune
  // clears it.
  if (less(limit, distance[start]) || !less(limit, Weight::Zero())) {
    return false;
  }
  const double bound = TotalCost(limit) - kNearMargin;
  if (!std::isfinite(bound)) return false;
  const StateId num_states = fst.NumStates();
  // The costs from the start, in a topological order (Kahn's): the best path
  // to a state, as the prune's queue finds it up to rounding when the
  // distances to the final states are exact.
  constexpr double kUnreached = std::numeric_limits<double>::infinity();
  std::vector<double> forward(num_states, kUnreached);
  forward[start] = 0;
  std::vector<int32_t> incoming(num_states, 0);
  for (StateId s = 0; s < num_states; ++s) {
    for (::fst::ArcIterator<::fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const StateId next = aiter.Value().nextstate;
      if (next < 0 || next >= num_states) return false;
      ++incoming[next];
    }
  }
  std::vector<StateId> order;
  order.reserve(num_states);
  for (StateId s = 0; s < num_states; ++s) {
    if (incoming[s] == 0) order.push_back(s);
  }
  reached->assign(num_states, 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const StateId s = order[i];
    const bool is_reached = forward[s] < kUnreached;
    if (is_reached) {
      (*reached)[s] = 1;
      const Weight final_weight = fst.Final(s);
      if (final_weight != Weight::Zero()) {
        const double cost = forward[s] + TotalCost(final_weight);
        if (!(std::isfinite(cost) && cost <= bound)) return false;
      }
    }
    for (::fst::ArcIterator<::fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (is_reached) {
        if (static_cast<size_t>(arc.nextstate) >= distance.size()) return false;
        const Weight& to_final = distance[arc.nextstate];
        if (to_final == Weight::Zero()) return false;
        const double cost = forward[s] + TotalCost(arc.weight);
        const double through = cost + TotalCost(to_final);
        if (!(std::isfinite(through) && through <= bound)) return false;
        if (cost < forward[arc.nextstate]) forward[arc.nextstate] = cost;
      }
      if (--incoming[arc.nextstate] == 0) order.push_back(arc.nextstate);
    }
  }
  return order.size() == static_cast<size_t>(num_states);
}

// Prune(fst, threshold, no state threshold), OpenFst's default delta, with
// the distances to the final states found over a reversal in flat arrays
// (the same distances, see reversed_lattice.h). Most lattices come out of
// epsilon removal with nothing past the beam (their far paths were left out
// before it): the prune's search is then skipped for the calls that are
// all it would make on the FST.
template <class Arc>
void PruneInPlace(::fst::MutableFst<Arc>* fst,
                  const typename Arc::Weight& threshold) {
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Filter = ::fst::AnyArcFilter<Arc>;
  std::vector<Weight> distance;
  if (ReverseShortestDistance(*fst, ::fst::kDelta, &distance)) {
    std::vector<uint8_t> reached;
    const StateId num_states = fst->NumStates();
    if (num_states > 0 &&
        PruneCutsNothing(*fst, distance, threshold, &reached)) {
      std::vector<StateId> dead;
      dead.push_back(fst->AddState());
      for (StateId s = 0; s < num_states; ++s) {
        if (reached[s] && fst->Final(s) == Weight::Zero()) {
          fst->SetFinal(s, Weight::Zero());
        }
      }
      for (StateId s = 0; s < num_states; ++s) {
        if (!reached[s]) dead.push_back(s);
      }
      fst->DeleteStates(dead);
      return;
    }
    const ::fst::PruneOptions<Arc, Filter> options(
        threshold, ::fst::kNoStateId, Filter(), &distance, ::fst::kDelta);
    ::fst::Prune(fst, options);
    return;
  }
  ::fst::Prune(fst, threshold, ::fst::kNoStateId);
}

// RmEpsilon(fst, &distance, options) with a top-order queue made from
// `order`, connect, `threshold` and no state threshold, for an FST known
// acyclic and not known sorted, whose epsilon arcs give that order: OpenFst's
// steps in OpenFst's order, except that its states are taken from `order`
// rather than from a second depth-first visit that finds it again, and its
// closing prune gets its distances as PruneInPlace finds them.
template <class Arc>
void RemoveEpsilonsInOrder(::fst::MutableFst<Arc>* fst,
                           const std::vector<typename Arc::StateId>& order,
                           const typename Arc::Weight& threshold) {
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Queue = ::fst::TopOrderQueue<StateId>;
  Queue queue(order);
  const ::fst::RmEpsilonOptions<Arc, Queue> options(
      &queue, kDelta, /*connect=*/true, threshold, ::fst::kNoStateId);
  std::vector<Weight> distance;
  // A state entered by a non-epsilon arc, or the start state.
  std::vector<bool> noneps_in(fst->NumStates(), false);
  noneps_in[fst->Start()] = true;
  for (StateId s = 0; s < fst->NumStates(); ++s) {
    for (::fst::ArcIterator<::fst::Fst<Arc>> aiter(*fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel != 0 || arc.olabel != 0) noneps_in[arc.nextstate] = true;
    }
  }
  // By position in the order; taken from the back.
  std::vector<StateId> states(order.size());
  for (StateId s = 0; s < static_cast<StateId>(order.size()); ++s) {
    states[order[s]] = s;
  }
  ::fst::internal::RmEpsilonState<Arc, Queue> rmeps_state(*fst, &distance,
                                                          options);
  while (!states.empty()) {
    const StateId state = states.back();
    states.pop_back();
    // Connect is on: a state no path enters but by epsilons loses its arcs.
    if (!noneps_in[state]) continue;
    rmeps_state.Expand(state);
    fst->SetFinal(state, rmeps_state.Final());
    fst->DeleteArcs(state);
    std::vector<Arc>& arcs = rmeps_state.Arcs();
    fst->ReserveArcs(state, arcs.size());
    while (!arcs.empty()) {
      fst->AddArc(state, arcs.back());
      arcs.pop_back();
    }
  }
  for (StateId s = 0; s < fst->NumStates(); ++s) {
    if (!noneps_in[s]) fst->DeleteArcs(s);
  }
  if (rmeps_state.Error()) fst->SetProperties(::fst::kError, ::fst::kError);
  fst->SetProperties(
      ::fst::RmEpsilonProperties(fst->Properties(::fst::kFstProperties, false)),
      ::fst::kFstProperties);
  if (threshold != Weight::Zero()) {
    PruneInPlace(fst, threshold);
  } else {
    ::fst::Connect(fst);
  }
}

// RmEpsilon(fst, connect, threshold, no state threshold, kDelta), with the
// topological order its automatic queue would compute given to it.
template <class Arc>
void RemoveEpsilons(::fst::MutableFst<Arc>* fst,
                    const typename Arc::Weight& threshold) {
  using StateId = typename Arc::StateId;
  std::vector<StateId> order;
  if (AutoQueueTakesTopOrder(*fst) &&
      DfsTopOrder(*fst, ::fst::EpsilonArcFilter<Arc>(), &order)) {
    RemoveEpsilonsInOrder(fst, order, threshold);
    return;
  }
  ::fst::RmEpsilon(fst, /*connect=*/true, threshold, ::fst::kNoStateId, kDelta);
}

int32_t IlabelOf(const LatticeArc<WordLatticeState>* arc,
                 const LatticeArc<WordLatticeState>*) {
  return arc->label;
}
int32_t IlabelOf(const LatticeArc<WordLatticeState>* arc,
                 const InputLatticeArc*) {
  return static_cast<const InputLatticeArc*>(arc)->ilabel;
}

int32_t FrameOf(const WordLatticeState* state) {
  return static_cast<int32_t>(static_cast<uint32_t>(state->frame) &
                              0x7fffffffu);
}

StdLatticeArc MakeArc(int32_t ilabel, int32_t olabel,
                      const LatticeArc<WordLatticeState>* arc,
                      const WordLatticeState* from, const WordLatticeState* to,
                      StdLatticeArc::StateId next, const StdLatticeArc*) {
  return StdLatticeArc(ilabel, olabel,
                       StdLatticeWeight(arc->delta_input, arc->delta_graph,
                                        FrameOf(from), FrameOf(to)),
                       next);
}
LatticeDurationArc MakeArc(int32_t ilabel, int32_t olabel,
                           const LatticeArc<WordLatticeState>* arc,
                           const WordLatticeState* from,
                           const WordLatticeState* to,
                           LatticeDurationArc::StateId next,
                           const LatticeDurationArc*) {
  return LatticeDurationArc(
      ilabel, olabel,
      LatticeDurationWeight(::fst::TropicalWeight(arc->delta_input),
                            ::fst::TropicalWeight(arc->delta_graph),
                            FrameOf(to) - FrameOf(from)),
      next);
}

// Room on the walk's stack made at once: it reaches a few dozen states on a
// typical walk of the development taps, which grew it six times.
constexpr size_t kWalkStack = 48;

// Writes `final_state` (final with `final_weight`) and every state it is
// reached from into `fst`; each lattice state gets one FST state and is
// expanded once.
template <class InternalArc, class F, class StateMap>
void Walk(WordLatticeState* final_state,
          const typename F::Arc::Weight& final_weight, F* fst,
          StateMap* states) {
  using Arc = typename F::Arc;
  using StateId = typename Arc::StateId;
  auto found = states->find(final_state);
  if (found != states->end()) {
    fst->SetFinal(found->second, final_weight);
    return;
  }
  const StateId final_id = fst->AddState();
  states->emplace(final_state, final_id);
  fst->SetFinal(final_id, final_weight);

  // Each state is written with its id, so no state is looked up twice.
  std::vector<std::pair<WordLatticeState*, StateId>> stack;
  stack.reserve(kWalkStack);
  stack.emplace_back(final_state, final_id);
  while (!stack.empty()) {
    WordLatticeState* p = stack.back().first;
    const StateId lattice_state = stack.back().second;
    stack.pop_back();
    for (const LatticeArc<WordLatticeState>* r = p->incoming; r != nullptr;
         r = r->next) {
      WordLatticeState* s = r->from;
      auto from = states->try_emplace(s, kNoLatticeStateId);
      if (from.second) {
        from.first->second = fst->AddState();
        stack.emplace_back(s, from.first->second);
      }
      const StateId source = from.first->second;
      fst->AddArc(source,
                  MakeArc(IlabelOf(r, static_cast<const InternalArc*>(nullptr)),
                          r->label, r, s, p, lattice_state,
                          static_cast<const Arc*>(nullptr)));
    }
    if (FrameOf(p) == 0 && p->incoming == nullptr) {
      fst->SetStart(lattice_state);
    }
  }
}

// What a VectorFst's MutableArcIterator::SetValue leaves of the properties
// it does not compute again.
constexpr uint64_t kSetArcValueProperties =
    ::fst::kSetArcProperties | ::fst::kAcceptor | ::fst::kNotAcceptor |
    ::fst::kEpsilons | ::fst::kNoEpsilons | ::fst::kIEpsilons |
    ::fst::kNoIEpsilons | ::fst::kOEpsilons | ::fst::kNoOEpsilons |
    ::fst::kWeighted | ::fst::kUnweighted;

// ::fst::AddArcProperties(properties, s, arc, previous), bit for bit, but
// for the weight's two comparisons (with function-local statics), made only
// while their outcome could change a bit. Once the lattice is weighted
// (kWeighted set, kUnweighted clear), a weighted arc leaves both bits as they
// are, and so does any other arc; most of a walk's arcs come after that.
template <class Arc>
uint64_t StagedArcProperties(uint64_t properties, typename Arc::StateId s,
                             const Arc& arc, const Arc* previous) {
  if ((properties & (::fst::kWeighted | ::fst::kUnweighted)) !=
      ::fst::kWeighted) {
    return ::fst::AddArcProperties(properties, s, arc, previous);
  }
  uint64_t out = properties;
  if (arc.ilabel != arc.olabel) {
    out |= ::fst::kNotAcceptor;
    out &= ~::fst::kAcceptor;
  }
  if (arc.ilabel == 0) {
    out |= ::fst::kIEpsilons;
    out &= ~::fst::kNoIEpsilons;
    if (arc.olabel == 0) {
      out |= ::fst::kEpsilons;
      out &= ~::fst::kNoEpsilons;
    }
  }
  if (arc.olabel == 0) {
    out |= ::fst::kOEpsilons;
    out &= ~::fst::kNoOEpsilons;
  }
  if (previous != nullptr) {
    if (previous->ilabel > arc.ilabel) {
      out |= ::fst::kNotILabelSorted;
      out &= ~::fst::kILabelSorted;
    }
    if (previous->olabel > arc.olabel) {
      out |= ::fst::kNotOLabelSorted;
      out &= ~::fst::kOLabelSorted;
    }
  }
  if (arc.nextstate <= s) {
    out |= ::fst::kNotTopSorted;
    out &= ~::fst::kTopSorted;
  }
  out &= ::fst::kAddArcProperties | ::fst::kAcceptor | ::fst::kNoEpsilons |
         ::fst::kNoIEpsilons | ::fst::kNoOEpsilons | ::fst::kILabelSorted |
         ::fst::kOLabelSorted | ::fst::kUnweighted | ::fst::kTopSorted;
  if (out & ::fst::kTopSorted) out |= ::fst::kAcyclic | ::fst::kInitialAcyclic;
  return out;
}

}  // namespace

template <class A>
StagedLattice<A>::StagedLattice(uint64_t properties, size_t states,
                                size_t arcs)
    : properties_(properties) {
  finals_.reserve(states);
  last_arc_.reserve(states);
  arcs_.reserve(arcs);
}

// The property updates follow VectorFstImpl's own for the same calls.
template <class A>
typename StagedLattice<A>::StateId StagedLattice<A>::AddState() {
  finals_.push_back(Weight::Zero());
  last_arc_.push_back(-1);
  properties_ = ::fst::AddStateProperties(properties_);
  return static_cast<StateId>(finals_.size() - 1);
}

template <class A>
void StagedLattice<A>::SetFinal(StateId s, const Weight& weight) {
  properties_ = ::fst::SetFinalProperties(properties_, finals_[s], weight);
  finals_[s] = weight;
}

template <class A>
void StagedLattice<A>::SetStart(StateId s) {
  start_ = s;
  properties_ = ::fst::SetStartProperties(properties_);
}

template <class A>
void StagedLattice<A>::AddArc(StateId s, const Arc& arc) {
  const Arc* previous = last_arc_[s] < 0 ? nullptr : &arcs_[last_arc_[s]].arc;
  properties_ = StagedArcProperties(properties_, s, arc, previous);
  last_arc_[s] = static_cast<int32_t>(arcs_.size());
  arcs_.push_back({s, arc});
}

// A path's cost is summed in double from the start (forward) and to a final
// state (backward), states taken in a topological order by in-degrees; a
// state or arc is far when its best path costs more than the best path plus
// `beam` plus kFarMargin. The margin makes this strictly more lenient than
// OpenFst's prune with the same beam, so epsilon removal with pruning gives
// the same lattice from what is left: the best path through any arc it would
// keep runs through states and arcs kept here.
template <class A>
bool StagedLattice<A>::MarkFarPaths(float beam,
                                    const std::vector<int32_t>& first,
                                    const std::vector<int32_t>& by_source,
                                    std::vector<uint8_t>* far_state,
                                    std::vector<uint8_t>* far_arc,
                                    uint64_t* properties) const {
  const StateId num_states = NumStates();
  if (start_ == ::fst::kNoStateId) return false;
  const size_t num_arcs = by_source.size();
  // The arcs' targets and costs side by side in by_source order: the three
  // passes below read each of them again.
  std::vector<StateId> next(num_arcs);
  std::vector<double> arc_cost(num_arcs);
  for (size_t k = 0; k < num_arcs; ++k) {
    const Arc& arc = arcs_[by_source[k]].arc;
    next[k] = arc.nextstate;
    arc_cost[k] = TotalCost(arc.weight);
  }
  // The forward costs are found while the order is: a state is taken once
  // every arc into it has been, and a minimum does not depend on the order
  // of its terms.
  constexpr double kUnreached = std::numeric_limits<double>::infinity();
  std::vector<double> forward(num_states, kUnreached);
  forward[start_] = 0;
  std::vector<StateId> order;  // topological
  order.reserve(num_states);
  {
    std::vector<int32_t> incoming(num_states, 0);
    for (size_t k = 0; k < num_arcs; ++k) ++incoming[next[k]];
    for (StateId s = 0; s < num_states; ++s) {
      if (incoming[s] == 0) order.push_back(s);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const StateId s = order[i];
      const bool reached = forward[s] < kUnreached;
      for (int32_t k = first[s]; k < first[s + 1]; ++k) {
        if (reached) {
          const double cost = forward[s] + arc_cost[k];
          if (cost < forward[next[k]]) forward[next[k]] = cost;
        }
        if (--incoming[next[k]] == 0) order.push_back(next[k]);
      }
    }
    if (order.size() != static_cast<size_t>(num_states)) return false;
  }
  std::vector<double> backward(num_states, kUnreached);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const StateId s = *it;
    double best =
        finals_[s] == Weight::Zero() ? kUnreached : TotalCost(finals_[s]);
    for (int32_t k = first[s]; k < first[s + 1]; ++k) {
      const double cost = arc_cost[k] + backward[next[k]];
      if (cost < best) best = cost;
    }
    backward[s] = best;
  }
  if (!(backward[start_] < kUnreached)) return false;
  const double limit = backward[start_] + beam + kFarMargin;
  bool any_far = false, any_cut = false, any_moved = false;
  for (StateId s = 0; s < num_states; ++s) {
    if (forward[s] + backward[s] > limit) {
      (*far_state)[s] = 1;
      any_far = true;
      continue;
    }
    bool cut = false;
    for (int32_t k = first[s]; k < first[s + 1]; ++k) {
      if (forward[s] + arc_cost[k] + backward[next[k]] > limit) {
        (*far_arc)[by_source[k]] = 1;
        cut = true;
      } else if (cut) {
        any_moved = true;  // an arc kept moves forward over a cut one
      }
    }
    any_cut = any_cut || cut;
  }
  // In place, a state's arcs kept are moved forward (SetValue) and the rest
  // deleted (DeleteArcs), and the far states deleted (DeleteStates): each
  // only narrows the properties, as these masks.
  if (any_moved) *properties &= kSetArcValueProperties;
  if (any_cut) *properties &= ::fst::kDeleteArcsProperties;
  if (any_far) *properties &= ::fst::kDeleteStatesProperties;
  return true;
}

namespace {

// Write's calls on a mutable FST, one by one.
template <class A>
class CallByCallWriter {
 public:
  using StateId = typename A::StateId;

  explicit CallByCallWriter(::fst::MutableFst<A>* fst) : fst_(fst) {}
  void AddStates(StateId n) {
    fst_->ReserveStates(n);
    for (StateId s = 0; s < n; ++s) fst_->AddState();
  }
  void ReserveArcs(StateId s, size_t n) { fst_->ReserveArcs(s, n); }
  void AddArc(StateId s, const A& arc) { fst_->AddArc(s, arc); }
  void SetFinal(StateId s, const typename A::Weight& weight) {
    fst_->SetFinal(s, weight);
  }

 private:
  ::fst::MutableFst<A>* const fst_;
};

}  // namespace

template <class A>
void StagedLattice<A>::Write(const float* beam,
                             ::fst::MutableFst<Arc>* fst) const {
  CallByCallWriter<Arc> writer(fst);
  WriteWith(beam, &writer, fst);
}

template <class A>
void StagedLattice<A>::Write(const float* beam,
                             AcyclicLatticeFst<Arc>* fst) const {
  typename AcyclicLatticeFst<Arc>::Writer writer(fst);
  WriteWith(beam, &writer, fst);
}

// Every property is set at the end: the calls' own updates are replaced.
template <class A>
template <class Writer>
void StagedLattice<A>::WriteWith(const float* beam, Writer* writer,
                                 ::fst::MutableFst<Arc>* fst) const {
  CHECK_EQ(fst->NumStates(), 0);
  const StateId num_states = NumStates();
  // Each state's arcs, in the order added: by_source[first[s]..first[s+1]).
  std::vector<int32_t> first(num_states + 1, 0);
  for (const StagedArc& staged : arcs_) ++first[staged.source + 1];
  for (StateId s = 0; s < num_states; ++s) first[s + 1] += first[s];
  std::vector<int32_t> by_source(arcs_.size());
  {
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (size_t i = 0; i < arcs_.size(); ++i) {
      by_source[next[arcs_[i].source]++] = static_cast<int32_t>(i);
    }
  }
  std::vector<uint8_t> far_state(num_states, 0);
  std::vector<uint8_t> far_arc(arcs_.size(), 0);
  uint64_t properties = properties_;
  if (beam != nullptr &&
      !MarkFarPaths(*beam, first, by_source, &far_state, &far_arc,
                    &properties)) {
    far_state.assign(num_states, 0);
    far_arc.assign(arcs_.size(), 0);
    properties = properties_;
  }
  std::vector<StateId> id(num_states, ::fst::kNoStateId);
  StateId num_kept = 0;
  for (StateId s = 0; s < num_states; ++s) {
    if (!far_state[s]) id[s] = num_kept++;
  }
  // An arc into a far state is far itself; deleting the state in place
  // would take it too.
  auto kept_arc = [&](int32_t i) {
    return !far_arc[i] && !far_state[arcs_[i].arc.nextstate];
  };
  writer->AddStates(num_kept);
  for (StateId s = 0; s < num_states; ++s) {
    if (far_state[s]) continue;
    size_t kept = 0;
    for (int32_t k = first[s]; k < first[s + 1]; ++k) {
      if (kept_arc(by_source[k])) ++kept;
    }
    writer->ReserveArcs(id[s], kept);
    for (int32_t k = first[s]; k < first[s + 1]; ++k) {
      if (!kept_arc(by_source[k])) continue;
      Arc arc = arcs_[by_source[k]].arc;
      arc.nextstate = id[arc.nextstate];
      writer->AddArc(id[s], arc);
    }
    writer->SetFinal(id[s], finals_[s]);
  }
  if (start_ != ::fst::kNoStateId) fst->SetStart(id[start_]);
  fst->SetProperties(properties, ::fst::kFstProperties);
}

constexpr uint64_t kAcyclicProperties = ::fst::kAcyclic | ::fst::kInitialAcyclic;

// VectorFst keeps its implementation to itself; its base hands it to a
// derived class.
template <class A>
AcyclicLatticeFst<A>::Writer::Writer(AcyclicLatticeFst* fst) {
  using Base = ::fst::ImplToMutableFst<typename ::fst::VectorFst<A>::Impl,
                                       ::fst::MutableFst<A>>;
  fst->Base::MutateCheck();
  impl_ = fst->Base::GetMutableImpl();
}

template <class A>
void AcyclicLatticeFst<A>::Writer::AddStates(StateId n) {
  impl_->ReserveStates(n);
  for (StateId s = 0; s < n; ++s) impl_->AddState();
}

template <class A>
void AcyclicLatticeFst<A>::AddArc(StateId s, const A& arc) {
  const uint64_t before = this->Properties(kAcyclicProperties, false);
  ::fst::VectorFst<A>::AddArc(s, arc);
  if (!keep_) return;
  const uint64_t lost = before & ~this->Properties(kAcyclicProperties, false);
  if (lost == 0) return;
  forgotten_ |= lost;
  this->SetProperties(before, lost);
}

// Nothing a plain vector FST does after losing these bits would find them
// again, and no other property is derived from them: clearing them leaves
// the properties it would have.
template <class A>
void AcyclicLatticeFst<A>::Forget() {
  keep_ = false;
  if (forgotten_ != 0) this->SetProperties(0, forgotten_);
  forgotten_ = 0;
}

// A generator walks a lattice on every update: 161 states and 366 arcs on
// average on en-50k's development taps and gestures (p90 334 and 790). Room
// made at once spares most walks a run of reallocations and rehashes.
constexpr size_t kWalkStates = 256;
constexpr size_t kWalkArcs = 512;

template <class A>
LatticeGeneratorBase<A>::LatticeGeneratorBase()
    : staged_(fst_.Properties(::fst::kFstProperties, false), kWalkStates,
              kWalkArcs) {
  states_.reserve(kWalkStates);
}

template <class A>
::fst::VectorFst<A> LatticeGeneratorBase<A>::WalkedFst() const {
  ::fst::VectorFst<A> fst;
  staged_.Write(nullptr, &fst);
  return fst;
}

template <class InternalArc, class A>
void WalkLattice(
    WordLatticeState* final_state, const typename A::Weight& final_weight,
    ::fst::MutableFst<A>* fst,
    std::unordered_map<const WordLatticeState*, typename A::StateId>* states) {
  Walk<InternalArc>(final_state, final_weight, fst, states);
}

void AddInputLatticeFinal(
    WordLatticeState* final_state, const StdLatticeWeight& final_weight,
    ::fst::MutableFst<StdLatticeArc>* lattice,
    std::unordered_map<const WordLatticeState*, StdLatticeArc::StateId>*
        states) {
  Walk<InputLatticeArc>(final_state, final_weight, lattice, states);
}

template <class A>
bool LatticeGeneratorBase<A>::PostProcess(
    const WordLatticeBacktraceParams& params, float beam) {
  using Weight = typename Arc::Weight;
  if (staged_.Start() == ::fst::kNoStateId) {
    LOG(ERROR) << "no start state found";
    return false;
  }
  const float t = params.has_final_beam() ? params.final_beam() : beam;
  // Epsilon removal prunes with the same beam: the far paths are left out.
  staged_.Write(params.remove_epsilon() ? &t : nullptr, &fst_);
  uint64_t properties = ::fst::kWeighted | ::fst::kAcyclic;
  uint64_t mask = ::fst::kWeighted | ::fst::kUnweighted | ::fst::kAcyclic |
                  ::fst::kCyclic;
  if (!params.use_input_labels()) {
    properties |= ::fst::kAcceptor;
    mask |= ::fst::kAcceptor | ::fst::kNotAcceptor;
  }
  fst_.SetProperties(properties, mask);

  const Weight threshold = Threshold(t, static_cast<const Weight*>(nullptr));
  if (params.remove_epsilon()) {
    // As written by the walk: the order of epsilon removal's work, and so
    // the order of the arcs it writes, follows from these.
    fst_.SetProperties(properties,
                       mask | ::fst::kTopSorted | ::fst::kNotTopSorted);
    fst_.KeepAcyclic();
    RemoveEpsilons<Arc>(&fst_, threshold);
    fst_.Forget();
  } else {
    PruneInPlace(&fst_, threshold);
  }
  if (params.determinize()) {
    const ::fst::DeterminizeOptions<Arc> options(
        kDelta, threshold, 4 * fst_.NumStates(), /*subsequential_label=*/0,
        ::fst::DETERMINIZE_FUNCTIONAL);
    ::fst::VectorFst<Arc> determinized;
    ::fst::Determinize(fst_, &determinized, options);
    fst_ = determinized;
    if (params.minimize()) ::fst::Minimize<Arc>(&fst_, nullptr, kDelta);
  }
  return true;
}

template <class InternalArc>
void StdLatticeGenerator<InternalArc>::AddFinal(WordLatticeState* final_state) {
  Walk<InternalArc>(final_state, Arc::Weight::One(), &staged_, &states_);
}

template <class InternalArc>
bool StdLatticeGenerator<InternalArc>::Generate(
    const WordLatticeBacktraceParams& params, float beam,
    ::fst::MutableFst<StdLatticeArc>* lattice) {
  if (!PostProcess(params, beam)) return false;
  *lattice = fst_;
  return true;
}

template <class InternalArc>
void TimedLatticeGenerator<InternalArc>::AddFinal(
    WordLatticeState* final_state) {
  Walk<InternalArc>(final_state, Arc::Weight::One(), &staged_, &states_);
}

template <class InternalArc>
bool TimedLatticeGenerator<InternalArc>::Generate(
    const WordLatticeBacktraceParams& params, float beam,
    ::fst::MutableFst<StdLatticeArc>* lattice) {
  if (!PostProcess(params, beam)) return false;
  // The lattice is acyclic (PostProcess marks it so) but epsilon removal's
  // arcs made that unknown again. Told, the conversion's shortest distances
  // take the states in topological order at once rather than after a search
  // for cycles; both find the same order (reverse DFS finishing order), so
  // the times are the same. The lattice keeps the properties removal left.
  const uint64_t known = fst_.Properties(::fst::kFstProperties, false);
  const bool tell =
      (known & (::fst::kAcyclic | ::fst::kCyclic | ::fst::kError)) == 0;
  if (tell) fst_.SetProperties(::fst::kAcyclic, ::fst::kAcyclic);
  ConvertTimedLattice(fst_, lattice);
  if (tell) {
    fst_.SetProperties(known, ::fst::kFstProperties);
    lattice->SetProperties(known & ::fst::kCopyProperties,
                           ::fst::kCopyProperties);
  }
  return true;
}

void ConvertTimedLattice(const ::fst::Fst<LatticeDurationArc>& timed,
                         ::fst::MutableFst<StdLatticeArc>* lattice) {
  using StateId = LatticeDurationArc::StateId;
  using Filter = ::fst::AnyArcFilter<LatticeDurationArc>;
  std::vector<LatticeDurationWeight> distance;
  std::vector<StateId> order;
  if (AutoQueueTakesTopOrder(timed) &&
      DfsTopOrder(timed, Filter(), &order)) {
    // The queue ShortestDistance(timed, &distance, false, kDelta) would make.
    ::fst::TopOrderQueue<StateId> queue(order);
    const ::fst::ShortestDistanceOptions<
        LatticeDurationArc, ::fst::TopOrderQueue<StateId>, Filter>
        options(&queue, Filter(), ::fst::kNoStateId, kDelta);
    ::fst::ShortestDistance(timed, &distance, options);
  } else {
    ::fst::ShortestDistance(timed, &distance, /*reverse=*/false, kDelta);
  }
  auto time = [&distance](StateId s) {
    return static_cast<size_t>(s) < distance.size() ? distance[s].duration()
                                                    : 0;
  };
  lattice->SetInputSymbols(timed.InputSymbols());
  lattice->SetOutputSymbols(timed.OutputSymbols());
  const StateId num_states = ::fst::CountStates(timed);
  lattice->ReserveStates(num_states);
  for (StateId s = 0; s < num_states; ++s) lattice->AddState();
  lattice->SetStart(timed.Start());
  for (StateId s = 0; s < num_states; ++s) {
    const int32_t start = time(s);
    lattice->ReserveArcs(s, timed.NumArcs(s));
    for (::fst::ArcIterator<::fst::Fst<LatticeDurationArc>> aiter(timed, s);
         !aiter.Done(); aiter.Next()) {
      const LatticeDurationArc& arc = aiter.Value();
      lattice->AddArc(
          s, StdLatticeArc(arc.ilabel, arc.olabel,
                           StdLatticeWeight(arc.weight.input_cost().Value(),
                                            arc.weight.graph_cost().Value(),
                                            start,
                                            start + arc.weight.duration()),
                           arc.nextstate));
    }
    const LatticeDurationWeight final_weight = timed.Final(s);
    lattice->SetFinal(
        s, final_weight == LatticeDurationWeight::Zero()
               ? StdLatticeWeight::Zero()
               : StdLatticeWeight(final_weight.input_cost().Value(),
                                  final_weight.graph_cost().Value(), 0, 0));
  }
  lattice->SetProperties(timed.Properties(::fst::kCopyProperties, false),
                         ::fst::kCopyProperties);
}

template <class InternalArc>
std::unique_ptr<WordLatticeGenerator> CreateLatticeGenerator(
    const WordLatticeBacktraceParams& params) {
  if (params.preserve_time() &&
      (params.remove_epsilon() || params.determinize())) {
    if (params.minimize()) {
      LOG(ERROR)
          << "Applying minimization to a DurationLatticeFst is not recommended";
    }
    return std::unique_ptr<WordLatticeGenerator>(
        new TimedLatticeGenerator<InternalArc>);
  }
  return std::unique_ptr<WordLatticeGenerator>(
      new StdLatticeGenerator<InternalArc>);
}

#define INSTANTIATE_WALK_LATTICE(InternalArc, A)                          \
  template void WalkLattice<InternalArc, A>(                              \
      WordLatticeState*, const A::Weight&, ::fst::MutableFst<A>*,         \
      std::unordered_map<const WordLatticeState*, A::StateId>*);
INSTANTIATE_WALK_LATTICE(LatticeArc<WordLatticeState>, StdLatticeArc)
INSTANTIATE_WALK_LATTICE(LatticeArc<WordLatticeState>, LatticeDurationArc)
INSTANTIATE_WALK_LATTICE(InputLatticeArc, StdLatticeArc)
INSTANTIATE_WALK_LATTICE(InputLatticeArc, LatticeDurationArc)
#undef INSTANTIATE_WALK_LATTICE

template class AcyclicLatticeFst<StdLatticeArc>;
template class AcyclicLatticeFst<LatticeDurationArc>;
template class StagedLattice<StdLatticeArc>;
template class StagedLattice<LatticeDurationArc>;
template class LatticeGeneratorBase<StdLatticeArc>;
template class LatticeGeneratorBase<LatticeDurationArc>;
template class StdLatticeGenerator<LatticeArc<WordLatticeState>>;
template class StdLatticeGenerator<InputLatticeArc>;
template class TimedLatticeGenerator<LatticeArc<WordLatticeState>>;
template class TimedLatticeGenerator<InputLatticeArc>;
template std::unique_ptr<WordLatticeGenerator>
CreateLatticeGenerator<LatticeArc<WordLatticeState>>(
    const WordLatticeBacktraceParams&);
template std::unique_ptr<WordLatticeGenerator>
CreateLatticeGenerator<InputLatticeArc>(const WordLatticeBacktraceParams&);

}  // namespace speech_decoder

// ReversedLattice and ReverseShortestDistance: the distances to the final
// states that OpenFst's reverse shortest distance computes, over a reversal
// held in flat arrays.
//
// Pruning asks for those distances on every update. OpenFst finds them on
// a reversed copy written into a vector FST (an allocation per state and
// per growth of a state's arcs, all freed again at once) and a depth-first
// visit of it for the queue's order; for a lattice of a dozen states that
// costs more than the distances themselves. The reversal here has the same
// states, arcs, arc order and known properties as that copy, so OpenFst's
// shortest distance, given the queue its automatic queue would choose,
// relaxes the same arcs in the same order.

#ifndef SPEECH_DECODER2_REVERSED_LATTICE_H_
#define SPEECH_DECODER2_REVERSED_LATTICE_H_

#include <fst/arc.h>
#include <fst/arcfilter.h>
#include <fst/fst.h>
#include <fst/properties.h>
#include <fst/queue.h>
#include <fst/shortest-distance.h>
#include <fst/test-properties.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/decoder2/top_order.h"

namespace speech_decoder {

// The FST that OpenFst's Reverse(fst, &reversed) writes into an empty
// vector FST (with a super-initial state 0), as a read-only expanded FST
// whose arcs sit in one array. Its known properties are those the vector
// FST would report, without kMutable.
template <class A>
class ReversedLattice : public ::fst::ExpandedFst<::fst::ReverseArc<A>> {
 public:
  using Arc = ::fst::ReverseArc<A>;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;

  // Reverses `fst`. False, leaving no states, when `fst` is not expanded,
  // does not keep its arcs in arrays or has an arc to a state it does not
  // have: the caller then lets OpenFst reverse it.
  bool Reverse(const ::fst::Fst<A>& fst);

  StateId Start() const override { return start_; }
  Weight Final(StateId s) const override { return finals_[s]; }
  size_t NumArcs(StateId s) const override { return first_[s + 1] - first_[s]; }
  size_t NumInputEpsilons(StateId s) const override {
    size_t n = 0;
    for (size_t i = first_[s]; i < first_[s + 1]; ++i) n += arcs_[i].ilabel == 0;
    return n;
  }
  size_t NumOutputEpsilons(StateId s) const override {
    size_t n = 0;
    for (size_t i = first_[s]; i < first_[s + 1]; ++i) n += arcs_[i].olabel == 0;
    return n;
  }
  StateId NumStates() const override {
    return static_cast<StateId>(finals_.size());
  }
  uint64_t Properties(uint64_t mask, bool test) const override {
    if (!test) return properties_ & mask;
    uint64_t known;
    return ::fst::internal::TestProperties(*this, mask, &known) & mask;
  }
  const std::string& Type() const override {
    static const std::string* const type = new std::string("reversed");
    return *type;
  }
  ReversedLattice* Copy(bool /*safe*/ = false) const override {
    return new ReversedLattice(*this);
  }
  const ::fst::SymbolTable* InputSymbols() const override { return nullptr; }
  const ::fst::SymbolTable* OutputSymbols() const override { return nullptr; }
  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = NumStates();
  }
  void InitArcIterator(StateId s,
                       ::fst::ArcIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->arcs = arcs_.data() + first_[s];
    data->narcs = NumArcs(s);
    data->ref_count = nullptr;
  }

 private:
  StateId start_ = ::fst::kNoStateId;
  std::vector<Weight> finals_;
  std::vector<uint32_t> first_;  // state s's arcs: [first_[s], first_[s+1])
  std::vector<Arc> arcs_;
  uint64_t properties_ = 0;
};

// Sets `distance` to what ShortestDistance(fst, distance, /*reverse=*/true,
// delta) leaves. False, with `distance` unspecified, when `fst` cannot be
// reversed here (see ReversedLattice::Reverse).
template <class A>
bool ReverseShortestDistance(const ::fst::Fst<A>& fst, float delta,
                             std::vector<typename A::Weight>* distance);

// Implementation.

// Reverse's calls, in its order, with the property update a vector FST
// makes for each: a fresh FST, one state ahead for the super-initial
// state, the start state's copy made final, an arc from the super-initial
// state to each final state's copy and each arc turned round, input state
// by input state.
template <class A>
bool ReversedLattice<A>::Reverse(const ::fst::Fst<A>& fst) {
  using InputWeight = typename A::Weight;
  start_ = ::fst::kNoStateId;
  finals_.clear();
  first_.clear();
  arcs_.clear();
  if (!fst.Properties(::fst::kExpanded, false)) return false;
  const StateId n = ::fst::CountStates(fst);
  // Each input state's arcs, read once; an iterator object or a counted
  // cache entry is undone as OpenFst's iterator would undo it.
  std::vector<::fst::ArcIteratorData<A>> input(n);
  // Arcs into each state of the reversal, counted at first_[s + 1].
  first_.assign(n + 2, 0);
  for (StateId s = 0; s < n; ++s) {
    ::fst::ArcIteratorData<A>& data = input[s];
    fst.InitArcIterator(s, &data);
    if (data.base != nullptr || data.ref_count != nullptr) {
      delete data.base;
      if (data.ref_count != nullptr) --*data.ref_count;
      first_.clear();
      return false;
    }
    if (fst.Final(s) != InputWeight::Zero()) ++first_[1];
    for (size_t k = 0; k < data.narcs; ++k) {
      const StateId next = data.arcs[k].nextstate;
      if (next < 0 || next >= n) {
        first_.clear();
        return false;
      }
      ++first_[next + 2];
    }
  }
  for (StateId s = 0; s <= n; ++s) first_[s + 1] += first_[s];
  arcs_.resize(first_[n + 1]);
  std::vector<uint32_t> fill(first_.begin(), first_.end() - 1);
  uint64_t props = ::fst::kNullProperties | ::fst::kExpanded | ::fst::kMutable;
  auto add_state = [&]() {
    finals_.push_back(Weight::Zero());
    props = ::fst::AddStateProperties(props);
  };
  auto add_arc = [&](StateId s, const Arc& arc) {
    const Arc* previous = fill[s] > first_[s] ? &arcs_[fill[s] - 1] : nullptr;
    props = ::fst::AddArcProperties(props, s, arc, previous);
    arcs_[fill[s]++] = arc;
  };
  finals_.reserve(n + 1);
  add_state();  // super-initial
  const StateId start = fst.Start();
  for (StateId s = 0; s < n; ++s) {
    const StateId os = s + 1;
    while (NumStates() <= os) add_state();
    if (s == start) {
      props = ::fst::SetFinalProperties(props, finals_[os], Weight::One());
      finals_[os] = Weight::One();
    }
    const InputWeight final_weight = fst.Final(s);
    if (final_weight != InputWeight::Zero()) {
      add_arc(0, Arc(0, 0, final_weight.Reverse(), os));
    }
    const ::fst::ArcIteratorData<A>& data = input[s];
    for (size_t k = 0; k < data.narcs; ++k) {
      const A& arc = data.arcs[k];
      const StateId nos = arc.nextstate + 1;
      while (NumStates() <= nos) add_state();
      add_arc(nos, Arc(arc.ilabel, arc.olabel, arc.weight.Reverse(), os));
    }
  }
  start_ = 0;
  props = ::fst::SetStartProperties(props);
  const uint64_t iprops = fst.Properties(::fst::kCopyProperties, false);
  properties_ =
      (::fst::ReverseProperties(iprops, /*has_superinitial=*/true) | props) &
      ~::fst::kMutable;
  return true;
}

template <class A>
bool ReverseShortestDistance(const ::fst::Fst<A>& fst, float delta,
                             std::vector<typename A::Weight>* distance) {
  using Arc = typename ReversedLattice<A>::Arc;
  using StateId = typename Arc::StateId;
  using Filter = ::fst::AnyArcFilter<Arc>;
  ReversedLattice<A> reversed;
  if (!reversed.Reverse(fst)) return false;
  std::vector<typename Arc::Weight> rdistance;
  std::vector<StateId> order;
  if (AutoQueueTakesTopOrder(reversed) &&
      DfsTopOrder(reversed, Filter(), &order)) {
    ::fst::TopOrderQueue<StateId> queue(order);
    const ::fst::ShortestDistanceOptions<Arc, ::fst::TopOrderQueue<StateId>,
                                         Filter>
        options(&queue, Filter(), ::fst::kNoStateId, delta);
    ::fst::ShortestDistance(reversed, &rdistance, options);
  } else {
    ::fst::AutoQueue<StateId> queue(reversed, &rdistance, Filter());
    const ::fst::ShortestDistanceOptions<Arc, ::fst::AutoQueue<StateId>,
                                         Filter>
        options(&queue, Filter(), ::fst::kNoStateId, delta);
    ::fst::ShortestDistance(reversed, &rdistance, options);
  }
  // As OpenFst hands the reversal's distances back.
  distance->clear();
  if (rdistance.size() == 1 && !rdistance[0].Member()) {
    distance->assign(1, A::Weight::NoWeight());
    return true;
  }
  distance->reserve(rdistance.size() - 1);
  while (distance->size() < rdistance.size() - 1) {
    distance->push_back(rdistance[distance->size() + 1].Reverse());
  }
  return true;
}

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_REVERSED_LATTICE_H_

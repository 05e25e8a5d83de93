#include "speech/decoder2/lattice_generator.h"

#include <fst/properties.h>

#include <limits>
#include <vector>

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/lattice_algorithms.h"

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

// Writes `final_state` (final with `final_weight`) and every state it is
// reached from into `fst`; each lattice state gets one FST state and is
// expanded once.
template <class InternalArc, class F>
void Walk(WordLatticeState* final_state,
          const typename F::Arc::Weight& final_weight, F* fst,
          std::unordered_map<const WordLatticeState*,
                             typename F::Arc::StateId>* states) {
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

  std::vector<WordLatticeState*> stack = {final_state};
  while (!stack.empty()) {
    WordLatticeState* p = stack.back();
    stack.pop_back();
    auto it = states->find(p);
    const StateId lattice_state =
        it == states->end() ? kNoLatticeStateId : it->second;
    CHECK(lattice_state != kNoLatticeStateId);
    for (const LatticeArc<WordLatticeState>* r = p->incoming; r != nullptr;
         r = r->next) {
      WordLatticeState* s = r->from;
      StateId source;
      auto from = states->find(s);
      if (from != states->end()) {
        source = from->second;
      } else {
        source = fst->AddState();
        states->emplace(s, source);
        stack.push_back(s);
      }
      fst->AddArc(source,
                  MakeArc(IlabelOf(r, static_cast<const InternalArc*>(nullptr)),
                          r->label, r, s, p, lattice_state,
                          static_cast<const Arc*>(nullptr)));
    }
    if (FrameOf(p) == 0 && p->incoming == nullptr) {
      const StateId state_id = lattice_state;
      CHECK(state_id != kNoLatticeStateId);
      fst->SetStart(state_id);
    }
  }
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

// Deletes from the acyclic `fst` the states and arcs that lie on no path
// within `beam` (plus kFarMargin) of its best path, keeping the order of
// the states and arcs left. Epsilon removal with pruning gives the same
// lattice from what is left: the best path through any arc it would keep
// runs through states and arcs kept here. The search's lattice is mostly
// such paths (en-50k: 15 of 228 states kept on average), and the generic
// epsilon removal spends most of its work on them. Leaves `fst` as it is
// when it finds a cycle or no path to a final state.
template <class Arc>
void DeleteFarPaths(float beam, ::fst::VectorFst<Arc>* fst) {
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  const StateId num_states = fst->NumStates();
  const StateId start = fst->Start();
  if (start == ::fst::kNoStateId) return;
  std::vector<StateId> order;  // topological
  order.reserve(num_states);
  {
    std::vector<int32_t> incoming(num_states, 0);
    for (StateId s = 0; s < num_states; ++s) {
      for (::fst::ArcIterator<::fst::VectorFst<Arc>> arcs(*fst, s);
           !arcs.Done(); arcs.Next()) {
        ++incoming[arcs.Value().nextstate];
      }
    }
    for (StateId s = 0; s < num_states; ++s) {
      if (incoming[s] == 0) order.push_back(s);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      for (::fst::ArcIterator<::fst::VectorFst<Arc>> arcs(*fst, order[i]);
           !arcs.Done(); arcs.Next()) {
        if (--incoming[arcs.Value().nextstate] == 0) {
          order.push_back(arcs.Value().nextstate);
        }
      }
    }
    if (order.size() != static_cast<size_t>(num_states)) return;
  }
  constexpr double kUnreached = std::numeric_limits<double>::infinity();
  std::vector<double> forward(num_states, kUnreached);
  std::vector<double> backward(num_states, kUnreached);
  forward[start] = 0;
  for (const StateId s : order) {
    if (!(forward[s] < kUnreached)) continue;
    for (::fst::ArcIterator<::fst::VectorFst<Arc>> arcs(*fst, s); !arcs.Done();
         arcs.Next()) {
      const Arc& arc = arcs.Value();
      const double cost = forward[s] + TotalCost(arc.weight);
      if (cost < forward[arc.nextstate]) forward[arc.nextstate] = cost;
    }
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const StateId s = *it;
    const Weight final_weight = fst->Final(s);
    double best = final_weight == Weight::Zero() ? kUnreached
                                                  : TotalCost(final_weight);
    for (::fst::ArcIterator<::fst::VectorFst<Arc>> arcs(*fst, s); !arcs.Done();
         arcs.Next()) {
      const Arc& arc = arcs.Value();
      const double cost = TotalCost(arc.weight) + backward[arc.nextstate];
      if (cost < best) best = cost;
    }
    backward[s] = best;
  }
  if (!(backward[start] < kUnreached)) return;
  const double limit = backward[start] + beam + kFarMargin;
  std::vector<StateId> far;
  for (StateId s = 0; s < num_states; ++s) {
    if (forward[s] + backward[s] > limit) {
      far.push_back(s);
      continue;
    }
    // The arcs kept move to the front in their order; the rest are cut.
    size_t kept = 0, total = 0;
    for (::fst::MutableArcIterator<::fst::VectorFst<Arc>> arcs(fst, s);
         !arcs.Done(); arcs.Next(), ++total) {
      const Arc arc = arcs.Value();
      if (forward[s] + TotalCost(arc.weight) + backward[arc.nextstate] >
          limit) {
        continue;
      }
      if (kept != total) {
        const size_t here = total;
        arcs.Seek(kept);
        arcs.SetValue(arc);
        arcs.Seek(here);
      }
      ++kept;
    }
    if (kept != total) fst->DeleteArcs(s, total - kept);
  }
  if (!far.empty()) fst->DeleteStates(far);
}

}  // namespace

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
  if (fst_.Start() == ::fst::kNoStateId) {
    LOG(ERROR) << "no start state found";
    return false;
  }
  uint64_t properties = ::fst::kWeighted | ::fst::kAcyclic;
  uint64_t mask = ::fst::kWeighted | ::fst::kUnweighted | ::fst::kAcyclic |
                  ::fst::kCyclic;
  if (!params.use_input_labels()) {
    properties |= ::fst::kAcceptor;
    mask |= ::fst::kAcceptor | ::fst::kNotAcceptor;
  }
  fst_.SetProperties(properties, mask);

  const float t = params.has_final_beam() ? params.final_beam() : beam;
  const Weight threshold = Threshold(t, static_cast<const Weight*>(nullptr));
  if (params.remove_epsilon()) {
    DeleteFarPaths(t, &fst_);
    // As written by the walk: the order of epsilon removal's work, and so
    // the order of the arcs it writes, follows from these.
    fst_.SetProperties(properties,
                       mask | ::fst::kTopSorted | ::fst::kNotTopSorted);
    ::fst::RmEpsilon(&fst_, /*connect=*/true, threshold, ::fst::kNoStateId,
                     kDelta);
  } else {
    ::fst::Prune(&fst_, threshold, ::fst::kNoStateId, kDelta);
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
  Walk<InternalArc>(final_state, Arc::Weight::One(), &fst_, &states_);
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
  Walk<InternalArc>(final_state, Arc::Weight::One(), &fst_, &states_);
}

template <class InternalArc>
bool TimedLatticeGenerator<InternalArc>::Generate(
    const WordLatticeBacktraceParams& params, float beam,
    ::fst::MutableFst<StdLatticeArc>* lattice) {
  if (!PostProcess(params, beam)) return false;
  ConvertTimedLattice(fst_, lattice);
  return true;
}

void ConvertTimedLattice(const ::fst::Fst<LatticeDurationArc>& timed,
                         ::fst::MutableFst<StdLatticeArc>* lattice) {
  using StateId = LatticeDurationArc::StateId;
  std::vector<LatticeDurationWeight> distance;
  ::fst::ShortestDistance(timed, &distance, /*reverse=*/false, kDelta);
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

/*
 * Finds a lattice's best paths one at a time, each with a different output label sequence, and
 * stores them as chains that leave state 0 of a growing FST. The constructor copies the lattice
 * into flat arrays, and Init() sorts them topologically and computes distances from the start and
 * to the end. FindNextPath() then runs a best-first search whose estimates are the weight so far
 * times the backward distance. Search entries are keyed by output sequence and lattice state, so
 * paths that agree in both are merged. Init() must come before any search, and copies of an
 * NbestFst share one search.
 */
#include "speech/portable/fst/nbest.h"

#include <cfloat>
#include <utility>

#include "base/logging.h"

namespace nlp_fst {

namespace {

// Values closer than this, about 0.00098, count as equal, so rounding noise does not reorder paths
// or trigger heap updates.
constexpr float kDeadBand = 1.0f / 1024.0f;
constexpr size_t kPathMapBuckets = 193;

// The node id fills the high half and the state the low half: node 3 and state 5 give 3 * 2^32 + 5
// = 12884901893. Going through uint32_t keeps a negative state from sign-extending over the node's
// half.
uint64_t PathKey(int32_t node_id, int32_t state) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(node_id)) << 32) |
         static_cast<uint32_t>(state);
}

// Renumbers `copy`'s states in a topological order (by in-degrees); false,
// leaving it as it was, when it has a cycle.
bool TopSort(nbest_internal::LatticeCopy* copy) {
  const int32_t num_states = copy->NumStates();
  std::vector<int32_t> incoming(num_states, 0);
  for (const StdLatticeArc& arc : copy->arcs) ++incoming[arc.nextstate];
  std::vector<int32_t> order;
  order.reserve(num_states);
  for (int32_t s = 0; s < num_states; ++s) {
    if (incoming[s] == 0) order.push_back(s);
  }
  // `order` is also the work queue: it grows while it is scanned, and a state joins once its last
  // incoming arc has been counted off. States on a cycle, or behind one, never reach zero, which
  // leaves `order` short.
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t s = order[i];
    for (int32_t k = copy->first_arc[s]; k < copy->first_arc[s + 1]; ++k) {
      const int32_t next = copy->arcs[k].nextstate;
      if (--incoming[next] == 0) order.push_back(next);
    }
  }
  if (order.size() != static_cast<size_t>(num_states)) return false;
  std::vector<int32_t>& id = incoming;  // every count is 0 now
  // Maps old ids to new ones: with `order` {2, 0, 1}, old state 2 becomes 0, 0 becomes 1 and 1
  // becomes 2.
  for (int32_t i = 0; i < num_states; ++i) id[order[i]] = i;
  nbest_internal::LatticeCopy sorted;
  sorted.arcs.reserve(copy->arcs.size());
  sorted.first_arc.reserve(num_states + 1);
  sorted.finals.reserve(num_states);
  for (const int32_t s : order) {
    sorted.first_arc.push_back(static_cast<int32_t>(sorted.arcs.size()));
    for (int32_t k = copy->first_arc[s]; k < copy->first_arc[s + 1]; ++k) {
      sorted.arcs.push_back(copy->arcs[k]);
      sorted.arcs.back().nextstate = id[sorted.arcs.back().nextstate];
    }
    sorted.finals.push_back(copy->finals[s]);
  }
  sorted.first_arc.push_back(static_cast<int32_t>(sorted.arcs.size()));
  sorted.start = id[copy->start];
  *copy = std::move(sorted);
  return true;
}

}  // namespace

bool ApproxLess(const StdLatticeWeight& a, const StdLatticeWeight& b) {
  return ApproxLessValue(a.Value(), b.Value());
}

// With a dead band of 1/1024, 1.0 against 1.0005 is false both ways, while 1.0 against 1.002 is
// true. An infinite `va` is never less, and a finite `va` is less than an infinite `vb`. Such ties
// are not transitive: 0 ties with 0.0006 and 0.0006 with 0.0012, yet 0 is less than 0.0012.
bool ApproxLessValue(float va, float vb) {
  if (va > FLT_MAX) return vb > FLT_MAX ? false : va < vb;
  if (vb <= FLT_MAX && va - vb < kDeadBand && vb - va < kDeadBand) {
    return false;
  }
  return va < vb;
}

NbestFstImpl::NbestFstImpl(const ::fst::Fst<Arc>& lattice) {
  SetType("nbest");
  SetInputSymbols(lattice.InputSymbols());
  SetOutputSymbols(lattice.OutputSymbols());
  // One final state, so that a path's end is one lattice state like any
  // other and paths with the same output merge there.
  const StateId super_final = ::fst::CountStates(lattice);
  fst_.first_arc.reserve(super_final + 2);
  fst_.finals.reserve(super_final + 1);
  for (::fst::StateIterator<::fst::Fst<Arc>> siter(lattice); !siter.Done();
       siter.Next()) {
    const StateId s = siter.Value();
    // State s's arcs are those from first_arc[s] up to first_arc[s + 1]. Entries are appended by
    // position, so the lattice's iterator must yield states 0, 1, 2 and so on in order.
    fst_.first_arc.push_back(static_cast<int32_t>(fst_.arcs.size()));
    for (::fst::ArcIterator<::fst::Fst<Arc>> aiter(lattice, s); !aiter.Done();
         aiter.Next()) {
      fst_.arcs.push_back(aiter.Value());
    }
    const StdLatticeWeight final_weight = lattice.Final(s);
    if (!final_weight.IsZero()) {
      fst_.arcs.emplace_back(0, 0, final_weight, super_final);
    }
    fst_.finals.push_back(StdLatticeWeight::Zero());
  }
  // The first entry opens the super-final state and the second closes it, both at the same offset
  // because it has no arcs. A lattice of 3 states thus gets 5 entries.
  fst_.first_arc.push_back(static_cast<int32_t>(fst_.arcs.size()));
  fst_.first_arc.push_back(static_cast<int32_t>(fst_.arcs.size()));
  fst_.finals.push_back(StdLatticeWeight::One());
  fst_.start = lattice.Start();
}

NbestFstImpl::~NbestFstImpl() = default;

void NbestFstImpl::Init() {
  // A lattice without a start yields an FST without one; TopSort() would otherwise use kNoStateId
  // as an index.
  if (fst_.start == ::fst::kNoStateId) return;
  // A cyclic lattice ends the process here, since both distance passes rely on every arc leading
  // to a higher state number.
  CHECK(TopSort(&fst_));
  num_input_states_ = fst_.NumStates();

  ComputeForwardDistances();
  ComputeBackwardDistances();
  // When no path reaches the super-final state, no start is set and the result is empty.
  if (ApproxLess(best_, StdLatticeWeight::Zero())) {
    InitSearch();
    // This is the first state added, which is why FindNextPath() can attach its chains to a
    // literal 0.
    SetStart(AddState());
  }
}

// One sweep is enough: in topological order forward_[s] is complete before s's own arcs are
// followed. States that the start cannot reach stay at Zero.
void NbestFstImpl::ComputeForwardDistances() {
  forward_.assign(num_input_states_, StdLatticeWeight::Zero());
  forward_[fst_.start] = StdLatticeWeight::One();
  for (StateId s = 0; s < num_input_states_; ++s) {
    for (int32_t k = fst_.first_arc[s]; k < fst_.first_arc[s + 1]; ++k) {
      const Arc& arc = fst_.arcs[k];
      forward_[arc.nextstate] =
          Plus(forward_[arc.nextstate], Times(arc.weight, forward_[s]));
    }
  }
}

void NbestFstImpl::ComputeBackwardDistances() {
  backward_.assign(num_input_states_, StdLatticeWeight::Zero());
  // Runs downwards so that each arc's target already has its final backward distance.
  for (StateId s = num_input_states_ - 1; s >= 0; --s) {
    const StdLatticeWeight final_weight = fst_.finals[s];
    if (!final_weight.IsZero()) {
      best_ = Plus(best_, Times(final_weight, forward_[s]));
      backward_[s] = final_weight;
    }
    for (int32_t k = fst_.first_arc[s]; k < fst_.first_arc[s + 1]; ++k) {
      const Arc& arc = fst_.arcs[k];
      backward_[s] =
          Plus(backward_[s], Times(arc.weight, backward_[arc.nextstate]));
    }
  }
  // Both values total the same paths but multiply in different orders, so rounding can part them.
  // The backward one is taken only if it is lower by at least the dead band.
  if (ApproxLess(backward_[fst_.start], best_)) {
    best_ = backward_[fst_.start];
  }
}

void NbestFstImpl::InitSearch() {
  nodes_.emplace_back();
  // Nodes, paths, the heap and the map refer to each other by raw pointer, so nodes_ and paths_
  // must keep their elements in place as they grow.
  root_ = &nodes_.back();
  num_nodes_ = 1;
  heap_.Clear();
  path_map_.clear();
  path_map_.reserve(kPathMapBuckets);

  // The root of all parent chains: it has no arc, which is how FindNextPath() recognises a chain's
  // beginning. It is expanded at once and never enters the heap.
  Path* initial = NewPath();
  initial->node = root_;
  initial->source_state = fst_.start;
  initial->prefix = StdLatticeWeight::One();
  initial->SetEstimate(Times(StdLatticeWeight::One(), best_));
  ExpandState(root_, initial, fst_.start);
}

NbestFstImpl::Path* NbestFstImpl::NewPath() {
  paths_.emplace_back();
  return &paths_.back();
}

// Nodes form a trie of output labels, so a node stands for the whole label sequence from the root,
// and equal sequences reach the same node.
NbestFstImpl::Node* NbestFstImpl::Child(Node* node, int32_t label) {
  for (Node* child = node->first_child; child != nullptr;
       child = child->next_sibling) {
    if (child->label == label) return child;
  }
  nodes_.emplace_back();
  Node* child = &nodes_.back();
  child->label = label;
  child->id = num_nodes_++;
  child->next_sibling = node->first_child;
  node->first_child = child;
  return child;
}

void NbestFstImpl::ExpandState(Node* node, Path* path, StateId state) {
  for (int32_t k = fst_.first_arc[state]; k < fst_.first_arc[state + 1];
       ++k) {
    const Arc& arc = fst_.arcs[k];
    // An arc without an output label leaves the sequence unchanged and so stays on the same node.
    Node* target = arc.olabel == 0 ? node : Child(node, arc.olabel);
    const StdLatticeWeight prefix = Times(path->prefix, arc.weight);
    const StdLatticeWeight estimate = Times(prefix, backward_[arc.nextstate]);
    const uint64_t key = PathKey(target->id, arc.nextstate);
    auto it = path_map_.find(key);
    if (it != path_map_.end()) {
      Path* open = it->second;
      // A taken entry is final, so later arrivals at its key are dropped. An entry still in the
      // heap has not been expanded and nothing descends from it, so it can be rerouted in place.
      // Its node and target state stay the same, as they make up the key.
      if (open->heap_key != nbest_internal::kTaken &&
          ApproxLessValue(estimate.Value(), open->estimate_value)) {
        open->parent = path;
        open->source_state = state;
        open->arc = &arc;
        open->prefix = prefix;
        open->SetEstimate(estimate);
        heap_.Update(open->heap_key, open);
      }
      continue;
    }
    Path* extended = NewPath();
    extended->parent = path;
    extended->node = target;
    extended->source_state = state;
    extended->arc = &arc;
    extended->prefix = prefix;
    extended->SetEstimate(estimate);
    path_map_.emplace(key, extended);
    extended->heap_key = heap_.Insert(extended);
  }
}

bool NbestFstImpl::FindNextPath() {
  while (!heap_.Empty()) {
    Path* best = heap_.Pop();
    best->heap_key = nbest_internal::kTaken;
    const StateId end = best->arc->nextstate;
    // Only the super-final state has a non-Zero final weight. Its key is taken once per node, so
    // each output sequence is emitted at most once.
    if (fst_.finals[end].IsZero()) {
      ExpandState(best->node, best, end);
      continue;
    }
    // `best`'s arc is the one into the super-final state: its weight is
    // the lattice's final weight, and the chain is built backwards from it.
    StateId next = AddState();
    SetFinal(next, best->arc->weight);
    const Path* link = best->parent;
    if (link->arc == nullptr) {
      // The start state itself was final: the path has no arc, but every
      // path must begin with an arc of state 0.
      AddArc(0, Arc(0, 0, StdLatticeWeight::One(), next));
      return true;
    }
    for (; link->arc != nullptr; link = link->parent) {
      // For the first result with lattice arcs a then b, state 1 is final, b becomes 2 -> 1 and a
      // becomes 0 -> 2. Every state but 0 thus has at most one arc, which GetNthPath() relies on.
      const StateId source = link->parent->arc != nullptr ? AddState() : 0;
      AddArc(source, Arc(link->arc->ilabel, link->arc->olabel,
                         link->arc->weight, next));
      next = source;
    }
    return true;
  }
  return false;
}

NbestFst::NbestFst(const ::fst::Fst<Arc>& lattice)
    : ImplToExpandedFst<NbestFstImpl>(std::make_shared<Impl>(lattice)) {
  // The search is set up only here; the other constructors take over an implementation as it
  // stands.
  GetMutableImpl()->Init();
}

NbestFst::NbestFst(std::shared_ptr<Impl> impl)
    : ImplToExpandedFst<NbestFstImpl>(std::move(impl)) {}

NbestFst::NbestFst(const NbestFst& fst, bool safe)
    : ImplToExpandedFst<NbestFstImpl>(fst.GetSharedImpl()) {
  // Unsafe copies share the search state, so a path found through one is seen by the others;
  // asking for a safe copy ends the process.
  CHECK(!safe) << "resetting the path search of a safe copy is not implemented";
}

NbestFst* NbestFst::Copy(bool safe) const { return new NbestFst(*this, safe); }

// `n` counts from 0, and `parcs` must be empty on entry. On false, `parcs` is still empty and
// `weight` is Zero. With `final_only`, `weight` is just the last state's final weight, otherwise
// the product along the whole path.
bool NbestFst::GetNthPath(int n, std::vector<Arc>* parcs,
                          StdLatticeWeight* weight, bool final_only) const {
  CHECK(parcs != nullptr);
  CHECK(weight != nullptr);
  CHECK(parcs->empty());
  *weight = StdLatticeWeight::Zero();
  const StateId start = Start();
  if (start == ::fst::kNoStateId || n < 0) return false;
  if (static_cast<size_t>(n) >= NumArcs(start)) return false;

  ::fst::ArcIterator<::fst::Fst<Arc>> first(*this, start);
  first.Seek(n);
  Arc arc = first.Value();
  parcs->push_back(arc);
  *weight = arc.weight;
  StateId state = arc.nextstate;
  while (Final(state).IsZero()) {
    ::fst::ArcIterator<::fst::Fst<Arc>> aiter(*this, state);
    // Reads the arc without a Done() check, because a chain state that is not final has exactly
    // one.
    arc = aiter.Value();
    parcs->push_back(arc);
    *weight = Times(*weight, arc.weight);
    state = arc.nextstate;
  }
  *weight = final_only ? Final(state) : Times(*weight, Final(state));
  return true;
}

void NbestFst::InitStateIterator(::fst::StateIteratorData<Arc>* data) const {
  // Without a base iterator, OpenFst counts from 0 to nstates - 1, so states added after this call
  // are not visited.
  data->base = nullptr;
  data->nstates = NumStates();
}

void NbestFst::InitArcIterator(StateId s,
                               ::fst::ArcIteratorData<Arc>* data) const {
  GetImpl()->InitArcIterator(s, data);
}

}  // namespace nlp_fst

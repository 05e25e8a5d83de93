// NbestFst: the best paths of an acyclic lattice, best first, found lazily,
// one path for each distinct output-label sequence.
//
// Paths that differ only in input labels, epsilons or frames are one
// candidate. The FST holds the paths found so far: state 0 is the start,
// the n-th arc of state 0 begins the n-th best path, and each path is a
// chain of fresh states ending in a final state whose final weight is the
// lattice's own final weight where the path ended.
//
// Usage:
//   NbestFst nbest(lattice);
//   for (int i = 0; i < limit && nbest.FindNextPath(); ++i) {
//     std::vector<StdLatticeArc> arcs;
//     StdLatticeWeight final_weight;
//     nbest.GetNthPath(i, &arcs, &final_weight, /*final_only=*/true);
//   }
//
// The search is A* over the exact backward distances of the lattice, with
// open partial paths merged by (output sequence so far, lattice state), so
// the heap stays small. A cyclic lattice is an invariant violation (fatal).

#ifndef SPEECH_PORTABLE_FST_NBEST_H_
#define SPEECH_PORTABLE_FST_NBEST_H_

#include <fst/fst.h>
#include <fst/heap.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "speech/decoder2/lattice_weight.h"

namespace nlp_fst {

// Orders weights by Value with a dead band of 1/1024: values closer than
// that are not ordered, so that rounding noise never reorders paths.
bool ApproxLess(const StdLatticeWeight& a, const StdLatticeWeight& b);
// The same order on the weights' Values.
bool ApproxLessValue(float a, float b);

namespace nbest_internal {

// A node of the trie of output sequences; the root is the empty sequence.
struct OutputTrieNode {
  OutputTrieNode* first_child = nullptr;
  OutputTrieNode* next_sibling = nullptr;
  int32_t label = 0;
  int32_t id = 0;
};

// A partial path through the lattice copy.
struct NbestPath {
  NbestPath* parent = nullptr;
  OutputTrieNode* node = nullptr;  // output sequence so far
  int32_t source_state = -1;       // state the last arc leaves
  const StdLatticeArc* arc = nullptr;  // last arc; null for the initial path
  StdLatticeWeight prefix;         // weight of the path so far
  StdLatticeWeight estimate;       // prefix times the rest's best weight
  // estimate.Value(), the heap's key: a search compares keys several times
  // per path it takes, and a Value checks both costs for NaN and overflow.
  float estimate_value = 0.0f;
  int32_t heap_key = -1;           // kTaken once popped

  void SetEstimate(const StdLatticeWeight& weight) {
    estimate = weight;
    estimate_value = weight.Value();
  }
};

constexpr int32_t kTaken = -2;

// The lattice as the search reads it: state s's arcs are arcs[first_arc[s]]
// up to arcs[first_arc[s + 1]], in the lattice's arc order. Arrays rather
// than a vector FST: a lattice is searched on every update, and a vector
// FST paid an allocation per state, and a state sort, for a dozen states.
struct LatticeCopy {
  std::vector<StdLatticeArc> arcs;
  std::vector<int32_t> first_arc;  // one entry more than there are states
  std::vector<StdLatticeWeight> finals;
  int32_t start = ::fst::kNoStateId;

  int32_t NumStates() const { return static_cast<int32_t>(finals.size()); }
};

struct PathLess {
  bool operator()(const NbestPath* a, const NbestPath* b) const {
    return ApproxLessValue(a->estimate_value, b->estimate_value);
  }
};

}  // namespace nbest_internal

class NbestFstImpl : public ::fst::internal::VectorFstImpl<
                         ::fst::VectorState<StdLatticeArc>> {
 public:
  using Arc = StdLatticeArc;
  using StateId = Arc::StateId;

  // Works on a copy of `lattice`, made with the super-final state already
  // in place (see Init); Init prepares it.
  explicit NbestFstImpl(const ::fst::Fst<Arc>& lattice);
  ~NbestFstImpl();

  NbestFstImpl(const NbestFstImpl&) = delete;
  NbestFstImpl& operator=(const NbestFstImpl&) = delete;

  // With the copy's super-final state (an epsilon arc with its final weight
  // from every final state of the lattice, the only final state), sorts the
  // copy topologically (fatal on a cycle), computes the distances and, when
  // a complete path exists, starts the search and this FST's start state.
  // Which topological order does not matter: a state's backward distance
  // and the search read the states' arcs in their own order, and state
  // numbers serve only as keys.
  void Init();

  // Adds the next best path; false when there is none left.
  bool FindNextPath();

 private:
  using Node = nbest_internal::OutputTrieNode;
  using Path = nbest_internal::NbestPath;

  void ComputeForwardDistances();
  void ComputeBackwardDistances();
  void InitSearch();
  void ExpandState(Node* node, Path* path, StateId state);
  Node* Child(Node* node, int32_t label);
  Path* NewPath();

  nbest_internal::LatticeCopy fst_;
  int32_t num_input_states_ = 0;
  std::vector<StdLatticeWeight> forward_;
  std::vector<StdLatticeWeight> backward_;
  StdLatticeWeight best_ = StdLatticeWeight::Zero();
  int32_t num_nodes_ = 0;
  ::fst::Heap<Path*, nbest_internal::PathLess> heap_;
  // A lattice is searched on every update, a few dozen paths and trie nodes
  // each: the map is open addressing, and nodes and paths are kept (and
  // freed) a block at a time rather than one allocation each. A deque never
  // moves what it holds.
  absl::flat_hash_map<uint64_t, Path*> path_map_;
  Node* root_ = nullptr;
  std::deque<Node> nodes_;
  std::deque<Path> paths_;
};

class NbestFst : public ::fst::ImplToExpandedFst<NbestFstImpl> {
 public:
  using Arc = StdLatticeArc;
  using StateId = Arc::StateId;
  using Impl = NbestFstImpl;

  // Copies `lattice` and runs Init.
  explicit NbestFst(const ::fst::Fst<Arc>& lattice);
  // Wraps an implementation on which Init has run.
  explicit NbestFst(std::shared_ptr<Impl> impl);

  // Shares the implementation; a safe copy is fatal (the search state
  // cannot be reset).
  NbestFst(const NbestFst& fst, bool safe = false);
  NbestFst* Copy(bool safe = false) const override;

  // See NbestFstImpl::FindNextPath.
  bool FindNextPath() { return GetMutableImpl()->FindNextPath(); }

  // The n-th path found so far (from 0): its arcs are appended to `arcs`,
  // which must be empty. `weight` becomes the final weight alone when
  // `final_only`, else the product of the arcs' weights and the final
  // weight. False (weight Zero, no arcs) when there is no such path yet.
  bool GetNthPath(int n, std::vector<Arc>* arcs, StdLatticeWeight* weight,
                  bool final_only) const;

  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override;
  void InitArcIterator(StateId s,
                       ::fst::ArcIteratorData<Arc>* data) const override;

 private:
  using ::fst::ImplToExpandedFst<NbestFstImpl>::GetImpl;
  using ::fst::ImplToExpandedFst<NbestFstImpl>::GetMutableImpl;
};

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_NBEST_H_

// DfsTopOrder: the topological order OpenFst's top-order queue computes for
// itself, found without OpenFst's generic depth-first visit.
//
// The lattice generator runs epsilon removal and shortest distances on a
// small acyclic lattice on every update, and each of them takes its state
// order from a depth-first visit whose set-up (a pool block of iterators, a
// stack, a finishing list, the automatic queue around it) costs more than
// the walk over a lattice of a few dozen states. The order is the same one
// (reverse finishing order of a visit from the start state, then from each
// unvisited state in numbering order, arcs in their order), so a queue made
// from it takes the states in the same order.

#ifndef SPEECH_DECODER2_TOP_ORDER_H_
#define SPEECH_DECODER2_TOP_ORDER_H_

#include <fst/fst.h>
#include <fst/properties.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace speech_decoder {

// Whether OpenFst's automatic queue would take `fst`'s states in the
// topological order it computes itself (known acyclic, not known sorted).
template <class Arc>
bool AutoQueueTakesTopOrder(const ::fst::Fst<Arc>& fst) {
  const uint64_t props = fst.Properties(
      ::fst::kAcyclic | ::fst::kCyclic | ::fst::kTopSorted | ::fst::kUnweighted,
      false);
  return (props & ::fst::kTopSorted) == 0 && (props & ::fst::kAcyclic) != 0 &&
         fst.Start() != ::fst::kNoStateId;
}

// Sets `order` to what TopOrderVisitor leaves after a DfsVisit of `fst`
// through `filter`: order[s] is the position of state s. False, with `order`
// unspecified, when that visit would find a cycle or when `fst` does not
// keep its states' arcs in arrays (only such FSTs are walked here): the
// caller then lets OpenFst order the states and report the error its way.
template <class Arc, class Filter>
bool DfsTopOrder(const ::fst::Fst<Arc>& fst, Filter filter,
                 std::vector<typename Arc::StateId>* order) {
  using StateId = typename Arc::StateId;
  enum : uint8_t { kWhite = 0, kGrey = 1, kBlack = 2 };
  // Room made for the stack at once: as deep as the longest path walked,
  // a few dozen states in a lattice.
  constexpr size_t kStackRoom = 64;
  struct Frame {
    int32_t state;
    uint32_t next_arc;
  };
  if (!fst.Properties(::fst::kExpanded, false)) return false;
  const StateId start = fst.Start();
  order->clear();
  if (start == ::fst::kNoStateId) return true;
  const StateId n = ::fst::CountStates(fst);
  std::vector<uint8_t> color(n, kWhite);
  std::vector<Frame> stack;
  std::vector<int32_t> finished;
  // Grown one push at a time they would reallocate a dozen times per call.
  finished.reserve(n);
  stack.reserve(std::min<size_t>(n, kStackRoom));
  // Arcs of the state on top of the stack; re-read when the top changes.
  ::fst::ArcIteratorData<Arc> data;
  // An iterator object or a counted cache entry is undone as OpenFst's
  // iterator would undo it.
  auto read_arcs = [&fst, &data](StateId s) {
    fst.InitArcIterator(s, &data);
    if (data.base == nullptr && data.ref_count == nullptr) return true;
    delete data.base;
    data.base = nullptr;
    if (data.ref_count != nullptr) --*data.ref_count;
    data.ref_count = nullptr;
    return false;
  };
  for (StateId root = start; root < n;) {
    color[root] = kGrey;
    stack.push_back({root, 0});
    if (!read_arcs(root)) return false;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next_arc == data.narcs) {
        color[top.state] = kBlack;
        finished.push_back(top.state);
        stack.pop_back();
        if (!stack.empty()) {
          Frame& parent = stack.back();
          ++parent.next_arc;
          if (!read_arcs(parent.state)) return false;
        }
        continue;
      }
      const Arc& arc = data.arcs[top.next_arc];
      if (arc.nextstate < 0 || arc.nextstate >= n) return false;
      if (!filter(arc)) {
        ++top.next_arc;
        continue;
      }
      switch (color[arc.nextstate]) {
        case kWhite:
          color[arc.nextstate] = kGrey;
          stack.push_back({arc.nextstate, 0});
          if (!read_arcs(arc.nextstate)) return false;
          break;
        case kGrey:
          return false;
        default:
          ++top.next_arc;
          break;
      }
    }
    for (root = root == start ? 0 : root + 1; root < n && color[root] != kWhite;
         ++root) {
    }
  }
  const StateId m = static_cast<StateId>(finished.size());
  order->assign(m, ::fst::kNoStateId);
  for (StateId i = 0; i < m; ++i) (*order)[finished[m - i - 1]] = i;
  return true;
}

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TOP_ORDER_H_

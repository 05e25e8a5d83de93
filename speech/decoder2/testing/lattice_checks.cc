/*
 * Checks a search lattice's shape and finds its cheapest path for tests. The path functions first
 * turn each two-cost weight into one tropical weight, then let OpenFst's ShortestPath choose and
 * read the resulting chain off arc by arc.
 */
#include "speech/decoder2/testing/lattice_checks.h"

#include <fst/arc-map.h>
#include <fst/properties.h>
#include <fst/shortest-path.h>
#include <fst/topsort.h>
#include <fst/vector-fst.h>

#include <sstream>

namespace speech_decoder {
namespace testing {

using nlp_fst::StdLatticeArc;

namespace {

struct CostSumMapper {
  using FromArc = StdLatticeArc;
  using ToArc = ::fst::StdArc;
  ToArc operator()(const FromArc& arc) const {
    return ToArc(arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate);
  }
  ::fst::MapFinalAction FinalAction() const { return ::fst::MAP_NO_SUPERFINAL; }
  ::fst::MapSymbolsAction InputSymbolsAction() const {
    return ::fst::MAP_COPY_SYMBOLS;
  }
  ::fst::MapSymbolsAction OutputSymbolsAction() const {
    return ::fst::MAP_COPY_SYMBOLS;
  }
  uint64_t Properties(uint64_t props) const {
    // The weights change, so only properties that do not depend on them are carried over.
    return props & ::fst::kWeightInvariantProperties;
  }
};

}  // namespace

std::string LatticeShapeProblems(
    const ::fst::Fst<StdLatticeArc>& lattice_in) {
  ::fst::VectorFst<StdLatticeArc> lattice(lattice_in);
  if (lattice.Start() == ::fst::kNoStateId) return "no start state";
  // Sorting renumbers the copy's states, so the state numbers in the messages below follow the
  // topological order, not the caller's numbering.
  if (!::fst::TopSort(&lattice)) return "cyclic";
  std::ostringstream problems;
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (::fst::ArcIterator<::fst::VectorFst<StdLatticeArc>> a(lattice, s);
         !a.Done(); a.Next()) {
      const auto& w = a.Value().weight;
      if (w.end_frame() < w.start_frame() || w.start_frame() < 0) {
        problems << "an arc of state " << s << " runs from frame "
                 << w.start_frame() << " to " << w.end_frame() << "; ";
      }
    }
  }
  return problems.str();
}

void LatticeCosts(const ::fst::Fst<StdLatticeArc>& lattice,
                  ::fst::VectorFst<::fst::StdArc>* costs) {
  ::fst::ArcMap(lattice, costs, CostSumMapper());
}

LatticePath LatticeBestPath(const ::fst::Fst<StdLatticeArc>& lattice) {
  ::fst::VectorFst<::fst::StdArc> costs;
  LatticeCosts(lattice, &costs);
  return BestPathOf(costs);
}

LatticePath BestPathOf(const ::fst::Fst<::fst::StdArc>& costs) {
  ::fst::VectorFst<::fst::StdArc> best;
  ::fst::ShortestPath(costs, &best);
  LatticePath path;
  // No path reaches a final state: found stays false and the cost keeps its default.
  if (best.Start() == ::fst::kNoStateId) return path;
  path.found = true;
  float cost = 0;
  // The single best path is a chain: each state but the last has one arc, and the last has none
  // and carries the final weight. Arc costs of 1 and 2 with a final cost of 0.5 give 3.5.
  for (int s = best.Start();;) {
    if (best.NumArcs(s) == 0) {
      cost += best.Final(s).Value();
      break;
    }
    ::fst::ArcIterator<::fst::VectorFst<::fst::StdArc>> it(best, s);
    cost += it.Value().weight.Value();
    if (it.Value().olabel != 0) path.words.push_back(it.Value().olabel);
    s = it.Value().nextstate;
  }
  path.cost = cost;
  return path;
}

}  // namespace testing
}  // namespace speech_decoder

// Checks of search lattices for tests: their shape, and their best path by
// OpenFst over the sum of both costs.

#ifndef SPEECH_DECODER2_TESTING_LATTICE_CHECKS_H_
#define SPEECH_DECODER2_TESTING_LATTICE_CHECKS_H_

#include <fst/fst.h>
#include <fst/vector-fst.h>

#include <string>
#include <vector>

#include "speech/decoder2/lattice_weight.h"

namespace speech_decoder {
namespace testing {

// Empty when the lattice has a start state, is acyclic and no arc ends
// before it starts; else what is wrong.
std::string LatticeShapeProblems(const ::fst::Fst<nlp_fst::StdLatticeArc>& lattice);

struct LatticePath {
  bool found = false;
  std::vector<int> words;  // output labels but 0
  float cost = 1e20f;      // both costs, final weight included
};

// The lattice mapped to StdArc, each weight the sum of its two costs.
void LatticeCosts(const ::fst::Fst<nlp_fst::StdLatticeArc>& lattice,
                  ::fst::VectorFst<::fst::StdArc>* costs);

// OpenFst's ShortestPath over the lattice mapped to StdArc with the cost
// sum.
LatticePath LatticeBestPath(const ::fst::Fst<nlp_fst::StdLatticeArc>& lattice);

// OpenFst's ShortestPath of a standard FST, as above.
LatticePath BestPathOf(const ::fst::Fst<::fst::StdArc>& fst);

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_LATTICE_CHECKS_H_

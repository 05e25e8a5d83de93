// Random lattices for checking lattice algorithms against OpenFst's on
// every shape they meet: states of a hidden rank whose arcs go to a higher
// rank, now and then one back (a cycle) when asked; about a third of the
// arcs epsilons, the others labelled 1 to 5; some states reached from
// nowhere.

#ifndef SPEECH_DECODER2_TESTING_RANDOM_LATTICE_H_
#define SPEECH_DECODER2_TESTING_RANDOM_LATTICE_H_

#include <fst/vector-fst.h>

#include <algorithm>
#include <random>
#include <vector>

namespace speech_decoder {
namespace testing {

struct RandomLatticeShape {
  // The number of states is drawn from [min_states, max_states].
  int min_states = 0;
  int max_states = 29;
  // Shuffled numbers, or numbers falling with the rank (every arc but a
  // back arc then goes to a lower number).
  bool shuffled = true;
  // One arc in this many goes back to a rank at or below its own; 0: none.
  int back_arc_one_in = 0;
  // One lattice in this many has no start state; 0: all have one.
  int no_start_one_in = 0;
  // The start is the lowest rank but in one lattice of this many, where it
  // is any state.
  int start_anywhere_one_in = 3;
  // One state in this many is final.
  int final_one_in = 3;
};

// `arc_weight()` and `final_weight()` give the weights, drawing from the
// same generator if they like.
template <class A, class ArcWeight, class FinalWeight>
::fst::VectorFst<A> RandomLattice(std::mt19937* rng, const RandomLatticeShape& shape,
                                  ArcWeight arc_weight, FinalWeight final_weight) {
  const int n = shape.min_states + (*rng)() % (shape.max_states - shape.min_states + 1);
  std::vector<int> id(n);
  for (int i = 0; i < n; ++i) id[i] = n - 1 - i;
  if (shape.shuffled) std::shuffle(id.begin(), id.end(), *rng);
  ::fst::VectorFst<A> fst;
  for (int i = 0; i < n; ++i) fst.AddState();
  if (n > 0 && (shape.no_start_one_in == 0 || (*rng)() % shape.no_start_one_in != 0)) {
    fst.SetStart(id[(*rng)() % shape.start_anywhere_one_in == 0 ? (*rng)() % n : 0]);
  }
  for (int rank = 0; rank < n; ++rank) {
    const int arcs = (*rng)() % 4;
    for (int k = 0; k < arcs; ++k) {
      int to;
      if (shape.back_arc_one_in != 0 && (*rng)() % shape.back_arc_one_in == 0) {
        to = (*rng)() % (rank + 1);
      } else if (rank + 1 < n) {
        to = rank + 1 + (*rng)() % (n - rank - 1);
      } else {
        continue;
      }
      const int label = (*rng)() % 3 == 0 ? 0 : 1 + (*rng)() % 5;
      fst.AddArc(id[rank], A(label, label, arc_weight(), id[to]));
    }
    if ((*rng)() % shape.final_one_in == 0) fst.SetFinal(id[rank], final_weight());
  }
  return fst;
}

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_RANDOM_LATTICE_H_

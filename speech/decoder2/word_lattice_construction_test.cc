#include "speech/decoder2/word_lattice_construction.h"

#include <vector>

#include "gtest/gtest.h"

namespace speech_decoder {
namespace {

using WordArc = LatticeArc<WordLatticeState>;

const float kNoCosts[3] = {0, 0, 0};

void AddArc(WordLatticeConstruction<WordArc>* lattice, WordLatticeState* from,
            WordLatticeState* to) {
  lattice->AddArc(1, 1, kNoCosts, to, from);
}

// Frame 3 holds a chain c[0] -> c[1] -> ... of a given length, each link
// also fanning out to a dead end of the frame, so that the walk meets about
// twice as many states as the chain is long (past the length where the
// walk's own list stops serving as its set of states met); a state of
// frame 4 leads from the chain's end to `beyond`, which has an arc of its
// own back into the frame.
TEST(WordLatticeConstructionTest, ReachesWithinFrameFollowsOnlyTheFrame) {
  for (const int length : {1, 2, 10, 17, 40, 200}) {
    SCOPED_TRACE(length);
    WordLatticeConstruction<WordArc> lattice;
    std::vector<WordLatticeState*> chain;
    for (int i = 0; i < length; ++i) {
      chain.push_back(lattice.AddState(3, kNoCosts));
      if (i > 0) {
        AddArc(&lattice, chain[i - 1], chain[i]);
        AddArc(&lattice, lattice.AddState(3, kNoCosts), chain[i]);
        // A second way to the same state, met twice by the walk.
        if (i > 1) AddArc(&lattice, chain[i - 2], chain[i]);
      }
    }
    WordLatticeState* later = lattice.AddState(4, kNoCosts);
    WordLatticeState* beyond = lattice.AddState(3, kNoCosts);
    AddArc(&lattice, chain.back(), later);
    AddArc(&lattice, later, beyond);
    WordLatticeState* lone = lattice.AddState(3, kNoCosts);

    std::vector<const WordLatticeState*> walk;
    struct Case {
      const char* name;
      const WordLatticeState* to;
      const WordLatticeState* from;
      int frame;
      bool reaches;
    } cases[] = {
        {"a state reaches itself", chain[0], chain[0], 3, true},
        {"the chain's end from its start", chain[0], chain.back(), 3, true},
        {"not against the arcs", chain.back(), chain[0], 3, length == 1},
        {"not through another frame", chain[0], beyond, 3, false},
        {"not from a state of another frame", chain[0], later, 3, false},
        {"not at another frame", chain[0], chain.back(), 4, false},
        {"not from a state without arcs", chain[0], lone, 3, false},
        {"not to a state outside the walk", lone, chain.back(), 3, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.reaches, ReachesWithinFrame(c.to, c.from, c.frame, &walk));
    }
  }
}

}  // namespace
}  // namespace speech_decoder

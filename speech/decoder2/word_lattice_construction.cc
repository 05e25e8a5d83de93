#include "speech/decoder2/word_lattice_construction.h"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <unordered_set>

#include "speech/decoder2/lattice_generator.h"

namespace speech_decoder {

bool ReachesWithinFrameWalk(const WordLatticeState* to,
                            const WordLatticeState* from, int frame,
                            std::vector<const WordLatticeState*>* walk) {
  const LatticeArc<WordLatticeState>* r = nullptr;
  // `walk` lists every state met, in the order met; those before `next`
  // are walked. A frame's states are few, so the list itself is searched
  // for a state already met until it grows past kListed, when a set takes
  // over: the search runs for every arc added to the lattice, and a set
  // allocated for each one cost more than the walk.
  constexpr size_t kListed = 32;
  std::optional<std::unordered_set<const WordLatticeState*>> seen;
  walk->clear();
  walk->push_back(from);
  for (size_t next = 0; next < walk->size(); ++next) {
    for (r = (*walk)[next]->incoming; r != nullptr; r = r->next) {
      const WordLatticeState* source = r->from;
      if (source->frame != frame) continue;
      if (walk->size() <= kListed) {
        if (std::find(walk->begin(), walk->end(), source) != walk->end()) {
          continue;
        }
      } else {
        if (!seen) seen.emplace(walk->begin(), walk->end());
        if (!seen->insert(source).second) continue;
      }
      if (source == to) return true;
      walk->push_back(source);
    }
  }
  return false;
}

template <class Arc>
void WordLatticeConstruction<Arc>::Clear() {
  // Cleared between words and filled again at once; the destructor
  // releases the blocks kept.
  states_.Recycle();
  heap_.Clear();
  arcs_.Recycle();
}

template <class Arc>
void WordLatticeConstruction<Arc>::MarkState(WordLatticeState* state) {
  if (state->heap_index >= 0) {
    heap_.Update(state->heap_index, state);
  } else {
    state->heap_index = heap_.Insert(state);
  }
}

template <class Arc>
void WordLatticeConstruction<Arc>::Prune(float beam) {
  // A marked state's key is 0: a beam that is not positive would drop the
  // states live tokens point to.
  if (!(beam > 0.0f)) beam = FLT_MIN;

  // Backward search from the marked states: backward_cost becomes the best
  // cost from a state to a marked state, relative to that state's own. A
  // rescored word can cost less than the graph cost it replaces, so arcs
  // may be negative: a settled state whose cost still improves is queued
  // again (the lattice is acyclic, so this ends). Without negative arcs no
  // settled state improves and this is Dijkstra's order.
  while (!heap_.Empty()) {
    WordLatticeState* p = heap_.Pop();
    p->heap_index = WordLatticeState::kSettled;
    for (LatticeArc<WordLatticeState>* r = p->incoming; r != nullptr;
         r = r->next) {
      WordLatticeState* s = r->from;
      const float x = p->backward_cost + r->delta_total;
      if (s->backward_cost > x) {
        s->backward_cost = x;
        if (s->heap_index < 0) {
          s->heap_index = heap_.Insert(s);
        } else {
          heap_.Update(s->heap_index, s);
        }
      }
    }
  }

  for (WordLatticeState* s = states_.head(); s != nullptr; s = states_.Next(s)) {
    if (s->total_cost + s->backward_cost >= beam) {
      s->heap_index = WordLatticeState::kPruned;
    }
  }

  for (WordLatticeState* p = states_.head(); p != nullptr; p = states_.Next(p)) {
    const bool pruned = p->heap_index == WordLatticeState::kPruned;
    LatticeArc<WordLatticeState>** link = &p->incoming;
    while (*link != nullptr) {
      LatticeArc<WordLatticeState>* r = *link;
      const WordLatticeState* s = r->from;
      if (!pruned && s->heap_index != WordLatticeState::kPruned &&
          p->backward_cost + r->delta_total + s->total_cost < beam) {
        link = &r->next;
      } else {
        *link = r->next;
        FreeArc(r);
      }
    }
  }

  states_.Sweep([](WordLatticeState* s) {
    if (s->heap_index == WordLatticeState::kPruned) return false;
    s->heap_index = WordLatticeState::kNotQueued;
    s->backward_cost = 1e20f;
    return true;
  });
}

template <class Arc>
std::unique_ptr<WordLatticeGenerator>
WordLatticeConstruction<Arc>::CreateLatticeGenerator(
    const WordLatticeBacktraceParams& params) {
  return speech_decoder::CreateLatticeGenerator<Arc>(params);
}

template class WordLatticeConstruction<LatticeArc<WordLatticeState>>;
template class WordLatticeConstruction<InputLatticeArc>;

}  // namespace speech_decoder

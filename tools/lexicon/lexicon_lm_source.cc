#include "tools/lexicon/lexicon_lm_source.h"

#include <fst/arcsort.h>
#include <fst/expanded-fst.h>

#include <cstdint>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nl_lexicon {
namespace {

using Arc = fst::StdArc;
using StateId = Arc::StateId;
using Label = Arc::Label;
using Weight = Arc::Weight;

uint64_t PairKey(StateId a, int64_t b) {
  return (static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b);
}

}  // namespace

std::unique_ptr<fst::StdVectorFst> BuildLexiconLmSource(
    const fst::Fst<Arc>& lm, const fst::SymbolTable& words,
    std::string* error) {
  const StateId start = lm.Start();
  if (start == fst::kNoStateId) {
    *error = "the LM has no start state";
    return nullptr;
  }
  const StateId num_states = fst::CountStates(lm);
  // Each state's backoff arc, first in OpenFst's n-gram layout.
  std::vector<StateId> backoff(num_states, fst::kNoStateId);
  std::vector<Weight> backoff_cost(num_states, Weight::One());
  for (StateId s = 0; s < num_states; ++s) {
    fst::ArcIterator<fst::Fst<Arc>> aiter(lm, s);
    if (!aiter.Done() && aiter.Value().ilabel == 0) {
      backoff[s] = aiter.Value().nextstate;
      backoff_cost[s] = aiter.Value().weight;
    }
  }
  StateId unigram = start;
  for (StateId steps = 0; backoff[unigram] != fst::kNoStateId; ++steps) {
    if (steps >= num_states) {
      *error = "the backoff chain of the start state loops";
      return nullptr;
    }
    unigram = backoff[unigram];
  }
  if (unigram == start) {
    *error = "the start state is the unigram state";
    return nullptr;
  }
  for (StateId s = 0; s < num_states; ++s) {
    if (s != unigram && backoff[s] == fst::kNoStateId) {
      *error = "LM state " + std::to_string(s) + " has no backoff arc first";
      return nullptr;
    }
  }
  // The end-of-sentence cost of a state, through its backoff chain where it
  // has none of its own (the chain ends at the unigram state, checked
  // above for the start state and below for the others).
  std::vector<Weight> final_cost(num_states, Weight::Zero());
  std::vector<char> final_known(num_states, 0);
  auto end_cost = [&](StateId s) {
    std::vector<StateId> chain;
    while (!final_known[s] && lm.Final(s) == Weight::Zero() &&
           s != unigram && chain.size() <= static_cast<size_t>(num_states)) {
      chain.push_back(s);
      s = backoff[s];
    }
    Weight cost = final_known[s] ? final_cost[s] : lm.Final(s);
    final_cost[s] = cost;
    final_known[s] = 1;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      cost = fst::Times(backoff_cost[*it], cost);
      final_cost[*it] = cost;
      final_known[*it] = 1;
    }
    return cost;
  };
  if (end_cost(unigram) == Weight::Zero()) {
    *error = "the LM's unigram state is not final";
    return nullptr;
  }

  std::unordered_map<Label, std::string> spellings;
  auto spelling = [&](Label w) -> const std::string& {
    auto [it, fresh] = spellings.emplace(w, std::string());
    if (fresh) {
      std::string word = words.Find(w);
      bool usable = !word.empty();
      for (unsigned char c : word) {
        if (c < 2 || c == kWordEndLetter) usable = false;
      }
      if (usable) it->second = word + static_cast<char>(kWordEndLetter);
    }
    return it->second;
  };

  // The LM states reached from the start and unigram states by word arcs,
  // each with its root in the result. (A state reached only by backoff
  // arcs, through left-out words, would have a root that no tree arc
  // reaches.)
  auto out = std::make_unique<fst::StdVectorFst>();
  std::vector<StateId> root(num_states, fst::kNoStateId);
  std::vector<StateId> contexts;
  std::queue<StateId> queue;
  auto reach = [&](StateId s) {
    if (root[s] != fst::kNoStateId) return;
    root[s] = out->AddState();
    contexts.push_back(s);
    queue.push(s);
  };
  reach(unigram);
  reach(start);
  out->SetStart(root[start]);
  while (!queue.empty()) {
    const StateId s = queue.front();
    queue.pop();
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(lm, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel != 0 && !spelling(arc.ilabel).empty()) {
        reach(arc.nextstate);
      }
    }
  }

  // The tries, word ends keyed by (LM state, word).
  std::unordered_map<uint64_t, StateId> child;
  std::unordered_map<uint64_t, StateId> word_end;
  for (StateId s : contexts) {
    if (s != unigram) {
      // To the nearest reached state of the backoff chain, which ends at
      // the unigram state.
      Weight cost = backoff_cost[s];
      StateId r = backoff[s];
      for (StateId steps = 0; root[r] == fst::kNoStateId && steps < num_states;
           ++steps) {
        cost = fst::Times(cost, backoff_cost[r]);
        r = backoff[r] == fst::kNoStateId ? unigram : backoff[r];
      }
      if (root[r] == fst::kNoStateId) r = unigram;
      out->SetFinal(root[s], end_cost(s));
      out->AddArc(root[s], Arc(0, 0, cost, root[r]));
    }
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(lm, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel == 0) continue;
      const std::string& letters = spelling(arc.ilabel);
      if (letters.empty()) continue;
      StateId node = root[s];
      for (unsigned char letter : letters) {
        auto [it, fresh] = child.emplace(PairKey(node, letter), 0);
        if (fresh) {
          it->second = out->AddState();
          out->AddArc(node, Arc(letter, letter, Weight::One(), it->second));
        }
        node = it->second;
      }
      // Two words of one spelling share the first one's end.
      if (out->NumArcs(node) > 0) continue;
      word_end.emplace(PairKey(s, arc.ilabel), node);
      out->SetFinal(node, fst::Times(arc.weight, end_cost(arc.nextstate)));
      out->AddArc(node, Arc(1, 1, arc.weight, root[arc.nextstate]));
    }
  }
  // A word end's backoff arc: the same word under the nearest backoff state
  // that has it, with the backoff costs on the way.
  for (StateId s : contexts) {
    if (s == unigram) continue;
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(lm, s); !aiter.Done();
         aiter.Next()) {
      const Label w = aiter.Value().ilabel;
      const auto end = word_end.find(PairKey(s, w));
      if (w == 0 || end == word_end.end()) continue;
      Weight cost = backoff_cost[s];
      StateId steps = 0;
      for (StateId r = backoff[s]; r != fst::kNoStateId && steps < num_states;
           r = backoff[r], ++steps) {
        const auto shorter = word_end.find(PairKey(r, w));
        if (shorter != word_end.end()) {
          out->AddArc(end->second, Arc(0, 0, cost, shorter->second));
          break;
        }
        cost = fst::Times(cost, backoff_cost[r]);
      }
    }
  }
  fst::ArcSort(out.get(), fst::ILabelCompare<Arc>());
  return out;
}

}  // namespace nl_lexicon

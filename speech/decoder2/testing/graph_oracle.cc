/*
 * Builds a reference composition of lexicon and LM with OpenFst's ComposeFst, then walks decoder
 * graphs breadth first and reports the first difference from it, or between two graphs. State ids
 * depend on the order in which a lazy composition meets its states, so states are matched by
 * tuple: Id turns a tuple into the reference's id and Tuple turns it back. CompareGraphWithOracle
 * runs CompareState on each state it takes from its queue, while CompareGraphs needs no reference.
 */
#include "speech/decoder2/testing/graph_oracle.h"

#include <deque>
#include <sstream>

#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"

namespace speech_decoder {
namespace testing {

using ::fst::StdArc;
using keyboard::DecoderGraphComposeImpl;
using keyboard::DecoderGraphMatcher;
using keyboard::DecoderGraphStateTuple;

GraphOracle MakeGraphOracle(const ::fst::Fst<StdArc>& lexicon,
                            const keyboard::CompositeLmFst& lm,
                            std::shared_ptr<::fst::FastLogAccumulatorData> data) {
  keyboard::LexiconReachabilityHolder holder;
  holder.accumulator_data = std::move(data);
  // The composition takes ownership of both matchers and of the state table, hence the bare
  // pointers. The null filter makes it build the filter chain from the matchers itself.
  auto* m1 = new DecoderGraphMatcher(
      keyboard::CreateLexiconLookaheadMatcher(lexicon, holder).release());
  auto* m2 = new DecoderGraphMatcher(
      new keyboard::CompositeLmFstMatcher(lm, ::fst::MATCH_INPUT));
  GraphOracle oracle;
  oracle.table = new OracleStateTable(m1->GetFst(), m2->GetFst());
  ::fst::ComposeFstOptions<StdArc, DecoderGraphMatcher,
                           keyboard::DecoderGraphFilterChain, OracleStateTable>
      options(::fst::CacheOptions(), m1, m2, nullptr, oracle.table);
  oracle.fst =
      std::make_unique<::fst::ComposeFst<StdArc>>(lexicon, lm, options);
  return oracle;
}

// Unpacks the filter state as the chain nests it: the outer pair holds alternation and pushed
// weight first, the pushed label second. ToFilterState packs the other way, and the two must agree
// or Id would find a different state.
DecoderGraphStateTuple GraphOracle::Tuple(int state) const {
  const auto& t = table->Tuple(state);
  const auto& fs = t.GetFilterState();
  DecoderGraphStateTuple tuple;
  tuple.lexicon_state = t.StateId1();
  tuple.lm_state = t.StateId2();
  tuple.alternation = fs.GetState1().GetState1().GetState();
  tuple.pushed_weight = fs.GetState1().GetState2().GetWeight().Value();
  tuple.pushed_label = fs.GetState2().GetState();
  return tuple;
}

int GraphOracle::Id(const DecoderGraphStateTuple& tuple) const {
  return table->FindState(OracleStateTable::StateTuple(
      tuple.lexicon_state, tuple.lm_state,
      DecoderGraphComposeImpl::ToFilterState(tuple)));
}

std::string DescribeTuple(const DecoderGraphStateTuple& t) {
  std::ostringstream out;
  out << "(" << t.lexicon_state << ", " << t.lm_state << ", "
      << static_cast<int>(t.alternation) << ", " << t.pushed_weight << ", "
      << t.pushed_label << ")";
  return out.str();
}

// Weights are compared with exact equality, so even a changed order of float additions can show up
// as a difference.
std::string CompareState(DecoderGraphComposeImpl* impl,
                         const GraphOracle& oracle, int ours,
                         std::vector<int>* next_states) {
  const DecoderGraphStateTuple tuple = impl->state_table().Tuple(ours);
  const int theirs = oracle.Id(tuple);
  const std::string where = "state " + DescribeTuple(tuple) + ": ";
  const auto* state = impl->Expanded(ours);
  if (state->final_weight != oracle.fst->Final(theirs)) {
    return where + "final weight";
  }
  if (state->num_input_epsilons != oracle.fst->NumInputEpsilons(theirs) ||
      state->num_output_epsilons != oracle.fst->NumOutputEpsilons(theirs)) {
    return where + "epsilon counts";
  }
  ::fst::ArcIterator<::fst::ComposeFst<StdArc>> it(*oracle.fst, theirs);
  size_t i = 0;
  // Stops at the shorter arc list, so a wrong label or weight is reported before a wrong count:
  // with 3 arcs against 4, the first 3 are compared and the count check below reports the rest.
  for (; !it.Done() && i < state->arcs().size(); it.Next(), ++i) {
    const StdArc& a = state->arcs()[i];
    const StdArc& b = it.Value();
    const std::string arc = where + "arc " + std::to_string(i) + ": ";
    if (a.ilabel != b.ilabel || a.olabel != b.olabel) return arc + "labels";
    if (a.weight != b.weight) return arc + "weight";
    // Ids from the two tables are unrelated numbers; only the tuples behind them can be compared.
    if (impl->state_table().Tuple(a.nextstate) != oracle.Tuple(b.nextstate)) {
      return arc + "next state " +
             DescribeTuple(impl->state_table().Tuple(a.nextstate)) + " vs " +
             DescribeTuple(oracle.Tuple(b.nextstate));
    }
    if (next_states != nullptr) next_states->push_back(a.nextstate);
  }
  if (!it.Done() || i != state->arcs().size()) return where + "arc count";
  return "";
}

std::string CompareGraphWithOracle(keyboard::ComposedKeyboardDecoderGraph* graph,
                                   const GraphOracle& oracle, int limit,
                                   int* walked) {
  DecoderGraphComposeImpl* impl = graph->composition();
  *walked = 0;
  if (impl->state_table().Tuple(graph->Start()) !=
      oracle.Tuple(oracle.fst->Start())) {
    return "start states differ";
  }
  // Indexed by state id and grown on demand, since the number of states is not known while the
  // composition is lazy.
  std::vector<bool> seen;
  std::deque<int> queue = {graph->Start()};
  while (!queue.empty() && *walked < limit) {
    const int s = queue.front();
    queue.pop_front();
    // A state is queued once for each arc that reaches it; repeats are dropped here and do not
    // count towards the limit.
    if (static_cast<size_t>(s) < seen.size() && seen[s]) continue;
    if (seen.size() <= static_cast<size_t>(s)) seen.resize(s + 1, false);
    seen[s] = true;
    ++*walked;
    // First, so that it is what expands the state: the search reads a new
    // record's arcs and finality this way.
    ::fst::ArcIteratorData<StdArc> data;
    const int8_t final = graph->InitArcIteratorAndFinal(s, &data);
    const auto* state = impl->Expanded(s);
    const std::string where =
        "state " + DescribeTuple(impl->state_table().Tuple(s)) + ": ";
    // The arcs must be handed out as a plain array, the very one the expanded state holds, with no
    // iterator object behind it.
    if (data.base != nullptr || data.arcs != state->arcs().data() ||
        data.narcs != state->arcs().size()) {
      return where + "arcs read with the final flag";
    }
    // The flag must be exactly 1 when the reference's final weight is not Zero and 0 otherwise,
    // and IsFinal must agree with it.
    if (final != (oracle.fst->Final(oracle.Id(impl->state_table().Tuple(s))) !=
                          StdArc::Weight::Zero()
                      ? 1
                      : 0) ||
        (final != 0) != graph->IsFinal(s)) {
      return where + "final flag read with the arcs";
    }
    std::vector<int> next;
    const std::string difference = CompareState(impl, oracle, s, &next);
    if (!difference.empty()) return difference;
    for (int n : next) queue.push_back(n);
  }
  return "";
}

std::string CompareGraphs(keyboard::ComposedKeyboardDecoderGraph* a,
                          keyboard::ComposedKeyboardDecoderGraph* b,
                          const std::vector<int>& lexicon_map, int limit,
                          int* walked) {
  DecoderGraphComposeImpl* ia = a->composition();
  DecoderGraphComposeImpl* ib = b->composition();
  // The tuple of `sa` in `a`, its lexicon state mapped, must be `sb`'s.
  auto same_tuple = [&](int sa, int sb) {
    // Works on a copy of the tuple. With lexicon_map {0, 2}, lexicon state 1 of a must be state 2
    // in b, while a negative state or state 2 lies outside the map and counts as a mismatch.
    DecoderGraphStateTuple ta = ia->state_table().Tuple(sa);
    if (ta.lexicon_state < 0 ||
        static_cast<size_t>(ta.lexicon_state) >= lexicon_map.size()) {
      return false;
    }
    ta.lexicon_state = lexicon_map[ta.lexicon_state];
    return ta == ib->state_table().Tuple(sb);
  };
  *walked = 0;
  if (!same_tuple(a->Start(), b->Start())) return "start states differ";
  std::vector<int> paired;  // state of a -> state of b, -1 when not met
  std::deque<std::pair<int, int>> queue = {{a->Start(), b->Start()}};
  while (!queue.empty() && *walked < limit) {
    const auto [sa, sb] = queue.front();
    queue.pop_front();
    if (paired.size() <= static_cast<size_t>(sa)) paired.resize(sa + 1, -1);
    // A state met again must have the same partner: if 5 was paired with 7, a later 5 with 7 is
    // skipped and 5 with 9 is an error.
    if (paired[sa] >= 0) {
      if (paired[sa] != sb) return "state paired twice";
      continue;
    }
    paired[sa] = sb;
    ++*walked;
    const std::string where =
        "state " + DescribeTuple(ia->state_table().Tuple(sa)) + ": ";
    const auto* x = ia->Expanded(sa);
    const auto* y = ib->Expanded(sb);
    if (x->final_weight != y->final_weight) return where + "final weight";
    if (x->num_input_epsilons != y->num_input_epsilons ||
        x->num_output_epsilons != y->num_output_epsilons) {
      return where + "epsilon counts";
    }
    if (x->arcs().size() != y->arcs().size()) return where + "arc count";
    for (size_t i = 0; i < x->arcs().size(); ++i) {
      const StdArc& p = x->arcs()[i];
      const StdArc& q = y->arcs()[i];
      const std::string arc = where + "arc " + std::to_string(i) + ": ";
      if (p.ilabel != q.ilabel || p.olabel != q.olabel) return arc + "labels";
      if (p.weight != q.weight) return arc + "weight";
      if (!same_tuple(p.nextstate, q.nextstate)) return arc + "next state";
      queue.emplace_back(p.nextstate, q.nextstate);
    }
  }
  return "";
}

}  // namespace testing
}  // namespace speech_decoder

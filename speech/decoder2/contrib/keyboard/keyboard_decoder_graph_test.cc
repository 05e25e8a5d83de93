#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"

#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/state-table.h>
#include <fst/vector-fst.h>

#include <deque>
#include <set>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"
#include "speech/decoder2/testing/search_kit.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;
using Weight = StdArc::Weight;
using testing::KitModel;
using testing::KitModelOptions;
using testing::MakeKitModel;

using OracleTable =
    ::fst::GenericComposeStateTable<StdArc, DecoderGraphFilter::FilterState>;

// OpenFst's own lazy composition with the same filter chain and matchers.
struct Oracle {
  std::unique_ptr<::fst::ComposeFst<StdArc>> fst;
  OracleTable* table = nullptr;  // owned by fst
};

Oracle MakeOracle(const ::fst::Fst<StdArc>& lexicon, const CompositeLmFst& lm,
                  std::shared_ptr<::fst::FastLogAccumulatorData> data) {
  LexiconReachabilityHolder holder;
  holder.accumulator_data = std::move(data);
  auto* m1 = new DecoderGraphMatcher(
      CreateLexiconLookaheadMatcher(lexicon, holder).release());
  auto* m2 = new DecoderGraphMatcher(
      new CompositeLmFstMatcher(lm, ::fst::MATCH_INPUT));
  Oracle oracle;
  oracle.table = new OracleTable(m1->GetFst(), m2->GetFst());
  ::fst::ComposeFstOptions<StdArc, DecoderGraphMatcher, DecoderGraphFilter,
                           OracleTable>
      options(::fst::CacheOptions(), m1, m2, nullptr, oracle.table);
  oracle.fst = std::make_unique<::fst::ComposeFst<StdArc>>(lexicon, lm, options);
  return oracle;
}

DecoderGraphStateTuple OracleTuple(const Oracle& oracle, StateId s) {
  const auto& t = oracle.table->Tuple(s);
  const auto& fs = t.GetFilterState();
  DecoderGraphStateTuple tuple;
  tuple.lexicon_state = t.StateId1();
  tuple.lm_state = t.StateId2();
  tuple.alternation = fs.GetState1().GetState1().GetState();
  tuple.pushed_weight = fs.GetState1().GetState2().GetWeight().Value();
  tuple.pushed_label = fs.GetState2().GetState();
  return tuple;
}

std::string Describe(const DecoderGraphStateTuple& t) {
  return "(" + std::to_string(t.lexicon_state) + ", " +
         std::to_string(t.lm_state) + ", " + std::to_string(t.alternation) +
         ", " + std::to_string(t.pushed_weight) + ", " +
         std::to_string(t.pushed_label) + ")";
}

// The oracle's id of a tuple (inserting it when the oracle has not met it).
StateId OracleId(const Oracle& oracle, const DecoderGraphStateTuple& tuple) {
  using Tuple = OracleTable::StateTuple;
  return oracle.table->FindState(Tuple(
      tuple.lexicon_state, tuple.lm_state,
      DecoderGraphComposeImpl::ToFilterState(tuple)));
}

// Our state `ours` equals the oracle's state of the same tuple: final
// weight, and arcs in order with equal labels, weights and next tuples.
void ExpectSameState(DecoderGraphComposeImpl* impl, const Oracle& oracle,
                     StateId ours, std::vector<StateId>* next_states) {
  const DecoderGraphStateTuple tuple = impl->state_table().Tuple(ours);
  const StateId theirs = OracleId(oracle, tuple);
  SCOPED_TRACE("tuple " + Describe(tuple));
  const auto* state = impl->Expanded(ours);
  EXPECT_EQ(state->final_weight, oracle.fst->Final(theirs));
  ::fst::ArcIterator<::fst::ComposeFst<StdArc>> it(*oracle.fst, theirs);
  size_t i = 0;
  for (; !it.Done() && i < state->arcs.size(); it.Next(), ++i) {
    const StdArc& a = state->arcs[i];
    const StdArc& b = it.Value();
    EXPECT_EQ(a.ilabel, b.ilabel) << "arc " << i;
    EXPECT_EQ(a.olabel, b.olabel) << "arc " << i;
    EXPECT_EQ(a.weight, b.weight) << "arc " << i;
    EXPECT_EQ(impl->state_table().Tuple(a.nextstate),
              OracleTuple(oracle, b.nextstate))
        << "arc " << i;
    if (next_states != nullptr) next_states->push_back(a.nextstate);
  }
  EXPECT_TRUE(it.Done());
  EXPECT_EQ(i, state->arcs.size());
  EXPECT_EQ(state->num_input_epsilons, oracle.fst->NumInputEpsilons(theirs));
  EXPECT_EQ(state->num_output_epsilons, oracle.fst->NumOutputEpsilons(theirs));
}

// Walks the graph breadth first from its start (at most `limit` states),
// comparing every state with the oracle's. Returns the states walked.
int WalkAgainstOracle(ComposedKeyboardDecoderGraph* graph, const Oracle& oracle,
                      int limit) {
  DecoderGraphComposeImpl* impl = graph->composition();
  EXPECT_EQ(impl->state_table().Tuple(graph->Start()),
            OracleTuple(oracle, oracle.fst->Start()));
  std::vector<bool> seen;
  std::deque<StateId> queue = {graph->Start()};
  int walked = 0;
  while (!queue.empty() && walked < limit && !::testing::Test::HasFailure()) {
    const StateId s = queue.front();
    queue.pop_front();
    if (static_cast<size_t>(s) < seen.size() && seen[s]) continue;
    if (seen.size() <= static_cast<size_t>(s)) seen.resize(s + 1, false);
    seen[s] = true;
    ++walked;
    std::vector<StateId> next;
    ExpectSameState(impl, oracle, s, &next);
    for (StateId n : next) queue.push_back(n);
  }
  return walked;
}

struct GraphCase {
  int order;
  int further;
  uint32_t seed;
};

TEST(ComposedKeyboardDecoderGraphTest, EqualsOpenFstCompositionEverywhere) {
  const GraphCase cases[] = {{2, 0, 1}, {2, 1, 2}, {2, 2, 3},
                             {3, 0, 4}, {3, 1, 5}, {3, 2, 6}};
  for (const GraphCase& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", further " +
                 std::to_string(c.further));
    KitModelOptions options;
    options.order = c.order;
    options.num_further_lms = c.further;
    options.seed = c.seed;
    KitModel kit = MakeKitModel(options);
    ComposedKeyboardDecoderGraph graph;
    CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                       nullptr);
    ASSERT_NE(graph.fst(), nullptr);
    Oracle oracle = MakeOracle(*kit.lexicon, *kit.lm, nullptr);
    const int walked = WalkAgainstOracle(&graph, oracle, 1 << 30);
    EXPECT_GT(walked, 50);
    EXPECT_EQ(graph.NumStateTuples(), walked);
  }
}

TEST(ComposedKeyboardDecoderGraphTest, FstInterfaceReadsTheCache) {
  KitModel kit = MakeKitModel(KitModelOptions());
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 10,
                                     nullptr);
  const ::fst::Fst<StdArc>& fst = *graph.fst();
  EXPECT_EQ(fst.Type(), "compose");
  EXPECT_EQ(fst.Start(), graph.Start());
  // A copy of the graph's FST as a vector FST: the lazy state iterator
  // reaches every state.
  ::fst::StdVectorFst copy(fst);
  EXPECT_EQ(copy.NumStates(), graph.NumStateTuples());
  EXPECT_EQ(graph.composition()->cache().NumCachedStates(), copy.NumStates());
  int64_t arcs = 0;
  for (StateId s = 0; s < copy.NumStates(); ++s) arcs += copy.NumArcs(s);
  EXPECT_EQ(graph.CacheMemoryEstimate(), 40 * copy.NumStates() + 16 * arcs);
}

// Collection, as a seeded property test: random walks, start-state moves
// and collections to random targets. After each collection the cache holds
// only states equal to the oracle's, every arc leads to an indexed id, the
// start stays cached and the estimate matches a recount.
TEST(ComposedKeyboardDecoderGraphTest, CollectionKeepsWhatIsLeftConsistent) {
  KitModelOptions options;
  options.order = 3;
  options.num_further_lms = 1;
  options.seed = 11;
  KitModel kit = MakeKitModel(options);
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                     nullptr);
  Oracle oracle = MakeOracle(*kit.lexicon, *kit.lm, nullptr);
  DecoderGraphComposeImpl* impl = graph.composition();
  std::mt19937 random(5);
  const StateId lm_states = kit.lm->NumStates();
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    // A few walks from the start.
    for (int walk = 0; walk < 5; ++walk) {
      StateId s = graph.Start();
      for (int step = 0; step < 8; ++step) {
        const auto* state = impl->Expanded(s);
        if (state->arcs.empty()) break;
        const size_t pick = random() % state->arcs.size();
        s = state->arcs[pick].nextstate;
      }
    }
    if (random() % 3 == 0) {
      graph.SetLmStartState(static_cast<StateId>(random() % lm_states));
      impl->Expanded(graph.Start());
    }
    const int64_t estimate = graph.CacheMemoryEstimate();
    const int64_t target = static_cast<int64_t>(random() % (estimate + 1));
    // Collection keeps the start state of construction.
    const StateId start = impl->RefindStart();
    const bool start_cached = impl->cache().Find(start) != nullptr;
    graph.GarbageCollectCache(target);
    SCOPED_TRACE("round " + std::to_string(round) + ", target " +
                 std::to_string(target));
    EXPECT_EQ(graph.Start(), start);
    if (target == 0) {
      EXPECT_EQ(graph.NumStateTuples(), 1);
      EXPECT_EQ(impl->cache().NumCachedStates(), 0);
      continue;
    }
    const auto* start_state = impl->cache().Find(start);
    EXPECT_EQ(start_state != nullptr, start_cached);
    const int64_t start_bytes =
        start_state == nullptr
            ? 0
            : 40 + 16 * static_cast<int64_t>(start_state->arcs.size());

    const int32_t tuples = graph.NumStateTuples();
    int64_t recount = 0;
    std::vector<StateId> cached;
    impl->cache().ForEach([&](const DecoderGraphCacheStore::State& state) {
      recount += 40 + 16 * static_cast<int64_t>(state.arcs.size());
      cached.push_back(state.id);
    });
    EXPECT_EQ(graph.CacheMemoryEstimate(), recount);
    EXPECT_LE(recount, std::max(target, start_bytes));
    for (StateId id : cached) {
      // Every next state is still indexed under its own tuple.
      for (const StdArc& arc : impl->cache().Find(id)->arcs) {
        const DecoderGraphStateTuple tuple =
            impl->state_table().Tuple(arc.nextstate);
        EXPECT_EQ(impl->state_table().FindOrInsert(tuple), arc.nextstate);
      }
      ExpectSameState(impl, oracle, id, nullptr);
    }
    EXPECT_EQ(graph.NumStateTuples(), tuples);  // nothing was missing
  }
}

TEST(ComposedKeyboardDecoderGraphTest, CollectionEdgeCases) {
  KitModel kit = MakeKitModel(KitModelOptions());
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                     nullptr);
  DecoderGraphComposeImpl* impl = graph.composition();
  const StateId start = graph.Start();
  const DecoderGraphStateTuple start_tuple = impl->state_table().Tuple(start);
  ::fst::StdVectorFst expanded(*graph.fst());  // everything cached

  // A target equal to the estimate changes nothing.
  const int64_t estimate = graph.CacheMemoryEstimate();
  const int32_t tuples = graph.NumStateTuples();
  graph.GarbageCollectCache(estimate);
  EXPECT_EQ(graph.CacheMemoryEstimate(), estimate);
  EXPECT_EQ(graph.NumStateTuples(), tuples);

  // The LM state of the start tuple gives back the start id.
  graph.SetLmStartState(start_tuple.lm_state);
  EXPECT_EQ(graph.Start(), start);

  // A target below the start state's own size keeps the start state alone.
  graph.GarbageCollectCache(1);
  EXPECT_EQ(impl->cache().NumCachedStates(), 1);
  EXPECT_NE(impl->cache().Find(start), nullptr);
  EXPECT_EQ(graph.Start(), start);
  // Its arcs' next states and itself stay indexed; nothing else.
  std::set<StateId> live = {start};
  for (const StdArc& arc : impl->cache().Find(start)->arcs) {
    live.insert(arc.nextstate);
  }
  EXPECT_EQ(graph.NumStateTuples(), static_cast<int32_t>(live.size()));

  // Target 0: one tuple, the start tuple.
  graph.SetLmStartState(kit.lm->NumStates() - 1);
  graph.GarbageCollectCache(0);
  EXPECT_EQ(graph.NumStateTuples(), 1);
  EXPECT_EQ(impl->cache().NumCachedStates(), 0);
  EXPECT_EQ(impl->state_table().Tuple(graph.Start()), start_tuple);

  // The graph still composes the same after all that.
  Oracle oracle = MakeOracle(*kit.lexicon, *kit.lm, nullptr);
  WalkAgainstOracle(&graph, oracle, 1 << 30);
}

TEST(ComposedKeyboardDecoderGraphTest, ResetCacheEmptiesTheGraph) {
  KitModelOptions options;
  options.num_further_lms = 2;
  KitModel kit = MakeKitModel(options);
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                     nullptr);
  ::fst::StdVectorFst expanded(*graph.fst());
  ASSERT_GT(graph.NumStateTuples(), 1);
  graph.ResetCache();
  EXPECT_EQ(graph.NumStateTuples(), 1);
  EXPECT_EQ(graph.CacheMemoryEstimate(), 0);
  Oracle oracle = MakeOracle(*kit.lexicon, *kit.lm, nullptr);
  WalkAgainstOracle(&graph, oracle, 1 << 30);
}

// Lexicons and LMs the composition cannot take: one error line, no
// composition, and the process lives on.
class NamedVectorFst : public ::fst::StdVectorFst {
 public:
  NamedVectorFst(const ::fst::Fst<StdArc>& fst, std::string type)
      : ::fst::StdVectorFst(fst), type_(std::move(type)) {}
  const std::string& Type() const override { return type_; }

 private:
  std::string type_;
};

TEST(ComposedKeyboardDecoderGraphTest, RefusesWhatCannotLookAhead) {
  KitModel kit = MakeKitModel(KitModelOptions());
  const ::fst::StdConstFst const_lexicon(*kit.lexicon);
  const ::fst::StdVectorFst vector_lexicon(*kit.lexicon);
  const NamedVectorFst mislabelled(*kit.lexicon, "olabel_lookahead");
  const NamedVectorFst not_held(*kit.lexicon, "compact_olabel_lookahead");
  ::fst::StdVectorFst unsorted_lm(*kit.main_lm);
  // Swap the first two word arcs of the unigram state.
  for (StateId s = 0; s < unsorted_lm.NumStates(); ++s) {
    if (unsorted_lm.NumArcs(s) < 3) continue;
    ::fst::MutableArcIterator<::fst::StdVectorFst> it(&unsorted_lm, s);
    it.Seek(1);
    const StdArc first = it.Value();
    it.Next();
    const StdArc second = it.Value();
    it.SetValue(first);
    it.Seek(1);
    it.SetValue(second);
    break;
  }
  const CompositeLmFst unsorted(unsorted_lm, {});
  struct Refusal {
    const char* name;
    const ::fst::Fst<StdArc>* lexicon;
    const CompositeLmFst* lm;
    const char* message;
  } refusals[] = {
      {"const lexicon", &const_lexicon, kit.lm.get(), "cannot look ahead"},
      {"vector lexicon", &vector_lexicon, kit.lm.get(), "cannot look ahead"},
      {"mismatched name", &mislabelled, kit.lm.get(), "cannot look ahead"},
      {"type not held", &not_held, kit.lm.get(), "cannot look ahead"},
      {"unsorted LM", kit.lexicon.get(), &unsorted, "not sorted"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    platform::LogCapture log;
    ComposedKeyboardDecoderGraph graph;
    CreateComposedKeyboardDecoderGraph(&graph, *r.lexicon, *r.lm, 10, nullptr);
    EXPECT_EQ(graph.fst(), nullptr);
    EXPECT_EQ(graph.NumStateTuples(), 0);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_THAT(log.entries()[0].text, ::testing::HasSubstr(r.message));
  }
}

TEST(DecoderGraphStateTupleTest, HashTreatsNegativeZeroAsZero) {
  DecoderGraphStateTuple a;
  a.lexicon_state = 3;
  a.lm_state = 9;
  DecoderGraphStateTuple b = a;
  b.pushed_weight = -0.0f;
  EXPECT_EQ(a, b);
  EXPECT_EQ(HashDecoderGraphStateTuple(a), HashDecoderGraphStateTuple(b));
  DecoderGraphStateTable table(4);
  EXPECT_EQ(table.FindOrInsert(a), table.FindOrInsert(b));
  EXPECT_EQ(table.NumStateTuples(), 1);
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder

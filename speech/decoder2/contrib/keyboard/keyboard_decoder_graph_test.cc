#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"

#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/equal.h>
#include <fst/state-table.h>
#include <fst/vector-fst.h>

#include <deque>
#include <memory>
#include <set>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/host_log.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"
#include "speech/decoder2/testing/graph_oracle.h"
#include "speech/decoder2/testing/search_kit.h"
#include "tools/lexicon/label_reachable_writer.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;
using Weight = StdArc::Weight;
using testing::DescribeShape;
using testing::KitModel;
using testing::KitModelOptions;
using testing::KitShape;
using testing::MakeKitModel;

using testing::CompareGraphWithOracle;
using testing::CompareState;
using testing::GraphOracle;
using testing::MakeGraphOracle;

// Walks the whole graph against the oracle; the states walked.
int WalkAgainstOracle(ComposedKeyboardDecoderGraph* graph,
                      const GraphOracle& oracle) {
  int walked = 0;
  EXPECT_EQ(CompareGraphWithOracle(graph, oracle, 1 << 30, &walked), "");
  return walked;
}

TEST(ComposedKeyboardDecoderGraphTest, EqualsOpenFstCompositionEverywhere) {
  const KitModelOptions cases[] = {KitShape(2, 0, 1), KitShape(2, 1, 2), KitShape(2, 2, 3),
                                   KitShape(3, 0, 4), KitShape(3, 1, 5), KitShape(3, 2, 6)};
  for (const KitModelOptions& c : cases) {
    SCOPED_TRACE(DescribeShape(c));
    KitModel kit = MakeKitModel(c);
    ComposedKeyboardDecoderGraph graph;
    CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                       nullptr);
    ASSERT_NE(graph.fst(), nullptr);
    GraphOracle oracle = MakeGraphOracle(*kit.lexicon, *kit.lm);
    const int walked = WalkAgainstOracle(&graph, oracle);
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

// A plain copy shares the composition and its cache; a safe copy (one per
// thread, as OpenFst's algorithms take them) composes on its own: walking it
// leaves the original's cache and state table untouched, and both give the
// same FST.
TEST(ComposedKeyboardDecoderGraphTest, OnlySafeCopiesComposeOnTheirOwn) {
  KitModelOptions options;
  options.num_further_lms = 1;
  KitModel kit = MakeKitModel(options);
  ComposedLexiconLm composed =
      ComposeLexiconWithLm(*kit.lexicon, *kit.lm, 10, nullptr);
  ASSERT_NE(composed.composition, nullptr);
  const DecoderGraphComposeFst& fst = *composed.composition;
  const int32_t cached = fst.impl()->cache().NumCachedStates();
  const int32_t tuples = fst.impl()->state_table().NumStateTuples();

  std::unique_ptr<DecoderGraphComposeFst> shared(fst.Copy(false));
  EXPECT_EQ(shared->impl(), fst.impl());

  std::unique_ptr<DecoderGraphComposeFst> safe(fst.Copy(true));
  ASSERT_NE(safe->impl(), fst.impl());
  EXPECT_EQ(safe->impl()->cache().NumCachedStates(), 0);
  EXPECT_EQ(safe->Start(), fst.Start());
  EXPECT_EQ(safe->Properties(::fst::kFstProperties, false),
            fst.Properties(::fst::kFstProperties, false));
  const ::fst::StdVectorFst walked_safe(*safe);
  EXPECT_GT(walked_safe.NumStates(), 50);
  EXPECT_EQ(fst.impl()->cache().NumCachedStates(), cached);
  EXPECT_EQ(fst.impl()->state_table().NumStateTuples(), tuples);

  const ::fst::StdVectorFst walked(fst);
  EXPECT_TRUE(::fst::Equal(walked, walked_safe));
  // A safe copy of a safe copy is as good.
  std::unique_ptr<DecoderGraphComposeFst> again(safe->Copy(true));
  EXPECT_TRUE(::fst::Equal(::fst::StdVectorFst(*again), walked));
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
  GraphOracle oracle = MakeGraphOracle(*kit.lexicon, *kit.lm);
  DecoderGraphComposeImpl* impl = graph.composition();
  std::mt19937 random(5);
  const StateId lm_states = kit.lm->NumStates();
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    // A few walks from the start.
    for (int walk = 0; walk < 5; ++walk) {
      StateId s = graph.Start();
      for (int step = 0; step < 8; ++step) {
        const auto* state = impl->Expanded(s);
        if (state->arcs().empty()) break;
        const size_t pick = random() % state->arcs().size();
        s = state->arcs()[pick].nextstate;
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
            : 40 + 16 * static_cast<int64_t>(start_state->arcs().size());

    const int32_t tuples = graph.NumStateTuples();
    int64_t recount = 0;
    std::vector<StateId> cached;
    impl->cache().ForEach([&](const DecoderGraphCacheStore::State& state) {
      recount += 40 + 16 * static_cast<int64_t>(state.arcs().size());
      cached.push_back(state.id);
    });
    EXPECT_EQ(graph.CacheMemoryEstimate(), recount);
    EXPECT_LE(recount, std::max(target, start_bytes));
    for (StateId id : cached) {
      // Every next state is still indexed under its own tuple.
      for (const StdArc& arc : impl->cache().Find(id)->arcs()) {
        const DecoderGraphStateTuple tuple =
            impl->state_table().Tuple(arc.nextstate);
        EXPECT_EQ(impl->state_table().FindOrInsert(tuple), arc.nextstate);
      }
      EXPECT_EQ(CompareState(impl, oracle, id, nullptr), "");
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
  for (const StdArc& arc : impl->cache().Find(start)->arcs()) {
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
  GraphOracle oracle = MakeGraphOracle(*kit.lexicon, *kit.lm);
  WalkAgainstOracle(&graph, oracle);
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
  GraphOracle oracle = MakeGraphOracle(*kit.lexicon, *kit.lm);
  WalkAgainstOracle(&graph, oracle);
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
  const NamedVectorFst no_class(*kit.lexicon, "const_compact_olabel_lookahead");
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
      {"class not the type's", &not_held, kit.lm.get(), "cannot look ahead"},
      {"a name without a class", &no_class, kit.lm.get(), "cannot look ahead"},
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

// The decoder graph over every lexicon type, read from its file through the
// model reader (or, for the unregistered const type, from memory), is the
// graph over "olabel_lookahead", arc by arc, through the writer's state map.
TEST(ComposedKeyboardDecoderGraphTest, EveryLexiconTypeGivesTheSameGraph) {
  KitModelOptions options;
  options.num_further_lms = 1;
  KitModel kit = MakeKitModel(options);
  ComposedKeyboardDecoderGraph reference;
  CreateComposedKeyboardDecoderGraph(&reference, *kit.lexicon, *kit.lm, 100,
                                     nullptr);
  ASSERT_NE(reference.fst(), nullptr);
  const platform::TempDir scratch;
  const std::string& dir = scratch.path();
  for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
    SCOPED_TRACE(type);
    std::vector<int> map;
    std::string error;
    const std::unique_ptr<::fst::Fst<StdArc>> lexicon = testing::RewriteLexiconAs(
        *kit.lexicon, type, dir + "/graph_lexicon.fst", &map, &error);
    ASSERT_NE(lexicon, nullptr) << error;
    ASSERT_EQ(lexicon->Type(), type);
    ComposedKeyboardDecoderGraph graph;
    CreateComposedKeyboardDecoderGraph(&graph, *lexicon, *kit.lm, 100,
                                       nullptr);
    ASSERT_NE(graph.fst(), nullptr);
    int walked = 0;
    EXPECT_EQ(testing::CompareGraphs(&reference, &graph, map, 1 << 30, &walked),
              "");
    EXPECT_GT(walked, 50);
  }
}

// The arcs an expansion of `id` gives in the store test below: `id % 9`
// picks a run length around the store's limits (the longest run reused by
// length, the block size), and every arc names its state and position so
// that a moved, overwritten or wrongly reused run shows.
std::vector<StdArc> StoreTestArcs(StateId id) {
  static const size_t kLengths[] = {0, 1, 3, 255, 256, 257, 4095, 4096, 9000};
  std::vector<StdArc> arcs;
  const size_t n = kLengths[id % 9];
  for (size_t i = 0; i < n; ++i) {
    arcs.emplace_back(static_cast<int>(i + 1), id, Weight(0.5f * id),
                      static_cast<StateId>(i));
  }
  return arcs;
}

TEST(DecoderGraphCacheStoreTest, KeptStatesKeepTheirArcsThroughCollections) {
  DecoderGraphCacheStore store;
  std::mt19937 random(7);
  int expansions = 0;
  auto expand = [&expansions](StateId id, Weight* final_weight,
                              std::vector<StdArc>* arcs) {
    ++expansions;
    *final_weight = Weight(id);
    *arcs = StoreTestArcs(id);
  };
  auto check = [](const DecoderGraphCacheStore::State& state) {
    const std::vector<StdArc> expected = StoreTestArcs(state.id);
    ASSERT_EQ(state.arcs().size(), expected.size()) << "state " << state.id;
    EXPECT_EQ(state.final_weight, Weight(state.id));
    size_t epsilons = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const StdArc& arc = state.arcs()[i];
      ASSERT_TRUE(arc.ilabel == expected[i].ilabel &&
                  arc.olabel == expected[i].olabel &&
                  arc.weight == expected[i].weight &&
                  arc.nextstate == expected[i].nextstate)
          << "state " << state.id << ", arc " << i;
      if (arc.olabel == 0) ++epsilons;
    }
    EXPECT_EQ(state.num_output_epsilons, epsilons);
  };
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 40; ++i) {
      const StateId id = static_cast<StateId>(random() % 60);
      check(*store.GetOrExpand(id, expand));
    }
    int64_t recount = 0;
    int32_t states = 0;
    store.ForEach([&](const DecoderGraphCacheStore::State& state) {
      check(state);
      recount += DecoderGraphCacheStore::kStateBytes +
                 DecoderGraphCacheStore::kArcBytes *
                     static_cast<int64_t>(state.arcs().size());
      ++states;
    });
    EXPECT_EQ(store.CacheMemoryEstimate(), recount);
    EXPECT_EQ(store.NumCachedStates(), states);
    // Down to somewhere between nothing and everything; every kept state is
    // found again, its arcs unchanged, without being expanded again.
    const StateId keep = static_cast<StateId>(random() % 60);
    store.GarbageCollect(static_cast<int64_t>(random() % (recount + 1)), keep);
    std::vector<StateId> kept;
    store.ForEach([&](const DecoderGraphCacheStore::State& state) {
      kept.push_back(state.id);
    });
    const int before = expansions;
    for (StateId id : kept) {
      ASSERT_NE(store.Find(id), nullptr);
      check(*store.GetOrExpand(id, expand));
    }
    EXPECT_EQ(expansions, before);
    if (round % 4 == 3) {
      store.Clear();
      EXPECT_EQ(store.NumCachedStates(), 0);
      EXPECT_EQ(store.CacheMemoryEstimate(), 0);
    }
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

// Whatever room the table starts with, the tuples of every id stay as
// inserted while the table grows past it, and after a Clear the ids start
// again from 0 with the new tuples; ids recycled by a sweep take their new
// tuples too.
TEST(DecoderGraphStateTableTest, KeepsEveryTupleThroughGrowthAndClear) {
  auto tuple_of = [](int i, int round) {
    DecoderGraphStateTuple tuple;
    tuple.lexicon_state = i;
    tuple.lm_state = 7 * i + round;
    tuple.alternation = static_cast<int8_t>(i % 3);
    tuple.pushed_weight = 0.25f * static_cast<float>(i % 5);
    tuple.pushed_label = i % 4 - 1;
    return tuple;
  };
  for (const int32_t reserve : {0, 1, 3, 64, 5000}) {
    SCOPED_TRACE("reserve " + std::to_string(reserve));
    DecoderGraphStateTable table(reserve);
    for (int round = 0; round < 3; ++round) {
      const int count = 1500 + 700 * round;
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(table.FindOrInsert(tuple_of(i, round)), i);
        ASSERT_EQ(table.Size(), i + 1);
      }
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(table.Tuple(i), tuple_of(i, round));
        ASSERT_EQ(table.FindOrInsert(tuple_of(i, round)), i);
      }
      EXPECT_EQ(table.NumStateTuples(), count);
      // Only the even ids survive; the odd ones come back for new tuples,
      // last swept first.
      for (int i = 0; i < count; i += 2) table.MarkLive(i);
      table.Sweep();
      for (int i = count - 1; i >= 1; i -= 2) {
        ASSERT_EQ(table.FindOrInsert(tuple_of(count + i, round)), i);
      }
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(table.Tuple(i), tuple_of(i % 2 == 0 ? i : count + i, round));
      }
      EXPECT_EQ(table.Size(), count);
      table.Clear();
      EXPECT_EQ(table.Size(), 0);
      EXPECT_EQ(table.NumStateTuples(), 0);
    }
  }
}

// Rounds of finds and inserts, then a collection keeping a random share
// (small shares rebuild the index, large ones take the swept ids out one by
// one; the table grows through several index sizes): ids, recycling order
// and counts as a plain map with a free list gives them. Marks that name a
// free id, an id twice or no id change nothing.
TEST(DecoderGraphStateTableTest, SweepsAsAMapWithAFreeList) {
  std::mt19937 random(5);
  DecoderGraphStateTable table(0);
  std::map<std::pair<int, int>, StateId> ids;  // (lexicon, LM) -> id
  std::vector<StateId> free_ids;
  StateId size = 0;
  auto tuple_of = [](const std::pair<int, int>& key) {
    DecoderGraphStateTuple tuple;
    tuple.lexicon_state = key.first;
    tuple.lm_state = key.second;
    tuple.pushed_label = key.first % 3 - 1;
    return tuple;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int inserts = 200 + static_cast<int>(random() % (40 * (round + 1)));
    for (int i = 0; i < inserts; ++i) {
      const std::pair<int, int> key(static_cast<int>(random() % 400),
                                    static_cast<int>(random() % 60));
      StateId expected;
      auto it = ids.find(key);
      if (it != ids.end()) {
        expected = it->second;
      } else {
        if (free_ids.empty()) {
          expected = size++;
        } else {
          expected = free_ids.back();
          free_ids.pop_back();
        }
        ids[key] = expected;
      }
      ASSERT_EQ(table.FindOrInsert(tuple_of(key)), expected);
    }
    ASSERT_EQ(table.NumStateTuples(), static_cast<int32_t>(ids.size()));
    ASSERT_EQ(table.Size(), size);
    // Keep about 1/8 .. 7/8 of the indexed ids.
    const uint32_t keep_eighths = 1 + random() % 7;
    std::vector<bool> live(size, false);
    for (const auto& entry : ids) {
      if (random() % 8 < keep_eighths) {
        live[entry.second] = true;
        // Half as the next state of a cached arc is marked.
        if (entry.second % 2 == 0) {
          table.MarkLive(entry.second);
        } else {
          table.arc_target_marks().Mark(entry.second);
        }
        if (random() % 4 == 0) table.MarkLive(entry.second);
      }
    }
    for (size_t i = 0; i < free_ids.size(); i += 3) table.MarkLive(free_ids[i]);
    table.MarkLive(size);
    table.MarkLive(::fst::kNoStateId);
    table.Sweep();
    std::vector<bool> indexed(size, false);
    for (const auto& entry : ids) indexed[entry.second] = true;
    for (StateId id = 0; id < size; ++id) {
      if (indexed[id] && !live[id]) free_ids.push_back(id);
    }
    for (auto it = ids.begin(); it != ids.end();) {
      it = live[it->second] ? std::next(it) : ids.erase(it);
    }
    ASSERT_EQ(table.NumStateTuples(), static_cast<int32_t>(ids.size()));
    for (const auto& entry : ids) {
      ASSERT_EQ(table.FindOrInsert(tuple_of(entry.first)), entry.second);
      ASSERT_EQ(table.Tuple(entry.second), tuple_of(entry.first));
    }
  }
  EXPECT_GT(size, 2000);  // index sizes 1024 to 4096
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder

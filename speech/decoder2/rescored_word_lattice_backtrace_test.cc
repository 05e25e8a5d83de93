/*
 * Checks the rescored word lattice backtraces by driving them by hand as a search would: an
 * initial trace with cost 0, then Extend calls that make or merge traces, then marking, sweeping,
 * lattice output or Clear. A scripted LM and small label tables stand in for the real models, so
 * histories, costs and state counts can be worked out on paper. Later tests cover the reachable
 * labels that the prospective backtrace looks up through a shared cache. The last test runs seeded
 * random extensions over several kinds of backtrace and checks that a sweep keeps just what live
 * traces need.
 */
#include "speech/decoder2/rescored_word_lattice_backtrace.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/rescoring_reachability.h"
#include "speech/decoder2/testing/scripted_rescoring.h"
#include "speech/decoder2/token_set_lattice_backtrace.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using RescoredLattice = ::fst::VectorFst<StdLatticeArc>;
using testing::ScriptedRescoring;

// The limit on histories per trace is the one thing that differs between the tests that call Init.
// It is passed on unchecked, so the death test can hand Init a 0.
FstSearchParams RescoredParams(int num_word_tokens) {
  FstSearchParams params;
  params.set_num_word_tokens(num_word_tokens);
  auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
  lattice->set_remove_epsilon(false);  // keep the internal lattice's shape
  lattice->set_preserve_time(false);
  return params;
}

// CreateInitialTrace leaves the cost to its caller. Extend takes the cost of the whole path, which
// the random test builds from `from->cost`, so an unset cost here would spread to later traces.
Trace* StartTraceOf(Backtrace* backtrace) {
  Trace* t = backtrace->CreateInitialTrace(0);
  t->cost = 0;  // as the search does
  return t;
}

// The cast holds for the rescored and prospective kinds, whose traces are this type or derived
// from it, but not for the token set kinds.
RescoredWordLatticeBacktraceState* RescoredStart(Backtrace* backtrace) {
  return static_cast<RescoredWordLatticeBacktraceState*>(StartTraceOf(backtrace));
}

// `graph` is the cost of this arc alone, while `cost` is the total of the path including it.
// Passing only the arc's share as `cost` would make the path look cheaper than its predecessor.
RescoredWordLatticeBacktraceState* RescoredExtend(Backtrace* backtrace,
                                                  Trace* from, Trace* into,
                                                  int ilabel, int olabel,
                                                  float graph, float cost,
                                                  int frame) {
  return static_cast<RescoredWordLatticeBacktraceState*>(
      backtrace->Extend(from, into, ilabel, olabel, graph, cost, frame));
}

// Counts the linked arcs into a lattice state; a state with no arcs, such as the start's, gives 0.
int RescoredIncoming(const WordLatticeState* state) {
  int n = 0;
  for (auto* r = state->incoming; r != nullptr; r = r->next) ++n;
  return n;
}

// A mapper that maps by a table (0 for the rest).
class TableStateMapper : public FstTupleStateMapper {
 public:
  bool IsActive() const override { return active; }
  // 0 means that the decoder label has no counterpart among the rescoring labels, and
  // IsLabelReachable answers false for it.
  int32_t MapLabel(int32_t label) const override {
    auto it = labels.find(label);
    return it != labels.end() ? it->second : 0;
  }
  bool active = true;
  std::map<int32_t, int32_t> labels;
};

class TableIntervalSource : public RescoringIntervalSourceInterface {
 public:
  // Appends to `indices` without clearing it. An unknown history adds nothing and so reaches no
  // label.
  void IntervalsOf(int32_t history, std::vector<int32_t>* indices) const override {
    auto it = intervals.find(history);
    if (it != intervals.end()) {
      indices->insert(indices->end(), it->second.begin(), it->second.end());
    }
  }
  std::map<int32_t, std::vector<int32_t>> intervals;
};

// Intervals over labels {5, 3, 9, 3}: 0 -> {3, 5}, 1 -> {3, 9}, 2 empty.
// History 1 (the scripted LM's initial one) reaches interval 0; history 34
// (after word 3) intervals 1 and 7 (beyond the table); history 35 (after
// word 4) only the empty one.
struct ReachabilityFixture {
  // Each pair is a half-open range of positions in the label list: {2, 4} covers positions 2 and
  // 3, that is 9 and 3. {4, 4} is valid although 4 is one past the last position, because it
  // covers nothing.
  ReachabilityFixture()
      : reachability({{0, 2}, {2, 4}, {4, 4}}, {5, 3, 9, 3}, &source) {}
  // Declared before `reachability`, which keeps a pointer to it, so that it is built first and
  // destroyed last.
  TableIntervalSource source;
  RescoringReachability reachability;
};

// The fixture points into itself, so it lives on the heap and only its owner moves; a copy's
// `reachability` would still read the first one's source. Filling the intervals after construction
// works because they are read at lookup.
std::unique_ptr<ReachabilityFixture> MakeReachabilityFixture() {
  auto r = std::make_unique<ReachabilityFixture>();
  r->source.intervals = {{1, {0}}, {34, {1, 7}}, {35, {2}}};
  return r;
}

// The response type and the presence of rescoring components together choose the class. With
// components, the two token lattice types give the rescored token set class; RESCORED_WORD_LATTICE
// gives its own class even when the components are null.
TEST(RescoredWordLatticeBacktraceTest, RegisteredByResponseType) {
  ScriptedRescoring rescoring;
  RescoringComponents* components = &rescoring.components;
  auto token_word = NewRegisteredBacktrace(FstSearchParams::WORD_TOKEN_LATTICE, nullptr);
  auto token_phoneme =
      NewRegisteredBacktrace(FstSearchParams::WORD_TOKEN_PHONEME_LATTICE, nullptr);
  auto rescored_token_word =
      NewRegisteredBacktrace(FstSearchParams::WORD_TOKEN_LATTICE, components);
  auto rescored_token_phoneme =
      NewRegisteredBacktrace(FstSearchParams::WORD_TOKEN_PHONEME_LATTICE, components);
  auto rescored = NewRegisteredBacktrace(FstSearchParams::RESCORED_WORD_LATTICE, nullptr);
  TableStateMapper mapper;
  auto r = MakeReachabilityFixture();
  auto prospective = NewRegisteredProspectiveBacktrace(
      FstSearchParams::RESCORED_WORD_LATTICE, components, &r->reachability,
      &mapper);
  // These asserts come first because casting a null pointer also yields null, which would let the
  // next expectation pass without a backtrace.
  ASSERT_NE(token_word, nullptr);
  ASSERT_NE(token_phoneme, nullptr);
  EXPECT_EQ(nullptr, dynamic_cast<RescoredTokenSetLatticeBacktrace*>(token_word.get()));
  EXPECT_NE(nullptr, dynamic_cast<TokenSetLatticeBacktrace*>(token_phoneme.get()));
  EXPECT_NE(nullptr,
            dynamic_cast<RescoredTokenSetLatticeBacktrace*>(rescored_token_word.get()));
  EXPECT_NE(nullptr,
            dynamic_cast<RescoredTokenSetLatticeBacktrace*>(rescored_token_phoneme.get()));
  EXPECT_NE(nullptr, dynamic_cast<RescoredWordLatticeBacktrace*>(rescored.get()));
  EXPECT_NE(nullptr, dynamic_cast<ProspectiveBacktrace*>(prospective.get()));
  // Phoneme mode makes a lattice state for an extension without a word.
  for (auto* b : {token_word.get(), token_phoneme.get()}) {
    b->Init(RescoredParams(1));
    // Input label 11 with output label 0 is an extension without a word. In word mode the lattice
    // keeps just the start's state; phoneme mode adds a second one for the label.
    b->Extend(StartTraceOf(b), nullptr, 11, 0, 0, 1, 1);
  }
  EXPECT_EQ(1, static_cast<TokenSetLatticeBacktrace*>(token_word.get())
                   ->NumLatticeStates());
  EXPECT_EQ(2, static_cast<TokenSetLatticeBacktrace*>(token_phoneme.get())
                   ->NumLatticeStates());
}

TEST(RescoredWordLatticeBacktraceTest, OneHistoryKeepsTheCheaperAndOnlyItsArcs) {
  // Path cost 1.5 less graph cost 0.5 leaves 1, so LM weight 2 gives a total of 3 and weight 5
  // gives 6. In {2, 5} the second word is rejected before it takes a state: start plus one makes
  // 2. In {5, 2} it wins with a new state while the replaced one still counts, making 3. In the
  // tie the first stays, since a newcomer must be strictly cheaper.
  struct Case {
    float first_weight;   // word 3 from history 1 (to history 34)
    float second_weight;  // word 4 from history 1 (to history 35)
    int history;
    int states;
  } cases[] = {{2, 5, 34, 2}, {5, 2, 35, 3}, {2, 2, 34, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.history);
    ScriptedRescoring rescoring;
    rescoring.lm.weight_of[{1, 3}] = c.first_weight;
    rescoring.lm.weight_of[{1, 4}] = c.second_weight;
    RescoredWordLatticeBacktrace backtrace(&rescoring.components);
    backtrace.Init(RescoredParams(1));
    auto* start = RescoredStart(&backtrace);
    auto* t = RescoredExtend(&backtrace, start, nullptr, 11, 3, 0.5f, 1.5f, 1);
    // Extend returns `into` whether the arriving history wins or is rejected, so the return value
    // does not tell which happened.
    EXPECT_EQ(t, RescoredExtend(&backtrace, start, t, 12, 4, 0.5f, 1.5f, 1));
    ASSERT_EQ(1, t->histories->NumHistories());
    const HistoryEntry& entry = t->histories->entries()[0];
    EXPECT_EQ(c.history, entry.history);
    EXPECT_EQ(1, RescoredIncoming(entry.state));  // no arc of the rejected one
    EXPECT_EQ(c.states, backtrace.construction()->NumStates());
    EXPECT_FLOAT_EQ(1.0f + std::min(c.first_weight, c.second_weight), t->cost);
    // The trace's own label and cost follow the winning arrival, so they agree with the single
    // history left.
    EXPECT_EQ(c.history == 34 ? 11 : 12, t->ilabel);
  }
}

TEST(RescoredWordLatticeBacktraceTest, WithoutComponentsWordsKeepTheGraphCost) {
  // With no LM the history stays 0 and the word keeps its decoder-graph cost: 0.25 + 0.5 = 0.75 of
  // the path's 1.5, which leaves 0.75 as input cost. The pending cost returns to 0 because the
  // word has now taken it over.
  RescoredWordLatticeBacktrace backtrace(nullptr);
  backtrace.Init(RescoredParams(4));
  auto* start = RescoredStart(&backtrace);
  EXPECT_EQ(0, start->histories->entries()[0].history);
  auto* key = RescoredExtend(&backtrace, start, nullptr, 11, 0, 0.25f, 1.0f, 1);
  auto* word = RescoredExtend(&backtrace, key, nullptr, 12, 3, 0.5f, 1.5f, 2);
  ASSERT_EQ(1, word->histories->NumHistories());
  const HistoryEntry& entry = word->histories->entries()[0];
  EXPECT_EQ(0, entry.history);
  EXPECT_FLOAT_EQ(0.0f, entry.pending_graph_cost);
  EXPECT_FLOAT_EQ(1.5f, entry.state->total_cost);
  EXPECT_FLOAT_EQ(0.75f, entry.state->graph_cost);
  EXPECT_FLOAT_EQ(0.75f, entry.state->input_cost);
  EXPECT_FLOAT_EQ(1.5f, word->cost);
  EXPECT_FLOAT_EQ(0.75f, word->graph_cost);
}

TEST(RescoredWordLatticeBacktraceTest, RescoringReplacesThePendingGraphCost) {
  ScriptedRescoring rescoring;
  rescoring.lm.weight_of[{1, 3}] = 2.0f;
  RescoredWordLatticeBacktrace backtrace(&rescoring.components);
  backtrace.Init(RescoredParams(4));
  auto* start = RescoredStart(&backtrace);
  // Graph cost 0.25 then 0.5 since the last word: the word's LM cost (2)
  // replaces both.
  auto* key = RescoredExtend(&backtrace, start, nullptr, 11, 0, 0.25f, 1.0f, 1);
  EXPECT_FALSE(key->HasLatticeStates());
  auto* word = RescoredExtend(&backtrace, key, nullptr, 12, 3, 0.5f, 1.5f, 2);
  const HistoryEntry& entry = word->histories->entries()[0];
  EXPECT_EQ(34, entry.history);
  // 1.5 - (0.25 + 0.5) + 2 = 2.75. Subtracting only the word arc's 0.5 would count the earlier
  // 0.25 on top of the LM's cost.
  EXPECT_FLOAT_EQ(2.75f, entry.state->total_cost);
  EXPECT_FLOAT_EQ(2.0f, entry.state->graph_cost);
  EXPECT_FLOAT_EQ(2.75f, word->cost);
  // A word the LM cannot score keeps its cost and restarts from the
  // fallback history.
  rescoring.lm.unscored = {5};
  auto* unscored = RescoredExtend(&backtrace, key, nullptr, 13, 5, 0.5f, 1.5f, 2);
  EXPECT_EQ(2, unscored->histories->entries()[0].history);
  EXPECT_FLOAT_EQ(1.5f, unscored->cost);
  RescoredLattice lattice;
  ASSERT_TRUE(backtrace.GetLattice({word}, &lattice));
  // The two states are the start's and the word's. `key` shares the start's and adds none, and the
  // state of `unscored` is not on a path to `word`.
  EXPECT_EQ(2, lattice.NumStates());
  // Clearing resets the LM's histories.
  backtrace.Clear();
  EXPECT_EQ(1, rescoring.lm.resets);
  EXPECT_EQ(0, backtrace.NumTraces());
}

TEST(RescoredWordLatticeBacktraceTest, SharedStatesAreCopiedWhenNeeded) {
  ScriptedRescoring rescoring;
  RescoredWordLatticeBacktrace backtrace(&rescoring.components);
  backtrace.Init(RescoredParams(4));
  auto* start = RescoredStart(&backtrace);
  auto* a = RescoredExtend(&backtrace, start, nullptr, 11, 3, 0, 1, 1);
  auto* b = RescoredExtend(&backtrace, start, nullptr, 12, 4, 0, 1, 1);
  // Two histories in one trace.
  auto* ab = RescoredExtend(&backtrace, a, nullptr, 0, 0, 0, a->cost, 1);
  EXPECT_FALSE(ab->HasLatticeStates());
  EXPECT_EQ(a, ab->owner);
  // Taken after `ab` was made by sharing, which adds no lattice state, so the later difference
  // counts only what the merge creates.
  const int states = backtrace.construction()->NumStates();
  // `ab` can share the histories of one owner only. When b arrives it first copies a's history
  // into a state of its own, then adds b's, which makes the two extra states expected below.
  // Adding to the shared histories instead would change `a` as well.
  EXPECT_EQ(ab, RescoredExtend(&backtrace, b, ab, 0, 0, 0, b->cost, 1));
  ASSERT_TRUE(ab->HasLatticeStates());
  EXPECT_EQ(nullptr, ab->owner);
  ASSERT_EQ(2, ab->histories->NumHistories());
  // The copy of a's history (an epsilon arc from a's state), then b's.
  const HistoryEntry& copied = ab->histories->entries()[0];
  EXPECT_EQ(a->histories->entries()[0].history, copied.history);
  ASSERT_EQ(1, RescoredIncoming(copied.state));
  EXPECT_EQ(a->histories->entries()[0].state, copied.state->incoming->from);
  EXPECT_EQ(0, copied.state->incoming->label);
  EXPECT_EQ(states + 2, backtrace.construction()->NumStates());

  // A final trace that shares gets its own copy too.
  auto* shared = RescoredExtend(&backtrace, ab, nullptr, 0, 0, 0.5f,
                                ab->cost + 0.5f, 2);
  EXPECT_FALSE(shared->HasLatticeStates());
  RescoredLattice lattice;
  // Asking for a lattice can change the final trace: it stops sharing and takes copies of both
  // histories, each with the 0.5 of graph cost gathered since `ab` added to its pending cost.
  ASSERT_TRUE(backtrace.GetLattice({shared}, &lattice));
  ASSERT_TRUE(shared->HasLatticeStates());
  EXPECT_EQ(2, shared->histories->NumHistories());
  EXPECT_FLOAT_EQ(ab->histories->entries()[0].pending_graph_cost + 0.5f,
                  shared->histories->entries()[0].pending_graph_cost);
}

TEST(RescoredWordLatticeBacktraceTest, ExtendingATraceIntoItselfKeepsTheChainAcyclic) {
  ScriptedRescoring rescoring;
  RescoredWordLatticeBacktrace backtrace(&rescoring.components);
  backtrace.Init(RescoredParams(4));
  auto* start = RescoredStart(&backtrace);
  auto* t = RescoredExtend(&backtrace, start, nullptr, 11, 3, 0, 1, 1);
  auto* shares = RescoredExtend(&backtrace, t, nullptr, 0, 0, 0.5f, t->cost + 0.5f, 1);
  // In each case `t` is both the target and the source or an ancestor of the source; `shares`
  // descends from `t` and uses its histories. Merging would make `t` its own ancestor, so Extend
  // must return a new trace and leave `t` as it was.
  struct Case {
    Trace* from;
    int olabel;
  } cases[] = {{t, 0}, {t, 5}, {shares, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.olabel);
    const int histories = t->histories->NumHistories();
    auto* u = RescoredExtend(&backtrace, c.from, t, 0, c.olabel, 0.5f,
                             c.from->cost + 0.5f, 1);
    EXPECT_NE(t, u);
    EXPECT_EQ(c.from, u->predecessor);
    EXPECT_EQ(start, t->predecessor);
    EXPECT_EQ(histories, t->histories->NumHistories());
    int steps = 0;
    // The limit of 10 ends the walk if the chain has a loop. The expected chains are short: u, t,
    // start, or u, shares, t, start.
    for (Trace* p = u; p != nullptr && steps < 10; p = p->Predecessor()) ++steps;
    EXPECT_LT(steps, 10);
  }
  RescoredLattice lattice;
  ASSERT_TRUE(backtrace.GetLattice({t}, &lattice));
}

TEST(ProspectiveBacktraceTest, ReachableLabelsOfTheBestHistory) {
  ScriptedRescoring rescoring;
  rescoring.lm.weight_of[{1, 3}] = 1.0f;
  rescoring.lm.weight_of[{1, 4}] = 2.0f;
  auto r = MakeReachabilityFixture();
  TableStateMapper mapper;
  mapper.labels = {{103, 3}, {105, 5}, {109, 9}};
  ProspectiveBacktrace backtrace(&rescoring.components, &r->reachability, &mapper);
  backtrace.Init(RescoredParams(4));
  Trace* start = StartTraceOf(&backtrace);
  Trace* after_three = backtrace.Extend(start, nullptr, 11, 3, 0, 1, 1);
  Trace* after_four = backtrace.Extend(start, nullptr, 12, 4, 0, 1, 1);
  Trace* shares = backtrace.Extend(after_three, nullptr, 0, 0, 0, 2, 1);
  // `start` has history 1 and reaches {3, 5}; `after_three` has history 34 and reaches {3, 9},
  // skipping interval 7. So 109, mapped to 9, is reachable only once word 3 is seen, and `shares`
  // answers from its owner's history.
  struct Case {
    Trace* trace;
    int label;
    bool reachable;
  } cases[] = {
      {start, 103, true},       {start, 105, true},
      {start, 109, false},      {start, 200, false},  // maps to 0
      {after_three, 103, true}, {after_three, 109, true},
      {after_three, 105, false}, {shares, 109, true},
      {after_four, 103, false},  // its history reaches no label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.reachable, backtrace.IsLabelReachable(c.trace, c.label));
  }
  // The best of two histories decides.
  Trace* both = backtrace.Extend(after_four, nullptr, 13, 0, 0, 3, 1);
  backtrace.Extend(after_three, both, 13, 0, 0, 2, 1);
  EXPECT_TRUE(backtrace.IsLabelReachable(both, 109));

  // Only the records of marked traces survive a sweep.
  EXPECT_EQ(3u, r->reachability.CacheSize());
  // Marking keeps the label record of the trace it is given, not those of its predecessors.
  // `start` survives as a predecessor, but its record for history 1 goes, leaving just the one for
  // history 34.
  backtrace.MarkTrace(after_three);
  backtrace.Sweep(100);
  EXPECT_EQ(1u, r->reachability.CacheSize());
  EXPECT_TRUE(backtrace.IsLabelReachable(after_three, 109));
  backtrace.Clear();
  EXPECT_EQ(0u, r->reachability.CacheSize());
  EXPECT_EQ(0, backtrace.NumTraces());
}

TEST(ProspectiveBacktraceTest, UsesReachabilityWhenActiveAndEnabled) {
  ScriptedRescoring rescoring;
  auto r = MakeReachabilityFixture();
  TableStateMapper mapper;
  ProspectiveBacktrace backtrace(&rescoring.components, &r->reachability, &mapper);
  for (bool active : {false, true}) {
    for (bool enabled : {false, true}) {
      mapper.active = active;
      r->reachability.set_enabled(enabled);
      EXPECT_EQ(active && enabled, backtrace.UsesReachability());
    }
  }
  // Disabled, nothing is looked up.
  r->reachability.set_enabled(false);
  backtrace.Init(RescoredParams(2));
  Trace* start = StartTraceOf(&backtrace);
  EXPECT_EQ(nullptr, static_cast<ProspectiveBacktraceState*>(start)->reachable_labels);
  EXPECT_EQ(0u, r->reachability.CacheSize());
  // The beam reaches the embedded backtrace.
  backtrace.SetLatticeBeam(7);
  EXPECT_FLOAT_EQ(7, backtrace.lattice_beam());
  EXPECT_FLOAT_EQ(7, backtrace.embedded().lattice_beam());
}

// Looking up a history again returns the same record, so several traces can hold one pointer. A
// sweep drops unmarked records and clears the mark on the rest, so a record must be marked anew
// before each sweep, as the second sweep shows.
TEST(RescoringReachabilityTest, CacheKeepsOnlyMarkedRecords) {
  auto r = MakeReachabilityFixture();
  ReachableLabels* one = r->reachability.Lookup(1);
  ASSERT_NE(nullptr, one);
  EXPECT_EQ((std::vector<int32_t>{3, 5}), one->labels);
  ReachableLabels* other = r->reachability.Lookup(34);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ((std::vector<int32_t>{3, 9}), other->labels);
  EXPECT_EQ(nullptr, r->reachability.Lookup(35));
  EXPECT_EQ(one, r->reachability.Lookup(1));
  one->marked = true;
  r->reachability.SweepCache();
  EXPECT_EQ(1u, r->reachability.CacheSize());
  EXPECT_FALSE(one->marked);
  r->reachability.SweepCache();
  EXPECT_EQ(0u, r->reachability.CacheSize());
  r->reachability.Lookup(1);
  r->reachability.ClearCache();
  EXPECT_EQ(0u, r->reachability.CacheSize());
}

TEST(RescoredWordLatticeBacktraceDeathTest, BadSetUpIsFatal) {
  ScriptedRescoring rescoring;
  auto r = MakeReachabilityFixture();
  TableStateMapper mapper;
  // The messages quote the checked parameter's name, so renaming a constructor parameter means
  // changing the text here too.
  EXPECT_DEATH(ProspectiveBacktrace(&rescoring.components, &r->reachability, nullptr),
               "'mapper' Must be non NULL");
  EXPECT_DEATH(ProspectiveBacktrace(nullptr, &r->reachability, &mapper),
               "'rescoring' Must be non NULL");
  EXPECT_DEATH(ProspectiveBacktrace(&rescoring.components, nullptr, &mapper),
               "'reachability' Must be non NULL");
  RescoredWordLatticeBacktrace backtrace(nullptr);
  EXPECT_DEATH(backtrace.Init(RescoredParams(0)), "num_word_tokens_ > 0");
  TableIntervalSource source;
  // The interval ends at 5 but there are only 2 labels, so it would read past the list.
  EXPECT_DEATH(RescoringReachability({{1, 5}}, {1, 2}, &source), "Check failed");
}

// The lattice states a live trace of a kind holds (its tokens', its
// histories' or its owner's).
std::vector<const WordLatticeState*> StatesOf(const std::string& kind,
                                              Trace* trace) {
  std::vector<const WordLatticeState*> states;
  // The cast depends on the kind's name: a new kind built on TokenSetTrace must have "token set"
  // in its name, and the other kinds must not.
  if (kind.find("token set") != std::string::npos) {
    const TokenSet& set = static_cast<TokenSetTrace*>(trace)->set;
    for (int k = 0; k < set.count; ++k) states.push_back(set.tokens()[k].state);
    return states;
  }
  auto* t = static_cast<RescoredWordLatticeBacktraceState*>(trace);
  // A trace without histories of its own must have an owner that has them; its states are the ones
  // that keep the trace usable.
  const Histories* histories =
      t->HasLatticeStates() ? t->histories : t->owner->histories;
  for (int k = 0; k < histories->count; ++k) {
    states.push_back(histories->entries()[k].state);
  }
  return states;
}

// Seeded random extensions, collections and clears for every lattice
// backtrace that keeps histories: what a live trace needs survives each
// sweep, and NumTraces counts exactly the traces live ones reach.
TEST(RescoringBacktraceCollectionTest, LiveTracesKeepWhatTheyNeed) {
  struct Kind {
    const char* name;
    std::function<std::unique_ptr<Backtrace>(RescoringComponents*,
                                              RescoringReachability*,
                                              const FstTupleStateMapper*)>
        make;
  } kinds[] = {
      {"token set, words",
       [](RescoringComponents*, RescoringReachability*, const FstTupleStateMapper*) {
         return std::unique_ptr<Backtrace>(new TokenSetLatticeBacktrace(false));
       }},
      {"token set, phonemes",
       [](RescoringComponents*, RescoringReachability*, const FstTupleStateMapper*) {
         return std::unique_ptr<Backtrace>(new TokenSetLatticeBacktrace(true));
       }},
      {"rescored token set",
       [](RescoringComponents* c, RescoringReachability*, const FstTupleStateMapper*) {
         return std::unique_ptr<Backtrace>(new RescoredTokenSetLatticeBacktrace(false, c));
       }},
      {"rescored word lattice",
       [](RescoringComponents* c, RescoringReachability*, const FstTupleStateMapper*) {
         return std::unique_ptr<Backtrace>(new RescoredWordLatticeBacktrace(c));
       }},
      {"rescored word lattice without components",
       [](RescoringComponents*, RescoringReachability*, const FstTupleStateMapper*) {
         return std::unique_ptr<Backtrace>(new RescoredWordLatticeBacktrace(nullptr));
       }},
      {"prospective",
       [](RescoringComponents* c, RescoringReachability* r, const FstTupleStateMapper* m) {
         return std::unique_ptr<Backtrace>(new ProspectiveBacktrace(c, r, m));
       }},
  };
  // The fixed seed makes a failure repeatable. Adding or reordering a draw changes every later
  // case.
  std::mt19937 rng(4113);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      ScriptedRescoring rescoring;
      rescoring.lm.unscored = {6};  // some extensions reach no history
      rescoring.lm.identity_modulus = 5;
      auto r = MakeReachabilityFixture();
      // Replaces the fixture's intervals with one per history, 0, 1 or 2 in turn. Histories such
      // as 35 (35 % 3 = 2) get the empty interval, so traces without reachable labels occur too.
      for (int h = 0; h < 200; ++h) r->source.intervals[h] = {h % 3};
      TableStateMapper mapper;
      mapper.labels = {{3, 3}, {5, 5}, {9, 9}};
      // Declared after the components, the reachability and the mapper it borrows, so it is
      // destroyed before them.
      std::unique_ptr<Backtrace> backtrace =
          kind.make(&rescoring.components, &r->reachability, &mapper);
      backtrace->Init(RescoredParams(1 + static_cast<int>(rng() % 4)));
      std::vector<Trace*> live = {StartTraceOf(backtrace.get())};
      for (int frame = 1; frame <= 24; ++frame) {
        std::vector<Trace*> next;
        for (int n = 0; n < 8; ++n) {
          Trace* from = live[rng() % live.size()];
          // About two in three extensions ask for a new trace; the rest merge into one made in
          // this frame. Testing for an empty `next` first also avoids a remainder by zero.
          Trace* into =
              next.empty() || rng() % 3 ? nullptr : next[rng() % next.size()];
          const int olabel = rng() % 3 == 0 ? 3 + static_cast<int>(rng() % 4) : 0;
          // Costs are multiples of 1/8, which floats hold exactly, and the path cost is at least
          // the predecessor's cost plus the arc's graph cost.
          const float graph = static_cast<float>(rng() % 8) / 8;
          const float cost = from->cost + graph + static_cast<float>(rng() % 16) / 8;
          Trace* t = backtrace->Extend(from, into, static_cast<int>(rng() % 2) * 11,
                                       olabel, graph, cost, frame);
          // A trace returned as `into` is already in `next`. One that costs 1e20 or more is not
          // carried on as a live trace.
          if (t != into && t->cost < 1e20f) next.push_back(t);
        }
        if (next.empty()) break;
        live = next;
        backtrace->IsLabelReachable(live[0], 3);
        if (frame % 4 == 0) {
          // Every live trace must be marked before the sweep, as unmarked ones are freed. Marking
          // reaches the predecessors, so only the newest traces need the call.
          for (Trace* t : live) backtrace->MarkTrace(t);
          backtrace->Sweep(2.0f);
          // A set, because live traces share ancestors and each must count once when compared with
          // NumTraces.
          std::set<const Trace*> kept;
          for (Trace* t : live) {
            for (const Trace* p = t; p != nullptr; p = p->Predecessor()) {
              // The sweep must clear the marks of what it keeps, or a trace that dies later would
              // still look live at the next collection.
              EXPECT_FALSE(p->IsMarked());
              kept.insert(p);
            }
            // A freed record would be caught reading it (and its lattice
            // states would carry the pruned mark).
            backtrace->IsLabelReachable(t, 9);
            for (const WordLatticeState* state : StatesOf(kind.name, t)) {
              EXPECT_EQ(WordLatticeState::kNotQueued, state->heap_index);
            }
            // Runs after the state check because it can give a sharing trace histories of its own.
            RescoredLattice check;
            EXPECT_TRUE(backtrace->GetLattice({t}, &check));
          }
          // A lower count would mean that a needed trace was freed, a higher one that an
          // unreachable trace was kept.
          EXPECT_EQ(static_cast<int>(kept.size()), backtrace->NumTraces());
        }
        if (round % 4 == 3 && frame == 13) {
          backtrace->Clear();
          // Clear frees every trace, so the old pointers in `live` must go. The run continues from
          // a new start without another Init, which shows that Clear leaves the backtrace ready
          // for use.
          live = {StartTraceOf(backtrace.get())};
        }
      }
      backtrace->Clear();
      EXPECT_EQ(0, backtrace->NumTraces());
    }
  }
}

}  // namespace
}  // namespace speech_decoder

/*
 * Drives token-set backtraces by hand, as a search would, and checks the keys, costs and lattice
 * states the traces end up with. TokenSetStart makes the root trace, TokenSetExtend adds arcs to
 * new or existing traces, and GetLattice turns the tokens of a final trace into an FST whose
 * labels and states are compared. Init has to come before the first trace, because it sets how
 * many tokens a trace may hold. The plain backtrace is tested first, then InsertToken on a bare
 * set, then the rescoring subclass with a scripted LM, then the fatal set-up checks.
 */
#include "speech/decoder2/token_set_lattice_backtrace.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/testing/scripted_rescoring.h"

namespace speech_decoder {
namespace {

using nlp_fst::StdLatticeArc;
using TokenLattice = ::fst::VectorFst<StdLatticeArc>;
using testing::ScriptedRescoring;

FstSearchParams TokenSetParams(int num_word_tokens,
                               const std::vector<int>& excluded = {}) {
  FstSearchParams params;
  params.set_num_word_tokens(num_word_tokens);
  for (int word : excluded) params.add_lattice_exclude_words(word);
  return params;
}

// A Trace is constructed with cost 1e20, so the root needs 0 before the first Extend, whose `cost`
// argument is a running total measured against the trace it leaves.
TokenSetTrace* TokenSetStart(TokenSetLatticeBacktrace* backtrace) {
  Trace* t = backtrace->CreateInitialTrace(0);
  t->cost = 0;  // as the search does
  return static_cast<TokenSetTrace*>(t);
}

TokenSetTrace* TokenSetExtend(TokenSetLatticeBacktrace* backtrace, Trace* from,
                              Trace* into, int ilabel, int olabel, float graph,
                              float cost, int frame) {
  return static_cast<TokenSetTrace*>(
      backtrace->Extend(from, into, ilabel, olabel, graph, cost, frame));
}

// (ilabel, olabel) of every arc of a lattice.
std::vector<std::pair<int, int>> TokenLatticeLabels(const TokenLattice& lattice) {
  std::vector<std::pair<int, int>> labels;
  // Arcs are listed by source state number, so the expected lists also pin down how GetLattice
  // numbers its states.
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (::fst::ArcIterator<TokenLattice> a(lattice, s); !a.Done(); a.Next()) {
      labels.emplace_back(a.Value().ilabel, a.Value().olabel);
    }
  }
  return labels;
}

TEST(TokenSetLatticeBacktraceTest, KeysFoldTheWordsOfThePath) {
  TokenSetLatticeBacktrace backtrace(/*phoneme_mode=*/false);
  backtrace.Init(TokenSetParams(4));
  TokenSetTrace* start = TokenSetStart(&backtrace);
  EXPECT_EQ(0, start->set.tokens()[0].key);
  TokenSetTrace* a = TokenSetExtend(&backtrace, start, nullptr, 11, 3, 0, 1, 1);
  EXPECT_EQ(3, a->set.tokens()[0].key);
  TokenSetTrace* b = TokenSetExtend(&backtrace, a, nullptr, 12, 5, 0, 2, 2);
  // The old key is shifted left by one before the new word is XORed in, so word order counts: 3
  // then 5 gives 5 ^ 6 = 3, while 5 then 3 would give 3 ^ 10 = 9. The result equals the key of
  // word 3 alone, so different histories can share a key.
  EXPECT_EQ(5 ^ (3 << 1), b->set.tokens()[0].key);
  EXPECT_EQ(3, b->set.tokens()[0].key);
}

TEST(TokenSetLatticeBacktraceTest, WordModeAgainstPhonemeMode) {
  // A key arc without a word, then a word: only the word makes a lattice
  // state in word mode (its arc labelled by the word on both sides); every
  // extension does in phoneme mode, with the arcs' own labels.
  struct Case {
    bool phoneme_mode;
    int states;
    // The last arc of the path is listed first, as lattice states are numbered from the end of the
    // path backwards.
    std::vector<std::pair<int, int>> labels;
  } cases[] = {{false, 2, {{7, 7}}}, {true, 3, {{13, 7}, {12, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phoneme_mode);
    TokenSetLatticeBacktrace backtrace(c.phoneme_mode);
    backtrace.Init(TokenSetParams(2));
    TokenSetTrace* start = TokenSetStart(&backtrace);
    TokenSetTrace* key =
        TokenSetExtend(&backtrace, start, nullptr, 12, 0, 0.5f, 1.0f, 1);
    TokenSetTrace* word =
        TokenSetExtend(&backtrace, key, nullptr, 13, 7, 0.25f, 2.0f, 2);
    EXPECT_EQ(c.states, backtrace.NumLatticeStates());
    EXPECT_FLOAT_EQ(2.0f, word->cost);
    EXPECT_FLOAT_EQ(0.75f, word->graph_cost);
    EXPECT_EQ(word->predecessor, key);
    const Token& token = word->set.tokens()[0];
    EXPECT_FLOAT_EQ(2.0f, token.state->total_cost);
    // Input cost is the total less the graph part, 2.0 - 0.75 = 1.25. In word mode this state also
    // has to include the cost of the wordless arc, which made no state of its own.
    EXPECT_FLOAT_EQ(1.25f, token.state->input_cost);
    TokenLattice lattice;
    ASSERT_TRUE(backtrace.GetLattice({word}, &lattice));
    EXPECT_EQ(c.labels, TokenLatticeLabels(lattice));
    EXPECT_EQ(c.states, lattice.NumStates());
  }
}

TEST(TokenSetLatticeBacktraceTest, OneTokenPerTraceKeepsTheCheaperExistingOnTies) {
  struct Case {
    float second_cost;
    int key;
    int ilabel;
  } cases[] = {{1.0f, 4, 12}, {2.0f, 3, 11}, {3.0f, 3, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_cost);
    TokenSetLatticeBacktrace backtrace(false);
    backtrace.Init(TokenSetParams(1));
    TokenSetTrace* start = TokenSetStart(&backtrace);
    TokenSetTrace* t = TokenSetExtend(&backtrace, start, nullptr, 11, 3, 0, 2, 1);
    // The trace already holds word 3 at cost 2. A newcomer at 1 replaces it, labels included; at 2
    // the tie goes to the token already there, and at 3 the newcomer loses.
    EXPECT_EQ(t, TokenSetExtend(&backtrace, start, t, 12, 4, 0, c.second_cost, 1));
    ASSERT_EQ(1, t->set.count);
    EXPECT_EQ(c.key, t->set.tokens()[0].key);
    EXPECT_EQ(c.ilabel, t->ilabel);
    EXPECT_FLOAT_EQ(std::min(2.0f, c.second_cost), t->cost);
    // One state per word extension, the initial one besides.
    EXPECT_EQ(3, backtrace.NumLatticeStates());
  }
}

TEST(TokenSetLatticeBacktraceTest, PathsKeepOneTokenPerWordSequence) {
  // With second word 3 both paths have key 3, so one token is left although there is room for two.
  // With word 4 the keys differ and both stay, unless a limit of 1 drops the dearer one.
  struct Case {
    int second_word;
    int num_word_tokens;
    int tokens;
  } cases[] = {{3, 2, 1}, {4, 2, 2}, {4, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_word * 10 + c.num_word_tokens);
    TokenSetLatticeBacktrace backtrace(false);
    backtrace.Init(TokenSetParams(c.num_word_tokens));
    TokenSetTrace* start = TokenSetStart(&backtrace);
    TokenSetTrace* a = TokenSetExtend(&backtrace, start, nullptr, 11, 3, 0, 1, 1);
    TokenSetTrace* b =
        TokenSetExtend(&backtrace, start, nullptr, 12, c.second_word, 0, 1.5f, 1);
    // The epsilon arcs repeat the totals of `a` and `b`, so their deltas are 0 and the tokens
    // arrive with 1 and 1.5 unchanged.
    TokenSetTrace* t = TokenSetExtend(&backtrace, a, nullptr, 0, 0, 0, 1, 2);
    TokenSetExtend(&backtrace, b, t, 0, 0, 0, 1.5f, 2);
    EXPECT_EQ(c.tokens, t->set.count);
    EXPECT_FLOAT_EQ(1.0f, t->set.tokens()[0].total_cost);
    if (c.tokens == 2) {
      EXPECT_FLOAT_EQ(1.5f, t->set.tokens()[1].total_cost);
    }
  }
}

TEST(TokenSetLatticeBacktraceTest, ExcludedWordsAreEpsilons) {
  struct Case {
    bool phoneme_mode;
    int states;
  } cases[] = {{false, 1}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phoneme_mode);
    TokenSetLatticeBacktrace backtrace(c.phoneme_mode);
    backtrace.Init(TokenSetParams(2, {9}));
    TokenSetTrace* start = TokenSetStart(&backtrace);
    TokenSetTrace* t =
        TokenSetExtend(&backtrace, start, nullptr, 11, 9, 0.5f, 1.0f, 1);
    // Word mode is left with the initial state only, while phoneme mode still adds one for the
    // arc. The key stays 0 in both, yet the arc's costs are charged to the token in full.
    EXPECT_EQ(c.states, backtrace.NumLatticeStates());
    const Token& token = t->set.tokens()[0];
    EXPECT_EQ(0, token.key);
    EXPECT_FLOAT_EQ(1.0f, token.total_cost);
    EXPECT_FLOAT_EQ(0.5f, token.graph_cost);
    EXPECT_FLOAT_EQ(0.5f, token.input_cost);
  }
}

TEST(TokenSetLatticeBacktraceTest, TheLatticeOfTheFirstFinalTraceOnly) {
  TokenSetLatticeBacktrace backtrace(false);
  backtrace.Init(TokenSetParams(2));
  TokenLattice lattice;
  EXPECT_FALSE(backtrace.GetLattice({}, &lattice));
  TokenSetTrace* start = TokenSetStart(&backtrace);
  TokenSetTrace* a = TokenSetExtend(&backtrace, start, nullptr, 11, 3, 0, 1, 1);
  TokenSetTrace* b = TokenSetExtend(&backtrace, start, nullptr, 12, 4, 0, 1, 1);
  // `b` is as cheap as `a`, so the absence of word 4 shows that the position in the list decides,
  // not the cost.
  ASSERT_TRUE(backtrace.GetLattice({a, b}, &lattice));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 3}}), TokenLatticeLabels(lattice));
  // The final state is number 0, which makes the start state of this one-arc lattice number 1.
  EXPECT_EQ(1, lattice.Start());
}

TEST(TokenSetLatticeBacktraceTest, InsertToken) {
  // Keys and costs before; the token inserted; the limit; the result and
  // the keys, costs and whether each slot kept a lattice state, after.
  struct Slot {
    int key;
    float cost;
    bool has_state;
  };
  // A state stays with its key's slot: key 2 improved to 1.5 remains at position 1 and keeps its
  // state, but improved to 0.5 it takes position 0, which held key 1, and comes without one. Key 1
  // then moves down with its own state. At limit 2 a new key at cost 3 is refused, while one at
  // 1.5 pushes out key 2.
  struct Case {
    const char* name;
    std::vector<Slot> before;
    Slot token;
    int limit;
    int result;
    std::vector<Slot> after;
    // Tells an insertion from the refusal of a same-key token, as both return a position.
    bool changed;
  } cases[] = {
      {"append", {{1, 1, true}}, {2, 2, false}, 3, 1,
       {{1, 1, true}, {2, 2, false}}, true},
      {"in front", {{1, 1, true}}, {2, 0.5f, false}, 3, 0,
       {{2, 0.5f, false}, {1, 1, true}}, true},
      {"same key as good", {{1, 1, true}, {2, 2, true}}, {2, 2, false}, 3, 1,
       {{1, 1, true}, {2, 2, true}}, false},
      {"same key worse, in place", {{1, 1, true}, {2, 2, true}},
       {2, 1.5f, false}, 3, 1, {{1, 1, true}, {2, 1.5f, true}}, true},
      {"same key worse, moves up", {{1, 1, true}, {2, 2, true}},
       {2, 0.5f, false}, 3, 0, {{2, 0.5f, false}, {1, 1, true}}, true},
      {"full, at the limit", {{1, 1, true}, {2, 2, true}}, {3, 3, false}, 2,
       -1, {{1, 1, true}, {2, 2, true}}, false},
      {"full, drops the last", {{1, 1, true}, {2, 2, true}}, {3, 1.5f, false},
       2, 1, {{1, 1, true}, {3, 1.5f, false}}, true},
      {"full, same key worse", {{1, 1, true}, {2, 2, true}}, {2, 0.5f, false},
       2, 0, {{2, 0.5f, false}, {1, 1, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A TokenSet has no token storage of its own and reads its tokens from the memory right after
    // it, so the buffer must be sized by hand. This one has room for five, above the highest limit
    // of 3.
    std::vector<char> memory(TokenSet::Bytes(4) + sizeof(Token));
    auto* set = reinterpret_cast<TokenSet*>(memory.data());
    std::vector<WordLatticeState*> states;
    const float zero[3] = {0, 0, 0};
    // Tokens hold plain pointers, so the states need an owner that outlives the checks.
    std::vector<std::unique_ptr<WordLatticeState>> owned;
    std::vector<int32_t> histories(4, -1);
    set->count = static_cast<int32_t>(c.before.size());
    for (size_t k = 0; k < c.before.size(); ++k) {
      owned.emplace_back(new WordLatticeState(0, zero));
      set->tokens()[k] = {owned.back().get(), c.before[k].key, c.before[k].cost,
                          c.before[k].cost, 0};
      // Old slots get history 100 + key and the inserted token 200 + key, so the last check shows
      // whether each history moved along with its token.
      histories[k] = 100 + c.before[k].key;
    }
    const Token token = {nullptr, c.token.key, c.token.cost, c.token.cost, 0};
    EXPECT_EQ(c.result, TokenSetLatticeBacktrace::InsertToken(
                            set, token, c.limit, 200 + c.token.key, &histories));
    ASSERT_EQ(c.after.size(), static_cast<size_t>(set->count));
    for (size_t k = 0; k < c.after.size(); ++k) {
      SCOPED_TRACE(k);
      const Token& t = set->tokens()[k];
      EXPECT_EQ(c.after[k].key, t.key);
      EXPECT_FLOAT_EQ(c.after[k].cost, t.total_cost);
      EXPECT_EQ(c.after[k].has_state, t.state != nullptr);
      const bool inserted = c.changed && static_cast<int>(k) == c.result;
      EXPECT_EQ((inserted ? 200 : 100) + t.key, histories[k]);
    }
  }
}

TEST(TokenSetLatticeBacktraceTest, RescoringEveryHistoryOfThePredecessor) {
  ScriptedRescoring rescoring;
  // Word 5 is cheap only after word 4 (history 1 * 31 + 4).
  rescoring.lm.weight_of[{1, 3}] = 2.0f;
  rescoring.lm.weight_of[{35, 5}] = 1.0f;
  RescoredTokenSetLatticeBacktrace backtrace(false, &rescoring.components);
  backtrace.Init(TokenSetParams(2));
  TokenSetTrace* start = TokenSetStart(&backtrace);
  // With rescoring the key is the LM's history, which starts at 1 here, not at 0 as in the plain
  // backtrace.
  EXPECT_EQ(1, start->set.tokens()[0].key);
  // The graph cost since the last word (0.5) is replaced by the LM's.
  TokenSetTrace* a =
      TokenSetExtend(&backtrace, start, nullptr, 11, 3, 0.5f, 1.5f, 1);
  // The input part is 1.5 - 0.5 = 1.0 and the LM charges 2.0 for word 3 after history 1, which
  // makes 3.0. The key becomes 1 * 31 + 3 = 34.
  EXPECT_FLOAT_EQ(3.0f, a->cost);
  EXPECT_FLOAT_EQ(2.0f, a->graph_cost);
  EXPECT_EQ(34, a->set.tokens()[0].key);
  TokenSetTrace* b =
      TokenSetExtend(&backtrace, start, nullptr, 12, 4, 0.5f, 1.5f, 1);
  // Word 4 has no scripted weight here; the expected total implies an LM cost of 4.5 on top of the
  // input cost of 1.0.
  EXPECT_FLOAT_EQ(5.5f, b->cost);
  // Costs passed from here on must build on the rescored totals, 3.0 for `a` and 5.5 for `b`.
  // Passing the earlier 1.5 would give a delta of -1.5 and cancel part of the LM's cost.
  TokenSetTrace* both = TokenSetExtend(&backtrace, a, nullptr, 0, 0, 0, 3.0f, 2);
  TokenSetExtend(&backtrace, b, both, 0, 0, 0, 5.5f, 2);
  ASSERT_EQ(2, both->set.count);
  TokenSetTrace* word =
      TokenSetExtend(&backtrace, both, nullptr, 13, 5, 0.25f, 3.25f, 3);
  ASSERT_EQ(2, word->set.count);
  // The arc adds 0.25, all of it graph cost, so the LM's cost replaces it entirely. History 35
  // gives 5.5 + 1.0 = 6.5 and history 34 gives 3.0 + 5.5 = 8.5: the dearer token of `both` now
  // leads, a path that keeping only the best token would have lost.
  EXPECT_FLOAT_EQ(6.5f, word->set.tokens()[0].total_cost);
  EXPECT_EQ(35 * 31 + 5, word->set.tokens()[0].key);
  EXPECT_FLOAT_EQ(8.5f, word->set.tokens()[1].total_cost);
  EXPECT_EQ(34 * 31 + 5, word->set.tokens()[1].key);
  EXPECT_FLOAT_EQ(6.5f, word->cost);
  EXPECT_EQ(both, word->predecessor);

  TokenLattice lattice;
  ASSERT_TRUE(backtrace.GetLattice({word}, &lattice));
  // The initial state, one each for words 3 and 4, and two for word 5, one per history.
  EXPECT_EQ(5, lattice.NumStates());

  // Clearing resets the LM's histories and starts from its initial one.
  rescoring.lm.initial_history = 7;
  backtrace.Clear();
  EXPECT_EQ(1, rescoring.lm.resets);
  EXPECT_EQ(7, TokenSetStart(&backtrace)->set.tokens()[0].key);
}

TEST(TokenSetLatticeBacktraceTest, AWordNoHistoryCanScoreIsNoPath) {
  ScriptedRescoring rescoring;
  rescoring.lm.unscored = {7};
  RescoredTokenSetLatticeBacktrace backtrace(false, &rescoring.components);
  backtrace.Init(TokenSetParams(2));
  TokenSetTrace* start = TokenSetStart(&backtrace);
  TokenSetTrace* dead =
      TokenSetExtend(&backtrace, start, nullptr, 11, 7, 0, 1, 1);
  // No token gets through, so the new trace keeps the values of a fresh one that no path has
  // reached.
  EXPECT_EQ(0, dead->set.count);
  EXPECT_FLOAT_EQ(1e20f, dead->cost);
  EXPECT_EQ(nullptr, dead->predecessor);
  EXPECT_EQ(-1, dead->ilabel);
  EXPECT_EQ(-1, dead->olabel);
  TokenLattice lattice;
  EXPECT_FALSE(backtrace.GetLattice({dead}, &lattice));
  // Into a live trace it changes nothing.
  TokenSetTrace* live = TokenSetExtend(&backtrace, start, nullptr, 12, 8, 0, 2, 1);
  const float cost = live->cost;
  // At cost 1 the arc looks cheaper than the live path's 2, so comparing costs before rescoring
  // would overwrite the trace.
  EXPECT_EQ(live, TokenSetExtend(&backtrace, start, live, 11, 7, 0, 1, 1));
  EXPECT_EQ(1, live->set.count);
  EXPECT_FLOAT_EQ(cost, live->cost);
  EXPECT_EQ(12, live->ilabel);
  // Swept with the others.
  backtrace.MarkTrace(live);
  backtrace.Sweep(10);
  // Marking `live` also marks its predecessor `start`; `dead` stays unmarked and is freed, which
  // leaves two.
  EXPECT_EQ(2, backtrace.NumTraces());
}

TEST(TokenSetLatticeBacktraceDeathTest, BadSetUpIsFatal) {
  TokenSetLatticeBacktrace plain(false);
  // The patterns are matched against the dying process's error output, so they depend on the exact
  // text of the checked expressions.
  EXPECT_DEATH(plain.Init(TokenSetParams(0)), "num_word_tokens_ > 0");
  EXPECT_DEATH(RescoredTokenSetLatticeBacktrace(false, nullptr),
               "rescoring_components_ != nullptr");
  ScriptedRescoring rescoring;
  rescoring.components.weight_combiner = nullptr;
  EXPECT_DEATH(RescoredTokenSetLatticeBacktrace(false, &rescoring.components),
               "rescoring_components_->IsValid\\(\\)");
}

}  // namespace
}  // namespace speech_decoder

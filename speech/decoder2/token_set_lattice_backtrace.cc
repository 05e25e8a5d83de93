/*
 * Tracks several word histories per search trace and builds a word lattice from them as the search
 * runs. Each trace holds a set of tokens sorted by total cost, each pointing at the lattice state
 * of its last extension; costs gathered since then stay in the token until the next lattice arc
 * takes them. Extend moves a set along an arc and merges it into any set already at the target,
 * and the rescoring subclass changes only how labelled extensions form tokens. Init comes before
 * any trace is made, and MarkTrace must cover the live traces before each Sweep.
 */
#include "speech/decoder2/token_set_lattice_backtrace.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/lattice_generator.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace speech_decoder {

using nlp_fst::StdLatticeArc;
using nlp_fst::StdLatticeWeight;

namespace {

// The cast is unchecked, so callers may pass only traces that this class made.
TokenSetTrace* AsTokenSetTrace(Trace* trace) {
  return static_cast<TokenSetTrace*>(trace);
}

// Deltas are ordered total, input, graph. The input cost is recomputed as a difference, so total
// stays input plus graph: total 5 and graph 2 with deltas 1.5, 1, 0.5 become 6.5 and 2.5, input 4.
void AddTokenDeltas(const float deltas[3], Token* token) {
  token->total_cost += deltas[0];
  token->graph_cost += deltas[2];
  token->input_cost = token->total_cost - token->graph_cost;
}

}  // namespace

TokenSetLatticeBacktrace::TokenSetLatticeBacktrace(bool phoneme_mode)
    : phoneme_mode_(phoneme_mode) {}

TokenSetLatticeBacktrace::~TokenSetLatticeBacktrace() {
  if (traces_ != nullptr) traces_->Clear();
}

void TokenSetLatticeBacktrace::Init(const FstSearchParams& params) {
  num_word_tokens_ = params.num_word_tokens();
  CHECK(num_word_tokens_ > 0);
  if (traces_ != nullptr) traces_->Clear();
  lattice_.Clear();
  // Each element has room for num_word_tokens_ tokens behind the trace, so no stored set may grow
  // beyond that count.
  traces_.reset(new LiveListChunk<TokenSetTrace>(static_cast<uint32_t>(
      sizeof(TokenSetTrace) + num_word_tokens_ * sizeof(Token))));
  scratch_sets_.reset(new MemChunk(TokenSet::Bytes(num_word_tokens_)));
  scratch_ = static_cast<TokenSet*>(scratch_sets_->Allocate());
  scratch_->count = 0;
  // Merging two full sets yields at most twice the limit, so the buffer need not grow during the
  // search.
  merge_scratch_.reserve(2 * num_word_tokens_ + 1);
  excluded_words_.clear();
  excluded_words_.insert(params.lattice_exclude_words().begin(),
                         params.lattice_exclude_words().end());
}

TokenSetTrace* TokenSetLatticeBacktrace::NewTrace(int frame) {
  return traces_->New(frame);
}

Trace* TokenSetLatticeBacktrace::CreateInitialTrace(int /*start_state*/) {
  CHECK(traces_ != nullptr) << "Init was not called";
  TokenSetTrace* trace = NewTrace(0);
  const float costs[3] = {0.0f, 0.0f, 0.0f};
  trace->set.count = 1;
  // The first token needs a real lattice state, since later extensions subtract that state's costs
  // and draw arcs to it.
  trace->set.tokens()[0] = {AddState(0, costs), initial_key_, 0.0f, 0.0f,
                            0.0f};
  return trace;
}

// `cost` is the new path's total, so the step's input cost is what remains after the source's best
// cost and the graph cost: from 10 to 12.5 with graph cost 0.5 leaves 2. All tokens of the source
// set move by the same deltas, which keeps them sorted. A null `into` asks for a new trace;
// otherwise the result is merged into the given one.
Trace* TokenSetLatticeBacktrace::Extend(Trace* from_trace, Trace* into_trace,
                                        int ilabel, int olabel,
                                        float graph_cost, float cost,
                                        int frame) {
  TokenSetTrace* from = AsTokenSetTrace(from_trace);
  TokenSetTrace* into = AsTokenSetTrace(into_trace);
  const float input = (cost - from->cost) - graph_cost;
  const float deltas[3] = {input + graph_cost, input, graph_cost};
  const bool word = olabel != 0 && !IsExcluded(olabel);
  // How much the extended set's best path differs from the plain one's:
  // rescoring changes it; a set no token reached has none.
  float change = 0.0f;
  auto extend = [&](int in, int out, TokenSet* target) {
    ExtendTokens(from->set, deltas, in, out, word, frame, target);
    // Without rescoring this is 0. Infinity makes the predecessor test below fail, so a path
    // without tokens cannot become the traceback.
    change = target->count > 0 ? target->tokens()[0].total_cost -
                                     from->set.tokens()[0].total_cost -
                                     deltas[0]
                               : std::numeric_limits<float>::infinity();
  };
  // Outside phoneme mode, epsilons and excluded words only add cost to the tokens and leave no
  // lattice state or arc. Phoneme mode makes a lattice state for every extension of a non-empty
  // set.
  const bool carries = !phoneme_mode_ && !word;
  if (into == nullptr) {
    into = NewTrace(frame);
    if (carries) {
      into->set.count = from->set.count;
      for (int k = 0; k < from->set.count; ++k) {
        Token& token = into->set.tokens()[k];
        token = from->set.tokens()[k];
        AddTokenDeltas(deltas, &token);
      }
    } else if (phoneme_mode_) {
      extend(ilabel, olabel, &into->set);
    } else {
      extend(olabel, olabel, &into->set);
    }
  } else if (carries) {
    MergeTokenSets(from->set, deltas, num_word_tokens_, &into->set,
                   &merge_scratch_);
  } else {
    // The target already holds tokens, so the extension is built aside and then merged. Its costs
    // include the deltas already, hence the zero deltas in the merge.
    scratch_->count = 0;
    extend(phoneme_mode_ ? ilabel : olabel, olabel, scratch_);
    const float none[3] = {0.0f, 0.0f, 0.0f};
    MergeTokenSets(*scratch_, none, num_word_tokens_, &into->set,
                   &merge_scratch_);
  }

  if (into->set.count > 0) {
    // Must run before into->cost is overwritten, as it compares with the old best. A tie keeps the
    // existing predecessor, just as the merge keeps existing tokens ahead of equal new ones.
    if (cost + change < into->cost) {
      into->predecessor = from;
      into->ilabel = ilabel;
      into->olabel = olabel;
    }
    into->cost = into->set.tokens()[0].total_cost;
    into->graph_cost = into->set.tokens()[0].graph_cost;
  } else {
    // No history could score the word: no path reaches this trace, and the
    // search takes a cost of 1e20 as no token.
    into->cost = 1e20f;
    into->graph_cost = 0.0f;
  }
  return into;
}

// Merges two cost-sorted sets and keeps the cheapest token per key, up to `limit`. For example, {A
// 1, B 4} merged with {B 2, C 3} at a total delta of 1 gives A 1, B 3, B 4, C 4; the second B is
// dropped, and a limit of 2 leaves A and B 3. The merge goes through `scratch` because writing
// into `into` directly would overwrite tokens still to be read.
void TokenSetLatticeBacktrace::MergeTokenSets(const TokenSet& from,
                                              const float deltas[3], int limit,
                                              TokenSet* into,
                                              std::vector<Token>* scratch) {
  if (from.count == 0) return;
  std::vector<Token>& merged = *scratch;
  merged.clear();
  int a = 0;
  int b = 0;
  while (a < from.count || b < into->count) {
    if (a < from.count) {
      Token moved = from.tokens()[a];
      AddTokenDeltas(deltas, &moved);
      if (b >= into->count || moved.total_cost < into->tokens()[b].total_cost) {
        merged.push_back(moved);
        ++a;
        continue;
      }
    }
    merged.push_back(into->tokens()[b++]);
  }
  int n = 1;
  into->tokens()[0] = merged[0];
  for (size_t k = 1; k < merged.size() && n < limit; ++k) {
    bool seen = false;
    for (int j = 0; j < n && !seen; ++j) {
      seen = into->tokens()[j].key == merged[k].key;
    }
    if (!seen) into->tokens()[n++] = merged[k];
  }
  into->count = n;
}

// Inserts a token in cost order with one slot per key, and returns its slot, or -1 when the set is
// full and the token is no cheaper than any in it. If its key is already there at the same or
// lower cost, that slot is returned unchanged, so the caller can still attach the new path to its
// state. A null state in the returned slot tells the caller to create one.
int TokenSetLatticeBacktrace::InsertToken(TokenSet* set, const Token& token,
                                          int limit, int32_t next_history,
                                          std::vector<int32_t>* next_histories) {
  const int count = set->count;
  const bool full = count >= limit;
  Token* tokens = set->tokens();
  std::vector<int32_t>& histories = *next_histories;
  // The spare slot may hold stale data; a token appended there must not inherit an old state.
  if (!full) tokens[count].state = nullptr;
  int same = -1;
  int pos = count;
  for (int k = 0; k < count; ++k) {
    if (tokens[k].key == token.key) {
      if (tokens[k].total_cost <= token.total_cost) return k;
      same = k;
    }
    // The first costlier token marks the place, so a new token goes after those of equal cost.
    if (pos == count && tokens[k].total_cost > token.total_cost) pos = k;
  }
  if (!full) {
    if (same < 0) set->count = count + 1;
    if (pos == (same < 0 ? count : same)) {
      WordLatticeState* state = tokens[pos].state;
      tokens[pos] = token;
      // A cheaper token replacing its own key in place keeps the lattice state, and with it the
      // arcs of the earlier paths.
      tokens[pos].state = state;
      histories[pos] = next_history;
      return pos;
    }
  } else if (pos == limit) {
    return -1;
  }
  // The slot given up is the one with the same key, else the last of a full set, else the free one
  // at the end. With limit 3, costs 1, 3, 4 and a new key at 2, the 4 goes and the set becomes 1,
  // 2, 3. Histories shift along with the tokens to stay parallel.
  const int drop = same >= 0 ? same : (full ? limit - 1 : count);
  for (int k = drop; k > pos; --k) {
    tokens[k] = tokens[k - 1];
    histories[k] = histories[k - 1];
  }
  tokens[pos] = token;
  tokens[pos].state = nullptr;
  histories[pos] = next_history;
  return pos;
}

// Joins all histories in one new lattice state, so the result has a single token, with the first
// and cheapest token's costs. The other histories survive as arcs from the new state back to their
// own states.
void TokenSetLatticeBacktrace::ExtendTokens(const TokenSet& from,
                                            const float deltas[3], int ilabel,
                                            int olabel, bool new_key,
                                            int frame, TokenSet* out) {
  out->count = 0;
  if (from.count == 0) return;
  const Token& first = from.tokens()[0];
  const float total = first.total_cost + deltas[0];
  const float graph = first.graph_cost + deltas[2];
  const float costs[3] = {total, total - graph, graph};
  WordLatticeState* state = AddState(frame, costs);
  for (int k = 0; k < from.count; ++k) {
    const Token& t = from.tokens()[k];
    // An arc carries what the token gathered since its state plus this step: token 7, state 5 and
    // delta 1.5 give 3.5.
    const float delta_total = t.total_cost - t.state->total_cost + deltas[0];
    const float delta_graph = t.graph_cost - t.state->graph_cost + deltas[2];
    const float arc[3] = {delta_total, delta_total - delta_graph, delta_graph};
    AddArc(ilabel, olabel, arc, state, t.state);
  }
  // The key folds the word into the history's: 3 then 5 gives 5 ^ (3 << 1).
  const int32_t key =
      new_key ? static_cast<int32_t>(static_cast<uint32_t>(olabel) ^
                                     (static_cast<uint32_t>(first.key) << 1))
              : first.key;
  out->count = 1;
  out->tokens()[0] = {state, key, costs[0], costs[1], costs[2]};
}

// The walk can stop at a marked trace because an earlier walk has marked everything before it.
// `trace` itself must not be null, since its set is read afterwards.
void TokenSetLatticeBacktrace::MarkTrace(Trace* trace) {
  for (Trace* t = trace; t != nullptr && !t->IsMarked(); t = t->Predecessor()) {
    t->Mark();
  }
  TokenSet& set = AsTokenSetTrace(trace)->set;
  for (int k = 0; k < set.count; ++k) {
    WordLatticeState* state = set.tokens()[k].state;
    // Total plus backward cost is 0 for each live token's state, so a costlier history starts
    // level with the best one.
    state->backward_cost = -state->total_cost;
    lattice_.MarkState(state);
  }
}

void TokenSetLatticeBacktrace::Sweep(float beam) {
  if (traces_ == nullptr) return;
  traces_->Sweep([](TokenSetTrace* t) {
    if (!t->IsMarked()) return false;
    // Marks last for one round; one left set would stop the next MarkTrace early and leave its
    // predecessors unmarked.
    t->Unmark();
    return true;
  });
  lattice_.Prune(beam);
}

void TokenSetLatticeBacktrace::Clear() {
  if (traces_ != nullptr) traces_->Clear();
  lattice_.Clear();
}

// Reads only the set of finals[0], and returns false if there is no final or its set is empty.
// Each token's state becomes final with the costs gathered since that state: totals 9 and 7 with
// graph costs 3 and 2.5 give graph 0.5 and input 1.5.
bool TokenSetLatticeBacktrace::GetLattice(
    const std::vector<Trace*>& finals,
    ::fst::MutableFst<StdLatticeArc>* lattice) {
  CHECK(lattice != nullptr);
  if (finals.empty()) return false;
  CHECK(finals[0] != nullptr);
  const TokenSet& set = AsTokenSetTrace(finals[0])->set;
  if (set.count == 0) return false;
  std::unordered_map<const WordLatticeState*, StdLatticeArc::StateId> states;
  for (int k = 0; k < set.count; ++k) {
    const Token& t = set.tokens()[k];
    const float graph = t.graph_cost - t.state->graph_cost;
    const float input = t.total_cost - t.state->total_cost - graph;
    AddInputLatticeFinal(t.state, StdLatticeWeight(input, graph, 0, 0),
                         lattice, &states);
  }
  return true;
}

RescoredTokenSetLatticeBacktrace::RescoredTokenSetLatticeBacktrace(
    bool phoneme_mode, RescoringComponents* components)
    : TokenSetLatticeBacktrace(phoneme_mode),
      rescoring_components_(components) {
  CHECK(rescoring_components_ != nullptr);
  CHECK(rescoring_components_->IsValid());
  // Token keys are history ids of the rescoring LM here, so the first token starts from the LM's
  // own initial history.
  initial_key_ = rescoring_components_->rescoring_lm->InitialHistory();
}

void RescoredTokenSetLatticeBacktrace::Clear() {
  TokenSetLatticeBacktrace::Clear();
  rescoring_components_->rescoring_lm->ResetHistories();
  // Read again after the reset, because the earlier id belongs to the discarded histories.
  initial_key_ = rescoring_components_->rescoring_lm->InitialHistory();
}

// Rescores the word separately for each history, so the result can hold several tokens, each with
// its own lattice state. A history the LM cannot score is skipped; if none can be scored, `out`
// stays empty and Extend gives the trace a cost of 1e20.
void RescoredTokenSetLatticeBacktrace::ExtendTokens(
    const TokenSet& from, const float deltas[3], int ilabel, int olabel,
    bool new_key, int frame, TokenSet* out) {
  // Only words are rescored: an excluded word is an epsilon to the LM too.
  if (olabel == 0 || !new_key) {
    TokenSetLatticeBacktrace::ExtendTokens(from, deltas, ilabel, olabel, false,
                                           frame, out);
    return;
  }
  out->count = 0;
  const int limit = num_word_tokens();
  if (next_histories_.size() < static_cast<size_t>(limit)) {
    // InsertToken writes histories by slot index, so the vector must cover every possible slot.
    next_histories_.resize(limit);
  }
  RescoringLm* lm = rescoring_components_->rescoring_lm;
  for (int k = 0; k < from.count; ++k) {
    const Token& t = from.tokens()[k];
    const float g = deltas[2] + t.graph_cost;
    // `e` is the graph cost since the token's state, the part that rescoring replaces. With g 3.5,
    // state graph cost 2.5 and h 12, e is 1; a rescored 1.4 gives total 12.4 and graph 3.9.
    const float e = g - t.state->graph_cost;
    const float h = deltas[0] + t.total_cost;
    float rescored = e;
    int32_t next_history = 0;
    if (!RescoringComponents::Rescore(*rescoring_components_, t.key, olabel,
                                      &rescored, &next_history)) {
      continue;
    }
    Token token;
    token.state = nullptr;
    // Tokens compete under the base history while the set is built, so paths whose next histories
    // share a base take one slot.
    token.key = lm->BaseHistory(next_history);
    token.total_cost = h - e + rescored;
    token.graph_cost = g - e + rescored;
    token.input_cost = token.total_cost - token.graph_cost;
    const int pos =
        InsertToken(out, token, limit, next_history, &next_histories_);
    if (pos < 0) continue;
    Token& slot = out->tokens()[pos];
    const float costs[3] = {token.total_cost, token.input_cost,
                            token.graph_cost};
    if (slot.state != nullptr) {
      WordLatticeState* state = slot.state;
      // Comparisons with NaN are false, so without this branch a NaN token would leave the state's
      // costs untouched.
      if (std::isnan(state->total_cost) || std::isnan(token.total_cost)) {
        const float nan[3] = {NAN, NAN, NAN};
        state->SetCosts(nan);
      } else if (token.total_cost <= state->total_cost) {
        state->SetCosts(costs);
      }
    } else {
      // Added only once the token has a slot, so rejected tokens leave no state behind.
      slot.state = AddState(frame, costs);
    }
    // The arc's input part excludes the old graph cost: with state total 9 in the example above,
    // base is 2 and the arc totals 3.4, and 9 + 3.4 is the token's 12.4.
    const float base = h - t.state->total_cost - e;
    const float arc[3] = {base + rescored, base, rescored};
    if (!ReachesWithinFrame(slot.state, t.state, frame, &walk_)) {
      AddArc(ilabel, olabel, arc, slot.state, t.state);
    }
  }
  // Keys become the full next histories, which the next word's rescoring starts from. Doing this
  // inside the loop would break InsertToken's comparison of base histories.
  for (int k = 0; k < out->count; ++k) out->tokens()[k].key = next_histories_[k];
}

}  // namespace speech_decoder

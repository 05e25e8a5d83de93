// Token-set lattice backtraces: a word lattice like WordLatticeBacktrace's,
// but every trace carries a token set, up to num_word_tokens partial paths
// that reached it with different word histories, each ending in a lattice
// state of its own. A path therefore keeps its own cost per history instead
// of being merged into the best one at every state.
//
// Without rescoring a history is a hash of the word sequence (its key).
// RescoredTokenSetLatticeBacktrace takes the rescoring LM's history instead
// and rescores every word once per token, so the lattice carries rescored
// costs and the traces' costs are the rescored ones.
//
// Word mode (WORD_TOKEN_LATTICE): only words make lattice states, and their
// arcs carry the word as both labels. Phoneme mode
// (WORD_TOKEN_PHONEME_LATTICE): every extension makes one, with the arc's
// labels. Excluded words (lattice_exclude_words) behave as epsilons.

#ifndef SPEECH_DECODER2_TOKEN_SET_LATTICE_BACKTRACE_H_
#define SPEECH_DECODER2_TOKEN_SET_LATTICE_BACKTRACE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/trace.h"
#include "speech/decoder2/word_lattice.h"
#include "speech/decoder2/word_lattice_construction.h"

namespace speech_decoder {

struct RescoringComponents;

// One partial path of a token set: the best path with history `key`.
struct Token {
  WordLatticeState* state;
  int32_t key;
  float total_cost;
  float input_cost;  // total_cost - graph_cost
  float graph_cost;
};

// A count followed in memory by room for the tokens, cheapest first, no two
// with the same key. Sized for its backtrace's num_word_tokens.
struct alignas(Token) TokenSet {
  int32_t count;

  Token* tokens() { return reinterpret_cast<Token*>(this + 1); }
  const Token* tokens() const { return reinterpret_cast<const Token*>(this + 1); }
  // Bytes of a set with room for `capacity` tokens.
  static uint32_t Bytes(int capacity) {
    return static_cast<uint32_t>(sizeof(TokenSet) + capacity * sizeof(Token));
  }
};

// The trace's `cost` and `graph_cost` are those of its first token.
struct TokenSetTrace : Trace {
  explicit TokenSetTrace(int32_t frame_index) : Trace(frame_index) {
    set.count = 0;
    set.tokens()[0].state = nullptr;
  }

  TokenSet set;  // its tokens follow in the same chunk element
};

class TokenSetLatticeBacktrace : public Backtrace {
 public:
  explicit TokenSetLatticeBacktrace(bool phoneme_mode);
  ~TokenSetLatticeBacktrace() override;

  // Reads num_word_tokens (which must be positive: a fatal check) and the
  // excluded words.
  void Init(const FstSearchParams& params) override;
  Trace* CreateInitialTrace(int start_state) override;
  Trace* Extend(Trace* from, Trace* into, int ilabel, int olabel,
                float graph_cost, float cost, int frame) override;
  bool PricesPaths() const override { return true; }
  // Only finals[0] is written (the search folds its final tokens into one
  // trace): each of its tokens' states becomes final. No post-processing.
  bool GetLattice(const std::vector<Trace*>& finals,
                  ::fst::MutableFst<nlp_fst::StdLatticeArc>* lattice) override;
  // Marks the trace and its predecessors, and queues the states of its
  // tokens for pruning.
  void MarkTrace(Trace* trace) override;
  void Sweep(float beam) override;
  void Clear() override;
  int NumTraces() const override {
    return traces_ != nullptr ? traces_->Count() : 0;
  }

  // Extends the tokens of `from` by an arc with cost deltas `deltas`
  // (total, input, graph) into `out` (emptied by the caller), adding the
  // lattice states and arcs. With `new_key` the path's key takes the word.
  virtual void ExtendTokens(const TokenSet& from, const float deltas[3],
                            int ilabel, int olabel, bool new_key, int frame,
                            TokenSet* out);

  int num_word_tokens() const { return num_word_tokens_; }
  int NumLatticeStates() const { return lattice_.NumStates(); }
  int NumLatticeArcs() const { return lattice_.NumArcs(); }

  // Merges `from`, with `deltas` added to every token, into `into`:
  // cheapest first (`into`'s token first on ties), then `into` keeps its
  // first token and each further one whose key is new, up to `limit`.
  static void MergeTokenSets(const TokenSet& from, const float deltas[3],
                             int limit, TokenSet* into,
                             std::vector<Token>* scratch);
  // Puts `token` (its key the identity) into `set` under the limit; the
  // slot's next history moves with it in `next_histories` (one per
  // position). Returns its position, the position of a same-key token that
  // is at most as costly (the set unchanged), or -1 when it is rejected.
  // A token written to a position that did not hold its key comes without a
  // lattice state.
  static int InsertToken(TokenSet* set, const Token& token, int limit,
                         int32_t next_history,
                         std::vector<int32_t>* next_histories);

 protected:
  WordLatticeState* AddState(int frame, const float costs[3]) {
    return lattice_.AddState(frame, costs);
  }
  void AddArc(int ilabel, int olabel, const float deltas[3],
              WordLatticeState* to, WordLatticeState* from) {
    lattice_.AddArc(ilabel, olabel, deltas, to, from);
  }
  bool IsExcluded(int olabel) const {
    return excluded_words_.count(olabel) != 0;
  }

  int32_t initial_key_ = 0;

 private:
  TokenSetTrace* NewTrace(int frame);

  int num_word_tokens_ = 0;
  const bool phoneme_mode_;
  std::set<int32_t> excluded_words_;
  std::unique_ptr<LiveListChunk<TokenSetTrace>> traces_;
  // States, pruning heap and arcs (with input labels) of the lattice.
  WordLatticeConstruction<InputLatticeArc> lattice_;
  std::unique_ptr<MemChunk> scratch_sets_;
  TokenSet* scratch_ = nullptr;
  std::vector<Token> merge_scratch_;
};

class RescoredTokenSetLatticeBacktrace : public TokenSetLatticeBacktrace {
 public:
  // `components` are borrowed and must be valid (fatal checks).
  RescoredTokenSetLatticeBacktrace(bool phoneme_mode,
                                   RescoringComponents* components);

  // Also resets the rescoring LM's histories and starts from its initial
  // history again.
  void Clear() override;
  // A word is rescored once per token of `from`, from that token's history;
  // a token the LM cannot score contributes nothing.
  void ExtendTokens(const TokenSet& from, const float deltas[3], int ilabel,
                    int olabel, bool new_key, int frame,
                    TokenSet* out) override;

 private:
  RescoringComponents* const rescoring_components_;
  std::vector<int32_t> next_histories_;  // one per position of the set made
  std::vector<const WordLatticeState*> walk_;  // scratch of ReachesWithinFrame
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TOKEN_SET_LATTICE_BACKTRACE_H_

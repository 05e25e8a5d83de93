// The keyboard decoder graph: the lexicon lookahead FST (keys in, words out)
// composed on the fly with the composite language model.
//
// The composition is OpenFst's lazy composition with the label-lookahead
// filter chain (alternate-sequence, lookahead, weight pushing, label pushing;
// the lexicon's lookahead matcher on its output side, the composite LM's
// matcher on its input side; the chain computed by one filter,
// decoder_graph_filter.h), expanded over a state table and a bounded
// cache of our own: a composed state's arcs are computed on its first access
// and kept until the cache is collected. States are numbered by the table;
// a tuple records the lexicon state, the LM state and the filter chain's
// state (alternation flag, pushed weight, pushed label).
//
// The keyboard decoder moves the start state to the LM state of the typed
// context before each word (SetLmStartState) and collects the cache between
// words (GarbageCollectCache), never during one: search tokens hold state
// ids, and after a collection a recycled id may denote another tuple.
//
// The graph is changed by reads (cache fill, recency order) and is used by
// one thread at a time.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_GRAPH_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_GRAPH_H_

#include <fst/accumulator.h>
#include <fst/compose-filter.h>
#include <fst/fst.h>
#include <fst/lookahead-filter.h>
#include <fst/lookahead-matcher.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/decoder_graph_filter.h"
#include "speech/decoder2/internal/expanded_search_space_base.h"

namespace speech_decoder {
namespace keyboard {

// The state of one composed state: the two component states and the filter
// chain's state.
struct DecoderGraphStateTuple {
  int32_t lexicon_state = ::fst::kNoStateId;
  int32_t lm_state = ::fst::kNoStateId;
  int8_t alternation = 0;      // the alternate-sequence filter's state
  float pushed_weight = 0;     // the weight-pushing filter's state
  int32_t pushed_label = -1;   // the label-pushing filter's state; -1: none

  bool operator==(const DecoderGraphStateTuple& other) const {
    return lexicon_state == other.lexicon_state && lm_state == other.lm_state &&
           alternation == other.alternation &&
           pushed_weight == other.pushed_weight &&
           pushed_label == other.pushed_label;
  }
  bool operator!=(const DecoderGraphStateTuple& other) const {
    return !(*this == other);
  }
};

// Hash over all five fields; -0.0 and +0.0 hash alike, as they compare
// equal.
size_t HashDecoderGraphStateTuple(const DecoderGraphStateTuple& tuple);

// Tuples by id, with an index from tuple to id and recycled ids.
class DecoderGraphStateTable {
 public:
  using StateId = int32_t;

  // Room for `reserve` tuples up front.
  explicit DecoderGraphStateTable(int32_t reserve);

  // The id of `tuple`; a new tuple takes a recycled id when there is one,
  // else the next id.
  StateId FindOrInsert(const DecoderGraphStateTuple& tuple);
  // The tuple of `id` (an id this table handed out and has not recycled).
  DecoderGraphStateTuple Tuple(StateId id) const {
    const StoredTuple& stored = tuples_[id];
    DecoderGraphStateTuple tuple;
    tuple.lexicon_state = stored.lexicon_state;
    tuple.lm_state = stored.lm_state;
    tuple.alternation = alternations_[id];
    tuple.pushed_weight = stored.pushed_weight;
    tuple.pushed_label = stored.pushed_label;
    return tuple;
  }
  // Tuples currently indexed (recycled ids are not counted).
  int32_t NumStateTuples() const { return num_indexed_; }
  // One past the largest id handed out.
  StateId Size() const { return size_; }

  // Forgets every tuple.
  void Clear();

  // Collection: the ids marked live since the last Sweep stay; every other
  // indexed id leaves the index and is recycled. Marks are taken through
  // LiveMarks, a copy of the table's mark array that a marking loop keeps
  // in registers (valid until the next FindOrInsert, Sweep or Clear).
  class LiveMarks {
   public:
    void Mark(StateId id) const {
      // Ids out of range (none, or not handed out) mark nothing; a free id
      // stays free.
      if (static_cast<uint32_t>(id) < size_) marks_[id] |= kMarked;
    }

   private:
    friend class DecoderGraphStateTable;
    LiveMarks(uint8_t* marks, size_t size)
        : marks_(marks), size_(static_cast<uint32_t>(size)) {}
    uint8_t* marks_;
    uint32_t size_;
  };
  // A mark of an id the table handed out (the next state of a cached arc),
  // without the range check: marking all arcs of the cache is most of a
  // collection's marking.
  class ArcTargetMarks {
   public:
    void Mark(StateId id) const { marks_[id] |= kMarked; }

   private:
    friend class DecoderGraphStateTable;
    explicit ArcTargetMarks(uint8_t* marks) : marks_(marks) {}
    uint8_t* marks_;
  };
  LiveMarks live_marks() { return LiveMarks(flags_.get(), size_); }
  ArcTargetMarks arc_target_marks() { return ArcTargetMarks(flags_.get()); }
  void MarkLive(StateId id) { live_marks().Mark(id); }
  void Sweep();

 private:
  // The index slot of `tuple` (whose hash is `hash`): where it is, or the
  // empty slot where it would go.
  size_t FindSlot(const DecoderGraphStateTuple& tuple, uint32_t hash) const;
  void Reindex(size_t capacity);
  // Takes indexed `id` out of the index.
  void Unindex(StateId id);
  // An id's flags: none while indexed and unmarked.
  static constexpr uint8_t kMarked = 1;
  static constexpr uint8_t kFree = 2;
  bool IsFree(StateId id) const { return (flags_[id] & kFree) != 0; }

  // A tuple but its alternation flag, which sits in a byte array beside:
  // 17 bytes a tuple where the padded tuple took 20.
  struct StoredTuple {
    int32_t lexicon_state;
    int32_t lm_state;
    float pushed_weight;
    int32_t pushed_label;
  };
  bool Equal(StateId id, const DecoderGraphStateTuple& tuple) const {
    const StoredTuple& stored = tuples_[id];
    return stored.lexicon_state == tuple.lexicon_state &&
           stored.lm_state == tuple.lm_state &&
           alternations_[id] == tuple.alternation &&
           stored.pushed_weight == tuple.pushed_weight &&
           stored.pushed_label == tuple.pushed_label;
  }
  void Store(StateId id, const DecoderGraphStateTuple& tuple) {
    tuples_[id] = {tuple.lexicon_state, tuple.lm_state, tuple.pushed_weight,
                   tuple.pushed_label};
    alternations_[id] = tuple.alternation;
  }

  // Room for at least one more id in each array by id: as a vector
  // grows, keeping what the ids below size_ hold.
  void Grow(StateId capacity);

  // The arrays by id (tuples_, alternations_, hashes_, flags_) share one
  // length and one capacity: a new id takes one room test for the four,
  // where four vectors' appends took one each (new ids are most of the
  // finds during an expansion). Room beyond size_ is left uninitialised.
  StateId size_ = 0;
  StateId capacity_ = 0;
  std::unique_ptr<StoredTuple[]> tuples_;
  std::unique_ptr<int8_t[]> alternations_;
  // Each tuple's hash, kept beside it: a collection re-indexes every
  // survivor, and hashing them all again was its largest single cost.
  std::unique_ptr<uint32_t[]> hashes_;
  std::vector<StateId> index_;  // open addressing; kNoStateId: empty
  size_t index_mask_ = 0;
  int32_t num_indexed_ = 0;
  std::vector<StateId> free_ids_;
  // One byte an id (kMarked, kFree): bytes, not bits, as marking sets one
  // per cached arc; the free flag beside the mark lets a sweep read only
  // these bytes, eight at a time.
  std::unique_ptr<uint8_t[]> flags_;
};

// The cached expansions of composed states, by id, in recency order.
//
// The arcs of cached states sit in runs inside large blocks: freeing
// thousands of states one allocation at a time made the collection, on a
// word's first tap, one of the slowest updates of all. A dropped state's
// run goes to a free list of runs of its length, which later states of
// that length reuse; the blocks stay until Clear. Kept states' arcs never
// move, so a collection copies nothing and never holds two copies of the
// cache's arcs at once.
class DecoderGraphCacheStore {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  class State;

  // A cached state's arcs; valid until the next collection or Clear.
  class Arcs {
   public:
    const Arc* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Arc& operator[](size_t i) const { return data_[i]; }
    const Arc* begin() const { return data_; }
    const Arc* end() const { return data_ + size_; }

   private:
    friend class State;
    const Arc* data_ = nullptr;
    size_t size_ = 0;
  };

  // A cached state: 56 bytes (32-bit counts, and one link serving both
  // the bucket chain and the pool's free list, which no state is on at
  // once), where it took 72. Links stay pointers: as 32-bit pool indices
  // (40 bytes) every cache access paid about 23 instructions more.
  class State {
   public:
    StateId id = ::fst::kNoStateId;
    Weight final_weight = Weight::Zero();
    uint32_t num_input_epsilons = 0;
    uint32_t num_output_epsilons = 0;

    Arcs arcs() const {
      Arcs arcs;
      arcs.data_ = arc_data_;
      arcs.size_ = num_arcs_;
      return arcs;
    }

   private:
    friend class DecoderGraphCacheStore;
    const Arc* arc_data_ = nullptr;
    uint32_t num_arcs_ = 0;
    State* hash_next_ = nullptr;  // bucket chain; the pool's free list
    State* newer_ = nullptr;      // recency list
    State* older_ = nullptr;
  };

  // Bytes counted per cached state and per cached arc.
  static constexpr int64_t kStateBytes = 40;
  static constexpr int64_t kArcBytes = 16;

  DecoderGraphCacheStore();
  ~DecoderGraphCacheStore();

  DecoderGraphCacheStore(const DecoderGraphCacheStore&) = delete;
  DecoderGraphCacheStore& operator=(const DecoderGraphCacheStore&) = delete;

  // The cached state `id`, made most recent; when missing, `expand(id,
  // &final_weight, &arcs)` fills a new one first (`arcs` comes empty; the
  // expansion must not call GetOrExpand itself).
  template <class Expand>
  State* GetOrExpand(StateId id, const Expand& expand);

  // The cached state `id` or null, without touching the recency order.
  const State* Find(StateId id) const;

  int64_t CacheMemoryEstimate() const {
    return kStateBytes * num_states_ + kArcBytes * num_arcs_;
  }
  int32_t NumCachedStates() const { return num_states_; }

  // Drops least recent states while the estimate exceeds `target`; `keep`
  // is never dropped and ends up least recent. The arcs of kept states stay
  // where they are.
  void GarbageCollect(int64_t target, StateId keep);
  // Drops every state.
  void Clear();

  // Calls f(state) for every cached state.
  template <class F>
  void ForEach(const F& f) const {
    for (const State* s = newest_; s != nullptr; s = s->older_) f(*s);
  }

 private:
  size_t Bucket(StateId id) const {
    return static_cast<size_t>(id) & bucket_mask_;
  }
  // The cached state `id` made most recent, or null. Inline: most accesses
  // find their state, and as a call each paid about as much again.
  State* Touch(StateId id) {
    if (buckets_.empty()) return nullptr;
    State* s = buckets_[Bucket(id)];
    while (s != nullptr && s->id != id) s = s->hash_next_;
    if (s != nullptr && s != newest_) MoveToNewest(s);
    return s;
  }
  // Unlink and PushNewest of a state that is not the newest (so it has a
  // newer neighbour).
  void MoveToNewest(State* state) {
    State* const newer = state->newer_;
    State* const older = state->older_;
    newer->older_ = older;
    if (older != nullptr) {
      older->newer_ = newer;
    } else {
      oldest_ = newer;
    }
    state->newer_ = nullptr;
    state->older_ = newest_;
    newest_->newer_ = state;
    newest_ = state;
  }
  // GetOrExpand for a state not cached.
  template <class Expand>
  __attribute__((noinline)) State* ExpandMissing(StateId id,
                                                 const Expand& expand);
  State* NewState();
  void FreeState(State* state);
  // Room for `n` arcs (n > 0) that stays put until FreeArcs or Clear.
  Arc* AllocateArcs(size_t n);
  void FreeArcs(const Arcs& arcs);
  void Unlink(State* state);  // from the recency list
  void PushNewest(State* state);
  void PushOldest(State* state);
  void Rehash(size_t buckets);

  std::vector<State*> buckets_;
  size_t bucket_mask_ = 0;  // buckets_.size() - 1 once there are buckets
  State* newest_ = nullptr;
  State* oldest_ = nullptr;
  int32_t num_states_ = 0;
  int64_t num_arcs_ = 0;
  std::vector<std::unique_ptr<State[]>> blocks_;
  size_t block_used_ = 0;
  State* free_ = nullptr;
  std::vector<std::unique_ptr<Arc[]>> arc_blocks_;
  Arc* arc_next_ = nullptr;  // the free room of the newest block
  Arc* arc_end_ = nullptr;
  // Freed runs by length: entry n (0 .. the longest listed length) heads a
  // list of runs of n arcs, linked through their first arc's bytes.
  std::vector<Arc*> free_runs_;
  // Runs too long for the lists, each an allocation of its own.
  std::unordered_map<const Arc*, std::unique_ptr<Arc[]>> long_runs_;
  std::vector<Arc> expanding_;  // the arcs of the state being expanded
};

// The lazy composition: expands states through the filter chain into the
// cache store, numbering them with the state table.
class DecoderGraphComposeImpl : public ::fst::internal::FstImpl<::fst::StdArc> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using Label = Arc::Label;
  using FilterState = DecoderGraphFilter::FilterState;

  // Takes the filter (which owns both matchers).
  DecoderGraphComposeImpl(std::unique_ptr<DecoderGraphFilter> filter,
                          ::fst::MatchType match_type,
                          int32_t state_table_reserve);
  // A composition of the same FSTs with its own filter and matchers (safe
  // copies of `other`'s), state table and an empty cache: nothing is shared
  // with `other`, so each may be expanded on its own thread.
  explicit DecoderGraphComposeImpl(const DecoderGraphComposeImpl& other);

  StateId Start() const { return start_; }
  Weight Final(StateId s) { return Expanded(s)->final_weight; }
  size_t NumArcs(StateId s) { return Expanded(s)->arcs().size(); }
  size_t NumInputEpsilons(StateId s) {
    return Expanded(s)->num_input_epsilons;
  }
  size_t NumOutputEpsilons(StateId s) {
    return Expanded(s)->num_output_epsilons;
  }
  void InitArcIterator(StateId s, ::fst::ArcIteratorData<Arc>* data);

  // The cached expansion of `s` (made most recent).
  const DecoderGraphCacheStore::State* Expanded(StateId s) {
    return store_.GetOrExpand(
        s, [this](StateId id, Weight* final_weight, std::vector<Arc>* arcs) {
          ExpandState(id, final_weight, arcs);
        });
  }

  DecoderGraphStateTable& state_table() { return table_; }
  const DecoderGraphStateTable& state_table() const { return table_; }
  DecoderGraphCacheStore& cache() { return store_; }
  const DecoderGraphCacheStore& cache() const { return store_; }
  ::fst::MatchType match_type() const { return match_type_; }
  // The tuple of the start state as built.
  const DecoderGraphStateTuple& start_tuple() const { return start_tuple_; }
  // Re-finds the start tuple (after a collection) and returns its id.
  StateId RefindStart();

  static FilterState ToFilterState(const DecoderGraphStateTuple& tuple);

 private:
  // The arcs and final weight of `s`, as OpenFst's lazy composition
  // computes them.
  void ExpandState(StateId s, Weight* final_weight, std::vector<Arc>* arcs);
  template <class Matcher>
  void MatchArc(Matcher* matcher, const Arc& arc, bool match_input,
                std::vector<Arc>* arcs);
  // Filters the pair of `arc` (walked) and `match` (found by the matcher)
  // and adds the composed arc when the filter lets it through.
  void FilterMatch(const Arc& match, const Arc& arc, bool match_input,
                   std::vector<Arc>* arcs);
  void AddArc(const Arc& arc1, const Arc& arc2, const FilterState& fs,
              std::vector<Arc>* arcs);
  // Priorities decide the side to walk when both sides match.
  bool MatchInput(StateId s1, StateId s2);

  std::unique_ptr<DecoderGraphFilter> filter_;
  DecoderGraphFilter::Matcher1* matcher1_;  // owned by the filter
  DecoderGraphFilter::Matcher2* matcher2_;
  const ::fst::Fst<Arc>& fst1_;
  const ::fst::Fst<Arc>& fst2_;
  ::fst::MatchType match_type_;
  int32_t state_table_reserve_;
  DecoderGraphStateTable table_;
  DecoderGraphCacheStore store_;
  DecoderGraphStateTuple start_tuple_;
  StateId start_ = ::fst::kNoStateId;
  // The matches for label 0 that the filter can let through (the matcher's
  // implicit loop), found at state epsilon_matches_state_ of the side the
  // walk matches (epsilon_matches_input_: the LM). Those arcs depend only
  // on that state, and consecutive expansions often share their LM state.
  std::vector<Arc> epsilon_matches_;
  StateId epsilon_matches_state_ = ::fst::kNoStateId;
  bool epsilon_matches_input_ = false;
  // The matched side's state of the expansion under way.
  StateId matched_state_ = ::fst::kNoStateId;
};

// The composition seen as an FST. Copies share the composition. Its states
// can be iterated (each visited state is expanded) until the next
// collection.
class DecoderGraphComposeFst : public ::fst::ImplToFst<DecoderGraphComposeImpl> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Impl = DecoderGraphComposeImpl;

  explicit DecoderGraphComposeFst(std::shared_ptr<Impl> impl)
      : ::fst::ImplToFst<Impl>(std::move(impl)) {}
  // Without `safe` the copy shares the composition, which is not
  // thread-safe (its cache and state table change as states are expanded);
  // with it the copy composes anew on its own.
  DecoderGraphComposeFst(const DecoderGraphComposeFst& fst, bool safe = false)
      : ::fst::ImplToFst<Impl>(fst, safe) {}

  DecoderGraphComposeFst* Copy(bool safe = false) const override {
    return new DecoderGraphComposeFst(*this, safe);
  }
  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override;
  void InitArcIterator(StateId s,
                       ::fst::ArcIteratorData<Arc>* data) const override {
    GetMutableImpl()->InitArcIterator(s, data);
  }

  Impl* impl() const { return GetMutableImpl(); }

 private:
  using ::fst::ImplToFst<Impl>::GetMutableImpl;
};

// A composition and the LM matcher it matches with.
struct ComposedLexiconLm {
  std::unique_ptr<DecoderGraphComposeFst> composition;
  // Owned by the composition.
  CompositeLmFstMatcher* lm_matcher = nullptr;
};

// The composition of `lexicon` with `lm`, or none (after one error line)
// when it cannot be built: the lexicon has no lookahead matcher (its type is
// none this system holds) or cannot match its output labels, or the LM is
// not sorted by input label. `accumulator_data` (may be null) holds
// precomputed LM sums for the lookahead. Both FSTs are borrowed.
ComposedLexiconLm ComposeLexiconWithLm(
    const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
    int32_t state_table_reserve,
    std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data);

// A decoder graph whose search space is the keyboard search.
class KeyboardDecoderGraph : public FstDecoderGraphBase {};

class ComposedKeyboardDecoderGraph : public KeyboardDecoderGraph {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  // An empty graph (no composition).
  ComposedKeyboardDecoderGraph() = default;
  explicit ComposedKeyboardDecoderGraph(ComposedLexiconLm composition);
  // Replaces the composition (and everything derived from it).
  void Assign(ComposedLexiconLm composition);

  ComposedKeyboardDecoderGraph(const ComposedKeyboardDecoderGraph&) = delete;
  ComposedKeyboardDecoderGraph& operator=(const ComposedKeyboardDecoderGraph&) =
      delete;

  // A KeyboardSearchSpace over this graph; the arguments do not matter.
  std::unique_ptr<AbstractSearchSpace> CreateSearchSpace(
      bool float_scores, bool expand, bool uses_reachability) override;
  bool IsInputLabelSorted() const override;
  // The stored start state.
  StateId Start() const override { return start_state_; }
  bool IsFinal(StateId s) const override;
  int8_t InitArcIteratorAndFinal(
      StateId s, ::fst::ArcIteratorData<Arc>* data) const override;

  // (lexicon state, LM state) of `s`.
  std::pair<StateId, StateId> StatePair(StateId s) const;
  float PushedWeight(StateId s) const;
  int32_t PushedLabel(StateId s) const;

  int32_t NumStateTuples() const;
  // 40 bytes per cached state and 16 per cached arc.
  int64_t CacheMemoryEstimate() const;
  // Shrinks the cache to at most `target` bytes (0: empties cache and state
  // table); keeps the start state; recycles the ids no cached state refers
  // to. Only between words.
  void GarbageCollectCache(int64_t target);
  // The start state becomes the start tuple with `lm_state` as its LM state.
  void SetLmStartState(StateId lm_state);
  // Rebuilds the matchers of the LM's further components and empties the
  // cache.
  void ResetCache();

  DecoderGraphComposeImpl* composition() const {
    return owned_ == nullptr ? nullptr : owned_->impl();
  }
  CompositeLmFstMatcher* lm_matcher() const { return lm_matcher_; }

 private:
  CompositeLmFstMatcher* lm_matcher_ = nullptr;
  std::unique_ptr<DecoderGraphComposeFst> owned_;
  StateId start_state_ = ::fst::kNoStateId;
  DecoderGraphStateTuple start_tuple_;
};

// Builds the graph of `lexicon` and `lm` in `graph`; a graph without a
// composition when ComposeLexiconWithLm refuses them.
void CreateComposedKeyboardDecoderGraph(
    ComposedKeyboardDecoderGraph* graph,
    const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
    int32_t state_table_reserve,
    std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data);

// ---------------------------------------------------------------------------

template <class Expand>
inline DecoderGraphCacheStore::State* DecoderGraphCacheStore::GetOrExpand(
    StateId id, const Expand& expand) {
  if (State* state = Touch(id)) return state;
  return ExpandMissing(id, expand);
}

template <class Expand>
DecoderGraphCacheStore::State* DecoderGraphCacheStore::ExpandMissing(
    StateId id, const Expand& expand) {
  State* state = NewState();
  state->id = id;
  state->final_weight = Weight::Zero();
  // Grown in the scratch vector, then copied once at its final size into
  // the blocks (the expansion's size is not known up front).
  expanding_.clear();
  expand(id, &state->final_weight, &expanding_);
  state->arc_data_ = nullptr;
  state->num_arcs_ = static_cast<uint32_t>(expanding_.size());
  if (!expanding_.empty()) {
    Arc* run = AllocateArcs(expanding_.size());
    std::copy(expanding_.begin(), expanding_.end(), run);
    state->arc_data_ = run;
  }
  state->num_input_epsilons = 0;
  state->num_output_epsilons = 0;
  for (const Arc& arc : expanding_) {
    if (arc.ilabel == 0) ++state->num_input_epsilons;
    if (arc.olabel == 0) ++state->num_output_epsilons;
  }
  num_arcs_ += state->num_arcs_;
  if (static_cast<size_t>(num_states_) >= buckets_.size()) {
    Rehash(buckets_.empty() ? 1024 : 2 * buckets_.size());
  }
  State*& head = buckets_[Bucket(id)];
  state->hash_next_ = head;
  head = state;
  ++num_states_;
  PushNewest(state);
  return state;
}

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_GRAPH_H_

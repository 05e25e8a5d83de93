#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"

#include <fst/properties.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "base/logging.h"
#include "speech/decoder2/contrib/keyboard/keyboard_search_space.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"

namespace speech_decoder {
namespace keyboard {

using ::fst::kNoLabel;
using ::fst::kNoStateId;

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using Weight = Arc::Weight;

// The flags of eight consecutive ids as one word: byte k is id first + k.
constexpr uint64_t kLowBits = 0x0101010101010101u;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the lowest byte of a loaded word is the lowest id");

// The index of the lowest byte of `low_bits` (not 0) whose low bit is set.
inline int LowestByteSet(uint64_t low_bits) {
  return __builtin_ctzll(low_bits) >> 3;
}

}  // namespace

size_t HashDecoderGraphStateTuple(const DecoderGraphStateTuple& tuple) {
  float weight = tuple.pushed_weight;
  if (weight == 0.0f) weight = 0.0f;  // -0.0 equals +0.0: one hash
  uint32_t weight_bits;
  std::memcpy(&weight_bits, &weight, sizeof(weight_bits));
  // The fields as two words, one multiply each: a hash runs per composed
  // arc (most of them new tuples), and a mixing step per field took about
  // 50 instructions of the ~130 a find cost. The index takes the low bits,
  // so each product's high half is folded down into them.
  const uint64_t states =
      uint64_t{static_cast<uint32_t>(tuple.lexicon_state)} << 32 |
      static_cast<uint32_t>(tuple.lm_state);
  const uint64_t filter =
      uint64_t{weight_bits} << 32 |
      (static_cast<uint32_t>(tuple.pushed_label) ^
       uint32_t{static_cast<uint8_t>(tuple.alternation)} << 24);
  uint64_t h = states * 0x9e3779b97f4a7c15u;
  h ^= (h >> 32) ^ filter;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  h ^= h >> 32;
  return static_cast<size_t>(h);
}

// ---------------------------------------------------------------------------
// DecoderGraphStateTable

namespace {

// A copy of `array`'s first `size` elements in room for `capacity`
// (uninitialised beyond them).
template <class T>
std::unique_ptr<T[]> Regrown(const std::unique_ptr<T[]>& array, size_t size,
                             size_t capacity) {
  static_assert(std::is_trivially_copyable_v<T>, "copied as bytes");
  std::unique_ptr<T[]> grown(new T[capacity]);
  if (size > 0) std::memcpy(grown.get(), array.get(), size * sizeof(T));
  return grown;
}

}  // namespace

DecoderGraphStateTable::DecoderGraphStateTable(int32_t reserve) {
  if (reserve > 0) Grow(reserve);
  Reindex(1024);
}

void DecoderGraphStateTable::Grow(StateId capacity) {
  tuples_ = Regrown(tuples_, size_, capacity);
  alternations_ = Regrown(alternations_, size_, capacity);
  hashes_ = Regrown(hashes_, size_, capacity);
  flags_ = Regrown(flags_, size_, capacity);
  capacity_ = capacity;
}

size_t DecoderGraphStateTable::FindSlot(const DecoderGraphStateTuple& tuple,
                                        uint32_t hash) const {
  // The index is far smaller than 2^32 slots: the hash's low 32 bits place
  // a tuple as the whole hash would.
  size_t slot = hash & index_mask_;
  while (index_[slot] != kNoStateId &&
         (hashes_[index_[slot]] != hash || !Equal(index_[slot], tuple))) {
    slot = (slot + 1) & index_mask_;
  }
  return slot;
}

void DecoderGraphStateTable::Reindex(size_t capacity) {
  index_.assign(capacity, kNoStateId);
  index_mask_ = capacity - 1;
  // Every id that is neither free nor beyond the tuples is indexed.
  for (StateId id = 0; id < Size(); ++id) {
    if (IsFree(id)) continue;
    size_t slot = hashes_[id] & index_mask_;
    while (index_[slot] != kNoStateId) slot = (slot + 1) & index_mask_;
    index_[slot] = id;
  }
}

void DecoderGraphStateTable::Unindex(StateId id) {
  size_t hole = hashes_[id] & index_mask_;
  while (index_[hole] != id) hole = (hole + 1) & index_mask_;
  // Linear probing: an entry after the hole moves back into it unless its
  // home slot lies cyclically after the hole (then it is still reachable).
  for (size_t next = (hole + 1) & index_mask_; index_[next] != kNoStateId;
       next = (next + 1) & index_mask_) {
    const size_t home = hashes_[index_[next]] & index_mask_;
    if (((next - home) & index_mask_) >= ((next - hole) & index_mask_)) {
      index_[hole] = index_[next];
      hole = next;
    }
  }
  index_[hole] = kNoStateId;
}

DecoderGraphStateTable::StateId DecoderGraphStateTable::FindOrInsert(
    const DecoderGraphStateTuple& tuple) {
  const uint32_t hash =
      static_cast<uint32_t>(HashDecoderGraphStateTuple(tuple));
  size_t slot = FindSlot(tuple, hash);
  if (index_[slot] != kNoStateId) return index_[slot];
  StateId id;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    free_ids_.pop_back();
    Store(id, tuple);
    hashes_[id] = hash;
    flags_[id] = 0;
  } else {
    id = size_;
    // Twice the room, as a vector's append would make it.
    if (id == capacity_) Grow(std::max<StateId>(1, 2 * capacity_));
    Store(id, tuple);
    hashes_[id] = hash;
    flags_[id] = 0;
    size_ = id + 1;
  }
  index_[slot] = id;
  ++num_indexed_;
  // Load at most one half keeps probe runs short.
  if (2 * static_cast<size_t>(num_indexed_) > index_.size()) {
    Reindex(2 * index_.size());
  }
  return id;
}

void DecoderGraphStateTable::Clear() {
  size_ = 0;
  free_ids_.clear();
  num_indexed_ = 0;
  Reindex(1024);
}

void DecoderGraphStateTable::Sweep() {
  const size_t was_free = free_ids_.size();
  uint8_t* flags = flags_.get();
  const StateId size = Size();
  // Every flag byte becomes free but a marked one, which becomes 0; a 0
  // byte (indexed, unmarked) is swept. Eight bytes a step: a sweep visits
  // every id handed out, and byte by byte that scan cost more than the
  // marking.
  static_assert(kMarked == 1 && kFree == 2, "flags sit in a byte's low bits");
  StateId id = 0;
  for (; size - id >= 8; id += 8) {
    uint64_t word;
    std::memcpy(&word, flags + id, sizeof(word));
    const uint64_t unmarked = word ^ kLowBits;
    const uint64_t next = ((unmarked | (unmarked >> 1)) & kLowBits) * kFree;
    std::memcpy(flags + id, &next, sizeof(next));
    for (uint64_t swept = ~(word | (word >> 1)) & kLowBits; swept != 0;
         swept &= swept - 1) {
      free_ids_.push_back(id + LowestByteSet(swept));
    }
  }
  for (; id < size; ++id) {
    if (flags[id] == 0) free_ids_.push_back(id);
    flags[id] = flags[id] == kMarked ? 0 : kFree;
  }
  // Pushed one at a time: room made up front for every id a sweep could
  // free (4 bytes an indexed id) would stay held between sweeps.
  const size_t swept = free_ids_.size() - was_free;
  num_indexed_ -= static_cast<int32_t>(swept);
  // The index keeps its size: the survivors are indexed again as the next
  // words expand, and an index shrunk here grew back within a word, every
  // id indexed anew on a tap (and both indexes held at once meanwhile).
  // Taking a swept id out costs about twice what indexing one costs, so
  // many swept ids rebuild the index instead.
  if (swept > static_cast<size_t>(num_indexed_) / 2) {
    Reindex(index_.size());
  } else {
    for (size_t i = was_free; i < free_ids_.size(); ++i) {
      Unindex(free_ids_[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// DecoderGraphCacheStore

namespace {
constexpr size_t kPoolBlock = 1024;
// 64 KB of arcs a block.
constexpr size_t kArcBlock = 4096;
// Runs up to this long are listed by length when freed; longer ones (the
// few states with hundreds of arcs) are allocations of their own.
constexpr size_t kLongestListedRun = 256;
static_assert(sizeof(DecoderGraphCacheStore::State) <= 56,
              "a cached state's record stays small");
static_assert(std::is_trivially_copyable<::fst::StdArc>::value &&
                  sizeof(::fst::StdArc) >= sizeof(::fst::StdArc*),
              "a freed run's first arc holds the link to the next");
}  // namespace

DecoderGraphCacheStore::DecoderGraphCacheStore()
    : free_runs_(kLongestListedRun + 1, nullptr) {}
DecoderGraphCacheStore::~DecoderGraphCacheStore() = default;

DecoderGraphCacheStore::State* DecoderGraphCacheStore::NewState() {
  if (free_ != nullptr) {
    State* state = free_;
    free_ = state->hash_next_;
    state->hash_next_ = nullptr;
    return state;
  }
  if (blocks_.empty() || block_used_ == kPoolBlock) {
    blocks_.emplace_back(new State[kPoolBlock]);
    block_used_ = 0;
  }
  return &blocks_.back()[block_used_++];
}

// Inline: a collection frees thousands of states, and as a call each cost
// as much again as its work.
// A freed state keeps its stale fields: none is read before GetOrExpand
// sets it again.
inline void DecoderGraphCacheStore::FreeState(State* state) {
  FreeArcs(state->arcs());
  state->hash_next_ = free_;
  free_ = state;
}

DecoderGraphCacheStore::Arc* DecoderGraphCacheStore::AllocateArcs(size_t n) {
  if (n > kLongestListedRun) {
    std::unique_ptr<Arc[]> run(new Arc[n]);
    Arc* data = run.get();
    long_runs_.emplace(data, std::move(run));
    return data;
  }
  if (free_runs_[n] != nullptr) {
    Arc* run = free_runs_[n];
    std::memcpy(&free_runs_[n], static_cast<const void*>(run), sizeof(Arc*));
    return run;
  }
  if (static_cast<size_t>(arc_end_ - arc_next_) < n) {
    // The rest of the block is left unused: at most a run's length.
    arc_blocks_.emplace_back(new Arc[kArcBlock]);
    arc_next_ = arc_blocks_.back().get();
    arc_end_ = arc_next_ + kArcBlock;
  }
  Arc* run = arc_next_;
  arc_next_ += n;
  return run;
}

inline void DecoderGraphCacheStore::FreeArcs(const Arcs& arcs) {
  const size_t n = arcs.size();
  if (n == 0) return;
  Arc* run = const_cast<Arc*>(arcs.data());
  if (n > kLongestListedRun) {
    long_runs_.erase(run);
    return;
  }
  std::memcpy(static_cast<void*>(run), &free_runs_[n], sizeof(Arc*));
  free_runs_[n] = run;
}

void DecoderGraphCacheStore::Unlink(State* state) {
  if (state->newer_ != nullptr) {
    state->newer_->older_ = state->older_;
  } else {
    newest_ = state->older_;
  }
  if (state->older_ != nullptr) {
    state->older_->newer_ = state->newer_;
  } else {
    oldest_ = state->newer_;
  }
  state->newer_ = state->older_ = nullptr;
}

void DecoderGraphCacheStore::PushNewest(State* state) {
  state->newer_ = nullptr;
  state->older_ = newest_;
  if (newest_ != nullptr) newest_->newer_ = state;
  newest_ = state;
  if (oldest_ == nullptr) oldest_ = state;
}

void DecoderGraphCacheStore::PushOldest(State* state) {
  state->older_ = nullptr;
  state->newer_ = oldest_;
  if (oldest_ != nullptr) oldest_->older_ = state;
  oldest_ = state;
  if (newest_ == nullptr) newest_ = state;
}

void DecoderGraphCacheStore::Rehash(size_t buckets) {
  std::vector<State*> old;
  old.swap(buckets_);
  buckets_.assign(buckets, nullptr);
  bucket_mask_ = buckets - 1;
  for (State* head : old) {
    while (head != nullptr) {
      State* next = head->hash_next_;
      State*& bucket = buckets_[Bucket(head->id)];
      head->hash_next_ = bucket;
      bucket = head;
      head = next;
    }
  }
}

const DecoderGraphCacheStore::State* DecoderGraphCacheStore::Find(
    StateId id) const {
  if (buckets_.empty()) return nullptr;
  for (const State* s = buckets_[Bucket(id)]; s != nullptr; s = s->hash_next_) {
    if (s->id == id) return s;
  }
  return nullptr;
}

void DecoderGraphCacheStore::GarbageCollect(int64_t target, StateId keep) {
  // The victims are a run at the least recent end: the list is cut once
  // behind them rather than unlinked state by state. The counts and the
  // bucket array are held in locals and written back once: the stores to
  // the victims' links might alias the members, which the loop then read
  // from memory each time (a third of its instructions).
  State* kept = nullptr;
  State* next = oldest_;
  int32_t num_states = num_states_;
  int64_t num_arcs = num_arcs_;
  State** const buckets = buckets_.data();
  const size_t bucket_mask = buckets_.size() - 1;
  while (next != nullptr &&
         kStateBytes * num_states + kArcBytes * num_arcs > target) {
    State* victim = next;
    next = victim->newer_;
    if (victim->id == keep) {
      // Set aside: put back once the loop is done.
      kept = victim;
      continue;
    }
    State** link = &buckets[static_cast<size_t>(victim->id) & bucket_mask];
    while (*link != victim) link = &(*link)->hash_next_;
    *link = victim->hash_next_;
    --num_states;
    num_arcs -= victim->num_arcs_;
    FreeState(victim);
  }
  num_states_ = num_states;
  num_arcs_ = num_arcs;
  oldest_ = next;
  if (next != nullptr) {
    next->older_ = nullptr;
  } else {
    newest_ = nullptr;
  }
  if (kept != nullptr) PushOldest(kept);
}

void DecoderGraphCacheStore::Clear() {
  while (oldest_ != nullptr) {
    State* victim = oldest_;
    Unlink(victim);
    victim->num_arcs_ = 0;  // every block goes below
    FreeState(victim);
  }
  buckets_.clear();
  arc_blocks_.clear();
  arc_next_ = arc_end_ = nullptr;
  free_runs_.assign(kLongestListedRun + 1, nullptr);
  long_runs_.clear();
  num_states_ = 0;
  num_arcs_ = 0;
}

// ---------------------------------------------------------------------------
// DecoderGraphComposeImpl

DecoderGraphComposeImpl::FilterState DecoderGraphComposeImpl::ToFilterState(
    const DecoderGraphStateTuple& tuple) {
  using Alt = ::fst::CharFilterState;
  using Pushed = ::fst::WeightFilterState<Weight>;
  using Inner = ::fst::PairFilterState<Alt, Pushed>;
  return FilterState(Inner(Alt(tuple.alternation),
                           Pushed(Weight(tuple.pushed_weight))),
                     ::fst::IntegerFilterState<int>(tuple.pushed_label));
}

// ---------------------------------------------------------------------------
// DecoderGraphFilter

// Made in the order OpenFst's chain makes them: the walked matchers, then
// the lookahead's own copies, which then meet the LM.
DecoderGraphFilter::DecoderGraphFilter(
    ::fst::LookAheadMatcherBase<Arc>* lexicon_matcher,
    ::fst::MatcherBase<Arc>* lm_matcher, bool copy)
    : lexicon_base_(lexicon_matcher),
      lm_base_(lm_matcher),
      lexicon_(std::make_unique<DecoderGraphMatcher>(lexicon_matcher)),
      lm_(std::make_unique<DecoderGraphMatcher>(lm_matcher)),
      fst1_(&lexicon_->GetFst()),
      fst2_(&lm_->GetFst()),
      matcher1_(lexicon_.get(), ::fst::MATCH_OUTPUT, /*list=*/true),
      matcher2_(lm_.get(), ::fst::MATCH_INPUT, /*list=*/false),
      lookahead_type_(::fst::LookAheadMatchType(*lexicon_, *lm_)),
      flags_(lexicon_->Flags()) {
  // The lookahead goes through the lexicon's matcher whatever the match
  // type: any other is refused (Properties reports an error).
  lookahead_.reset(static_cast<::fst::LookAheadMatcherBase<Arc>*>(
      lexicon_base_->Copy(false)));
  lookahead_lm_.reset(lm_base_->Copy(false));
  lookahead_fst_ = &lookahead_lm_->GetFst();
  lookahead_->InitLookAheadFst(*lookahead_fst_, copy);
}

DecoderGraphFilter::DecoderGraphFilter(
    std::unique_ptr<::fst::LookAheadMatcherBase<Arc>> lexicon_matcher,
    std::unique_ptr<::fst::MatcherBase<Arc>> lm_matcher)
    : DecoderGraphFilter(lexicon_matcher.release(), lm_matcher.release(),
                         /*copy=*/false) {}

DecoderGraphFilter::DecoderGraphFilter(const DecoderGraphFilter& other,
                                       bool safe)
    : DecoderGraphFilter(static_cast<::fst::LookAheadMatcherBase<Arc>*>(
                             other.lexicon_base_->Copy(safe)),
                         other.lm_base_->Copy(safe), /*copy=*/true) {}

namespace {

DecoderGraphStateTuple FromFilterState(
    StateId s1, StateId s2, const DecoderGraphComposeImpl::FilterState& fs) {
  DecoderGraphStateTuple tuple;
  tuple.lexicon_state = s1;
  tuple.lm_state = s2;
  tuple.alternation = fs.GetState1().GetState1().GetState();
  tuple.pushed_weight = fs.GetState1().GetState2().GetWeight().Value();
  tuple.pushed_label = fs.GetState2().GetState();
  return tuple;
}

}  // namespace

DecoderGraphComposeImpl::DecoderGraphComposeImpl(
    std::unique_ptr<DecoderGraphFilter> filter, ::fst::MatchType match_type,
    int32_t state_table_reserve)
    : filter_(std::move(filter)),
      matcher1_(filter_->GetMatcher1()),
      matcher2_(filter_->GetMatcher2()),
      fst1_(matcher1_->GetFst()),
      fst2_(matcher2_->GetFst()),
      match_type_(match_type),
      state_table_reserve_(state_table_reserve),
      table_(state_table_reserve) {
  SetType("compose");
  SetInputSymbols(fst1_.InputSymbols());
  SetOutputSymbols(fst2_.OutputSymbols());
  const uint64_t props1 = fst1_.Properties(::fst::kFstProperties, false);
  const uint64_t props2 = fst2_.Properties(::fst::kFstProperties, false);
  const uint64_t composed = ::fst::ComposeProperties(
      matcher1_->Properties(props1), matcher2_->Properties(props2));
  SetProperties(filter_->Properties(composed), ::fst::kCopyProperties);
  const StateId s1 = fst1_.Start();
  const StateId s2 = fst2_.Start();
  if (s1 != kNoStateId && s2 != kNoStateId) {
    start_tuple_ = FromFilterState(s1, s2, filter_->Start());
    start_ = table_.FindOrInsert(start_tuple_);
  }
}

DecoderGraphComposeImpl::DecoderGraphComposeImpl(
    const DecoderGraphComposeImpl& other)
    : DecoderGraphComposeImpl(
          std::make_unique<DecoderGraphFilter>(*other.filter_, /*safe=*/true),
          other.match_type_, other.state_table_reserve_) {}

DecoderGraphComposeImpl::StateId DecoderGraphComposeImpl::RefindStart() {
  if (start_tuple_.lexicon_state != kNoStateId) {
    start_ = table_.FindOrInsert(start_tuple_);
  }
  return start_;
}

void DecoderGraphComposeImpl::InitArcIterator(
    StateId s, ::fst::ArcIteratorData<Arc>* data) {
  const DecoderGraphCacheStore::State* state = Expanded(s);
  data->base = nullptr;
  data->arcs = state->arcs().data();
  data->narcs = state->arcs().size();
  data->ref_count = nullptr;
}

bool DecoderGraphComposeImpl::MatchInput(StateId s1, StateId s2) {
  switch (match_type_) {
    case ::fst::MATCH_INPUT:
      return true;
    case ::fst::MATCH_OUTPUT:
      return false;
    default: {
      const ssize_t priority1 = matcher1_->Priority(s1);
      const ssize_t priority2 = matcher2_->Priority(s2);
      if (priority1 == ::fst::kRequirePriority &&
          priority2 == ::fst::kRequirePriority) {
        FSTERROR() << "ComposeFst: Both sides can't require match";
        SetProperties(::fst::kError, ::fst::kError);
        return true;
      }
      if (priority1 == ::fst::kRequirePriority) return false;
      if (priority2 == ::fst::kRequirePriority) return true;
      return priority1 <= priority2;
    }
  }
}

void DecoderGraphComposeImpl::AddArc(const Arc& arc1, const Arc& arc2,
                                     const FilterState& fs,
                                     std::vector<Arc>* arcs) {
  const StateId next =
      table_.FindOrInsert(FromFilterState(arc1.nextstate, arc2.nextstate, fs));
  arcs->emplace_back(arc1.ilabel, arc2.olabel,
                     ::fst::Times(arc1.weight, arc2.weight), next);
}

void DecoderGraphComposeImpl::FilterMatch(const Arc& match, const Arc& arc,
                                          bool match_input,
                                          std::vector<Arc>* arcs) {
  Arc arca = match;
  Arc arcb = arc;
  if (match_input) {
    const FilterState fs = filter_->FilterArc(&arcb, &arca);
    if (fs != FilterState::NoState()) AddArc(arcb, arca, fs, arcs);
  } else {
    const FilterState fs = filter_->FilterArc(&arca, &arcb);
    if (fs != FilterState::NoState()) AddArc(arca, arcb, fs, arcs);
  }
}

template <class Matcher>
void DecoderGraphComposeImpl::MatchArc(Matcher* matcher, const Arc& arc,
                                       bool match_input,
                                       std::vector<Arc>* arcs) {
  const Label label = match_input ? arc.olabel : arc.ilabel;
  if (label == 0) {
    // Most walked arcs are epsilons on the matched side (keys without a
    // word), and each would find the same arcs again through the matcher
    // chain: they are found once per matched state. Of those, only the
    // matcher's implicit loop can pair with such an arc: an epsilon arc of
    // the other FST would move both sides on epsilons at once, which the
    // sequencing filter always blocks (and a pushed label blocks any real
    // arc of the LM), so those pairs are not offered to the filter at all.
    // The filter keeps no state from a pair it blocks.
    if (epsilon_matches_state_ != matched_state_ ||
        epsilon_matches_input_ != match_input) {
      epsilon_matches_.clear();
      if (matcher->Find(0)) {
        for (; !matcher->Done(); matcher->Next()) {
          const Arc& match = matcher->Value();
          if ((match_input ? match.ilabel : match.olabel) == kNoLabel) {
            epsilon_matches_.push_back(match);
          }
        }
      }
      epsilon_matches_state_ = matched_state_;
      epsilon_matches_input_ = match_input;
    }
    for (const Arc& match : epsilon_matches_) {
      FilterMatch(match, arc, match_input, arcs);
    }
    return;
  }
  if (!matcher->Find(label)) return;
  for (; !matcher->Done(); matcher->Next()) {
    FilterMatch(matcher->Value(), arc, match_input, arcs);
  }
}

void DecoderGraphComposeImpl::ExpandState(StateId s, Weight* final_weight,
                                          std::vector<Arc>* arcs) {
  // A copy: inserting tuples while expanding may move the table's storage.
  const DecoderGraphStateTuple tuple = table_.Tuple(s);
  const StateId s1 = tuple.lexicon_state;
  const StateId s2 = tuple.lm_state;
  const FilterState fs = ToFilterState(tuple);

  // Once for the final weight and the arcs: setting the filter's state is
  // not cheap (it counts both states' arcs and resets the multi-epsilon
  // labels), and FilterFinal leaves it as it was.
  filter_->SetState(s1, s2, fs);
  Weight final1 = matcher1_->Final(s1);
  Weight final2 = final1 == Weight::Zero() ? Weight::Zero()
                                           : matcher2_->Final(s2);
  if (final1 == Weight::Zero() || final2 == Weight::Zero()) {
    *final_weight = Weight::Zero();
  } else {
    filter_->FilterFinal(&final1, &final2);
    *final_weight = ::fst::Times(final1, final2);
  }

  if (MatchInput(s1, s2)) {
    // Walk the lexicon's arcs, matching the LM.
    matcher2_->SetState(s2);
    matched_state_ = s2;
    // The lexicon's implicit loop meets only the LM's epsilon arcs, which
    // the sequencing filter blocks once the lexicon has moved alone at an
    // LM state with epsilon arcs (alternation 1: most states a key
    // reaches), and a pushed label blocks always: then the loop is not
    // matched at all.
    if (tuple.alternation != 1 && tuple.pushed_label == kNoLabel) {
      const Arc loop(0, kNoLabel, Weight::One(), s1);
      MatchArc(matcher2_, loop, true, arcs);
    }
    for (::fst::ArcIterator<::fst::Fst<Arc>> it(fst1_, s1); !it.Done();
         it.Next()) {
      MatchArc(matcher2_, it.Value(), true, arcs);
    }
  } else {
    // Walk the LM's arcs, matching the lexicon.
    matcher1_->SetState(s1);
    matched_state_ = s1;
    const Arc loop(kNoLabel, 0, Weight::One(), s2);
    MatchArc(matcher1_, loop, false, arcs);
    for (::fst::ArcIterator<::fst::Fst<Arc>> it(fst2_, s2); !it.Done();
         it.Next()) {
      MatchArc(matcher1_, it.Value(), false, arcs);
    }
  }
}

// ---------------------------------------------------------------------------
// DecoderGraphComposeFst

namespace {

// Visits ids in order, expanding states as it goes so that the ids their
// arcs lead to become known (OpenFst's cache state iterator does the same).
class ComposeStateIterator : public ::fst::StateIteratorBase<Arc> {
 public:
  explicit ComposeStateIterator(DecoderGraphComposeImpl* impl) : impl_(impl) {}

  bool Done() const final {
    while (s_ >= impl_->state_table().Size() &&
           expanded_ < impl_->state_table().Size()) {
      impl_->Expanded(expanded_++);
    }
    return s_ >= impl_->state_table().Size();
  }
  StateId Value() const final { return s_; }
  void Next() final { ++s_; }
  void Reset() final { s_ = 0; }

 private:
  DecoderGraphComposeImpl* impl_;
  StateId s_ = 0;
  mutable StateId expanded_ = 0;
};

}  // namespace

void DecoderGraphComposeFst::InitStateIterator(
    ::fst::StateIteratorData<Arc>* data) const {
  data->base = new ComposeStateIterator(GetMutableImpl());
}

// ---------------------------------------------------------------------------
// Building the composition

ComposedLexiconLm ComposeLexiconWithLm(
    const ::fst::Fst<Arc>& lexicon, const CompositeLmFst& lm,
    int32_t state_table_reserve,
    std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data) {
  ComposedLexiconLm result;
  LexiconReachabilityHolder holder;
  holder.accumulator_data = std::move(accumulator_data);
  std::unique_ptr<::fst::LookAheadMatcherBase<Arc>> lexicon_matcher =
      CreateLexiconLookaheadMatcher(lexicon, holder);
  // Each of these would end the process inside OpenFst's lookahead
  // composition (FST errors are fatal), so they are refused here.
  if (lexicon_matcher == nullptr ||
      !(lexicon_matcher->Flags() & ::fst::kOutputLookAheadMatcher)) {
    LOG(ERROR) << "The lexicon cannot look ahead: FST type \""
               << lexicon.Type() << "\" has no label-lookahead matcher";
    return result;
  }
  if (lexicon_matcher->Type(true) != ::fst::MATCH_OUTPUT) {
    LOG(ERROR) << "The lexicon cannot match on output labels (sort?)";
    return result;
  }
  if (!lm.Properties(::fst::kILabelSorted, true)) {
    LOG(ERROR) << "The language model is not sorted by input label";
    return result;
  }

  auto* lm_matcher = new CompositeLmFstMatcher(lm, ::fst::MATCH_INPUT);
  auto filter = std::make_unique<DecoderGraphFilter>(
      std::move(lexicon_matcher),
      std::unique_ptr<::fst::MatcherBase<Arc>>(lm_matcher));
  if (!filter->LooksAheadOnOutput()) {
    LOG(ERROR) << "The lexicon's matcher cannot look ahead on its output side";
    return result;
  }

  // The match type, as OpenFst's lazy composition chooses it.
  auto* m1 = filter->GetMatcher1();
  auto* m2 = filter->GetMatcher2();
  ::fst::MatchType match_type;
  const ::fst::MatchType type1 = m1->Type(false);
  const ::fst::MatchType type2 = m2->Type(false);
  if (type1 == ::fst::MATCH_OUTPUT && type2 == ::fst::MATCH_INPUT) {
    match_type = ::fst::MATCH_BOTH;
  } else if (type1 == ::fst::MATCH_OUTPUT) {
    match_type = ::fst::MATCH_OUTPUT;
  } else if (type2 == ::fst::MATCH_INPUT) {
    match_type = ::fst::MATCH_INPUT;
  } else if (m1->Type(true) == ::fst::MATCH_OUTPUT) {
    match_type = ::fst::MATCH_OUTPUT;
  } else if (m2->Type(true) == ::fst::MATCH_INPUT) {
    match_type = ::fst::MATCH_INPUT;
  } else {
    // Unreachable after the checks above; kept as OpenFst words it.
    FSTERROR() << "ComposeFst: 1st argument cannot match on output labels "
               << "and 2nd argument cannot match on input labels (sort?).";
    return result;
  }

  auto impl = std::make_shared<DecoderGraphComposeImpl>(
      std::move(filter), match_type, state_table_reserve);
  result.composition = std::make_unique<DecoderGraphComposeFst>(impl);
  result.lm_matcher = lm_matcher;
  return result;
}

// ---------------------------------------------------------------------------
// ComposedKeyboardDecoderGraph

ComposedKeyboardDecoderGraph::ComposedKeyboardDecoderGraph(
    ComposedLexiconLm composition) {
  Assign(std::move(composition));
}

void ComposedKeyboardDecoderGraph::Assign(ComposedLexiconLm composition) {
  lm_matcher_ = composition.lm_matcher;
  owned_ = std::move(composition.composition);
  fst_ = nullptr;
  start_state_ = kNoStateId;
  start_tuple_ = DecoderGraphStateTuple();
  if (owned_ == nullptr) return;
  fst_ = owned_.get();
  start_state_ = owned_->impl()->Start();
  start_tuple_ = owned_->impl()->start_tuple();
}

std::unique_ptr<AbstractSearchSpace>
ComposedKeyboardDecoderGraph::CreateSearchSpace(bool /*float_scores*/,
                                                bool /*expand*/,
                                                bool /*uses_reachability*/) {
  return std::make_unique<KeyboardSearchSpace>(this);
}

bool ComposedKeyboardDecoderGraph::IsFinal(StateId s) const {
  // The composition directly rather than through the FST's virtual Final:
  // the search asks this of every active state when it reads hypotheses.
  return owned_->impl()->Final(s) != Weight::Zero();
}

int8_t ComposedKeyboardDecoderGraph::InitArcIteratorAndFinal(
    StateId s, ::fst::ArcIteratorData<Arc>* data) const {
  // What the composition's InitArcIterator and Final read, from one lookup
  // of the cache.
  const DecoderGraphCacheStore::State* state = owned_->impl()->Expanded(s);
  data->base = nullptr;
  data->arcs = state->arcs().data();
  data->narcs = state->arcs().size();
  data->ref_count = nullptr;
  return state->final_weight != Weight::Zero() ? 1 : 0;
}

bool ComposedKeyboardDecoderGraph::IsInputLabelSorted() const {
  return fst_ != nullptr &&
         fst_->Properties(::fst::kILabelSorted, false) != 0;
}

std::pair<ComposedKeyboardDecoderGraph::StateId,
          ComposedKeyboardDecoderGraph::StateId>
ComposedKeyboardDecoderGraph::StatePair(StateId s) const {
  const DecoderGraphStateTuple& tuple = composition()->state_table().Tuple(s);
  return {tuple.lexicon_state, tuple.lm_state};
}

float ComposedKeyboardDecoderGraph::PushedWeight(StateId s) const {
  return composition()->state_table().Tuple(s).pushed_weight;
}

int32_t ComposedKeyboardDecoderGraph::PushedLabel(StateId s) const {
  return composition()->state_table().Tuple(s).pushed_label;
}

int32_t ComposedKeyboardDecoderGraph::NumStateTuples() const {
  return composition() == nullptr
             ? 0
             : composition()->state_table().NumStateTuples();
}

int64_t ComposedKeyboardDecoderGraph::CacheMemoryEstimate() const {
  return composition() == nullptr ? 0
                                  : composition()->cache().CacheMemoryEstimate();
}

void ComposedKeyboardDecoderGraph::GarbageCollectCache(int64_t target) {
  DecoderGraphComposeImpl* impl = composition();
  if (impl == nullptr) return;
  DecoderGraphStateTable& table = impl->state_table();
  DecoderGraphCacheStore& cache = impl->cache();
  start_state_ = impl->RefindStart();
  if (target <= 0) {
    cache.Clear();
    table.Clear();
    start_state_ = impl->RefindStart();
    return;
  }
  if (target >= cache.CacheMemoryEstimate()) return;
  cache.GarbageCollect(target, start_state_);
  const DecoderGraphStateTable::LiveMarks marks = table.live_marks();
  const DecoderGraphStateTable::ArcTargetMarks arc_marks =
      table.arc_target_marks();
  cache.ForEach([marks, arc_marks](const DecoderGraphCacheStore::State& state) {
    marks.Mark(state.id);
    for (const Arc& arc : state.arcs()) arc_marks.Mark(arc.nextstate);
  });
  marks.Mark(start_state_);
  table.Sweep();
}

void ComposedKeyboardDecoderGraph::SetLmStartState(StateId lm_state) {
  DecoderGraphComposeImpl* impl = composition();
  if (impl == nullptr) return;
  DecoderGraphStateTuple tuple = start_tuple_;
  tuple.lm_state = lm_state;
  start_state_ = impl->state_table().FindOrInsert(tuple);
}

void ComposedKeyboardDecoderGraph::ResetCache() {
  if (lm_matcher_ != nullptr) lm_matcher_->ResetComponentMatchers();
  GarbageCollectCache(0);
}

void CreateComposedKeyboardDecoderGraph(
    ComposedKeyboardDecoderGraph* graph, const ::fst::Fst<Arc>& lexicon,
    const CompositeLmFst& lm, int32_t state_table_reserve,
    std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data) {
  graph->Assign(ComposeLexiconWithLm(lexicon, lm, state_table_reserve,
                                     std::move(accumulator_data)));
}

}  // namespace keyboard
}  // namespace speech_decoder

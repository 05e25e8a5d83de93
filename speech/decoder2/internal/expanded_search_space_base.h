// The generic part of the frame-synchronous search over an expanded decoder
// graph: one record per graph state reached in a word, the tokens of a
// frame in a flat buffer, the epsilon closure, histogram pruning,
// best-hypothesis selection, trace collection and inspection. A derived
// space decides how a token enters, stays on and leaves an arc
// (PropagateTokens, CompleteArcTokens, ExpandEpsilons); the keyboard search
// is the one in this system.
//
// Costs inside the search are normalised: every frame the previous frame's
// best cost is subtracted from the costs carried forward, and the cost
// offset adds those subtractions up (absolute = normalised + offset). Traces
// carry absolute costs. A cost of 1e20 or more drops a token.
//
// Calling order: Initialize once, then per word Reset and one ProcessFrame
// per frame. Graph state ids held by records must stay valid during a word
// (the keyboard graph collects only between words). One thread at a time.

#ifndef SPEECH_DECODER2_INTERNAL_EXPANDED_SEARCH_SPACE_BASE_H_
#define SPEECH_DECODER2_INTERNAL_EXPANDED_SEARCH_SPACE_BASE_H_

#include <fst/fst.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/inspector.h"
#include "speech/decoder2/mem_chunk.h"
#include "speech/decoder2/search_space.h"

namespace speech {
class ScoreCacheInterface;
}  // namespace speech

namespace speech_decoder {

constexpr float kNoCost = 1e20f;

// A decoder graph that is an FST over the standard arc.
class FstDecoderGraphBase : public DecoderGraph {
 public:
  using Arc = ::fst::StdArc;

  virtual bool IsInputLabelSorted() const = 0;
  // The state every word starts from.
  virtual int32_t Start() const = 0;
  virtual bool IsFinal(int32_t state) const = 0;
  // The state's arcs, as the FST's InitArcIterator gives them, and whether
  // the state is final when the graph learns that in the same lookup: 1 or
  // 0; -1 leaves it to IsFinal, asked when needed.
  virtual int8_t InitArcIteratorAndFinal(
      int32_t state, ::fst::ArcIteratorData<::fst::StdArc>* data) const {
    fst_->InitArcIterator(state, data);
    return -1;
  }

  // Arcs and final weights; null when the graph could not be built.
  const ::fst::Fst<Arc>* fst() const { return fst_; }

 protected:
  const ::fst::Fst<Arc>* fst_ = nullptr;
};

// The collaborators FstSearch::Init hands to a search space.
class SearchSpaceBase : public AbstractSearchSpace {
 public:
  void SetCollaborators(speech::ScoreCacheInterface* score_cache,
                        const void* extension_b, Backtrace* backtrace,
                        const void* extension_a,
                        const EpsilonWords* epsilon_words) override {
    score_cache_ = score_cache;
    extension_b_ = extension_b;
    backtrace_ = backtrace;
    // A backtrace's kind, asked at every arrival otherwise.
    prices_paths_ = backtrace != nullptr && backtrace->PricesPaths();
    extension_a_ = extension_a;
    epsilon_words_ = epsilon_words;
  }
  void SetInspector(Inspector* inspector) override { inspector_ = inspector; }

 protected:
  speech::ScoreCacheInterface* score_cache_ = nullptr;
  const void* extension_b_ = nullptr;
  Backtrace* backtrace_ = nullptr;
  bool prices_paths_ = false;  // backtrace_->PricesPaths()
  const void* extension_a_ = nullptr;
  const EpsilonWords* epsilon_words_ = nullptr;
  Inspector* inspector_ = nullptr;
};

// One graph state the search reached in this word. A record whose tokens
// are gone leaves the buffers but stays (inactive) in the state index with
// its arcs until the word ends, so that a later arrival does not fetch the
// arcs again: most states are left and re-entered several times in a word.
struct StateRecord {
  const ::fst::StdArc* arcs = nullptr;  // the state's arcs
  int32_t num_arcs = 0;
  // The position of the first arc with input label below 10; num_arcs when
  // there is none (has_epsilons false).
  int32_t first_epsilon = 0;
  // Past the last such arc once an epsilon pass has walked the arcs;
  // num_arcs before.
  int32_t epsilon_end = 0;
  int* arcs_ref_count = nullptr;        // a lazy FST's hold on the arcs
  std::vector<::fst::StdArc>* owned_arcs = nullptr;
  Trace* token = nullptr;
  float cost = kNoCost;                 // normalised
  int32_t state = -1;                   // graph state
  int32_t heap_position = -1;           // in the epsilon heap; -1: not
  bool has_epsilons = false;            // an arc with input label below 10
  bool active = false;                  // has a group in the buffers
  int8_t final = -1;                    // the graph's IsFinal; -1: not asked
};

// The records by graph state id, null where a state has none. The ids are
// the graph's, recycled between words, so the index only ever covers the
// largest id handed out so far; it lives in an anonymous mapping that grows
// in place or is remapped, never copied, and whose new pages come zeroed.
// Pages past the largest id reached are never touched, so they take no
// resident memory: a vector grown by doubling held (and zeroed) up to twice
// the ids ever used, and copied itself at every doubling.
class StateRecordIndex {
 public:
  StateRecordIndex() = default;
  ~StateRecordIndex();
  StateRecordIndex(const StateRecordIndex&) = delete;
  StateRecordIndex& operator=(const StateRecordIndex&) = delete;

  // Ids below size() can be looked up.
  size_t size() const { return size_; }
  StateRecord*& operator[](size_t id) { return records_[id]; }
  // Makes `id` one that can be looked up; throws std::bad_alloc when the
  // mapping cannot grow.
  void Cover(size_t id);

 private:
  StateRecord** records_ = nullptr;
  size_t size_ = 0;  // the mapping's length in entries
};

// A token record of the search buffer: a hypothesis on an arc (on-arc token)
// and one leaving it at this frame (leaving token), or a blank record
// (marker kBlankRecord: token and cost in the on-arc fields) or the end of a
// state's group (kEndOfGroup).
struct KeyboardArcHyp {
  static constexpr int32_t kEndOfGroup = -1;
  static constexpr int32_t kBlankRecord = -2;

  Trace* on_token;
  float on_cost;
  Trace* leave_token;
  float leave_cost;
  int32_t position;  // the arc's position in its state's arcs, or a marker
};

// Entries of the search buffer: per active state a group of its record,
// optionally a blank record, its arc records in arc order, and an end
// record.
union SearchEntry {
  StateRecord* record;
  KeyboardArcHyp hyp;
};

// A growable buffer of entries; it doubles when full, so entries are
// addressed by index. Beside the entries it lists where each group starts
// and the arc records that hold a leaving token, so that passes needing
// only those do not walk every entry.
class SearchBuffer {
 public:
  // An arc record with a leaving token, and its group's record.
  struct Leaving {
    StateRecord* record;
    size_t index;
  };

  SearchBuffer() = default;
  ~SearchBuffer() { std::free(entries_); }

  SearchBuffer(const SearchBuffer&) = delete;
  SearchBuffer& operator=(const SearchBuffer&) = delete;

  // (Re)allocates `bytes` bytes; the buffer is empty afterwards.
  void Allocate(size_t bytes);

  void Clear() {
    size_ = 0;
    group_starts_.clear();
    leaving_.clear();
  }
  size_t size() const { return size_; }
  size_t capacity_bytes() const { return capacity_ * sizeof(SearchEntry); }
  int32_t groups() const { return static_cast<int32_t>(group_starts_.size()); }
  // The index of group `group`'s record (groups in buffer order).
  size_t group_start(size_t group) const { return group_starts_[group]; }
  // The arc records with a leaving token, in buffer order.
  const std::vector<Leaving>& leaving() const { return leaving_; }

  SearchEntry& operator[](size_t i) { return entries_[i]; }
  const SearchEntry& operator[](size_t i) const { return entries_[i]; }

  void AppendRecord(StateRecord* record) {
    Reserve();
    group_starts_.push_back(size_);
    entries_[size_++].record = record;
  }
  // Appends a record to the last group.
  void AppendHyp(const KeyboardArcHyp& hyp) {
    Reserve();
    if (hyp.leave_token != nullptr && hyp.position >= 0) {
      leaving_.push_back({entries_[group_starts_.back()].record, size_});
    }
    entries_[size_++].hyp = hyp;
  }
  // AppendRecord and AppendEnd at once: a group without arc records.
  __attribute__((always_inline)) void AppendEmptyGroup(StateRecord* record) {
    while (capacity_ - size_ < 2) Grow();
    // In locals: the start's store into group_starts_ could otherwise be
    // to the buffer's own fields, which would then be read again.
    SearchEntry* const entries = entries_;
    const size_t at = size_;
    group_starts_.push_back(at);
    entries[at].record = record;
    entries[at + 1].hyp = {nullptr, kNoCost, nullptr, kNoCost,
                           KeyboardArcHyp::kEndOfGroup};
    size_ = at + 2;
  }
  // Makes room for `n` more entries, so that as many appends of the
  // InRoom forms below may follow without testing the capacity each.
  void MakeRoom(size_t n) {
    while (capacity_ - size_ < n) Grow();
  }
  // AppendRecord within room made by MakeRoom.
  void AppendRecordInRoom(StateRecord* record) {
    group_starts_.push_back(size_);
    entries_[size_++].record = record;
  }
  // AppendHyp for an arc record (position >= 0), within room made by
  // MakeRoom.
  void AppendArcHypInRoom(const KeyboardArcHyp& hyp) {
    if (hyp.leave_token != nullptr) {
      leaving_.push_back({entries_[group_starts_.back()].record, size_});
    }
    entries_[size_++].hyp = hyp;
  }
  // AppendArcHypInRoom for an arc record without a leaving token.
  void AppendOnArcHypInRoom(Trace* on_token, float on_cost, int32_t position) {
    entries_[size_++].hyp = {on_token, on_cost, nullptr, kNoCost, position};
  }
  void AppendEnd() {
    Reserve();
    AppendEndInRoom();
  }
  // AppendEnd within room made by MakeRoom.
  void AppendEndInRoom() {
    entries_[size_++].hyp = {nullptr, kNoCost, nullptr, kNoCost,
                             KeyboardArcHyp::kEndOfGroup};
  }
  // Drops the last group, which began at `size` and holds no arc record.
  void Truncate(size_t size) {
    size_ = size;
    group_starts_.pop_back();
  }

  void Swap(SearchBuffer* other);

 private:
  void Reserve() {
    if (size_ == capacity_) Grow();
  }
  void Grow();

  SearchEntry* entries_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<size_t> group_starts_;
  std::vector<Leaving> leaving_;
};

// Counts of token costs in equal buckets over a range; the cut for n tokens
// is where the running count first exceeds n.
class ScoreHistogram {
 public:
  void SetRange(float range, int32_t buckets);
  void Clear() { counts_.assign(counts_.size(), 0); }
  // Counts a cost relative to the best (ignored outside the range).
  void Add(float relative_cost);
  float Cut(int32_t n) const;
  int32_t buckets() const { return static_cast<int32_t>(counts_.size()); }
  float bucket_size() const { return bucket_size_; }

 private:
  float bucket_size_ = 0;
  float inverse_ = 0;
  // The bucket count as a float, which every Add compares with: converting
  // the vector's unsigned size each time costs more than the test.
  float limit_ = 0;
  std::vector<int32_t> counts_;
};

class ExpandedSearchSpaceBase : public SearchSpaceBase {
 public:
  using Arc = ::fst::StdArc;

  explicit ExpandedSearchSpaceBase(FstDecoderGraphBase* graph);
  ~ExpandedSearchSpaceBase() override;

  void Reset() override;
  void ProcessFrame(const FrameInterface& frame) override;
  bool GetBestHypothesis(bool final, std::vector<Trace*>* hypotheses,
                         float* cost, float* secondary_cost) override {
    return FindBestHypothesis(final, hypotheses, cost, secondary_cost);
  }
  void GetActiveHypotheses(int32_t n, bool include_final,
                           std::vector<ActiveHypothesis>* out) override;
  void Finish() override;
  void FixPrefix(const std::vector<int32_t>& labels) override;
  speech::Status Initialize(const FstSearchParams& params) override;

  int32_t NumActiveStates() const { return active_states_; }
  int32_t frame_index() const { return frame_index_; }
  float cost_offset() const { return cost_offset_; }
  // The buffer of the tokens the last frame made.
  const SearchBuffer& current_buffer() const { return current_; }

 protected:
  // Reads the parameters of the derived space; ends by calling this one.
  virtual speech::Status InitializeSpace(const FstSearchParams& params);
  // Called at the start of every frame (after the frame index is set).
  virtual void BeginFrame() {}
  // The score cache's cost scale, which beams and penalties are scaled by.
  virtual float ScoreScale() const { return 1.0f; }
  void ClearTokens();
  void AddStateToken(int32_t state, float cost, Trace* token);
  float ComputeBeam(float beam, float previous_best, int32_t last_count);
  int32_t PropagateFrame(float threshold);
  void CompleteArcs(float threshold) { CompleteArcTokens(threshold); }
  virtual void ExpandEpsilons(float threshold) = 0;
  void CollectGarbage();
  bool FindBestHypothesis(bool final, std::vector<Trace*>* hypotheses,
                          float* cost, float* secondary_cost);
  void Inspect(Inspector* inspector);
  void InspectFrame(float threshold, bool collect);
  // Moves the tokens of `current_` one frame on into `next`; returns the
  // number of token records made.
  virtual int32_t PropagateTokens(float threshold, SearchBuffer* current,
                                  SearchBuffer* next) = 0;
  // Lets the leaving tokens of the current buffer arrive at their states.
  virtual void CompleteArcTokens(float threshold) = 0;

  // The active record of `state`; a missing or inactive one is made active
  // and given a group in the current buffer. Finding the record is inlined
  // into the arrivals; a new record, which fetches its arcs anyway, pays
  // for a call.
  __attribute__((always_inline)) StateRecord* FindOrCreateStateRecord(
      int32_t state) {
    // Unsigned, so that a negative state goes to the checks of the call.
    if (static_cast<size_t>(static_cast<uint32_t>(state)) <
        state_index_.size()) {
      StateRecord* record = state_index_[static_cast<size_t>(state)];
      if (record != nullptr) {
        if (!record->active) {
          record->active = true;
          ++active_states_;
          current_.AppendEmptyGroup(record);
        }
        return record;
      }
    }
    return CreateStateRecord(state);
  }
  // FindOrCreateStateRecord for a state without a record.
  StateRecord* CreateStateRecord(int32_t state);
  // Takes a record out of the buffers (its group is dropped by the caller);
  // it keeps its arcs for a later arrival in this word.
  void DeactivateStateRecord(StateRecord* record) {
    record->active = false;
    --active_states_;
  }
  // Returns a record to the pool.
  void ReleaseStateRecord(StateRecord* record);
  // The graph's IsFinal for the record's state, asked once per record.
  bool IsFinalRecord(StateRecord* record) {
    if (record->final < 0) record->final = graph_->IsFinal(record->state);
    return record->final != 0;
  }
  // A token reaching the next state of `arc` at normalised cost `cost`;
  // true when it improved that state. Inlined into the arrivals: hundreds
  // per frame, and the call cost about a sixth of its instructions.
  __attribute__((always_inline)) bool ArriveAtState(
      Trace* token, float cost, const Arc& arc, StateRecord** destination) {
    StateRecord* d = FindOrCreateStateRecord(arc.nextstate);
    *destination = d;
    Trace* before = d->token;
    const float before_cost = before != nullptr ? before->cost : kNoCost;
    const float absolute = cost + cost_offset_;
    Trace* trace =
        backtrace_->Extend(token, before, arc.ilabel, arc.olabel,
                           arc.weight.Value(), absolute, frame_index_);
    // The state follows the arriving path's cost: the one-best word
    // backtrace hands back the last word's trace, whose cost is older. A
    // backtrace that rescores words prices the path itself in a trace of
    // this frame, and then the token goes on at its trace's price; a trace
    // priced 1e20 (no history could score the word) is no token.
    if (prices_paths_) {
      if (trace != token && trace->Frame() == frame_index_ &&
          trace->cost != absolute) {
        if (!(trace->cost < kNoCost)) return false;
        if (trace == before && !(trace->cost < before_cost)) return false;
        cost = trace->cost - cost_offset_;
      }
      // An extension of a token into its own trace comes back as a new
      // trace; the state keeps the cheaper one.
      if (before != nullptr && trace != before && !(cost < d->cost)) {
        return false;
      }
    }
    d->token = trace;
    if (cost < d->cost) {
      d->cost = cost;
      if (cost < frame_best_) frame_best_ = cost;
      return true;
    }
    return false;
  }
  // (token, normalised cost) a group starting at `i` propagates: the
  // state's token, or its blank record's when cheaper.
  void GroupSource(size_t i, Trace** token, float* cost) const;

  // The epsilon heap: records by cost, cheapest first.
  void HeapPush(StateRecord* record);
  StateRecord* HeapPop();
  bool HeapEmpty() const { return heap_.empty(); }

  // Word penalty of an arc with output label `olabel`: none for epsilon
  // and for epsilon words. Models usually name no epsilon word, and asking
  // an empty hash set still hashes and divides.
  float WordPenalty(int32_t olabel) const {
    return olabel == 0 || (!epsilon_words_->empty() &&
                           epsilon_words_->count(olabel) != 0)
               ? 0.0f
               : word_penalty_;
  }

  FstDecoderGraphBase* graph_;
  int32_t arc_limit_ = 0;
  int32_t min_arcs_ = 0;
  float beam_ = 0;
  float word_penalty_ = 0;
  float state_penalty_ = 0;
  float loop_penalty_ = 0;
  float next_penalty_ = 0;
  bool activate_with_lm_ = true;
  bool epsilon_prune_ = true;
  bool require_final_ = false;
  int32_t sentence_end_label_ = 0;
  int32_t garbage_collect_interval_ = 50;
  bool graph_sorted_ = false;
  bool initialized_ = false;
  int32_t frame_index_ = 0;
  float frame_best_ = 0;
  float cost_offset_ = 0;
  float previous_best_ = 0;
  int32_t last_count_ = 0;
  int32_t total_count_ = 0;
  SearchBuffer current_;
  SearchBuffer next_;
  std::vector<StateRecord*> heap_;
  StateRecordIndex state_index_;  // by graph state id
  // Every state given a record since the last ClearTokens, so that clearing
  // visits those rather than the whole index, which grows with the decoder
  // graph's cache.
  std::vector<int32_t> recorded_states_;
  MemChunk record_pool_;
  int32_t active_states_ = 0;
  ScoreHistogram histogram_;
  int32_t histogram_buckets_ = 0;
  size_t search_buffer_size_ = 0;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_INTERNAL_EXPANDED_SEARCH_SPACE_BASE_H_

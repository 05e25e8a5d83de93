#include "speech/decoder2/internal/expanded_search_space_base.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "base/hooked_mmap.h"
#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/common/error_code_table.h"
#include "speech/decoder2/fst_search.h"
#include "speech/decoder2/score_cache_interface.h"

namespace speech_decoder {

// ---------------------------------------------------------------------------
// SearchBuffer

void SearchBuffer::Allocate(size_t bytes) {
  std::free(entries_);
  capacity_ = std::max<size_t>(1, bytes / sizeof(SearchEntry));
  entries_ = static_cast<SearchEntry*>(std::malloc(capacity_ * sizeof(SearchEntry)));
  CHECK(entries_ != nullptr) << capacity_ * sizeof(SearchEntry);
  Clear();
}

void SearchBuffer::Grow() {
  const size_t bytes = 2 * capacity_ * sizeof(SearchEntry);
  void* buffer = std::realloc(entries_, bytes);
  CHECK(buffer != nullptr) << bytes;
  entries_ = static_cast<SearchEntry*>(buffer);
  capacity_ *= 2;
}

void SearchBuffer::Swap(SearchBuffer* other) {
  std::swap(entries_, other->entries_);
  std::swap(size_, other->size_);
  std::swap(capacity_, other->capacity_);
  group_starts_.swap(other->group_starts_);
  leaving_.swap(other->leaving_);
}

// ---------------------------------------------------------------------------
// ScoreHistogram

void ScoreHistogram::SetRange(float range, int32_t buckets) {
  CHECK(buckets > 0) << "num_buckets > 0";
  bucket_size_ = range / buckets;
  CHECK(bucket_size_ > 0) << "bucket_size_ > 0";
  inverse_ = 1.0f / bucket_size_;
  limit_ = static_cast<float>(buckets);
  counts_.assign(buckets, 0);
}

void ScoreHistogram::Add(float relative_cost) {
  // Range-checked as a float: converting a value outside int's range (or
  // NaN) would be undefined.
  const float bucket = relative_cost * inverse_ + 0.5f;
  if (!(bucket >= 0) || bucket >= limit_) return;
  // Below the bucket count, which is an int32_t: the signed conversion is
  // exact and cheaper than the unsigned one.
  ++counts_[static_cast<int32_t>(bucket)];
}

float ScoreHistogram::Cut(int32_t n) const {
  int64_t sum = 0;
  size_t i = 0;
  for (; i < counts_.size(); ++i) {
    sum += counts_[i];
    if (sum > n) break;
  }
  return static_cast<float>(i) * bucket_size_;
}

// ---------------------------------------------------------------------------
// StateRecordIndex

namespace {
// The mapping grows in steps of 64 KB, a multiple of every page size the
// targets use.
constexpr size_t kIndexStep = 64 * 1024;
}  // namespace

StateRecordIndex::~StateRecordIndex() {
  if (records_ != nullptr) {
    base::HookedMunmap(records_, size_ * sizeof(StateRecord*));
  }
}

void StateRecordIndex::Cover(size_t id) {
  if (id < size_) return;
  // Twice the largest id: the mapping only reserves the addresses, so a
  // large step costs nothing, and each step is a system call.
  size_t bytes = std::max(2 * size_, id + 1) * sizeof(StateRecord*);
  bytes = (bytes + kIndexStep - 1) / kIndexStep * kIndexStep;
  void* const records =
      records_ == nullptr
          ? base::HookedMmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
          : base::HookedMremap(records_, size_ * sizeof(StateRecord*), bytes,
                               MREMAP_MAYMOVE, nullptr);
  if (records == MAP_FAILED) throw std::bad_alloc();
  // The new pages read as zero bytes, which is a null pointer on every
  // target.
  records_ = static_cast<StateRecord**>(records);
  size_ = bytes / sizeof(StateRecord*);
}

// ---------------------------------------------------------------------------
// ExpandedSearchSpaceBase

ExpandedSearchSpaceBase::ExpandedSearchSpaceBase(FstDecoderGraphBase* graph)
    : graph_(graph), record_pool_(sizeof(StateRecord)) {}

ExpandedSearchSpaceBase::~ExpandedSearchSpaceBase() {
  // The recorded states rather than the whole index, whose pages past the
  // states reached were never touched.
  for (const int32_t state : recorded_states_) {
    StateRecord* const record = state_index_[state];
    if (record != nullptr) ReleaseStateRecord(record);
  }
}

speech::Status ExpandedSearchSpaceBase::Initialize(
    const FstSearchParams& params) {
  using speech::Status;
  if (epsilon_words_ == nullptr) {
    return Status(INITIALIZATION_ERROR,
                  "cannot initialize without epsilon_words");
  }
  if (graph_ == nullptr || graph_->fst() == nullptr) {
    return Status(INITIALIZATION_ERROR,
                  "cannot initialize without a network object");
  }
  if (graph_->Start() < 0) {
    return Status(INITIALIZATION_ERROR, "search network is empty");
  }
  // Settings that would crash or hang the search come from model files:
  // they are refused here (FstSearch::Init refuses them before anything is
  // built), and the checks below them stay invariants.
  const Status checked = CheckSearchParams(params);
  if (checked.code() < 0) return checked;
  const float scale = ScoreScale();
  min_arcs_ = params.min_arcs();
  arc_limit_ = params.max_arcs();
  activate_with_lm_ = params.activate_with_lm();
  epsilon_prune_ = params.epsilon_prune();
  require_final_ = params.require_final();
  sentence_end_label_ = params.sentence_end_label();
  garbage_collect_interval_ = params.garbage_collect_interval();
  beam_ = scale * params.local_beam();
  word_penalty_ = scale * params.word_pen();
  state_penalty_ = scale * params.state_pen();
  loop_penalty_ = scale * params.loop_pen();
  next_penalty_ = scale * params.next_pen();
  graph_sorted_ = graph_->IsInputLabelSorted();
  backtrace_->SetLatticeBeam(scale * params.lattice_beam());
  const Status status = InitializeSpace(params);
  if (status.code() < 0) return status;
  initialized_ = true;
  return Status();
}

speech::Status ExpandedSearchSpaceBase::InitializeSpace(
    const FstSearchParams& params) {
  search_buffer_size_ = static_cast<size_t>(params.search_buffer_size());
  current_.Allocate(search_buffer_size_);
  next_.Allocate(search_buffer_size_);
  CHECK(epsilon_words_ != nullptr) << "epsilon_words != nullptr";
  histogram_buckets_ = params.histogram_buckets();
  histogram_.SetRange(ScoreScale() * params.histogram_scale(),
                      histogram_buckets_);
  return speech::Status();
}

void ExpandedSearchSpaceBase::ClearTokens() {
  current_.Clear();
  next_.Clear();
  backtrace_->Clear();
  for (const int32_t state : recorded_states_) {
    StateRecord*& record = state_index_[state];
    if (record != nullptr) {
      ReleaseStateRecord(record);
      record = nullptr;
    }
  }
  recorded_states_.clear();
  heap_.clear();
}

void ExpandedSearchSpaceBase::Reset() {
  CHECK(initialized_) << "Initialize() must be called before Reset()";
  ClearTokens();
  frame_best_ = 0;
  cost_offset_ = 0;
  previous_best_ = 0;
  frame_index_ = 0;
  last_count_ = 0;
  total_count_ = 0;
  const int32_t start = graph_->Start();
  Trace* token = backtrace_->CreateInitialTrace(start);
  token->cost = 0;
  AddStateToken(start, 0, token);
  if (inspector_ != nullptr) {
    inspector_->Reset();
    inspector_->StartFrame(0, 0);
    InspectFrame(kNoCost, false);
  }
}

StateRecord* ExpandedSearchSpaceBase::CreateStateRecord(int32_t state) {
  CHECK_GE(state, 0);
  state_index_.Cover(static_cast<size_t>(state));
  CHECK(state_index_[state] == nullptr);
  void* const memory = record_pool_.Allocate();
  ::fst::ArcIteratorData<Arc> data;
  // Most records are asked whether they are final (every one holding a
  // token when hypotheses are read): a graph that knows it with the arcs
  // answers here, without a second lookup of the state.
  const int8_t final = graph_->InitArcIteratorAndFinal(state, &data);
  const Arc* arcs;
  int32_t num_arcs;
  int* arcs_ref_count = nullptr;
  std::vector<Arc>* owned_arcs = nullptr;
  if (data.base != nullptr) {
    // An FST without arc arrays: keep a copy of the arcs.
    owned_arcs = new std::vector<Arc>();
    for (; !data.base->Done(); data.base->Next()) {
      owned_arcs->push_back(data.base->Value());
    }
    arcs = owned_arcs->data();
    num_arcs = static_cast<int32_t>(owned_arcs->size());
  } else {
    arcs = data.arcs;
    num_arcs = static_cast<int32_t>(data.narcs);
    arcs_ref_count = data.ref_count;
    if (arcs_ref_count != nullptr) ++*arcs_ref_count;
  }
  // With sorted arcs an epsilon-like arc (input label below 10) comes first;
  // otherwise the arcs are scanned up to the first one (the keyboard graph
  // is not sorted, and this runs for every new record).
  int32_t first = num_arcs;
  if (graph_sorted_) {
    if (num_arcs > 0 && arcs[0].ilabel < 10) first = 0;
  } else {
    const Arc* arc = arcs;
    for (const Arc* const end = arcs + num_arcs; arc < end; ++arc) {
      if (arc->ilabel < 10) break;
    }
    first = static_cast<int32_t>(arc - arcs);
  }
  // Every field written once: value-initialised first, most of them were
  // written twice (a record is made hundreds of times a tap).
  StateRecord* const record = new (memory) StateRecord{
      /*arcs=*/arcs,
      /*num_arcs=*/num_arcs,
      /*first_epsilon=*/first,
      /*epsilon_end=*/num_arcs,
      /*arcs_ref_count=*/arcs_ref_count,
      /*owned_arcs=*/owned_arcs,
      /*token=*/nullptr,
      /*cost=*/kNoCost,
      /*state=*/state,
      /*heap_position=*/-1,
      /*has_epsilons=*/first < num_arcs,
      /*active=*/true,
      /*final=*/final};
  state_index_[state] = record;
  recorded_states_.push_back(state);
  ++active_states_;
  current_.AppendEmptyGroup(record);
  return record;
}

void ExpandedSearchSpaceBase::ReleaseStateRecord(StateRecord* record) {
  if (record->active) --active_states_;
  if (record->arcs_ref_count != nullptr) --*record->arcs_ref_count;
  delete record->owned_arcs;
  record->~StateRecord();
  record_pool_.Free(record);
}

void ExpandedSearchSpaceBase::HeapPush(StateRecord* record) {
  size_t i;
  if (record->heap_position < 0) {
    i = heap_.size();
    heap_.push_back(record);
  } else {
    i = static_cast<size_t>(record->heap_position);
  }
  // The entries through a local pointer: a store of a record pointer into
  // the heap could otherwise be the vector's own, which is read again.
  StateRecord** const heap = heap_.data();
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    StateRecord* const above = heap[parent];
    if (!(record->cost < above->cost)) break;
    heap[i] = above;
    above->heap_position = static_cast<int32_t>(i);
    i = parent;
  }
  heap[i] = record;
  record->heap_position = static_cast<int32_t>(i);
}

StateRecord* ExpandedSearchSpaceBase::HeapPop() {
  StateRecord* top = heap_.front();
  top->heap_position = -1;
  StateRecord* last = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) {
    // Through a local pointer, as in HeapPush.
    StateRecord** const heap = heap_.data();
    size_t i = 0;
    const size_t n = heap_.size();
    while (true) {
      size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && heap[child + 1]->cost < heap[child]->cost) {
        ++child;
      }
      StateRecord* const below = heap[child];
      if (!(below->cost < last->cost)) break;
      heap[i] = below;
      below->heap_position = static_cast<int32_t>(i);
      i = child;
    }
    heap[i] = last;
    last->heap_position = static_cast<int32_t>(i);
  }
  return top;
}

void ExpandedSearchSpaceBase::AddStateToken(int32_t state, float cost,
                                            Trace* token) {
  StateRecord* record = FindOrCreateStateRecord(state);
  record->cost = cost;
  record->token = token;
  if (record->has_epsilons) HeapPush(record);
  ExpandEpsilons(kNoCost);
}

void ExpandedSearchSpaceBase::GroupSource(size_t i, Trace** token,
                                          float* cost) const {
  const StateRecord* record = current_[i].record;
  *token = record->token;
  *cost = record->cost;
  // Every group ends with an end record, so the entry after its record is
  // in the buffer.
  const KeyboardArcHyp& blank = current_[i + 1].hyp;
  if (blank.position == KeyboardArcHyp::kBlankRecord && blank.on_cost < *cost) {
    *token = blank.on_token;
    *cost = blank.on_cost;
  }
}

float ExpandedSearchSpaceBase::ComputeBeam(float beam, float previous_best,
                                           int32_t last_count) {
  if (!(last_count > arc_limit_ || min_arcs_ > 0)) return beam;
  histogram_.Clear();
  const size_t groups = static_cast<size_t>(current_.groups());
  for (size_t g = 0; g < groups; ++g) {
    for (size_t i = current_.group_start(g) + 1;; ++i) {
      const KeyboardArcHyp& hyp = current_[i].hyp;
      if (hyp.position < 0) {
        if (hyp.position == KeyboardArcHyp::kEndOfGroup) break;
        continue;  // a blank record
      }
      if (hyp.on_token != nullptr) histogram_.Add(hyp.on_cost - previous_best);
    }
  }
  if (last_count > arc_limit_) {
    const float cut = histogram_.Cut(arc_limit_);
    if (cut < beam) beam = cut;
  }
  if (min_arcs_ > 0) {
    const float cut = histogram_.Cut(min_arcs_);
    if (cut > beam) beam = cut;
  }
  return beam;
}

int32_t ExpandedSearchSpaceBase::PropagateFrame(float threshold) {
  frame_best_ = kNoCost;
  next_.Clear();
  const int32_t count = PropagateTokens(threshold, &current_, &next_);
  current_.Swap(&next_);
  return count;
}

void ExpandedSearchSpaceBase::ProcessFrame(const FrameInterface& frame) {
  if (cost_offset_ >= kNoCost || previous_best_ >= kNoCost) return;
  frame_index_ = frame.Index();
  if (inspector_ != nullptr) inspector_->StartFrame(frame_index_, frame.Time());
  BeginFrame();
  const float threshold =
      ComputeBeam(beam_ + state_penalty_, previous_best_, last_count_);
  const int32_t count = PropagateFrame(threshold);
  cost_offset_ = std::min(cost_offset_ + previous_best_, kNoCost);
  last_count_ = count;
  total_count_ += count;
  frame_index_ += 1;
  CompleteArcs(beam_ - state_penalty_ + frame_best_);
  ExpandEpsilons(beam_ - state_penalty_ + frame_best_);
  backtrace_->EndFrame();
  const bool collect = frame_index_ > 1 &&
                       (frame_index_ - 1) % garbage_collect_interval_ == 0;
  InspectFrame(threshold, collect);
  if (collect) CollectGarbage();
  previous_best_ = frame_best_;
}

void ExpandedSearchSpaceBase::CollectGarbage() {
  bool in_group = false;
  for (size_t i = 0; i < current_.size(); ++i) {
    if (!in_group) {
      in_group = true;
      if (current_[i].record->token != nullptr) {
        backtrace_->MarkTrace(current_[i].record->token);
      }
      continue;
    }
    const KeyboardArcHyp& hyp = current_[i].hyp;
    if (hyp.position == KeyboardArcHyp::kEndOfGroup) {
      in_group = false;
      continue;
    }
    if (hyp.on_token != nullptr) backtrace_->MarkTrace(hyp.on_token);
  }
  backtrace_->Sweep(backtrace_->lattice_beam());
}

bool ExpandedSearchSpaceBase::FindBestHypothesis(
    bool final, std::vector<Trace*>* hypotheses, float* cost,
    float* secondary_cost) {
  *cost = kNoCost;
  *secondary_cost = 0;
  Trace* fallback = nullptr;
  float fallback_cost = kNoCost;
  const ::fst::Fst<Arc>& fst = *graph_->fst();
  const size_t groups = static_cast<size_t>(current_.groups());
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = current_.group_start(g);
    StateRecord* record = current_[i].record;
    Trace* token;
    float c;
    GroupSource(i, &token, &c);
    if (token == nullptr) continue;
    if (!IsFinalRecord(record)) {
      if (hypotheses->empty() && !require_final_ && c < fallback_cost) {
        fallback = token;
        fallback_cost = c;
      }
      continue;
    }
    const float w = fst.Final(record->state).Value();
    const float a = c + cost_offset_;
    Trace* trace;
    float candidate;
    if (final && (w != 0 || sentence_end_label_ > 0)) {
      trace = backtrace_->Extend(token, nullptr, 0, sentence_end_label_, w,
                                 a + w, frame_index_);
      // A rescoring backtrace may find that no history ends a sentence.
      if (!(trace->cost < kNoCost)) continue;
      candidate = trace->cost - a;
    } else {
      trace = token;
      if (trace->Frame() < frame_index_) {
        trace = backtrace_->Extend(token, nullptr, 0, 0, 0, a, frame_index_);
      }
      candidate = w;
    }
    if (hypotheses->empty()) {
      hypotheses->push_back(trace);
      *secondary_cost = candidate;
    } else if (trace->cost < hypotheses->front()->cost) {
      // The new best goes to the front, the previous front to the back.
      hypotheses->push_back(hypotheses->front());
      hypotheses->front() = trace;
      *secondary_cost = candidate;
    } else {
      hypotheses->push_back(trace);
    }
  }
  if (!hypotheses->empty()) {
    if (final && hypotheses->size() >= 2) {
      Trace* folded = nullptr;
      for (Trace* entry : *hypotheses) {
        folded = backtrace_->Extend(entry, folded, 0, 0, 0, entry->cost,
                                    frame_index_);
      }
      hypotheses->assign(1, folded);
    }
    *cost = hypotheses->front()->cost;
    return true;
  }
  if (fallback != nullptr) {
    *cost = fallback_cost + cost_offset_;
    hypotheses->assign(1, fallback);
  }
  return false;
}

void ExpandedSearchSpaceBase::GetActiveHypotheses(
    int32_t n, bool include_final, std::vector<ActiveHypothesis>* out) {
  auto worse = [](const ActiveHypothesis& a, const ActiveHypothesis& b) {
    return a.first->cost < b.first->cost;  // max-heap on cost
  };
  // Whether the list holds n: kept beside it rather than asked of the
  // vector at each of the hundreds of groups.
  bool full = !out->empty() && static_cast<int32_t>(out->size()) >= n;
  const size_t groups = static_cast<size_t>(current_.groups());
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = current_.group_start(g);
    StateRecord* record = current_[i].record;
    Trace* token;
    float c;
    GroupSource(i, &token, &c);
    if (token == nullptr) continue;
    // A token of this frame that a full list would not take is passed over
    // before the finality test (a graph lookup the first time a record is
    // asked): readers ask for a few hypotheses out of hundreds.
    if (full && token->Frame() >= frame_index_ &&
        !(token->cost < out->front().first->cost)) {
      continue;
    }
    if (!include_final && IsFinalRecord(record)) continue;
    if (token->Frame() < frame_index_) {
      token = backtrace_->Extend(token, nullptr, 0, 0, 0, c + cost_offset_,
                                 frame_index_);
    }
    if (static_cast<int32_t>(out->size()) < n) {
      out->emplace_back(token, record->state);
      if (static_cast<int32_t>(out->size()) == n) {
        std::make_heap(out->begin(), out->end(), worse);
      }
      full = static_cast<int32_t>(out->size()) >= n;
    } else if (token->cost < out->front().first->cost) {
      std::pop_heap(out->begin(), out->end(), worse);
      out->back() = {token, record->state};
      std::push_heap(out->begin(), out->end(), worse);
    }
  }
}

void ExpandedSearchSpaceBase::Finish() {
  if (inspector_ != nullptr) inspector_->Report();
}

void ExpandedSearchSpaceBase::FixPrefix(const std::vector<int32_t>& labels) {
  // For every trace seen: how many of `labels` its chain's output labels
  // match from the start, or -1 when they differ.
  std::unordered_map<const Trace*, int32_t> matched;
  std::vector<const Trace*> chain;
  const int32_t wanted = static_cast<int32_t>(labels.size());
  auto survives = [&](const Trace* trace) {
    chain.clear();
    int32_t m = 0;
    for (const Trace* t = trace; t != nullptr; t = t->Predecessor()) {
      auto it = matched.find(t);
      if (it != matched.end()) {
        m = it->second;
        break;
      }
      chain.push_back(t);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Trace* t = *it;
      if (m >= 0 && t->olabel > 0) {
        m = m < wanted && labels[m] == t->olabel ? m + 1 : -1;
      }
      matched[t] = m;
    }
    return m == wanted;
  };
  bool in_group = false;
  for (size_t i = 0; i < current_.size(); ++i) {
    if (!in_group) {
      in_group = true;
      StateRecord* record = current_[i].record;
      if (record->token != nullptr && !survives(record->token)) {
        record->token = nullptr;
        record->cost = kNoCost;
      }
      continue;
    }
    KeyboardArcHyp& hyp = current_[i].hyp;
    if (hyp.position == KeyboardArcHyp::kEndOfGroup) {
      in_group = false;
      continue;
    }
    if (hyp.on_token != nullptr && !survives(hyp.on_token)) {
      hyp.on_token = nullptr;
      hyp.on_cost = kNoCost;
    }
  }
}

void ExpandedSearchSpaceBase::Inspect(Inspector* inspector) {
  CHECK(inspector != nullptr);
  const bool arc_tokens = inspector->WantsArcTokens();
  const bool epsilon_arcs = inspector->WantsEpsilonArcs();
  for (size_t i = 0; i < current_.size(); ++i) {
    const StateRecord* record = current_[i].record;
    inspector->VisitState(record->state);
    inspector->VisitStateToken(record->cost + cost_offset_, record->token);
    if (epsilon_arcs) {
      for (int32_t p = 0; p < record->num_arcs; ++p) {
        const Arc& arc = record->arcs[p];
        if (arc.ilabel < 10) {
          inspector->VisitEpsilonArc(p, arc.ilabel, arc.olabel,
                                     arc.weight.Value(), arc.nextstate);
        }
      }
    }
    while (current_[++i].hyp.position != KeyboardArcHyp::kEndOfGroup) {
      const KeyboardArcHyp& hyp = current_[i].hyp;
      if (hyp.position == KeyboardArcHyp::kBlankRecord) {
        inspector->VisitStateToken(hyp.on_cost + cost_offset_, hyp.on_token);
        continue;
      }
      const Arc& arc = record->arcs[hyp.position];
      inspector->VisitArc(hyp.position, arc.ilabel, arc.olabel,
                          arc.weight.Value(), arc.nextstate);
      const InspectedToken token(hyp.on_token, hyp.on_cost);
      inspector->InspectTokens(&token, 1);
      if (arc_tokens) {
        inspector->VisitArcToken(hyp.on_cost + cost_offset_, hyp.on_token);
      }
    }
  }
}

void ExpandedSearchSpaceBase::InspectFrame(float threshold, bool collect) {
  if (inspector_ == nullptr) return;
  if (inspector_->WantsSearchSpace()) Inspect(inspector_);
  FrameStatistics stats;
  stats.best_cost = frame_best_ + cost_offset_;
  stats.last_count = last_count_;
  stats.total_count = total_count_;
  stats.active_states = active_states_;
  stats.collect = collect;
  stats.threshold = threshold;
  inspector_->FrameStatistics(stats);
  inspector_->FinalizeFrame();
}

}  // namespace speech_decoder

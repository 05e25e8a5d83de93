#include "speech/decoder2/contrib/keyboard/keyboard_search_space.h"

#include <algorithm>

#include "base/logging.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/common/error_code_table.h"

namespace speech_decoder {
namespace keyboard {

namespace {
constexpr int kGesture = 0;
constexpr int kTap = 1;
}  // namespace

void ExtractKeyboardSearchLimits(KeyboardSearchLimits* limits,
                                 const FstSearchParams& params) {
  const KeyboardFstDecoderParams& keyboard =
      params.GetExtension(KeyboardFstDecoderParams::id);
  const KeyboardFstDecoderParams::GestureSearchParams& gesture =
      keyboard.gesture_search_params();
  limits->omission_cost[kGesture] = kNoCost;
  limits->omission_cost[kTap] =
      keyboard.has_omission_cost() ? keyboard.omission_cost() : kNoCost;
  limits->beam[kGesture] =
      gesture.has_local_beam() ? gesture.local_beam() : params.local_beam();
  limits->beam[kTap] = params.local_beam();
  limits->arc_limit[kGesture] =
      gesture.has_max_arcs() ? gesture.max_arcs() : params.max_arcs();
  limits->arc_limit[kTap] = params.max_arcs();
}

float KeyboardSearchSpace::ScoreScale() const {
  const auto* cache = dynamic_cast<const KeyboardScoreCache*>(score_cache_);
  return cache == nullptr ? 1.0f : static_cast<float>(cache->GetScale());
}

speech::Status KeyboardSearchSpace::InitializeSpace(
    const FstSearchParams& params) {
  CHECK(score_cache_ != nullptr);
  keyboard_cache_ = dynamic_cast<KeyboardScoreCache*>(score_cache_);
  CHECK(keyboard_cache_ != nullptr) << "the score cache is not a keyboard's";
  const KeyboardFstDecoderParams::GestureSearchParams& gesture =
      params.GetExtension(KeyboardFstDecoderParams::id).gesture_search_params();
  // The histogram is re-ranged to every frame's beam, which must be
  // positive (a NaN would pass every comparison).
  if (gesture.has_local_beam() && !(gesture.local_beam() > 0)) {
    return speech::Status(INITIALIZATION_ERROR,
                          "gesture local_beam must be positive");
  }
  has_blank_ = keyboard_cache_->HasBlank();
  same_frame_exit_ = keyboard_cache_->AllowsSameFrameExit();
  ilabel_properties_ = keyboard_cache_->GetIlabelProperties();
  CHECK(ilabel_properties_ != nullptr);
  num_labels_ = keyboard_cache_->NumLabels();
  key_costs_.assign(static_cast<size_t>(std::max(num_labels_, 0)), {0, 0.0f});
  exit_costs_.assign(key_costs_.size(), {0, 0.0f});
  generation_ = 0;
  ExtractKeyboardSearchLimits(&limits_, params);
  omission_cost_ = kNoCost;
  omission_allowed_ = false;
  return ExpandedSearchSpaceBase::InitializeSpace(params);
}

void KeyboardSearchSpace::Reset() {
  // No frame is being searched: nothing may be omitted before the first.
  omission_cost_ = kNoCost;
  omission_allowed_ = false;
  ExpandedSearchSpaceBase::Reset();
}

void KeyboardSearchSpace::NewGeneration() {
  if (++generation_ == 0) {
    // Wrapped: no entry may look current.
    for (LabelCost& entry : key_costs_) entry.generation = 0;
    for (LabelCost& entry : exit_costs_) entry.generation = 0;
    generation_ = 1;
  }
}

void KeyboardSearchSpace::BeginFrame() {
  const int kind = keyboard_cache_->IsTapFrame(frame_index_) ? kTap : kGesture;
  omission_cost_ = limits_.omission_cost[kind];
  omission_allowed_ = omission_cost_ < kNoCost;
  beam_ = ScoreScale() * limits_.beam[kind];
  arc_limit_ = limits_.arc_limit[kind];
  histogram_.SetRange(beam_, histogram_.buckets());
}

// Inlined into PropagateTokens: it runs for every key arc a token enters or
// stays on, and the call cost a sixth of its instructions.
template <bool kSameFrameExit>
__attribute__((always_inline)) inline bool KeyboardSearchSpace::UpdateArcHyp(
    float threshold, float cost, const Arc& arc, const KeyboardArcHyp* previous,
    Trace* token, int32_t position, SearchBuffer* next) {
  const int32_t label = arc.ilabel;
  const uint8_t properties = Properties(label);
  const float weight = arc.weight.Value();
  // A: the token on the key after this frame; B: the token leaving it.
  Trace* on_token = nullptr;
  float on_cost = kNoCost;
  Trace* leave_token = nullptr;
  float leave_cost = kNoCost;
  if (token != nullptr && cost < threshold) {
    on_token = token;
    on_cost = cost + next_penalty_ + weight;
  }
  bool finished = false;
  if (token != nullptr &&
      (kSameFrameExit || (properties & KeyboardScoreCache::kSameFrameExit))) {
    const float b = on_cost + ExitCost(label) + WordPenalty(arc.olabel);
    if (on_token != nullptr && b < kNoCost) {
      leave_token = on_token;
      leave_cost = b;
    }
    if (!kSameFrameExit) {
      // Entered and left in this frame: it does not stay on the key.
      on_token = nullptr;
      on_cost = kNoCost;
      finished = true;
    }
  }
  if (!finished) {
    if (previous != nullptr && previous->on_token != nullptr) {
      const float c = previous->on_cost - previous_best_;
      if (c < threshold) {
        const float stay = c + loop_penalty_;
        if (stay < on_cost && !(properties & KeyboardScoreCache::kNoLoop)) {
          on_token = previous->on_token;
          on_cost = stay;
        }
        const float leave =
            c + next_penalty_ + ExitCost(label) + WordPenalty(arc.olabel);
        if (leave < leave_cost) {
          leave_token = previous->on_token;
          leave_cost = leave;
        }
      }
    }
    if (on_token != nullptr) {
      on_cost += KeyCost(label);
      if (!(on_cost < kNoCost)) {
        on_token = nullptr;
        on_cost = kNoCost;
      }
    }
  }
  if (on_token == nullptr && leave_token == nullptr) return false;
  next->AppendArcHypInRoom(
      {on_token, on_cost, leave_token, leave_cost, position});
  if (on_token != nullptr) frame_best_ = std::min(frame_best_, on_cost);
  if (leave_token != nullptr) frame_best_ = std::min(frame_best_, leave_cost);
  return true;
}

int32_t KeyboardSearchSpace::PropagateTokens(float threshold,
                                             SearchBuffer* current,
                                             SearchBuffer* next) {
  NewGeneration();
  const int setting = (has_blank_ ? 4 : 0) | (same_frame_exit_ ? 2 : 0) |
                      (activate_with_lm_ ? 1 : 0);
  switch (setting) {
    case 0:
      return PropagateTokensWith<false, false, false>(threshold, current, next);
    case 1:
      return PropagateTokensWith<false, false, true>(threshold, current, next);
    case 2:
      return PropagateTokensWith<false, true, false>(threshold, current, next);
    case 3:
      return PropagateTokensWith<false, true, true>(threshold, current, next);
    case 4:
      return PropagateTokensWith<true, false, false>(threshold, current, next);
    case 5:
      return PropagateTokensWith<true, false, true>(threshold, current, next);
    case 6:
      return PropagateTokensWith<true, true, false>(threshold, current, next);
    default:
      return PropagateTokensWith<true, true, true>(threshold, current, next);
  }
}

template <bool kBlank, bool kSameFrameExit, bool kActivateWithLm>
int32_t KeyboardSearchSpace::PropagateTokensWith(float threshold,
                                                 SearchBuffer* current,
                                                 SearchBuffer* next) {
  const float blank_cost =
      kBlank ? keyboard_cache_->GetBlankCost(frame_index_) : kNoCost;
  // Every record appended to a group counts as one.
  size_t count = 0;
  size_t i = 0;
  while (i < current->size()) {
    StateRecord* record = (*current)[i++].record;
    const int32_t num_arcs = record->num_arcs;
    Trace* source_token = record->token;
    float source_cost = record->cost;
    if ((*current)[i].hyp.position == KeyboardArcHyp::kBlankRecord) {
      const KeyboardArcHyp& blank = (*current)[i++].hyp;
      if (blank.on_cost < source_cost) {
        source_token = blank.on_token;
        source_cost = blank.on_cost;
      }
    }
    if (source_token == nullptr) {
      // Only an arc record with a token staying within the threshold can
      // make a record (see the loop below); a state with none, common
      // among states without a token, leaves the buffers at once.
      size_t j = i;
      for (; (*current)[j].hyp.position != KeyboardArcHyp::kEndOfGroup; ++j) {
        const KeyboardArcHyp& hyp = (*current)[j].hyp;
        // CHECK rather than CHECK_LT, whose operands are taken by reference
        // and so stored to memory for every record.
        CHECK(hyp.position < num_arcs)
            << "arc record " << hyp.position << " of " << num_arcs << " arcs";
        if (hyp.on_token != nullptr &&
            hyp.on_cost - previous_best_ < threshold) {
          break;
        }
      }
      if ((*current)[j].hyp.position == KeyboardArcHyp::kEndOfGroup) {
        record->token = nullptr;
        record->cost = kNoCost;
        DeactivateStateRecord(record);
        i = j + 1;
        continue;
      }
      i = j;
    }
    source_cost -= previous_best_;
    Trace* own_token = record->token;
    const float own_cost = record->cost - previous_best_;

    const size_t group_start = next->size();
    // The group's record, a blank record, at most one record per arc and
    // the end: the arc records are appended without a capacity test each.
    next->MakeRoom(static_cast<size_t>(record->num_arcs) + 3);
    next->AppendRecordInRoom(record);
    record->token = nullptr;
    record->cost = kNoCost;

    if (blank_cost < kNoCost && source_token != nullptr &&
        source_cost + loop_penalty_ < threshold) {
      const float cost = source_cost + loop_penalty_ + blank_cost;
      next->AppendHyp({source_token, cost, nullptr, kNoCost,
                       KeyboardArcHyp::kBlankRecord});
      frame_best_ = std::min(frame_best_, cost);
    }

    // Without a token on the state (nor on its blank) no token enters a
    // key: only the arcs that hold one from the last frame can make one,
    // and the group lists exactly those, in arc order. About half the arcs
    // the loop below visits belong to such states.
    for (; source_token == nullptr &&
           (*current)[i].hyp.position != KeyboardArcHyp::kEndOfGroup;
         ++i) {
      const KeyboardArcHyp* previous = &(*current)[i].hyp;
      const int32_t position = previous->position;
      CHECK(position < num_arcs)
          << "arc record " << position << " of " << num_arcs << " arcs";
      // Only a token staying on the key within the threshold can make a
      // record here; most records of such states carry none, and their
      // arcs need not be read.
      if (previous->on_token == nullptr ||
          !(previous->on_cost - previous_best_ < threshold)) {
        continue;
      }
      const Arc& arc = record->arcs[position];
      if (arc.ilabel < 10) continue;
      UpdateArcHyp<kSameFrameExit>(threshold, kNoCost, arc, previous, nullptr,
                                   position, next);
    }
    // With a token on the state, every key arc is walked: the arcs up to
    // the group's next arc record hold no token from the last frame, and a
    // token enters them only below the threshold. The two kinds of arc
    // have their own calls, so that each is compiled for its case.
    const Arc* arcs = record->arcs;
    // Most entered keys are neither left in the same frame nor entered from
    // another source: for those the token stays on the key when the source
    // is within the threshold, and nothing leaves.
    const bool source_within = source_cost < threshold;
    const float enter_cost = source_cost + next_penalty_;
    for (int32_t position = 0; source_token != nullptr;) {
      int32_t stop = (*current)[i].hyp.position;
      if (stop < position || stop > num_arcs) stop = num_arcs;
      for (const Arc *arc = arcs + position, *end = arcs + stop; arc < end;
           ++arc) {
        // Most arcs fail the threshold, few are epsilons: the threshold is
        // tested first.
        const float weight = arc->weight.Value();
        if (!(source_cost + (kActivateWithLm ? weight : 0.0f) < threshold)) {
          continue;
        }
        const int32_t label = arc->ilabel;
        if (label < 10) continue;
        if (!kBlank && !kSameFrameExit &&
            !(Properties(label) & KeyboardScoreCache::kSameFrameExit)) {
          if (!source_within) continue;
          float on_cost = enter_cost + weight;
          on_cost += KeyCost(label);
          if (!(on_cost < kNoCost)) continue;
          next->AppendOnArcHypInRoom(source_token, on_cost,
                                     static_cast<int32_t>(arc - arcs));
          frame_best_ = std::min(frame_best_, on_cost);
          continue;
        }
        Trace* token = source_token;
        float cost = source_cost;
        EntrySource<kBlank>(label, own_token, own_cost, &token, &cost);
        UpdateArcHyp<kSameFrameExit>(threshold, cost, *arc, nullptr, token,
                                     static_cast<int32_t>(arc - arcs), next);
      }
      position = stop;
      if (position >= num_arcs) break;
      const KeyboardArcHyp* previous = &(*current)[i++].hyp;
      const Arc& arc = arcs[position];
      if (arc.ilabel >= 10) {
        Trace* token = source_token;
        float cost = source_cost;
        EntrySource<kBlank>(arc.ilabel, own_token, own_cost, &token, &cost);
        UpdateArcHyp<kSameFrameExit>(threshold, cost, arc, previous, token,
                                     position, next);
      }
      ++position;
    }
    CHECK((*current)[i].hyp.position == KeyboardArcHyp::kEndOfGroup)
        << "a group without its end record";
    ++i;

    const size_t made = next->size() - group_start - 1;
    if (made == 0) {
      next->Truncate(group_start);
      DeactivateStateRecord(record);
    } else {
      count += made;
      next->AppendEndInRoom();
    }
  }
  return static_cast<int32_t>(count);
}

// Inlined into the three arrival loops with ArriveAtState.
__attribute__((always_inline)) inline void KeyboardSearchSpace::Arrive(
    Trace* token, float cost, const Arc& arc) {
  StateRecord* destination;
  if (ArriveAtState(token, cost, arc, &destination) &&
      destination->has_epsilons) {
    HeapPush(destination);
  }
}

void KeyboardSearchSpace::CompleteArcTokens(float threshold) {
  // Arrivals append groups without arc records to the buffer, so the list
  // of leaving tokens stays as it is; it is read by index all the same.
  const size_t n = current_.leaving().size();
  for (size_t k = 0; k < n; ++k) {
    const SearchBuffer::Leaving leaving = current_.leaving()[k];
    const KeyboardArcHyp hyp = current_[leaving.index].hyp;
    if (hyp.leave_cost < threshold) {
      Arrive(hyp.leave_token, hyp.leave_cost,
             leaving.record->arcs[hyp.position]);
    }
  }
}

void KeyboardSearchSpace::RunEpsilonHeap(float threshold,
                                         const float* special_costs) {
  // Read once: arrivals store through pointers, after which a member would
  // be read again at every arc.
  const bool sorted = graph_sorted_;
  while (!HeapEmpty()) {
    StateRecord* record = HeapPop();
    if (record->token == nullptr) continue;
    // Only records with epsilon arcs enter the heap; the arcs before the
    // first of them are keys, and after the first pass so are those past
    // the last: a state is popped in many frames of a word. The record's
    // arcs do not move while tokens arrive, but its token and cost change
    // when an epsilon loop leads back to it.
    const Arc* const arcs = record->arcs;
    const Arc* last = arcs + record->first_epsilon;
    for (const Arc *arc = last, *end = arcs + record->epsilon_end; arc < end;
         ++arc) {
      if (arc->ilabel >= 10) {
        if (sorted) break;
        continue;
      }
      last = arc;
      float cost =
          record->cost + arc->weight.Value() + WordPenalty(arc->olabel);
      if (arc->ilabel >= 1) cost += special_costs[arc->ilabel - 1];
      if (cost < threshold) Arrive(record->token, cost, *arc);
    }
    record->epsilon_end = static_cast<int32_t>(last - arcs) + 1;
  }
}

void KeyboardSearchSpace::ExpandEpsilons(float threshold) {
  const float* special_costs =
      keyboard_cache_->GetFrameParams(std::max(frame_index_ - 1, 0));
  const float epsilon_threshold = epsilon_prune_ ? threshold : kNoCost;
  RunEpsilonHeap(epsilon_threshold, special_costs);
  if (omission_allowed_) {
    AddOmissions(threshold);
    RunEpsilonHeap(epsilon_threshold, special_costs);
  }
}

void KeyboardSearchSpace::AddOmissions(float threshold) {
  // The groups present now; states that omissions reach are not the
  // starting point of further omissions in this frame.
  const size_t groups = static_cast<size_t>(current_.groups());
  for (size_t g = 0; g < groups; ++g) {
    StateRecord* record = current_[current_.group_start(g)].record;
    if (record->token == nullptr) continue;
    const float cost = record->cost + omission_cost_;
    if (!(cost < threshold)) continue;
    Trace* token = record->token;
    // A record's arcs stay where they are while tokens arrive (arrivals
    // grow the buffers and the index, not the records): held in locals,
    // they are not read again after every arrival nor indexed per arc.
    for (const Arc *arc = record->arcs, *end = arc + record->num_arcs;
         arc < end; ++arc) {
      // Most arcs fail the threshold: tested before the label, which few
      // fail, and its properties.
      const float arrival = cost + arc->weight.Value();
      if (!(arrival < threshold)) continue;
      if (arc->ilabel < 10) continue;
      if (Properties(arc->ilabel) & KeyboardScoreCache::kNoOmission) continue;
      Arrive(token, arrival, *arc);
    }
  }
}

}  // namespace keyboard
}  // namespace speech_decoder

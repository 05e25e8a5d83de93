/*
 * Prepares the cumulative arc-weight sums that the header's Sum templates read. Init comes first:
 * it records where the main model's states end and how many entry arcs precede the unigram state's
 * own, then adopts the given sums or computes new ones. SetState turns that layout into a pointer
 * to one state's sums and a position shift, and Sum relies on both until the next SetState.
 */
#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"

#include <fst/expanded-fst.h>

#include "base/logging.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"

namespace speech_decoder {
namespace keyboard {

LmLookaheadAccumulator::LmLookaheadAccumulator(
    std::shared_ptr<::fst::FastLogAccumulatorData> data, int arc_limit,
    int arc_period)
    : shared_data_(std::move(data)),
      arc_limit_(arc_limit),
      arc_period_(arc_period),
      fast_(new ::fst::FastLogAccumulator<Arc>(arc_limit, arc_period)),
      stored_(fast_->GetData().get()),
      stored_period_(arc_period) {}

// The current state, its sums pointer and its shift are not copied, so a copy needs its own
// SetState before Sum.
LmLookaheadAccumulator::LmLookaheadAccumulator(
    const LmLookaheadAccumulator& other, bool safe)
    : shared_data_(other.shared_data_),
      arc_limit_(other.arc_limit_),
      arc_period_(other.arc_period_),
      fast_(new ::fst::FastLogAccumulator<Arc>(*other.fast_, safe)),
      stored_(fast_->GetData().get()),
      stored_period_(other.stored_period_),
      uses_shared_data_(other.uses_shared_data_),
      main_states_(other.main_states_),
      unigram_state_(other.unigram_state_),
      entry_arcs_(other.entry_arcs_) {}

bool LmLookaheadAccumulator::DataFits(
    const ::fst::FastLogAccumulatorData& data, const ::fst::Fst<Arc>& main_lm) {
  // The period divides arc counts below, so zero must be turned away first.
  if (data.ArcPeriod() <= 0 || data.NumPositions() < 0 ||
      data.NumWeights() < 0) {
    return false;
  }
  const StateId num_positions = data.NumPositions();
  if (num_positions > 0 && (data.WeightPositions() == nullptr)) return false;
  // A model's LM is expanded: its count is known without a walk over its
  // states, which took half of this check.
  if (num_positions > ::fst::CountStates(main_lm)) return false;
  for (StateId s = 0; s < num_positions; ++s) {
    const int pos = data.WeightPositions()[s];
    // A negative position marks a state without stored sums.
    if (pos < 0) continue;
    // The largest index a sum over the state's arcs reads.
    const int64_t last =
        static_cast<int64_t>(pos) + main_lm.NumArcs(s) / data.ArcPeriod();
    // With period 10, a state of 25 arcs at position 7 reads up to index 7 + 25 / 10 = 9, so at
    // least 10 weights are needed.
    if (data.Weights() == nullptr || last >= data.NumWeights()) return false;
  }
  return true;
}

void LmLookaheadAccumulator::Init(const ::fst::Fst<Arc>& fst, bool copy) {
  const ::fst::Fst<Arc>* main_lm = &fst;
  unigram_state_ = ::fst::kNoStateId;
  entry_arcs_ = 0;
  if (const auto* composite = dynamic_cast<const CompositeLmFst*>(&fst)) {
    const CompositeLmFstImpl& impl = composite->impl();
    main_lm = impl.components()[0];
    main_states_ = impl.offsets()[0];
    unigram_state_ = impl.unigram_state();
    entry_arcs_ = static_cast<ssize_t>(impl.components().size()) - 1;
  } else {
    main_states_ = ::fst::CountStates(fst);
  }
  // Without this, SetState would return early for an equal state number and keep the previous LM's
  // sums and shift.
  state_ = ::fst::kNoStateId;
  if (copy) return;
  if (shared_data_ != nullptr && DataFits(*shared_data_, *main_lm)) {
    fast_.reset(new ::fst::FastLogAccumulator<Arc>(shared_data_));
    stored_ = shared_data_.get();
    stored_period_ = shared_data_->ArcPeriod();
    uses_shared_data_ = true;
    return;
  }
  if (shared_data_ != nullptr) {
    LOG(ERROR) << "The LM accumulator data does not fit the language model; "
                  "its sums are computed again";
  }
  // Each computation needs a fresh accumulator: OpenFst's reports an error when initialized over
  // sums it already holds.
  fast_.reset(new ::fst::FastLogAccumulator<Arc>(arc_limit_, arc_period_));
  fast_->Init(*main_lm);
  stored_ = fast_->GetData().get();
  stored_period_ = arc_period_;
  uses_shared_data_ = false;
}

void LmLookaheadAccumulator::SetState(StateId s) {
  if (s == state_) return;  // the lookaheads of an expansion share one
  state_ = s;
  // States of further models (and anything past the main model) have no
  // stored sums: they are summed arc by arc.
  FindStoredSums(s >= 0 && s < main_states_ ? s : ::fst::kNoStateId);
  // With two entry arcs, position 5 of the unigram state is position 3 in the stored sums.
  shift_ = s == unigram_state_ ? entry_arcs_ : 0;
}

void LmLookaheadAccumulator::FindStoredSums(StateId s) {
  state_weights_ = nullptr;
  if (s >= 0 && s < stored_->NumPositions()) {
    const int position = stored_->WeightPositions()[s];
    if (position >= 0) state_weights_ = stored_->Weights() + position;
  }
}

}  // namespace keyboard
}  // namespace speech_decoder

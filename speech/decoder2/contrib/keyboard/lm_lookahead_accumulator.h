// LmLookaheadAccumulator: the log-sum accumulator of the lexicon's lookahead
// matcher over a composite language model.
//
// When the decoder graph pushes weights, the lexicon matcher sums (in the
// log semiring) the weights of the LM arcs a lexicon state can reach, arc
// ranges of one LM state at a time. OpenFst's FastLogAccumulator keeps
// cumulative sums per arc position for states with many arcs, but:
// - the model's precomputed sums ("lm.acc") are by arc position of the main
//   model, while at the composite's unigram state the entry arcs of the
//   further models come first, so every position there is shifted;
// - sums computed over the composite itself would cover the further models,
//   whose arcs change while the decoder lives.
// So this accumulator keeps cumulative sums for states of the main model
// only (the shared data when given and fitting, else computed once from the
// main model), reads them with the unigram state's positions shifted past
// the entry arcs, and sums the further models' arcs one by one. Its sums
// are FastLogAccumulator's, float for float: the same terms in the same
// order, each added by ExactLogPlus.
//
// It has the accumulator interface LabelReachable calls (Init, SetState,
// Sum, Error, copy construction).

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LOOKAHEAD_ACCUMULATOR_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LOOKAHEAD_ACCUMULATOR_H_

#include <fst/accumulator.h>
#include <fst/fst.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/exact_log_plus.h"

namespace speech_decoder {
namespace keyboard {

class LmLookaheadAccumulator {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  // Sums computed for main-model states with at least this many arcs, one
  // per this many arcs, when no shared data is given (OpenFst's defaults).
  static constexpr int kDefaultArcLimit = 20;
  static constexpr int kDefaultArcPeriod = 10;

  // `data`: precomputed sums of the main model (may be null).
  explicit LmLookaheadAccumulator(
      std::shared_ptr<::fst::FastLogAccumulatorData> data = nullptr,
      int arc_limit = kDefaultArcLimit, int arc_period = kDefaultArcPeriod);
  // Shares the sums; `safe` is accepted for the accumulator interface.
  LmLookaheadAccumulator(const LmLookaheadAccumulator& other,
                         bool safe = false);

  LmLookaheadAccumulator& operator=(const LmLookaheadAccumulator&) = delete;

  // Learns the layout of `fst` (a CompositeLmFst, or a plain LM) and, unless
  // `copy` (a copy of the previous FST) or shared data fits, computes the
  // main model's sums.
  void Init(const ::fst::Fst<Arc>& fst, bool copy = false);

  void SetState(StateId s);

  Weight Sum(Weight w, Weight v) const {
    return Weight(log_plus_(w.Value(), v.Value()));
  }

  // The log sum of `w` and the weights of arcs [begin, end) of the current
  // state, as `aiter` lists them.
  // Inline: a lookahead sums once, and the call only chose the part to sum.
  template <class ArcIter>
  __attribute__((always_inline)) Weight Sum(Weight w, ArcIter* aiter,
                                            ssize_t begin, ssize_t end) const;

  bool Error() const { return fast_->Error(); }

  // True when the shared data given at construction is the one in use.
  bool UsesSharedData() const { return uses_shared_data_; }

 private:
  // Positions of an arc iterator moved by a fixed offset.
  template <class ArcIter>
  class ShiftedIterator {
   public:
    ShiftedIterator(ArcIter* aiter, ssize_t shift)
        : aiter_(aiter), shift_(shift) {}
    void Seek(size_t pos) { aiter_->Seek(pos + shift_); }
    void Next() { aiter_->Next(); }
    const Arc& Value() const { return aiter_->Value(); }
    ArcIter* base() const { return aiter_; }
    ssize_t shift() const { return shift_; }

   private:
    ArcIter* aiter_;
    ssize_t shift_;
  };

  // The main model's part of Sum: OpenFst's FastLogAccumulator::Sum, term
  // for term (the same sums in the same order, so the same floats), its
  // libm calls per arc replaced by ExactLogPlus.
  template <class ArcIter>
  Weight SumOwn(Weight w, ArcIter* aiter, ssize_t begin, ssize_t end) const;

  // `sum` (+) the weights of arcs [begin, end) of `aiter`, one by one in
  // order (begin < end); `aiter` is left at `end`.
  template <class ArcIter>
  float SumArcs(float sum, ArcIter* aiter, ssize_t begin, ssize_t end) const {
    aiter->Seek(begin);
    for (ssize_t pos = begin; pos < end; aiter->Next(), ++pos) {
      sum = log_plus_(sum, aiter->Value().weight.Value());
    }
    return sum;
  }
  // The same over the arrays themselves: the iterator's choice of array
  // and its position's trip through memory per arc were a third of the
  // loop. Inline, as a call per run cost about an arc.
  __attribute__((always_inline)) float SumArcs(float sum,
                                               ArcArrayIterator* aiter,
                                               ssize_t begin,
                                               ssize_t end) const {
    const ArcArrays& arrays = aiter->arrays();
    const ssize_t num_entry = static_cast<ssize_t>(arrays.num_entry);
    if (begin < num_entry) {
      sum = SumRun(sum, arrays.entry + begin,
                   arrays.entry + std::min(end, num_entry));
      begin = num_entry;
    }
    if (begin < end) {
      sum = SumRun(sum, arrays.own + (begin - num_entry),
                   arrays.own + (end - num_entry));
    }
    aiter->Seek(end);
    return sum;
  }
  __attribute__((always_inline)) float SumArcs(
      float sum, ShiftedIterator<ArcArrayIterator>* aiter, ssize_t begin,
      ssize_t end) const {
    return SumArcs(sum, aiter->base(), begin + aiter->shift(),
                   end + aiter->shift());
  }
  // Inline: a run is a handful of arcs, and a call per run cost about two
  // arcs' worth.
  __attribute__((always_inline)) float SumRun(float sum, const Arc* arc,
                                              const Arc* end) const {
    // Zero (+) v is v: a lookahead's sum starts from zero, and log_plus_
    // would find that out only on its slow path.
    if (sum == Weight::Zero().Value() && arc != end) {
      sum = arc->weight.Value();
      ++arc;
    }
    for (; arc != end; ++arc) sum = log_plus_(sum, arc->weight.Value());
    return sum;
  }
  // n / stored_period_, OpenFst's default period as a constant (which the
  // compiler turns into a multiply: a division costs tens of cycles, and a
  // sum took two).
  ssize_t Periods(ssize_t n) const {
    return stored_period_ == kDefaultArcPeriod ? n / kDefaultArcPeriod
                                               : n / stored_period_;
  }

  // The stored sums' difference as FastLogAccumulator computes it; f1 < f2.
  static float LogMinus(double f1, double f2) {
    if (f2 == std::numeric_limits<double>::infinity()) {
      return static_cast<float>(f1);
    }
    const double x = f2 - f1;
    const double log1mexp =
        x == std::numeric_limits<double>::infinity() ? 0.0
                                                     : log(1.0F - exp(-x));
    return static_cast<float>(f1 - log1mexp);
  }

  // Points state_weights_ at the stored sums of main-model state `s`
  // (null: none, or not a main-model state).
  void FindStoredSums(StateId s);

  // True when every stored run of `data` lies inside its weights for the
  // arcs `main_lm` has.
  static bool DataFits(const ::fst::FastLogAccumulatorData& data,
                       const ::fst::Fst<Arc>& main_lm);

  std::shared_ptr<::fst::FastLogAccumulatorData> shared_data_;
  int arc_limit_;
  int arc_period_;
  // Holds the stored sums (shared or its own) and the error flag.
  std::unique_ptr<::fst::FastLogAccumulator<Arc>> fast_;
  const ExactLogPlus& log_plus_ = ExactLogPlus::Get();
  const ::fst::FastLogAccumulatorData* stored_ = nullptr;  // fast_'s sums
  // The current state's stored sums, one per stored_period_ arcs from its
  // first (null: summed arc by arc).
  const double* state_weights_ = nullptr;
  ssize_t stored_period_ = 1;
  bool uses_shared_data_ = false;
  // The layout of the LM last given to Init.
  StateId main_states_ = 0;
  StateId unigram_state_ = ::fst::kNoStateId;
  ssize_t entry_arcs_ = 0;
  // Entry arcs before the current state's own arcs.
  ssize_t shift_ = 0;
  StateId state_ = ::fst::kNoStateId;  // the current state
};

template <class ArcIter>
typename LmLookaheadAccumulator::Weight LmLookaheadAccumulator::Sum(
    Weight w, ArcIter* aiter, ssize_t begin, ssize_t end) const {
  if (shift_ == 0) return SumOwn(w, aiter, begin, end);
  float sum = w.Value();
  const ssize_t entries_end = std::min(end, shift_);
  if (begin < entries_end) sum = SumArcs(sum, aiter, begin, entries_end);
  if (end > shift_) {
    ShiftedIterator<ArcIter> shifted(aiter, shift_);
    return SumOwn(Weight(sum), &shifted, std::max(begin, shift_) - shift_,
                  end - shift_);
  }
  return Weight(sum);
}

template <class ArcIter>
typename LmLookaheadAccumulator::Weight LmLookaheadAccumulator::SumOwn(
    Weight w, ArcIter* aiter, ssize_t begin, ssize_t end) const {
  if (fast_->Error()) return Weight::NoWeight();
  float sum = w.Value();
  // The arcs before the first stored sum in the range, then the stored
  // sums' difference, then the arcs after the last one.
  ssize_t index_begin = -1;
  ssize_t index_end = -1;
  ssize_t stored_begin = end;
  ssize_t stored_end = end;
  if (state_weights_ != nullptr) {
    index_begin = begin > 0 ? Periods(begin - 1) + 1 : 0;
    index_end = Periods(end);
    stored_begin = index_begin * stored_period_;
    stored_end = index_end * stored_period_;
  }
  if (begin < stored_begin) {
    sum = SumArcs(sum, aiter, begin, std::min(stored_begin, end));
  }
  if (stored_begin < stored_end) {
    const double f1 = state_weights_[index_end];
    const double f2 = state_weights_[index_begin];
    if (f1 < f2) sum = log_plus_(sum, LogMinus(f1, f2));
  }
  if (stored_end < end) {
    sum = SumArcs(sum, aiter, std::max(stored_begin, stored_end), end);
  }
  return Weight(sum);
}

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LOOKAHEAD_ACCUMULATOR_H_

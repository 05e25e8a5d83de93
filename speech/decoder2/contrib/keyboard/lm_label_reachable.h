// LmLabelReachable: the lexicon matcher's label reachability, reading the
// composite language model's states from the main model's arrays.
//
// At every composed state the lookahead binary-searches the arcs of the LM
// state for each reachable interval of words, and sums the weights of the
// arcs found. The arc iterator it is given is the generic one, which asks
// on every move whether its FST handed out an array or an iterator of its
// own; at the unigram state of a composite LM (an arc per word, the entry
// arcs of the further models before them, the state probed most) it is the
// composite's virtual iterator: two virtual calls per probe. This class
// answers exactly as OpenFst's LabelReachable (it runs the same code) but,
// at states of the main model, over an iterator that indexes the entry arcs
// and the main model's own array in place. Any other LM, state or main model
// without arrays goes through the iterator it is given. At states read from
// arrays the answer's window is found by direct reads of the array; for a
// lexicon state of one interval (every state of a lexicon relabelled for
// lookahead) that window is the answer, and its weight is the accumulator's
// sum over it, as the base would call it; otherwise the base searches only
// that window (same positions, same sums).

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_

#include <fst/fst.h>
#include <fst/label-reachable.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher-fst.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"

namespace speech_decoder {
namespace keyboard {

template <class Data = ::fst::LabelReachableData<int>>
class LmLabelReachable
    : public ::fst::LabelReachable<::fst::StdArc, LmLookaheadAccumulator,
                                   Data> {
 public:
  using Base =
      ::fst::LabelReachable<::fst::StdArc, LmLookaheadAccumulator, Data>;
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  // The base owns `accumulator`; without one the base makes its own, and
  // every answer comes from the base's searches.
  explicit LmLabelReachable(std::shared_ptr<Data> data,
                            LmLookaheadAccumulator* accumulator = nullptr)
      : Base(std::move(data), accumulator), accumulator_(accumulator) {}
  LmLabelReachable(const ::fst::Fst<Arc>& fst, bool reach_input,
                   LmLookaheadAccumulator* accumulator = nullptr,
                   bool keep_relabel_data = true)
      : Base(fst, reach_input, accumulator, keep_relabel_data),
        accumulator_(accumulator) {}
  // The arrays are looked up again at the next SetState. The base's copy
  // keeps its accumulator to itself, so the copy sums with a second copy of
  // `other`'s (sharing its stored sums), kept in step with the base's.
  LmLabelReachable(const LmLabelReachable& other, bool safe = false)
      : Base(other, safe),
        own_accumulator_(other.accumulator_ == nullptr
                             ? nullptr
                             : new LmLookaheadAccumulator(*other.accumulator_,
                                                          safe)),
        accumulator_(own_accumulator_.get()),
        lm_(other.lm_),
        state_(other.state_),
        reach_input_(other.reach_input_) {}

  using Base::Reach;

  // As the base; also learns whether `fst` is a composite LM (the FST may
  // be a copy of the last one: the composite is looked up again).
  template <class FST>
  void ReachInit(const FST& fst, bool reach_input, bool copy = false) {
    Base::ReachInit(fst, reach_input, copy);
    if (own_accumulator_ != nullptr) own_accumulator_->Init(fst, copy);
    const auto* composite = dynamic_cast<const CompositeLmFst*>(&fst);
    lm_ = composite != nullptr ? &composite->impl() : nullptr;
    has_arrays_ = false;
    arrays_state_ = ::fst::kNoStateId;
    known_label_ = ::fst::kNoLabel;
    reach_input_ = reach_input;
  }

  __attribute__((always_inline)) void SetState(
      StateId s, StateId aiter_s = ::fst::kNoStateId) {
    Base::SetState(s, aiter_s);
    if (own_accumulator_ != nullptr && aiter_s != ::fst::kNoStateId) {
      own_accumulator_->SetState(aiter_s);
    }
    state_ = s;
    // Every lookahead of one composed state's expansion is at the same LM
    // state, and a state's arrays never change: they are looked up once.
    if (aiter_s != ::fst::kNoStateId && aiter_s != arrays_state_) {
      has_arrays_ = lm_ != nullptr && lm_->GetArcArrays(aiter_s, &arrays_);
      arrays_state_ = aiter_s;
      known_label_ = ::fst::kNoLabel;
    }
  }

  // As the base; `aiter` must list the arcs of the state last given to
  // SetState as `aiter_s`, and is left where the base would leave it but
  // at states read from arrays, where it is not moved.
  template <class Iterator>
  __attribute__((always_inline)) bool Reach(Iterator* aiter,
                                            ssize_t aiter_begin,
                                            ssize_t aiter_end,
                                            bool compute_weight) {
    answered_ = false;
    if (has_arrays_) {
      ArcArrayIterator arrays(arrays_);
      if (Narrow(&aiter_begin, &aiter_end) && accumulator_ != nullptr &&
          !Base::Error()) {
        // One interval, and [aiter_begin, aiter_end) holds the lower bounds
        // of its ends: the base would find them there, and sum from Zero
        // the arcs between them when there are any.
        answered_ = true;
        begin_ = end_ = -1;
        weight_ = Weight::Zero();
        if (aiter_end <= aiter_begin) return false;
        begin_ = aiter_begin;
        end_ = aiter_end;
        if (compute_weight) {
          weight_ = accumulator_->Sum(Weight::Zero(), &arrays, begin_, end_);
        }
        return true;
      }
      return Base::Reach(&arrays, aiter_begin, aiter_end, compute_weight);
    }
    return Base::Reach(aiter, aiter_begin, aiter_end, compute_weight);
  }

  // The part of LabelLookAheadMatcher::LookAheadFst after its matcher state
  // is known: the reach from lexicon state `s` into state `aiter_s` of
  // `lfst` (the FST last given to ReachInit), with the weight (left alone
  // unless set) and prefix arc (nextstate left alone unless set) it finds,
  // as that function computes them. At states read from arrays the arc
  // count, final weight and arcs are read from the arrays and the composite
  // directly: through the FST's interface each lookahead paid three virtual
  // calls, and at the unigram state an iterator allocated and freed, for
  // arcs the array path never reads.
  // Inline, with the steps it takes (SetState, FinishLookAheadFst, Reach):
  // a lookahead runs for most arcs of an expansion, and as five nested
  // calls their frames and argument moves cost about as much as the
  // narrowing itself.
  __attribute__((always_inline)) bool LookAheadFst(
      const ::fst::Fst<Arc>& lfst, StateId s, StateId aiter_s,
      bool compute_weight, bool compute_prefix, Weight* weight, Arc* prefix) {
    SetState(s, aiter_s);
    if (has_arrays_) {
      ArcArrayIterator aiter(arrays_);
      return FinishLookAheadFst(
          &aiter, static_cast<ssize_t>(arrays_.num_entry + arrays_.num_own),
          lm_->Final(aiter_s), compute_weight, compute_prefix, weight, prefix);
    }
    ::fst::ArcIterator<::fst::Fst<Arc>> aiter(lfst, aiter_s);
    aiter.SetFlags(::fst::kArcNoCache, ::fst::kArcNoCache);
    return FinishLookAheadFst(&aiter, ::fst::internal::NumArcs(lfst, aiter_s),
                              ::fst::internal::Final(lfst, aiter_s),
                              compute_weight, compute_prefix, weight, prefix);
  }

  // The last Reach's answer, as the base's accessors of the same names.
  ssize_t ReachBegin() const {
    return answered_ ? begin_ : Base::ReachBegin();
  }
  ssize_t ReachEnd() const { return answered_ ? end_ : Base::ReachEnd(); }
  Weight ReachWeight() const {
    return answered_ ? weight_ : Base::ReachWeight();
  }

 private:
  using Label = Arc::Label;

  // LookAheadFst once the arcs, their count and the final weight are at
  // hand: OpenFst's steps in its order.
  template <class Iterator>
  __attribute__((always_inline)) bool FinishLookAheadFst(
      Iterator* aiter, ssize_t num_arcs, Weight lfinal, bool compute_weight,
      bool compute_prefix, Weight* weight, Arc* prefix) {
    const bool reach_arc = Reach(aiter, 0, num_arcs, compute_weight);
    const bool reach_final = lfinal != Weight::Zero() && Base::ReachFinal();
    if (reach_arc) {
      const ssize_t begin = ReachBegin();
      const ssize_t end = ReachEnd();
      if (compute_prefix && end - begin == 1 && !reach_final) {
        aiter->Seek(begin);
        *prefix = aiter->Value();
        compute_weight = false;
      } else if (compute_weight) {
        *weight = ReachWeight();
      }
    }
    if (reach_final && compute_weight) {
      *weight = reach_arc ? ::fst::Plus(*weight, lfinal) : lfinal;
    }
    return reach_arc || reach_final;
  }

  // States with fewer own arcs are searched by the base alone: the
  // narrowing would cost about what it saves.
  static constexpr ssize_t kMinNarrowedArcs = 8;

  Label OwnLabel(ssize_t position) const {
    const Arc& arc = arrays_.own[position];
    return reach_input_ ? arc.ilabel : arc.olabel;
  }

  // The first of own arcs [low, high) whose label is not below `label`
  // (`high` when none), given that every arc before `low` has a label
  // below it and none from `high` on has.
  ssize_t OwnLowerBound(Label label, ssize_t low, ssize_t high) const {
    while (low < high) {
      const ssize_t mid = low + (high - low) / 2;
      if (OwnLabel(mid) < label) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  // As OwnLowerBound over [from, limit), in probes logarithmic in the
  // distance from `from` rather than in the window: reachable intervals
  // are mostly short.
  ssize_t OwnGallop(Label label, ssize_t from, ssize_t limit) const {
    if (from >= limit || OwnLabel(from) >= label) return from;
    ssize_t low = from + 1;
    for (ssize_t step = 1;; step *= 2) {
      const ssize_t probe = from + step;
      if (probe >= limit) return OwnLowerBound(label, low, limit);
      if (OwnLabel(probe) >= label) return OwnLowerBound(label, low, probe);
      low = probe + 1;
    }
  }

  // Shrinks the whole state's window to the positions the interval
  // bounds' lower bounds take, found here by direct reads of the array
  // (a fraction of what one probe of the base costs through the iterator
  // interface), so that the base's binary searches find the same
  // positions in a few probes. A lower bound is unique in sorted labels,
  // whatever window holds it, so the base's positions and sums are
  // unchanged. The last bound found at the LM state is kept: the
  // lookaheads of one expansion are the lexicon state's children, whose
  // intervals mostly follow one another, so the next interval's first
  // bound is usually already known. Left alone when the base would scan
  // the narrower window arc by arc instead (its sums would differ).
  // True when the state has one interval and the window was narrowed: then
  // the window is [lower bound of its begin, lower bound of its end).
  // Inline in Reach, its one caller (see LookAheadFst).
  __attribute__((always_inline)) bool Narrow(ssize_t* begin, ssize_t* end) {
    const ssize_t first = static_cast<ssize_t>(arrays_.num_entry);
    const ssize_t n = static_cast<ssize_t>(arrays_.num_own);
    if (n < kMinNarrowedArcs || *begin != 0 || *end != first + n) return false;
    const auto& intervals = this->GetData()->GetIntervalSet(state_);
    const ssize_t num_intervals = static_cast<ssize_t>(intervals.Size());
    if (num_intervals == 0) return false;
    Label low = intervals.Intervals()[0].begin;
    Label high = intervals.Intervals()[0].end;
    for (ssize_t i = 1; i < num_intervals; ++i) {
      low = std::min(low, intervals.Intervals()[i].begin);
      high = std::max(high, intervals.Intervals()[i].end);
    }
    if (high < low) return false;
    // The linking arcs (label 0) must all lie below the window.
    for (ssize_t i = 0; i < first; ++i) {
      const Arc& arc = arrays_.entry[i];
      if ((reach_input_ ? arc.ilabel : arc.olabel) >= low) return false;
    }
    ssize_t from_low = 0;
    ssize_t from_high = n;
    if (reach_input_ && arrays_.own_labels_increasing) {
      // At most L - first labels lie below L, at most last - L + 1 at or
      // above it.
      const ssize_t first_label = OwnLabel(0);
      const ssize_t last_label = OwnLabel(n - 1);
      from_low = n - std::clamp<ssize_t>(
                         last_label - static_cast<ssize_t>(low) + 1, 0, n);
      from_high =
          std::clamp<ssize_t>(static_cast<ssize_t>(low) - first_label, 0, n);
    }
    ssize_t from;
    if (known_label_ == low) {
      from = known_position_;
    } else if (known_label_ != ::fst::kNoLabel && known_label_ < low) {
      // Mostly a short gap after the last interval.
      from = OwnGallop(low, std::max(from_low, known_position_), from_high);
    } else {
      if (known_label_ != ::fst::kNoLabel) {
        from_high = std::min(from_high, known_position_);
      }
      from = OwnLowerBound(low, from_low, from_high);
    }
    const ssize_t to = OwnGallop(high, from, n);
    known_label_ = high;
    known_position_ = to;
    if (to > from && 2 * (to - from) < num_intervals) return false;
    *begin = first + from;
    *end = first + to;
    return num_intervals == 1;
  }

  // The copy's accumulator (see the copy constructor); null otherwise.
  std::unique_ptr<LmLookaheadAccumulator> own_accumulator_;
  // The accumulator the base sums with, or a copy in step with it; null
  // when the base made its own.
  LmLookaheadAccumulator* accumulator_ = nullptr;
  // Whether the last Reach answered itself, and its answer.
  bool answered_ = false;
  ssize_t begin_ = -1;
  ssize_t end_ = -1;
  Weight weight_ = Weight::Zero();
  const CompositeLmFstImpl* lm_ = nullptr;  // null: not a composite
  ArcArrays arrays_;
  bool has_arrays_ = false;
  StateId arrays_state_ = ::fst::kNoStateId;  // whose arrays arrays_ are
  // The lower bound of known_label_ among the own arcs of arrays_state_
  // (none: kNoLabel).
  Label known_label_ = ::fst::kNoLabel;
  ssize_t known_position_ = 0;
  StateId state_ = ::fst::kNoStateId;         // the lexicon state
  bool reach_input_ = true;  // the LM's input labels are the ones reached
};

// The label-lookahead matcher over the lexicon's FST type `F` and
// reachability data `D` that reaches the LM through an LmLabelReachable.
template <class F, class D = ::fst::LabelReachableData<int>>
using LmLabelLookAheadMatcher = ::fst::LabelLookAheadMatcher<
    ::fst::SortedMatcher<F>, ::fst::olabel_lookahead_flags,
    LmLookaheadAccumulator, LmLabelReachable<D>>;

}  // namespace keyboard
}  // namespace speech_decoder

// LabelLookAheadMatcher::LookAheadFst of the matcher type MATCHER (an
// LmLabelLookAheadMatcher, named by one token), as OpenFst's but for its
// reach, which LmLabelReachable::LookAheadFst makes. Used at global scope,
// before anything instantiates MATCHER, in every file that does.
#define SPEECH_DECODER_LM_LOOKAHEAD_FST(MATCHER)                          \
  template <>                                                             \
  template <>                                                             \
  inline bool MATCHER::LookAheadFst<::fst::Fst<::fst::StdArc>>(           \
      const ::fst::Fst<::fst::StdArc>& fst, StateId s) {                  \
    if (&fst != lfst_) InitLookAheadFst(fst);                             \
    ClearLookAheadWeight();                                               \
    ClearLookAheadPrefix();                                               \
    if (!label_reachable_) return true;                                   \
    reach_set_state_ = true;                                              \
    Weight weight = Weight::One();                                        \
    Arc prefix;                                                           \
    prefix.nextstate = ::fst::kNoStateId;                                 \
    const bool reached = label_reachable_->LookAheadFst(                  \
        *lfst_, state_, s, (kFlags & ::fst::kLookAheadWeight) != 0,       \
        (kFlags & ::fst::kLookAheadPrefix) != 0, &weight, &prefix);       \
    SetLookAheadWeight(weight);                                           \
    if (prefix.nextstate != ::fst::kNoStateId) SetLookAheadPrefix(prefix); \
    return reached;                                                       \
  }

namespace speech_decoder {
namespace keyboard {
// The matcher over a plain const lexicon, used beyond the lexicon's own file.
using ConstLmLabelLookAheadMatcher =
    LmLabelLookAheadMatcher<::fst::ConstFst<::fst::StdArc>>;
}  // namespace keyboard
}  // namespace speech_decoder

SPEECH_DECODER_LM_LOOKAHEAD_FST(
    speech_decoder::keyboard::ConstLmLabelLookAheadMatcher)

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LM_LABEL_REACHABLE_H_

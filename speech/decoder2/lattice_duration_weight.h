// The weight of time-preserving lattices.
//
// Epsilon removal and determinisation move weights along paths, which would
// scramble absolute frames. While a lattice is transformed its arcs carry a
// duration (a frame count) instead; durations add under Times and subtract
// under Divide, so the frames can be recomputed afterwards from the best
// path to each state. Plus selects one operand whole: the cheaper total
// cost, then the smaller input cost, then the shorter duration.

#ifndef SPEECH_DECODER2_LATTICE_DURATION_WEIGHT_H_
#define SPEECH_DECODER2_LATTICE_DURATION_WEIGHT_H_

#include <fst/arc.h>
#include <fst/float-weight.h>
#include <fst/util.h>
#include <fst/weight.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "speech/decoder2/tropical_cost.h"

namespace nlp_fst {

// W is a tropical weight type.
template <class W>
class LatticeDurationWeightTpl {
 public:
  using ReverseWeight = LatticeDurationWeightTpl<W>;

  // One.
  LatticeDurationWeightTpl() : input_cost_(W::One()), graph_cost_(W::One()) {}
  LatticeDurationWeightTpl(W input_cost, W graph_cost, int32_t duration)
      : input_cost_(input_cost), graph_cost_(graph_cost), duration_(duration) {}

  static const LatticeDurationWeightTpl& Zero() {
    static const LatticeDurationWeightTpl zero(W::Zero(), W::Zero(), 0);
    return zero;
  }
  static const LatticeDurationWeightTpl& One() {
    static const LatticeDurationWeightTpl one(W::One(), W::One(), 0);
    return one;
  }
  static const LatticeDurationWeightTpl& NoWeight() {
    static const LatticeDurationWeightTpl no_weight(W::NoWeight(),
                                                    W::NoWeight(), 0);
    return no_weight;
  }
  static const std::string& Type() {
    static const std::string* const type =
        new std::string("lattice_duration_" + W::Type());
    return *type;
  }
  static constexpr uint64_t Properties() {
    return ::fst::kLeftSemiring | ::fst::kRightSemiring | ::fst::kCommutative |
           ::fst::kPath | ::fst::kIdempotent;
  }

  const W& input_cost() const { return input_cost_; }
  const W& graph_cost() const { return graph_cost_; }
  int32_t duration() const { return duration_; }

  bool Member() const { return input_cost_.Member() && graph_cost_.Member(); }

  size_t Hash() const {
    size_t h = input_cost_.Hash();
    h = (h << 5 | h >> (8 * sizeof(size_t) - 5)) ^ graph_cost_.Hash();
    return (h << 5 | h >> (8 * sizeof(size_t) - 5)) ^
           static_cast<uint32_t>(duration_);
  }

  LatticeDurationWeightTpl Quantize(float delta = ::fst::kDelta) const {
    return LatticeDurationWeightTpl(input_cost_.Quantize(delta),
                                    graph_cost_.Quantize(delta), duration_);
  }

  ReverseWeight Reverse() const { return *this; }

  // Three raw 4-byte values in field order (12 bytes).
  std::istream& Read(std::istream& strm) {
    input_cost_.Read(strm);
    graph_cost_.Read(strm);
    return ::fst::ReadType(strm, &duration_);
  }
  std::ostream& Write(std::ostream& strm) const {
    input_cost_.Write(strm);
    graph_cost_.Write(strm);
    return ::fst::WriteType(strm, duration_);
  }

 private:
  W input_cost_;
  W graph_cost_;
  int32_t duration_ = 0;
};

template <class W>
inline bool operator==(const LatticeDurationWeightTpl<W>& a,
                       const LatticeDurationWeightTpl<W>& b) {
  return a.input_cost().Value() == b.input_cost().Value() &&
         a.graph_cost().Value() == b.graph_cost().Value() &&
         a.duration() == b.duration();
}
template <class W>
inline bool operator!=(const LatticeDurationWeightTpl<W>& a,
                       const LatticeDurationWeightTpl<W>& b) {
  return !(a == b);
}
template <class W>
inline bool ApproxEqual(const LatticeDurationWeightTpl<W>& a,
                        const LatticeDurationWeightTpl<W>& b,
                        float delta = ::fst::kDelta) {
  return ApproxEqual(a.input_cost(), b.input_cost(), delta) &&
         ApproxEqual(a.graph_cost(), b.graph_cost(), delta) &&
         a.duration() == b.duration();
}

namespace duration_weight_internal {
// Zero and NoWeight built in place: Plus and Times run for every arc and
// state comparison of epsilon removal, pruning and shortest distance, and
// the function-local statics behind Zero() and NoWeight() kept them from
// being inlined there. The values are the same.
template <class W>
inline bool IsZero(const LatticeDurationWeightTpl<W>& w) {
  return w.input_cost().Value() == W::Zero().Value() &&
         w.graph_cost().Value() == W::Zero().Value() && w.duration() == 0;
}
template <class W>
inline LatticeDurationWeightTpl<W> MakeZero() {
  return LatticeDurationWeightTpl<W>(W::Zero(), W::Zero(), 0);
}
template <class W>
inline LatticeDurationWeightTpl<W> MakeNoWeight() {
  return LatticeDurationWeightTpl<W>(W::NoWeight(), W::NoWeight(), 0);
}
}  // namespace duration_weight_internal

template <class W>
inline LatticeDurationWeightTpl<W> Plus(const LatticeDurationWeightTpl<W>& a,
                                        const LatticeDurationWeightTpl<W>& b) {
  namespace internal = duration_weight_internal;
  if (!a.Member() || !b.Member()) return internal::MakeNoWeight<W>();
  if (internal::IsZero(a)) return b;
  if (internal::IsZero(b)) return a;
  const auto ta = a.input_cost().Value() + a.graph_cost().Value();
  const auto tb = b.input_cost().Value() + b.graph_cost().Value();
  if (ta < tb) return a;
  if (ta == tb) {
    if (a.input_cost().Value() < b.input_cost().Value()) return a;
    if (a.input_cost().Value() == b.input_cost().Value() &&
        a.duration() < b.duration()) {
      return a;
    }
  }
  return b;
}

template <class W>
inline LatticeDurationWeightTpl<W> Times(const LatticeDurationWeightTpl<W>& a,
                                         const LatticeDurationWeightTpl<W>& b) {
  using Weight = LatticeDurationWeightTpl<W>;
  namespace internal = duration_weight_internal;
  if (!a.Member() || !b.Member()) return internal::MakeNoWeight<W>();
  if (internal::IsZero(a) || internal::IsZero(b)) {
    return internal::MakeZero<W>();
  }
  return Weight(W(tropical_cost::Times(a.input_cost().Value(),
                                       b.input_cost().Value())),
                W(tropical_cost::Times(a.graph_cost().Value(),
                                       b.graph_cost().Value())),
                a.duration() + b.duration());
}

// The inverse of Times, which determinisation needs: costs divide as
// tropical weights and durations subtract. Dividing by Zero gives
// NoWeight; Zero divided by anything else stays Zero.
template <class W>
inline LatticeDurationWeightTpl<W> Divide(const LatticeDurationWeightTpl<W>& a,
                                          const LatticeDurationWeightTpl<W>& b,
                                          ::fst::DivideType = ::fst::DIVIDE_ANY) {
  using Weight = LatticeDurationWeightTpl<W>;
  if (!a.Member() || !b.Member() || b == Weight::Zero()) {
    return Weight::NoWeight();
  }
  if (a == Weight::Zero()) return Weight::Zero();
  return Weight(W(tropical_cost::Divide(a.input_cost().Value(),
                                        b.input_cost().Value())),
                W(tropical_cost::Divide(a.graph_cost().Value(),
                                        b.graph_cost().Value())),
                a.duration() - b.duration());
}

// "input,graph,duration", costs as the tropical weight writes them.
template <class W>
inline std::ostream& operator<<(std::ostream& strm,
                                const LatticeDurationWeightTpl<W>& w) {
  return strm << w.input_cost() << "," << w.graph_cost() << ","
              << w.duration();
}

using LatticeDurationWeight = LatticeDurationWeightTpl<::fst::TropicalWeight>;
using LatticeDurationArc = ::fst::ArcTpl<LatticeDurationWeight>;

}  // namespace nlp_fst

#endif  // SPEECH_DECODER2_LATTICE_DURATION_WEIGHT_H_

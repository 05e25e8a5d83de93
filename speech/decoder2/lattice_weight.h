// Weights and arcs of the search decoder's lattices.
//
// A lattice arc carries two tropical costs, the part contributed by the
// score cache (`input_cost`) and the part contributed by the decoder graph
// (`graph_cost`), plus the frames at which the arc starts and ends. The
// frames are payload: no comparison and no arithmetic looks at them, and
// Times and Divide keep the first operand's. Plus selects one operand whole
// (the cheaper total, the second one on a tie), so every OpenFst algorithm
// over path semirings (shortest distance and path, pruning, epsilon removal,
// determinisation, minimisation) runs on these lattices unchanged.
//
// StdLatticeWeight ("tropical lattice") is the weight of every lattice the
// decoder returns. LogLatticeWeight ("log lattice") has the same layout,
// byte and text forms; only lattices of it are read and written, so its
// arithmetic is that of StdLatticeWeight.

#ifndef SPEECH_DECODER2_LATTICE_WEIGHT_H_
#define SPEECH_DECODER2_LATTICE_WEIGHT_H_

#include <fst/arc.h>
#include <fst/util.h>
#include <fst/weight.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "speech/decoder2/tropical_cost.h"

namespace nlp_fst {

namespace lattice_internal {

// "Infinity", "-Infinity", "BadNumber" or the stream's own float form.
inline void WriteCost(std::ostream& strm, float cost) {
  if (cost > FLT_MAX) {
    strm << "Infinity";
  } else if (cost < -FLT_MAX) {
    strm << "-Infinity";
  } else if (std::isnan(cost)) {
    strm << "BadNumber";
  } else {
    strm << cost;
  }
}

inline bool CostApproxEqual(float a, float b, float delta) {
  return a <= b + delta && b <= a + delta;
}

}  // namespace lattice_internal

// Name supplies the type name: `static const char* Type()`.
template <class Name>
class LatticeWeightTpl {
 public:
  using ReverseWeight = LatticeWeightTpl<Name>;

  // One.
  LatticeWeightTpl() = default;
  LatticeWeightTpl(float input_cost, float graph_cost, int32_t start_frame = 0,
                   int32_t end_frame = 0)
      : input_cost_(input_cost),
        graph_cost_(graph_cost),
        start_frame_(start_frame),
        end_frame_(end_frame) {}

  static const LatticeWeightTpl& Zero() {
    static const LatticeWeightTpl zero(
        std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::infinity());
    return zero;
  }
  static const LatticeWeightTpl& One() {
    static const LatticeWeightTpl one(0.0f, 0.0f);
    return one;
  }
  static const LatticeWeightTpl& NoWeight() {
    static const LatticeWeightTpl no_weight(
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::quiet_NaN());
    return no_weight;
  }
  static const std::string& Type() {
    static const std::string* const type = new std::string(Name::Type());
    return *type;
  }
  static constexpr uint64_t Properties() {
    return ::fst::kLeftSemiring | ::fst::kRightSemiring | ::fst::kCommutative |
           ::fst::kPath | ::fst::kIdempotent;
  }

  float input_cost() const { return input_cost_; }
  float graph_cost() const { return graph_cost_; }
  int32_t start_frame() const { return start_frame_; }
  int32_t end_frame() const { return end_frame_; }
  void set_start_frame(int32_t frame) { start_frame_ = frame; }
  void set_end_frame(int32_t frame) { end_frame_ = frame; }

  // NaN when either cost is; +infinity when either cost is beyond FLT_MAX;
  // otherwise the sum of both.
  float Value() const {
    if (std::isnan(input_cost_) || std::isnan(graph_cost_)) {
      return std::numeric_limits<float>::quiet_NaN();
    }
    if (input_cost_ > FLT_MAX || graph_cost_ > FLT_MAX) {
      return std::numeric_limits<float>::infinity();
    }
    return input_cost_ + graph_cost_;
  }

  // Zero for Plus: both costs beyond FLT_MAX, whatever the frames.
  bool IsZero() const {
    return input_cost_ > FLT_MAX && graph_cost_ > FLT_MAX;
  }

  bool Member() const { return !std::isnan(Value()); }

  // Equal weights hash alike: the value's bits, with -0 taken as +0 (the
  // two compare equal).
  size_t Hash() const {
    const float value = Value() + 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
  }

  LatticeWeightTpl Quantize(float delta = ::fst::kDelta) const {
    return LatticeWeightTpl(tropical_cost::Quantize(input_cost_, delta),
                            tropical_cost::Quantize(graph_cost_, delta),
                            start_frame_, end_frame_);
  }

  ReverseWeight Reverse() const { return *this; }

  // Four raw 4-byte values in field order (16 bytes).
  std::istream& Read(std::istream& strm) {
    ::fst::ReadType(strm, &input_cost_);
    ::fst::ReadType(strm, &graph_cost_);
    ::fst::ReadType(strm, &start_frame_);
    return ::fst::ReadType(strm, &end_frame_);
  }
  std::ostream& Write(std::ostream& strm) const {
    ::fst::WriteType(strm, input_cost_);
    ::fst::WriteType(strm, graph_cost_);
    ::fst::WriteType(strm, start_frame_);
    return ::fst::WriteType(strm, end_frame_);
  }

 private:
  float input_cost_ = 0.0f;
  float graph_cost_ = 0.0f;
  int32_t start_frame_ = 0;
  int32_t end_frame_ = 0;
};

// Costs only; frames are not compared.
template <class Name>
inline bool operator==(const LatticeWeightTpl<Name>& a,
                       const LatticeWeightTpl<Name>& b) {
  return a.input_cost() == b.input_cost() && a.graph_cost() == b.graph_cost();
}
template <class Name>
inline bool operator!=(const LatticeWeightTpl<Name>& a,
                       const LatticeWeightTpl<Name>& b) {
  return !(a == b);
}
template <class Name>
inline bool ApproxEqual(const LatticeWeightTpl<Name>& a,
                        const LatticeWeightTpl<Name>& b,
                        float delta = ::fst::kDelta) {
  return lattice_internal::CostApproxEqual(a.input_cost(), b.input_cost(),
                                           delta) &&
         lattice_internal::CostApproxEqual(a.graph_cost(), b.graph_cost(),
                                           delta);
}

// Selects one operand whole: NoWeight when either value is NaN, the other
// operand when one is Zero, else the cheaper value, `b` on a tie.
template <class Name>
inline LatticeWeightTpl<Name> Plus(const LatticeWeightTpl<Name>& a,
                                   const LatticeWeightTpl<Name>& b) {
  const float va = a.Value();
  const float vb = b.Value();
  if (std::isnan(va) || std::isnan(vb)) return LatticeWeightTpl<Name>::NoWeight();
  if (a.IsZero()) return b;
  if (b.IsZero()) return a;
  return va < vb ? a : b;
}

// Costs multiply component by component; the frames are a's.
template <class Name>
inline LatticeWeightTpl<Name> Times(const LatticeWeightTpl<Name>& a,
                                    const LatticeWeightTpl<Name>& b) {
  return LatticeWeightTpl<Name>(
      tropical_cost::Times(a.input_cost(), b.input_cost()),
      tropical_cost::Times(a.graph_cost(), b.graph_cost()),
      a.start_frame(), a.end_frame());
}

// Costs divide component by component (the divide type does not matter in
// a commutative semiring); the frames are a's.
template <class Name>
inline LatticeWeightTpl<Name> Divide(const LatticeWeightTpl<Name>& a,
                                     const LatticeWeightTpl<Name>& b,
                                     ::fst::DivideType = ::fst::DIVIDE_ANY) {
  return LatticeWeightTpl<Name>(
      tropical_cost::Divide(a.input_cost(), b.input_cost()),
      tropical_cost::Divide(a.graph_cost(), b.graph_cost()),
      a.start_frame(), a.end_frame());
}

// "input,graph,start,end".
template <class Name>
inline std::ostream& operator<<(std::ostream& strm,
                                const LatticeWeightTpl<Name>& w) {
  lattice_internal::WriteCost(strm, w.input_cost());
  strm << ",";
  lattice_internal::WriteCost(strm, w.graph_cost());
  return strm << "," << w.start_frame() << "," << w.end_frame();
}

struct TropicalLatticeName {
  static const char* Type() { return "tropical lattice"; }
};
struct LogLatticeName {
  static const char* Type() { return "log lattice"; }
};

using StdLatticeWeight = LatticeWeightTpl<TropicalLatticeName>;
using LogLatticeWeight = LatticeWeightTpl<LogLatticeName>;

// ilabel, olabel, weight, nextstate; the arc type names are the weights'.
using StdLatticeArc = ::fst::ArcTpl<StdLatticeWeight>;
using LogLatticeArc = ::fst::ArcTpl<LogLatticeWeight>;

}  // namespace nlp_fst

#endif  // SPEECH_DECODER2_LATTICE_WEIGHT_H_

// LowOrderCompactor: an arc compactor (in OpenFst's sense) for small weighted
// lexicons, turning each arc into an 8-byte element with a half-float weight.
// Input labels and states must fit 16 bits and output labels 8 bits, so a
// lexicon of at most 254 words and 65,535 states.

#ifndef SPEECH_PORTABLE_FST_COMPACT_LOW_ORDER_COMPACTOR_H_
#define SPEECH_PORTABLE_FST_COMPACT_LOW_ORDER_COMPACTOR_H_

#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include <fst/fst.h>
#include <fst/properties.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/half_float.h"

namespace nlp_fst {
namespace internal {

// Range test of a label or state id against an unsigned field whose largest
// value is reserved (it marks the final element): -1 and other negative ids
// compare as huge unsigned values, so they fail too.
template <class T>
struct Unsigned {
  template <class V>
  static bool IsInRange(V value) {
    return static_cast<uint64_t>(static_cast<uint32_t>(value)) <
           static_cast<uint64_t>(std::numeric_limits<T>::max());
  }
};

}  // namespace internal

// The element of one arc, as stored in memory and in files:
//   offset 0  uint16 weight     IEEE binary16 bits
//   offset 2  uint16 ilabel     0xFFFF marks the final element of a state
//   offset 4  uint8  olabel     0xFF in the final element
//   offset 5  uint8  padding    0
//   offset 6  uint16 nextstate  0xFFFF in the final element
template <class ILabel, class OLabel, class WeightBits, class State>
struct LowOrderElement {
  WeightBits weight;
  ILabel ilabel;
  OLabel olabel;
  uint8_t padding;
  State nextstate;
};

// Variable out-degree: a final state's elements start with its final
// element, followed by one element per arc in arc order.
template <class A, class CompactILabel = uint16_t,
          class CompactOLabel = uint8_t, class CompactWeight = uint16_t,
          class CompactStateId = uint16_t>
class LowOrderCompactor {
 public:
  using Arc = A;
  using Label = typename Arc::Label;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Element = LowOrderElement<CompactILabel, CompactOLabel, CompactWeight,
                                  CompactStateId>;

  static constexpr CompactILabel kFinalILabel =
      std::numeric_limits<CompactILabel>::max();
  static constexpr CompactOLabel kFinalOLabel =
      std::numeric_limits<CompactOLabel>::max();
  static constexpr CompactStateId kFinalState =
      std::numeric_limits<CompactStateId>::max();

  // An arc outside the element's ranges is a fatal error; Compatible tells
  // beforehand.
  Element Compact(StateId, const Arc& arc) const {
    const CompactWeight weight = FloatToHalf(arc.weight.Value());
    using fst::kNoLabel;
    using fst::kNoStateId;
    if (arc.ilabel == kNoLabel) {
      CHECK_EQ(kNoLabel, arc.olabel);
      CHECK_EQ(kNoStateId, arc.nextstate);
      return Element{weight, kFinalILabel, kFinalOLabel, 0, kFinalState};
    }
    CHECK(internal::Unsigned<CompactILabel>::IsInRange(arc.ilabel));
    CHECK(internal::Unsigned<CompactOLabel>::IsInRange(arc.olabel));
    CHECK(internal::Unsigned<CompactStateId>::IsInRange(arc.nextstate));
    return Element{weight, static_cast<CompactILabel>(arc.ilabel),
                   static_cast<CompactOLabel>(arc.olabel), 0,
                   static_cast<CompactStateId>(arc.nextstate)};
  }

  Arc Expand(StateId, const Element& e,
             uint32_t /*flags*/ = fst::kArcValueFlags) const {
    const Weight weight(HalfToFloat(e.weight));
    if (e.ilabel == kFinalILabel) {
      return Arc(fst::kNoLabel, fst::kNoLabel, weight, fst::kNoStateId);
    }
    return Arc(e.ilabel, e.olabel, weight, e.nextstate);
  }

  ssize_t Size() const { return -1; }

  uint64_t Properties() const { return 0; }

  // False, with the first offending arc logged, when a label or target does
  // not fit its field. A weight that does not survive the half float (too
  // small, too large) is only logged: the lexicon still works, with that
  // weight changed.
  bool Compatible(const fst::Fst<Arc>& fst) const {
    InitHalfFloatConstants();
    for (fst::StateIterator<fst::Fst<Arc>> siter(fst); !siter.Done();
         siter.Next()) {
      const StateId s = siter.Value();
      for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
           aiter.Next()) {
        const Arc& arc = aiter.Value();
        if (!internal::Unsigned<CompactILabel>::IsInRange(arc.ilabel)) {
          LOG(ERROR) << "Incompatible input label " << arc.ilabel
                     << Tail(s, arc);
          return false;
        }
        if (!internal::Unsigned<CompactOLabel>::IsInRange(arc.olabel)) {
          LOG(ERROR) << "Incompatible output label " << arc.olabel
                     << Tail(s, arc);
          return false;
        }
        const float w = arc.weight.Value();
        if (std::isfinite(w) && w != 0 &&
            (std::fabs(w) < kHalfMinSubnormal || std::fabs(w) > kHalfMax)) {
          LOG(WARNING) << "Problematic weight " << w << Tail(s, arc);
        }
        if (!internal::Unsigned<CompactStateId>::IsInRange(arc.nextstate)) {
          LOG(ERROR) << "Incompatible target state id" << Tail(s, arc);
          return false;
        }
      }
    }
    return true;
  }

  // "low_order_" and the byte sizes of the four fields: "low_order_2122".
  static const std::string& Type() {
    static const std::string* const type = new std::string(
        "low_order_" + std::to_string(sizeof(CompactILabel)) +
        std::to_string(sizeof(CompactOLabel)) +
        std::to_string(sizeof(CompactWeight)) +
        std::to_string(sizeof(CompactStateId)));
    return *type;
  }

  bool Write(std::ostream&) const { return true; }

  static LowOrderCompactor* Read(std::istream&) {
    return new LowOrderCompactor;
  }

 private:
  static std::string Tail(StateId s, const Arc& arc) {
    return " on arc from state " + std::to_string(s) + " to state " +
           std::to_string(arc.nextstate);
  }
};

static_assert(sizeof(LowOrderElement<uint16_t, uint8_t, uint16_t,
                                     uint16_t>) == 8,
              "the element is a file format");

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_LOW_ORDER_COMPACTOR_H_

// UnweightedUnsignedCompactor: an arc compactor (in OpenFst's sense) for
// unweighted FSTs, turning each arc into a 12-byte element.

#ifndef SPEECH_PORTABLE_FST_COMPACT_UNWEIGHTED_UNSIGNED_COMPACTOR_H_
#define SPEECH_PORTABLE_FST_COMPACT_UNWEIGHTED_UNSIGNED_COMPACTOR_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include <fst/fst.h>
#include <fst/properties.h>

namespace speech {

// The element of one arc, as stored in memory and in files:
//   offset 0  uint16 ilabel     0xFFFF marks the final element of a state
//   offset 2  uint8  flag       0 from this compactor; a store that finds a
//                               nonzero flag is weighted
//   offset 3  uint8  padding    0
//   offset 4  uint32 olabel     0 in a final element
//   offset 8  uint32 nextstate  0 in a final element
struct UnweightedUnsignedElement {
  uint16_t ilabel;
  uint8_t flag;
  uint8_t padding;
  uint32_t olabel;
  uint32_t nextstate;
};
static_assert(sizeof(UnweightedUnsignedElement) == 12,
              "the element is a file format");

// Variable out-degree: a state's elements are its final element (when its
// final weight is not Zero), then one per arc in arc order. Every weight of
// such an FST is One.
template <class A>
class UnweightedUnsignedCompactor {
 public:
  using Arc = A;
  using Label = typename Arc::Label;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Element = UnweightedUnsignedElement;

  static constexpr uint16_t kFinalLabel = 0xFFFF;

  Element Compact(StateId, const Arc& arc) const {
    if (arc.ilabel == fst::kNoLabel) return Element{kFinalLabel, 0, 0, 0, 0};
    return Element{static_cast<uint16_t>(arc.ilabel), 0, 0,
                   static_cast<uint32_t>(arc.olabel),
                   static_cast<uint32_t>(arc.nextstate)};
  }

  Arc Expand(StateId, const Element& e,
             uint8_t /*flags*/ = fst::kArcValueFlags) const {
    if (e.ilabel == kFinalLabel) {
      return Arc(fst::kNoLabel, fst::kNoLabel, Weight::One(), fst::kNoStateId);
    }
    return Arc(e.ilabel, static_cast<Label>(static_cast<int32_t>(e.olabel)),
               Weight::One(),
               static_cast<StateId>(static_cast<int32_t>(e.nextstate)));
  }

  ssize_t Size() const { return -1; }

  uint64_t Properties() const { return fst::kUnweighted; }

  // False for an FST that may be weighted, or that has an input label above
  // 0xFFFE (unsigned), a negative output label or an arc to kNoStateId.
  bool Compatible(const fst::Fst<Arc>& fst) const {
    if (fst.Properties(fst::kWeighted, true) & fst::kWeighted) return false;
    for (fst::StateIterator<fst::Fst<Arc>> siter(fst); !siter.Done();
         siter.Next()) {
      for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, siter.Value());
           !aiter.Done(); aiter.Next()) {
        const Arc& arc = aiter.Value();
        if (static_cast<uint32_t>(arc.ilabel) > 0xFFFE || arc.olabel < 0 ||
            arc.nextstate == fst::kNoStateId) {
          return false;
        }
      }
    }
    return true;
  }

  static const std::string& Type() {
    static const std::string* const type =
        new std::string("unweighted-unsigned");
    return *type;
  }

  bool Write(std::ostream&) const { return true; }

  static UnweightedUnsignedCompactor* Read(std::istream&) {
    return new UnweightedUnsignedCompactor;
  }
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_UNWEIGHTED_UNSIGNED_COMPACTOR_H_

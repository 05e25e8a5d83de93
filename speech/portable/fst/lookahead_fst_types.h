// The lexicon FST types: an FST paired with label-reachability data as an
// OpenFst add-on, read through a matcher that looks ahead at the output
// labels (words) still reachable from a state.
//
// Each registered type has its own reader, which reads through OpenFst's
// add-on layout and then checks the data against the FST before any matcher
// exists, and OpenFst's converter. The types whose data are the read-only
// classes cannot be converted to: computing reachability into them is the
// fatal FST error "MutableIntervalSets not implemented".

#ifndef SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TYPES_H_
#define SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TYPES_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include <fst/accumulator.h>
#include <fst/cache.h>
#include <fst/compact-fst.h>
#include <fst/const-fst.h>
#include <fst/fst.h>
#include <fst/label-reachable.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher-fst.h>
#include <fst/matcher.h>

#include "speech/portable/fst/compact/compressed_store.h"
#include "speech/portable/fst/compact/low_order_compactor.h"
#include "speech/portable/fst/compact/region_reader.h"
#include "speech/portable/fst/compact_label_reachable.h"
#include "speech/portable/fst/compressed_label_reachable.h"
#include "speech/portable/fst/const_label_reachable.h"

namespace speech {

// OpenFst's LabelReachableData read from a side of the add-on pair: the
// bytes are walked first, every count checked against the bytes left, so a
// corrupt count cannot make OpenFst's reader reserve or loop without end.
// Null (logged) when they do not hold well-formed data.
fst::LabelReachableData<int32_t>* ReadCheckedLabelReachableData(
    std::istream& strm, const fst::FstReadOptions& opts);

// Walks the bytes of a LabelReachableData side as above, appending them to
// `bytes`; false at the first count that the stream cannot hold.
bool WalkLabelReachableData(std::istream& strm, std::string* bytes);

template <class D>
struct AddOnSideReader {
  static D* Read(std::istream& strm, const fst::FstReadOptions& opts) {
    return D::Read(strm, opts);
  }
};

template <>
struct AddOnSideReader<fst::LabelReachableData<int32_t>> {
  static fst::LabelReachableData<int32_t>* Read(
      std::istream& strm, const fst::FstReadOptions& opts) {
    return ReadCheckedLabelReachableData(strm, opts);
  }
};

// The add-on pair of the lexicon types: OpenFst's bytes (a flag, the input
// side when set, a flag, the output side when set), but a side whose flag is
// set and whose data cannot be read fails the whole read (OpenFst's pair
// keeps a null side), an absent output side is refused when the type needs
// one, and a side that cannot be written leaves the stream failed.
template <class D, bool kNeedsOutputSide>
class CheckedAddOnPair {
 public:
  using Data = D;

  CheckedAddOnPair(std::shared_ptr<D> first, std::shared_ptr<D> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  const D* First() const { return first_.get(); }
  const D* Second() const { return second_.get(); }
  std::shared_ptr<D> SharedFirst() const { return first_; }
  std::shared_ptr<D> SharedSecond() const { return second_; }

  static CheckedAddOnPair* Read(std::istream& strm,
                                const fst::FstReadOptions& opts) {
    std::shared_ptr<D> sides[2];
    for (auto& side : sides) {
      bool present = false;
      if (!nlp_fst::ReadFlag(strm, &present)) {
        LOG(ERROR) << "Lookahead FST: add-on data cut short: " << opts.source;
        return nullptr;
      }
      if (!present) continue;
      // The side's reader says why it failed.
      side.reset(AddOnSideReader<D>::Read(strm, opts));
      if (!side) return nullptr;
    }
    if (kNeedsOutputSide && !sides[1]) {
      LOG(ERROR) << "Lookahead FST: no output-label data: " << opts.source;
      return nullptr;
    }
    return new CheckedAddOnPair(sides[0], sides[1]);
  }

  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const {
    for (const D* side : {First(), Second()}) {
      fst::WriteType(strm, side != nullptr);
      if (side != nullptr && !side->Write(strm, opts)) {
        strm.setstate(std::ios::failbit);
        return false;
      }
    }
    return static_cast<bool>(strm);
  }

 private:
  std::shared_ptr<D> first_;
  std::shared_ptr<D> second_;
};

// Leaves a read or built lookahead FST as it is: the read-only data already
// fit the FST's labels, and they cannot be relabelled.
template <class M>
class NullLookAheadInit {
 public:
  template <class Impl>
  explicit NullLookAheadInit(std::shared_ptr<Impl>*) {}
};

// OpenFst's output-label lookahead matcher (its flags, its fast log
// accumulator) over a sorted matcher of F, reaching through data D.
template <class F, class D>
using OLabelLookAheadMatcherOver = fst::LabelLookAheadMatcher<
    fst::SortedMatcher<F>, fst::olabel_lookahead_flags,
    fst::FastLogAccumulator<typename F::Arc>,
    fst::LabelReachable<typename F::Arc,
                        fst::FastLogAccumulator<typename F::Arc>, D>>;

template <class F, class D, const char* kName, bool kNeedsOutputSide,
          class Init = NullLookAheadInit<OLabelLookAheadMatcherOver<F, D>>>
using OLabelLookAheadFstOver =
    fst::MatcherFst<F, OLabelLookAheadMatcherOver<F, D>, kName, Init,
                    CheckedAddOnPair<D, kNeedsOutputSide>>;

// The compact FSTs under the lexicon types.
template <class Arc>
using CompactUnweightedLexiconFst = fst::CompactUnweightedFst<Arc, uint32_t>;
using LowOrderLexiconFst =
    fst::CompactArcFst<fst::StdArc, nlp_fst::LowOrderCompactor<fst::StdArc>>;
using CompressedLexiconFst = fst::CompactFst<
    fst::StdArc, UnweightedCompressedCompactor<fst::StdArc>,
    fst::GCCacheStore<fst::FirstCacheStore<
        fst::HashCacheStore<fst::CacheState<fst::StdArc>>>>>;

extern const char compact_olabel_lookahead_fst_type[];
extern const char kStdCompactConstCompactOLabelLookAheadFstType[];
extern const char kStdCompactConstOLabelLookAheadFstType[];
extern const char kStdLowOrder2122ConstCompactOLabelLookAheadFstType[];
extern const char kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType[];
extern const char kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType[];
extern const char kStdConstOLabelLookAheadFstType[];

template <class Arc>
using CompactOLabelLookAheadFst = OLabelLookAheadFstOver<
    CompactUnweightedLexiconFst<Arc>, fst::LabelReachableData<int32_t>,
    compact_olabel_lookahead_fst_type, false,
    fst::LabelLookAheadRelabeler<Arc, fst::LabelReachableData<int32_t>>>;
using StdCompactOLabelLookAheadFst = CompactOLabelLookAheadFst<fst::StdArc>;
using LogCompactOLabelLookAheadFst = CompactOLabelLookAheadFst<fst::LogArc>;

using StdCompactConstCompactOLabelLookAheadFst = OLabelLookAheadFstOver<
    CompactUnweightedLexiconFst<fst::StdArc>, CompactLabelReachableData,
    kStdCompactConstCompactOLabelLookAheadFstType, true>;

using StdCompactConstOLabelLookAheadFst = OLabelLookAheadFstOver<
    CompactUnweightedLexiconFst<fst::StdArc>, ConstLabelReachableData,
    kStdCompactConstOLabelLookAheadFstType, true>;

using StdLowOrder2122ConstCompactOLabelLookAheadFst = OLabelLookAheadFstOver<
    LowOrderLexiconFst, CompactLabelReachableData,
    kStdLowOrder2122ConstCompactOLabelLookAheadFstType, true>;

using ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst =
    OLabelLookAheadFstOver<
        CompressedLexiconFst, CompressedLabelReachableData<>,
        kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType, true>;

using ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst =
    OLabelLookAheadFstOver<
        CompressedLexiconFst, CompactLabelReachableData,
        kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType, true>;

// Not registered: built in memory only.
using StdConstOLabelLookAheadFst =
    OLabelLookAheadFstOver<fst::ConstFst<fst::StdArc>, ConstLabelReachableData,
                           kStdConstOLabelLookAheadFstType, true>;

// Whether the data of a read lookahead FST fit it: it has them, and every
// side covers the FST's states (exactly, but for compressed data, which may
// cover more).
template <class F>
bool LookAheadDataFitsFst(const F& fst, const std::string& source) {
  const auto* pair = fst.GetAddOn();
  if (pair == nullptr) {
    // A matcher would dereference the absent pair.
    LOG(ERROR) << "Lookahead FST: no reachability data: " << source;
    return false;
  }
  const int64_t num_states = fst.GetFst().NumStates();
  for (const auto* side : {pair->First(), pair->Second()}) {
    if (side == nullptr) continue;
    const int64_t sets = side->NumIntervalSets();
    const bool fits = std::is_same<typename F::D::Data,
                                   CompressedLabelReachableData<>>::value
                          ? sets >= num_states
                          : sets == num_states;
    if (!fits) {
      LOG(ERROR) << "Lookahead FST: reachability data for " << sets
                 << " states, FST has " << num_states << ": " << source;
      return false;
    }
  }
  return true;
}

// OpenFst's add-on layout, read here for the types that leave a read FST
// as it is: OpenFst's reader takes the byte of the data flag for a bool
// whatever it holds.
template <class F>
std::unique_ptr<F> ReadAddOnLayout(std::istream& strm,
                                   const fst::FstReadOptions& opts) {
  using Arc = typename F::Arc;
  fst::FstHeader hdr;
  if (opts.header != nullptr) {
    hdr = *opts.header;
  } else if (!hdr.Read(strm, opts.source)) {
    return nullptr;
  }
  int32_t magic = 0;
  // The outer header of an add-on file never has symbols.
  if (hdr.ArcType() != Arc::Type() || hdr.Version() < 1 ||
      (hdr.GetFlags() &
       (fst::FstHeader::HAS_ISYMBOLS | fst::FstHeader::HAS_OSYMBOLS)) ||
      !fst::ReadType(strm, &magic) || magic != 446681434) {
    LOG(ERROR) << "Lookahead FST: Bad add-on header: " << opts.source;
    return nullptr;
  }
  fst::FstReadOptions inner_opts(opts);
  inner_opts.header = nullptr;
  std::unique_ptr<typename F::FST> inner(F::FST::Read(strm, inner_opts));
  if (inner == nullptr) return nullptr;
  bool have_addon = false;
  if (!nlp_fst::ReadFlag(strm, &have_addon) || !have_addon) {
    LOG(ERROR) << "Lookahead FST: no reachability data: " << opts.source;
    return nullptr;
  }
  std::shared_ptr<typename F::D> pair(F::D::Read(strm, inner_opts));
  if (pair == nullptr) return nullptr;
  return std::make_unique<F>(*inner, std::move(pair));
}

// The registered reader of a lexicon type: reads, then checks.
template <class F>
fst::Fst<typename F::Arc>* ReadLookAheadFst(std::istream& strm,
                                            const fst::FstReadOptions& opts) {
  std::unique_ptr<F> fst;
  if (std::is_same<typename F::D::Data,
                   fst::LabelReachableData<int32_t>>::value) {
    // Its pair of OpenFst's data is read the way OpenFst reads it; the
    // model reader has checked the data flag's byte.
    fst.reset(F::Read(strm, opts));
  } else {
    fst = ReadAddOnLayout<F>(strm, opts);
  }
  if (!fst || !LookAheadDataFitsFst(*fst, opts.source)) return nullptr;
  return fst.release();
}

// Registrations with OpenFst's FST registry, once however often called (the
// library also runs them at load).
// "compact_olabel_lookahead" for the standard and the log arc.
void RegisterCompactOLabelLookAheadFst();
// The five further lookahead types and both compact LM types, in load order.
void RegisterLookAheadLexiconFsts();

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TYPES_H_

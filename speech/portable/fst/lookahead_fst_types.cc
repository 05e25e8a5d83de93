/*
 * Makes the lookahead FST types available to OpenFst by name and reads label reachability data
 * with its counts checked first. The check copies the data from the stream while walking its
 * layout, and OpenFst's own reader then parses the copy, so it does not meet a count the walk has
 * refused. Registration pairs a reader and a converter with each type name. It runs during static
 * initialization, and once flags let other code call the same functions earlier or again without
 * repeating the work.
 */
#include "speech/portable/fst/lookahead_fst_types.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include <fst/register.h>

#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"
#include "speech/portable/fst/compact/compact_lm_fst.h"
#include "speech/portable/fst/compact/half_float.h"

namespace speech {

// OpenFst looks up the type string in a file's header among the registered names, so changing one
// of these cuts off the files that carry it.
const char compact_olabel_lookahead_fst_type[] = "compact_olabel_lookahead";
const char kStdCompactConstCompactOLabelLookAheadFstType[] =
    "compact_const_compact_olabel_lookahead";
const char kStdCompactConstOLabelLookAheadFstType[] =
    "compact_const_olabel_lookahead";
const char kStdLowOrder2122ConstCompactOLabelLookAheadFstType[] =
    "low_order_2122_const_compact_olabel_lookahead";
const char kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType[] =
    "unweighted_monotone_shrunk_compressed_olabel_lookahead";
const char kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType[] =
    "unweighted_monotone_shrunk_const_olabel_lookahead";
const char kStdConstOLabelLookAheadFstType[] = "const_olabel_lookahead";

namespace {

// Copies bytes of a LabelReachableData side into `out`, checking each count
// against what is left of the stream.
class SideWalker {
 public:
  SideWalker(std::istream& strm, std::string* out) : strm_(strm), out_(out) {}

  // In pieces, so a stream that cannot tell its length costs no more memory
  // than it really holds.
  bool Bytes(size_t n) {
    // If a count claims 1 GiB and only 3 MiB remain, the fourth piece fails with 4 MiB appended.
    // After a failure the output keeps that partial tail.
    constexpr size_t kPiece = 1 << 20;
    while (n > 0) {
      const size_t piece = n < kPiece ? n : kPiece;
      const size_t old = out_->size();
      out_->resize(old + piece);
      if (!strm_.read(&(*out_)[old], piece)) return false;
      n -= piece;
    }
    return true;
  }

  template <class T>
  bool Value(T* value) {
    if (!Bytes(sizeof(T))) return false;
    // The value is copied out because its place in the string need not be aligned for T.
    std::memcpy(value, out_->data() + out_->size() - sizeof(T), sizeof(T));
    return true;
  }

  // A count of items of at least `item_size` bytes each.
  bool Count(int64_t* n, size_t item_size) {
    // The count is already consumed when the rest is measured. With 100 bytes left and items of
    // 12, at most 8 pass; dividing avoids the overflow that multiplying a huge count could cause.
    if (!Value(n) || *n < 0) return false;
    const int64_t left = Left();
    return left < 0 || *n <= left / static_cast<int64_t>(item_size);
  }

 private:
  // Gives the bytes from the read position to the end, or -1 if unknown, which Count takes as no
  // bound.
  int64_t Left() {
    const std::streampos pos = strm_.tellg();
    if (pos == std::streampos(-1)) {
      // With failbit set the next read would fail at once, though the stream may still hold data.
      strm_.clear(strm_.rdstate() & ~std::ios::failbit);
      return -1;
    }
    strm_.seekg(0, std::ios::end);
    const std::streampos end = strm_.tellg();
    strm_.seekg(pos);
    if (!strm_ || end == std::streampos(-1)) return -1;
    return static_cast<int64_t>(end - pos);
  }

  std::istream& strm_;
  std::string* out_;
};

}  // namespace

bool WalkLabelReachableData(std::istream& strm, std::string* bytes) {
  SideWalker walk(strm, bytes);
  // The flags are read as bytes because a bool holding anything but 0 or 1 is undefined.
  uint8_t reach_input, keep_relabel_data;
  if (!walk.Value(&reach_input) || !walk.Value(&keep_relabel_data) ||
      reach_input > 1 || keep_relabel_data > 1) {
    return false;
  }
  int64_t n;
  if (keep_relabel_data) {
    if (!walk.Count(&n, 8) || !walk.Bytes(8 * static_cast<size_t>(n))) {
      return false;
    }
  }
  int32_t final_label;
  // Each interval set holds at least its interval count and its label count.
  if (!walk.Value(&final_label) || !walk.Count(&n, 12)) return false;
  // A set takes 8 bytes for its interval count, 8 for each interval and 4 for its label count: 28
  // bytes with two intervals, and 12 when empty, which is the minimum used above.
  for (int64_t s = 0; s < n; ++s) {
    int64_t intervals;
    if (!walk.Count(&intervals, 8) ||
        !walk.Bytes(8 * static_cast<size_t>(intervals) + 4)) {
      return false;
    }
  }
  return true;
}

namespace {

template <class F>
fst::Fst<typename F::Arc>* Convert(const fst::Fst<typename F::Arc>& fst) {
  return new F(fst);
}

template <class F>
void Register(const char* type) {
  using Arc = typename F::Arc;
  // Each arc type has its own register, so one name can serve both the standard and the log
  // variant.
  fst::FstRegister<Arc>::GetRegister()->SetEntry(
      type, fst::FstRegisterEntry<Arc>(&ReadLookAheadFst<F>, &Convert<F>));
}

// A type whose own reader checks what it reads.
template <class F>
fst::Fst<fst::StdArc>* ReadCheckedFst(std::istream& strm,
                                      const fst::FstReadOptions& opts) {
  // A function pointer does not convert to one with another return type, so this wrapper supplies
  // the base pointer signature the register expects.
  return F::Read(strm, opts);
}

template <class F>
void RegisterChecked(const char* type) {
  fst::FstRegister<fst::StdArc>::GetRegister()->SetEntry(
      type, fst::FstRegisterEntry<fst::StdArc>(&ReadCheckedFst<F>,
                                               &Convert<F>));
}

}  // namespace

// The caller owns the result, which is null on failure. On success the stream stands just past the
// data, ready for whatever follows.
fst::LabelReachableData<int32_t>* ReadCheckedLabelReachableData(
    std::istream& strm, const fst::FstReadOptions& opts) {
  std::string bytes;
  if (!WalkLabelReachableData(strm, &bytes)) {
    LOG(ERROR) << "LabelReachableData::Read: Read failed: " << opts.source;
    return nullptr;
  }
  std::istringstream walked(bytes);
  std::unique_ptr<fst::LabelReachableData<int32_t>> data(
      fst::LabelReachableData<int32_t>::Read(walked, opts));
  // An object is dropped if its stream failed, even though the reader returned one.
  if (!data || !walked) return nullptr;
  return data.release();
}

void RegisterCompactOLabelLookAheadFst() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register<StdCompactOLabelLookAheadFst>(compact_olabel_lookahead_fst_type);
    Register<LogCompactOLabelLookAheadFst>(compact_olabel_lookahead_fst_type);
  });
}

void RegisterLookAheadLexiconFsts() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterChecked<CompactComposedLexiconLmFst>("compact_composed_lexicon_lm");
    Register<StdCompactConstCompactOLabelLookAheadFst>(
        kStdCompactConstCompactOLabelLookAheadFstType);
    Register<StdCompactConstOLabelLookAheadFst>(
        kStdCompactConstOLabelLookAheadFstType);
    RegisterChecked<CompactLmFst>("compact_lm");
    Register<StdLowOrder2122ConstCompactOLabelLookAheadFst>(
        kStdLowOrder2122ConstCompactOLabelLookAheadFstType);
    Register<ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst>(
        kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType);
    Register<ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst>(
        kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType);
  });
}

namespace {
// The variable exists for its initializer: the comma operator runs the three calls from left to
// right, and true only supplies a value.
const bool registered = (RegisterCompactOLabelLookAheadFst(),
                         RegisterLookAheadLexiconFsts(),
                         nlp_fst::InitHalfFloatConstants(), true);
}  // namespace

}  // namespace speech

#include "speech/portable/fst/model_fst_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <fst/const-fst.h>
#include <fst/matcher-fst.h>
#include <fst/register.h>
#include <fst/vector-fst.h>

#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/checked_symbol_table.h"
#include "speech/portable/fst/compact/region_reader.h"
#include "speech/portable/fst/lookahead_fst_types.h"

namespace speech {
namespace {

constexpr int32_t kFstMagicNumber = 2125659606;
constexpr int32_t kAddOnMagicNumber = 446681434;
// Longer than any type name; OpenFst's string reader would append one
// character per count, whatever the count.
constexpr int32_t kMaxTypeLength = 256;

// How the stores of a layout grow with the header's counts: bytes per state
// and per arc, or (bits) at least one bit per state and per arc.
struct Layout {
  int64_t state_bytes;
  int64_t arc_bytes;
  bool bits;
};

constexpr Layout kVectorLayout = {12, 16, false};
constexpr Layout kConstLayout = {20, 16, false};
constexpr Layout kPackedLayout = {0, 0, true};

// What of the FST's body is walked before OpenFst's reader sees it: the
// counts that OpenFst's layouts keep inside their data, which their readers
// trust (a reserve, a loop or a region per count).
enum class Body {
  kVector,            // each state's arc count
  kConst,             // each state's first arc and arc count
  kCompact,           // the element count at the end of the state offsets
  kCompactUnweighted, // the same, and each element's target state
  kConstWithAddOn,    // the LabelReachableData sides after a const FST
  kOwnReaders,        // the type's own reader checks what it reads
};

struct ModelFstType {
  const char* name;
  // The inner FST type of an add-on file, or null.
  const char* inner;
  Layout layout;  // of the FST itself, or of the inner FST
  Body body;
};

// Compact default store: one 4-byte offset per state, one element per arc.
constexpr Layout CompactLayout(int64_t element_bytes) {
  return {4, element_bytes, false};
}

// No model holds OpenFst's own n-gram FST ("ngram"), whose reader trusts
// its whole body: it allocates what three counts ask before reading, keeps
// that region when the body is cut short, and ends the process on a
// malformed bitmap. The n-gram models are "compact_lm", whose reader checks
// the same layout before OpenFst sees it.
const ModelFstType kModelFstTypes[] = {
    {"vector", nullptr, kVectorLayout, Body::kVector},
    {"const", nullptr, kConstLayout, Body::kConst},
    {"compact_lm", nullptr, kPackedLayout, Body::kOwnReaders},
    {"compact_composed_lexicon_lm", nullptr, kPackedLayout, Body::kOwnReaders},
    {"olabel_lookahead", "const", kConstLayout, Body::kConstWithAddOn},
    {"compact_olabel_lookahead", "compact_unweighted", CompactLayout(12),
     Body::kCompactUnweighted},
    {"compact_const_compact_olabel_lookahead", "compact_unweighted",
     CompactLayout(12), Body::kCompactUnweighted},
    {"compact_const_olabel_lookahead", "compact_unweighted",
     CompactLayout(12), Body::kCompactUnweighted},
    {"low_order_2122_const_compact_olabel_lookahead",
     "compact_low_order_2122", CompactLayout(8), Body::kCompact},
    {"unweighted_monotone_shrunk_compressed_olabel_lookahead",
     "compact_unweighted-unsigned_monotone_shrunk_store", kPackedLayout,
     Body::kOwnReaders},
    {"unweighted_monotone_shrunk_const_olabel_lookahead",
     "compact_unweighted-unsigned_monotone_shrunk_store", kPackedLayout,
     Body::kOwnReaders},
};

const ModelFstType* FindType(const std::string& name) {
  for (const ModelFstType& type : kModelFstTypes) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

// OpenFst's own layouts, registered in this library's copy of the registry
// (OpenFst registers them inside its shared libraries, whose registry our
// hidden-visibility code does not share).
const fst::FstRegisterer<fst::VectorFst<fst::StdArc>> vector_registerer;
const fst::FstRegisterer<fst::ConstFst<fst::StdArc>> const_registerer;
const fst::FstRegisterer<fst::StdOLabelLookAheadFst> olabel_registerer;

int64_t BytesLeft(std::istream& strm) {
  const std::streampos pos = strm.tellg();
  if (pos == std::streampos(-1)) return -1;
  strm.seekg(0, std::ios::end);
  const std::streampos end = strm.tellg();
  strm.seekg(pos);
  if (!strm || end == std::streampos(-1)) return -1;
  return static_cast<int64_t>(end - pos);
}

template <class T>
bool Read(std::istream& strm, T* value) {
  return static_cast<bool>(strm.read(reinterpret_cast<char*>(value),
                                     sizeof(T)));
}

bool ReadBoundedString(std::istream& strm, std::string* s) {
  int32_t n;
  if (!Read(strm, &n) || n < 0 || n > kMaxTypeLength) return false;
  s->resize(n);
  return n == 0 || static_cast<bool>(strm.read(&(*s)[0], n));
}

}  // namespace

bool ReadFstHeader(std::istream& strm, fst::FstHeader* hdr) {
  int32_t magic, version, flags;
  uint64_t properties;
  int64_t start, num_states, num_arcs;
  std::string fst_type, arc_type;
  if (!Read(strm, &magic) || magic != kFstMagicNumber ||
      !ReadBoundedString(strm, &fst_type) ||
      !ReadBoundedString(strm, &arc_type) || !Read(strm, &version) ||
      !Read(strm, &flags) || !Read(strm, &properties) || !Read(strm, &start) ||
      !Read(strm, &num_states) || !Read(strm, &num_arcs)) {
    return false;
  }
  hdr->SetFstType(fst_type);
  hdr->SetArcType(arc_type);
  hdr->SetVersion(version);
  hdr->SetFlags(flags);
  hdr->SetProperties(properties);
  hdr->SetStart(start);
  hdr->SetNumStates(num_states);
  hdr->SetNumArcs(num_arcs);
  return true;
}

namespace {

// Whether the header's counts can fit in `left` bytes (unknown: -1).
bool CountsFit(const fst::FstHeader& hdr, const Layout& layout,
               int64_t left) {
  if (left < 0) return true;
  // Negative counts mean "unknown" to OpenFst; other readers refuse them.
  const int64_t states = hdr.NumStates() < 0 ? 0 : hdr.NumStates();
  const int64_t arcs = hdr.NumArcs() < 0 ? 0 : hdr.NumArcs();
  if (layout.bits) {
    const int64_t bits = left > (INT64_MAX - 64) / 8 ? INT64_MAX : 8 * left + 64;
    return states <= bits && arcs <= bits;
  }
  if (states > left / layout.state_bytes || arcs > left / layout.arc_bytes) {
    return false;
  }
  return states * layout.state_bytes <= left - arcs * layout.arc_bytes;
}

// Skips the symbol tables that follow a header that has them, checking
// them on the way (OpenFst's reader trusts their counts).
bool SkipSymbols(std::istream& strm, const fst::FstHeader& hdr,
                 const std::string& source) {
  for (const int flag :
       {fst::FstHeader::HAS_ISYMBOLS, fst::FstHeader::HAS_OSYMBOLS}) {
    if ((hdr.GetFlags() & flag) &&
        ReadCheckedSymbolTable(&strm, source) == nullptr) {
      return false;
    }
  }
  return true;
}

// Moves `n` bytes on, within the stream.
bool Skip(std::istream& strm, int64_t n) {
  const int64_t left = BytesLeft(strm);
  if (n < 0 || (left >= 0 && n > left)) return false;
  strm.seekg(n, std::ios::cur);
  return static_cast<bool>(strm);
}

// Version 1 is the const and compact layouts' aligned version: their
// readers align its data whatever the header's flags say, so the walk must
// look where they will read.
constexpr int32_t kAlignedFileVersion = 1;

bool Align(std::istream& strm, const fst::FstHeader& hdr) {
  const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) ||
                       hdr.Version() == kAlignedFileVersion;
  return !aligned || fst::AlignInput(strm);
}

// The const FST's states: each one's arcs must lie inside the arc array.
bool CheckConstStates(std::istream& strm, const fst::FstHeader& hdr) {
  if (!Align(strm, hdr)) return false;
  const uint64_t num_arcs = static_cast<uint64_t>(hdr.NumArcs());
  for (int64_t s = 0; s < hdr.NumStates(); ++s) {
    uint32_t record[5];  // final weight, first arc, arcs, epsilon counts
    if (!Read(strm, &record)) return false;
    if (uint64_t{record[1]} + record[2] > num_arcs) return false;
  }
  return Align(strm, hdr) && Skip(strm, 16 * hdr.NumArcs());
}

// The elements of OpenFst's unweighted compactor (input label, output label,
// target state: 12 bytes each), `firsts` the rising element offsets of the
// states and their total: every arc's target must be a state. OpenFst's cache
// computes one past each target it expands before anything can look at it,
// which overflows for a target of 2^31 - 1. Only a state's first element may
// stand for its final weight (no label, no target); a later element without a
// label is an arc like any other.
bool UnweightedTargetsValid(std::istream& strm, const std::vector<uint32_t>& firsts,
                            int64_t num_states) {
  const uint32_t count = firsts.back();
  size_t next_first = 0;
  int32_t elements[3 * 1024];
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(count - done, 1024);
    if (!strm.read(reinterpret_cast<char*>(elements), static_cast<std::streamsize>(12 * n))) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t element = done + i;
      while (firsts[next_first] < element) ++next_first;
      const bool first_of_state = firsts[next_first] == element;
      const int32_t ilabel = elements[3 * i];
      const int32_t nextstate = elements[3 * i + 2];
      if ((ilabel != fst::kNoLabel || !first_of_state) &&
          (nextstate < 0 || nextstate >= num_states)) {
        return false;
      }
    }
    done += n;
  }
  return true;
}

// Walks the counts inside the body of an FST (`hdr` its header, the stream
// after its symbols), which OpenFst's readers and stores trust. The header's
// counts already fit the stream.
bool CheckBody(std::istream& strm, const ModelFstType& type,
               const fst::FstHeader& hdr) {
  if (hdr.NumStates() < fst::kNoStateId || hdr.NumArcs() < -1) return false;
  switch (type.body) {
    case Body::kVector:
      // Without a state count the states run to the end of the stream.
      for (int64_t s = 0; hdr.NumStates() == fst::kNoStateId
                              ? BytesLeft(strm) > 0
                              : s < hdr.NumStates();
           ++s) {
        int64_t arcs;
        if (!Skip(strm, 4) || !Read(strm, &arcs) || arcs < 0 ||
            arcs > INT64_MAX / 16 || !Skip(strm, 16 * arcs)) {
          return false;
        }
      }
      return true;
    case Body::kConst:
      return hdr.NumStates() >= 0 && hdr.NumArcs() >= 0 &&
             CheckConstStates(strm, hdr);
    case Body::kCompact:
    case Body::kCompactUnweighted: {
      // The element offsets of the states, then their total: rising, from 0.
      if (hdr.NumStates() < 0 || !Align(strm, hdr)) return false;
      // Kept only where the elements' walk needs them; each offset read is
      // four bytes of the file, so the list is bounded by the file.
      std::vector<uint32_t> offsets;
      uint32_t previous = 0;
      for (int64_t s = 0; s <= hdr.NumStates(); ++s) {
        uint32_t offset;
        if (!Read(strm, &offset) || offset < previous ||
            (s == 0 && offset != 0)) {
          return false;
        }
        if (type.body == Body::kCompactUnweighted && type.inner != nullptr) {
          offsets.push_back(offset);
        }
        previous = offset;
      }
      const int64_t left = BytesLeft(strm);
      if (left >= 0 && previous > left / type.layout.arc_bytes) return false;
      if (type.inner == nullptr) return true;
      if (!Align(strm, hdr)) return false;
      if (type.body == Body::kCompactUnweighted) {
        if (!UnweightedTargetsValid(strm, offsets, hdr.NumStates())) return false;
      } else if (!Skip(strm, type.layout.arc_bytes * int64_t{previous})) {
        return false;
      }
      // An add-on file's flag of its data follows the elements.
      bool have_addon;
      return nlp_fst::ReadFlag(strm, &have_addon);
    }
    case Body::kConstWithAddOn: {
      bool have_addon = false;
      if (hdr.NumStates() < 0 || hdr.NumArcs() < 0 ||
          !CheckConstStates(strm, hdr) ||
          !nlp_fst::ReadFlag(strm, &have_addon)) {
        return false;
      }
      for (int side = 0; have_addon && side < 2; ++side) {
        bool present = false;
        std::string bytes;
        if (!nlp_fst::ReadFlag(strm, &present) ||
            (present && !WalkLabelReachableData(strm, &bytes))) {
          return false;
        }
      }
      return true;
    }
    case Body::kOwnReaders:
      return true;
  }
  return false;
}

// Whether the start and every arc's target are states of the FST: nothing
// downstream checks a state id before using it as an index.
bool StatesAndArcsValid(const fst::Fst<fst::StdArc>& fst) {
  const auto* expanded = dynamic_cast<const fst::ExpandedFst<fst::StdArc>*>(&fst);
  if (expanded == nullptr) return true;
  const int64_t n = expanded->NumStates();
  const int64_t start = fst.Start();
  if (start == fst::kNoStateId ? n != 0 : (start < 0 || start >= n)) {
    return false;
  }
  for (int64_t s = 0; s < n; ++s) {
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const int64_t next = aiter.Value().nextstate;
      if (next < 0 || next >= n) return false;
    }
  }
  return true;
}

}  // namespace

bool IsModelFstType(const std::string& type) {
  return FindType(type) != nullptr;
}

std::unique_ptr<fst::Fst<fst::StdArc>> ReadModelFst(
    const std::string& path, fst::FstReadOptions::FileReadMode mode) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG(ERROR) << "ReadModelFst: Cannot open " << path;
    return nullptr;
  }
  fst::FstReadOptions opts(path);
  opts.mode = mode;
  return ReadModelFst(in, opts);
}

std::unique_ptr<fst::Fst<fst::StdArc>> ReadModelFst(
    std::istream& strm, const fst::FstReadOptions& opts) {
  RegisterCompactOLabelLookAheadFst();
  RegisterLookAheadLexiconFsts();
  const std::string& source = opts.source;
  const std::streampos start = strm.tellg();
  const int64_t file_end =
      start == std::streampos(-1) ? -1
                                  : static_cast<int64_t>(start) + BytesLeft(strm);
  fst::FstHeader hdr;
  if (!ReadFstHeader(strm, &hdr)) {
    LOG(ERROR) << "ReadModelFst: Malformed FST header: " << source;
    return nullptr;
  }
  if (hdr.ArcType() != fst::StdArc::Type()) {
    LOG(ERROR) << "ReadModelFst: Arc type not " << fst::StdArc::Type()
               << ": " << source;
    return nullptr;
  }
  const ModelFstType* type = FindType(hdr.FstType());
  if (type == nullptr) {
    LOG(ERROR) << "ReadModelFst: Not a model FST type: " << source;
    return nullptr;
  }
  const std::streampos body = strm.tellg();
  if (!SkipSymbols(strm, hdr, source)) {
    LOG(ERROR) << "ReadModelFst: Malformed symbol table: " << source;
    return nullptr;
  }
  const fst::FstHeader* counted = &hdr;
  fst::FstHeader inner;
  if (type->inner != nullptr) {
    int32_t magic = 0;
    if (!Read(strm, &magic) || magic != kAddOnMagicNumber) {
      LOG(ERROR) << "ReadModelFst: Bad add-on header: " << source;
      return nullptr;
    }
    if (!ReadFstHeader(strm, &inner) || inner.FstType() != type->inner ||
        inner.ArcType() != hdr.ArcType() ||
        !SkipSymbols(strm, inner, source)) {
      LOG(ERROR) << "ReadModelFst: Malformed inner FST header: " << source;
      return nullptr;
    }
    counted = &inner;
  }
  if (!CountsFit(*counted, type->layout, BytesLeft(strm))) {
    LOG(ERROR) << "ReadModelFst: FST header counts exceed the file: "
               << source;
    return nullptr;
  }
  if (!CheckBody(strm, *type, *counted)) {
    LOG(ERROR) << "ReadModelFst: FST data cut short or inconsistent: "
               << source;
    return nullptr;
  }
  strm.seekg(body);
  if (!strm) {
    LOG(ERROR) << "ReadModelFst: Stream cannot be rewound: " << source;
    return nullptr;
  }
  fst::FstReadOptions ropts(opts);
  ropts.header = &hdr;
  std::unique_ptr<fst::Fst<fst::StdArc>> fst(
      fst::Fst<fst::StdArc>::Read(strm, ropts));
  // The type's reader has said why.
  if (fst == nullptr) return nullptr;
  // OpenFst's add-on reader takes a side cut short for an absent one.
  if (strm.fail()) {
    LOG(ERROR) << "ReadModelFst: FST data cut short: " << source;
    return nullptr;
  }
  // A mapped store whose region runs past a truncated file would fault on
  // first access; the stream has been moved past the end then.
  if (opts.mode == fst::FstReadOptions::MAP && file_end >= 0) {
    strm.clear();
    const std::streampos end = strm.tellg();
    if (end == std::streampos(-1) || static_cast<int64_t>(end) > file_end) {
      LOG(ERROR) << "ReadModelFst: FST reaches past the end of the file: "
                 << source;
      return nullptr;
    }
  }
  if (!StatesAndArcsValid(*fst)) {
    LOG(ERROR) << "ReadModelFst: FST arcs lead outside its states: " << source;
    return nullptr;
  }
  return fst;
}

}  // namespace speech

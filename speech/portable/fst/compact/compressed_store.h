// CompressedStore: an OpenFst compact-FST store that keeps the elements of an
// unweighted FST as bit-packed arrays which can be mapped straight from the
// model file: the per-state element offsets in a MonotoneArray, the element
// fields in a ShrunkDataAndReader.
//
// Values in the compressed arrays are unsigned: an olabel or nextstate of -1
// is stored as max_value + 1, and any stored value above max_value reads
// back as -1. The first `arc threshold` elements and the offsets of the first
// `state threshold` states may be kept uncompressed (this system builds with
// both thresholds 0; such files are only read).
//
// File layout, after the FST header (little-endian; "align" pads to a
// stream position that is a multiple of 16):
//   [uint32 magic 0x7EAF929D, uint32 version 3,     only when weighted or a
//    int32 state threshold,                          threshold is above 0
//    (align, int32 × state threshold),
//    int32 arc threshold,
//    (align, 12-byte elements × arc threshold),
//    bool weighted]
//   int64 max_value, int32 last state, int32 last state arc
//   the state offsets (MonotoneArray)
//   the arc values (ShrunkDataAndReader): nextstate, ilabel, olabel per
//     element; in a weighted store ilabel, olabel, flag
//   the next states (ShrunkDataAndReader), only in a weighted store

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPRESSED_STORE_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPRESSED_STORE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fst/compact-fst.h>
#include <fst/fst.h>
#include <fst/mapped-file.h>
#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/monotone_array.h"
#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "speech/portable/fst/compact/region_reader.h"
#include "speech/portable/fst/compact/unweighted_unsigned_compactor.h"

namespace speech {

template <class E, class U = uint32_t, class StateOffsets = nlp_fst::MonotoneArray,
          class Data = nlp_fst::ShrunkDataAndReader>
class CompressedStore {
 public:
  using Element = E;
  using Unsigned = U;

  static constexpr uint32_t kMagic = 0x7EAF929D;
  static constexpr uint32_t kVersion = 3;
  // The complexity OpenFst's compact FST builds with (through the
  // constructor below).
  static constexpr int kDefaultComplexity = 2;

  CompressedStore() = default;

  // Copies share the immutable regions, so a copy is thread-safe and cheap.
  CompressedStore(const CompressedStore&) = default;
  CompressedStore& operator=(const CompressedStore&) = default;

  template <class Arc, class ArcCompactor>
  CompressedStore(const fst::Fst<Arc>& fst, const ArcCompactor& compactor) {
    Build(fst, compactor, kDefaultComplexity, 0.0f);
  }

  // Compresses `fst`. A state fraction above 0 keeps that share of the
  // leading state offsets, and their elements, uncompressed. An FST that
  // `compactor` cannot represent is a fatal FST error.
  template <class Arc, class ArcCompactor>
  void Build(const fst::Fst<Arc>& fst, const ArcCompactor& compactor,
             int complexity, float state_fraction);

  // The store following `hdr` in `strm`, or null (logged) when it cannot be
  // read or its parts disagree with each other or with the header.
  template <class ArcCompactor>
  static CompressedStore* Read(std::istream& strm,
                               const fst::FstReadOptions& opts,
                               const fst::FstHeader& hdr,
                               const ArcCompactor& compactor);

  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

  // The index of state s's first element, for s up to NumStates(); state s
  // has States(s + 1) - States(s) elements.
  Unsigned States(ssize_t s) const {
    DCHECK_GE(s, 0);
    DCHECK_LE(s, num_states_);
    if (s < state_threshold_) return uncompressed_states_[s];
    return static_cast<Unsigned>(offsets_.Get(s - state_threshold_));
  }

  // The element at index i. An index at or past NumCompacts(), which only
  // corrupt offsets can produce, is a fatal FST error.
  Element Compacts(size_t i) const;

  size_t NumStates() const { return num_states_; }
  size_t NumCompacts() const { return num_elements_; }
  size_t NumArcs() const { return num_arcs_; }
  ssize_t Start() const { return start_; }
  bool Error() const { return error_; }
  bool Weighted() const { return weighted_; }

  static const std::string& Type() {
    static const std::string* const type = new std::string(
        StateOffsets::Type() + "_" + Data::Type() + "_store");
    return *type;
  }

 private:
  // Stored form of an olabel or nextstate field (-1 is max_value + 1).
  uint64_t Stored(uint32_t field) const {
    return field == UINT32_MAX ? static_cast<uint64_t>(max_value_) + 1 : field;
  }
  bool Beyond(uint64_t value) const {
    return max_value_ < 0 || value > static_cast<uint64_t>(max_value_);
  }
  bool ReadBody(std::istream& strm, const fst::FstReadOptions& opts,
                const fst::FstHeader& hdr);
  bool CheckConsistency();

  Data arcs_;
  Data next_states_;
  int32_t num_states_ = 0;
  int32_t num_elements_ = 0;
  int32_t num_arcs_ = 0;
  int32_t start_ = fst::kNoStateId;
  bool error_ = false;
  int64_t max_value_ = 0;
  StateOffsets offsets_;
  int32_t last_state_ = 0;
  int32_t last_state_arc_ = 0;
  bool weighted_ = false;
  std::shared_ptr<fst::MappedFile> uncompressed_states_region_;
  const int32_t* uncompressed_states_ = nullptr;
  int32_t state_threshold_ = 0;
  std::shared_ptr<fst::MappedFile> uncompressed_arcs_region_;
  const Element* uncompressed_arcs_ = nullptr;
  int32_t arc_threshold_ = 0;
};

// The compactor of the unweighted compressed compact FST; its FST type is
// "compact_unweighted-unsigned_monotone_shrunk_store".
template <class Arc>
using UnweightedCompressedCompactor = fst::CompactArcCompactor<
    UnweightedUnsignedCompactor<Arc>, uint32_t,
    CompressedStore<UnweightedUnsignedElement, uint32_t>>;

// ---------------------------------------------------------------------------

template <class E, class U, class S, class D>
template <class Arc, class ArcCompactor>
void CompressedStore<E, U, S, D>::Build(const fst::Fst<Arc>& fst,
                                        const ArcCompactor& compactor,
                                        int complexity, float state_fraction) {
  *this = CompressedStore();
  // OpenFst's default representation: offsets and plain elements.
  const fst::CompactArcStore<Element, Unsigned> plain(fst, compactor);
  if (plain.Error() || !compactor.Compatible(fst) ||
      plain.NumStates() >= static_cast<size_t>(INT32_MAX) ||
      plain.NumCompacts() > static_cast<size_t>(INT32_MAX)) {
    error_ = true;
    FSTERROR() << "CompressedStore: failed to construct compact data";
    return;
  }
  num_states_ = static_cast<int32_t>(plain.NumStates());
  num_elements_ = static_cast<int32_t>(plain.NumCompacts());
  num_arcs_ = static_cast<int32_t>(plain.NumArcs());
  start_ = static_cast<int32_t>(plain.Start());
  const double wanted =
      std::round(static_cast<double>(state_fraction) * (num_states_ + 1));
  state_threshold_ =
      num_states_ == 0
          ? 0
          : static_cast<int32_t>(
                std::min<double>(std::max(wanted, 0.0), num_states_ + 1.0));
  if (num_states_ > 0) {
    arc_threshold_ = static_cast<int32_t>(
        plain.States(std::min(state_threshold_, num_states_)));
    std::unique_ptr<fst::MappedFile> states = nlp_fst::AllocateRegion(
        sizeof(int32_t) * static_cast<size_t>(state_threshold_));
    int32_t* state_data = static_cast<int32_t*>(states->mutable_data());
    for (int32_t s = 0; s < state_threshold_; ++s) {
      state_data[s] = static_cast<int32_t>(plain.States(s));
    }
    uncompressed_states_ = state_data;
    uncompressed_states_region_ = std::move(states);
    std::vector<uint64_t> offsets;
    for (int32_t s = state_threshold_; s <= num_states_; ++s) {
      offsets.push_back(plain.States(s));
    }
    offsets_ = S(offsets);
    if (offsets_.count() == -1) error_ = true;
    last_state_ = 0;
    last_state_arc_ = static_cast<int32_t>(plain.States(0));
  }

  uint64_t max_value = 0;
  for (int32_t i = 0; i < num_elements_; ++i) {
    const Element& e = plain.Compacts(i);
    max_value = std::max<uint64_t>(max_value, e.ilabel);
    if (e.olabel != UINT32_MAX) max_value = std::max<uint64_t>(max_value, e.olabel);
    if (e.nextstate != UINT32_MAX) {
      max_value = std::max<uint64_t>(max_value, e.nextstate);
    }
    if (e.flag != 0) weighted_ = true;
  }
  max_value_ = static_cast<int64_t>(max_value);

  std::unique_ptr<fst::MappedFile> arcs = nlp_fst::AllocateRegion(
      sizeof(Element) * static_cast<size_t>(arc_threshold_));
  if (arc_threshold_ > 0) {
    std::memcpy(arcs->mutable_data(), &plain.Compacts(0),
                sizeof(Element) * static_cast<size_t>(arc_threshold_));
  }
  uncompressed_arcs_ = static_cast<const Element*>(arcs->data());
  uncompressed_arcs_region_ = std::move(arcs);

  std::vector<uint64_t> values;
  std::vector<uint64_t> next_states;
  values.reserve(3 * static_cast<size_t>(num_elements_ - arc_threshold_));
  for (int32_t i = arc_threshold_; i < num_elements_; ++i) {
    const Element& e = plain.Compacts(i);
    if (weighted_) {
      values.push_back(e.ilabel);
      values.push_back(Stored(e.olabel));
      values.push_back(e.flag);
      next_states.push_back(Stored(e.nextstate));
    } else {
      values.push_back(Stored(e.nextstate));
      values.push_back(e.ilabel);
      values.push_back(Stored(e.olabel));
    }
  }
  arcs_ = D(values, complexity);
  if (weighted_) next_states_ = D(next_states, 1);
}

template <class E, class U, class S, class D>
E CompressedStore<E, U, S, D>::Compacts(size_t i) const {
  if (i < static_cast<size_t>(arc_threshold_)) return uncompressed_arcs_[i];
  if (i >= static_cast<size_t>(num_elements_)) {
    FSTERROR() << "CompressedStore: element " << i << " past the data";
    return Element{0xFFFF, 0, 0, 0, 0};
  }
  const uint64_t k = i - static_cast<size_t>(arc_threshold_);
  uint64_t ilabel, olabel, nextstate, flag = 0;
  if (weighted_) {
    ilabel = arcs_.Get(3 * k);
    olabel = arcs_.Get(3 * k + 1);
    flag = arcs_.Get(3 * k + 2);
    nextstate = next_states_.Get(k);
  } else {
    nextstate = arcs_.Get(3 * k);
    ilabel = arcs_.Get(3 * k + 1);
    olabel = arcs_.Get(3 * k + 2);
  }
  Element e{};
  e.ilabel = Beyond(ilabel) ? 0xFFFF : static_cast<uint16_t>(ilabel);
  e.flag = static_cast<uint8_t>(flag);
  e.olabel = Beyond(olabel) ? UINT32_MAX : static_cast<uint32_t>(olabel);
  e.nextstate = Beyond(nextstate) ? UINT32_MAX : static_cast<uint32_t>(nextstate);
  return e;
}

template <class E, class U, class S, class D>
template <class ArcCompactor>
CompressedStore<E, U, S, D>* CompressedStore<E, U, S, D>::Read(
    std::istream& strm, const fst::FstReadOptions& opts,
    const fst::FstHeader& hdr, const ArcCompactor&) {
  std::unique_ptr<CompressedStore> store(new CompressedStore);
  if (!store->ReadBody(strm, opts, hdr)) return nullptr;
  return store.release();
}

template <class E, class U, class S, class D>
bool CompressedStore<E, U, S, D>::ReadBody(std::istream& strm,
                                           const fst::FstReadOptions& opts,
                                           const fst::FstHeader& hdr) {
  const bool map = opts.mode == fst::FstReadOptions::MAP;
  if (hdr.NumStates() < 0 || hdr.NumStates() >= INT32_MAX ||
      hdr.NumArcs() < 0 || hdr.NumArcs() > INT32_MAX ||
      hdr.Start() < fst::kNoStateId || hdr.Start() >= hdr.NumStates()) {
    LOG(ERROR) << "CompressedStore::Read: Bad FST header: " << opts.source;
    return false;
  }
  num_states_ = static_cast<int32_t>(hdr.NumStates());
  num_arcs_ = static_cast<int32_t>(hdr.NumArcs());
  start_ = static_cast<int32_t>(hdr.Start());

  const std::streampos start = strm.tellg();
  uint32_t magic = 0;
  if (!fst::ReadType(strm, &magic)) {
    LOG(ERROR) << "Read: Failed to read the magic number";
    return false;
  }
  if (magic == kMagic) {
    uint32_t version = 0;
    if (!fst::ReadType(strm, &version)) {
      LOG(ERROR) << "Read: Failed to read the file version.";
      return false;
    }
    if (version != kVersion) {
      LOG(ERROR) << "Invalid file version. Expected: " << kVersion
                 << " actual: " << version;
      return false;
    }
    auto prefix_failed = [](const char* what) {
      LOG(ERROR) << what;
      LOG(ERROR) << "Read: Failed to read uncompressed states and arcs.";
      return false;
    };
    if (!fst::ReadType(strm, &state_threshold_)) {
      return prefix_failed("Read: Failed to read the state threshold.");
    }
    if (state_threshold_ < 0 || state_threshold_ > num_states_ + 1) {
      return prefix_failed("Read: Failed to read uncompressed states.");
    }
    if (state_threshold_ > 0) {
      if (!fst::AlignInput(strm)) return false;
      std::unique_ptr<fst::MappedFile> region = nlp_fst::ReadRegion(
          strm, map, opts.source,
          sizeof(int32_t) * static_cast<uint64_t>(state_threshold_));
      if (!region) {
        return prefix_failed("Read: Failed to read uncompressed states.");
      }
      uncompressed_states_ = static_cast<const int32_t*>(region->data());
      uncompressed_states_region_ = std::move(region);
    }
    if (!fst::ReadType(strm, &arc_threshold_)) {
      return prefix_failed("Read: Failed to read the arc threshold");
    }
    if (arc_threshold_ < 0) {
      return prefix_failed("Read: Failed to read uncompressed arcs.");
    }
    if (arc_threshold_ > 0) {
      if (!fst::AlignInput(strm)) return false;
      std::unique_ptr<fst::MappedFile> region = nlp_fst::ReadRegion(
          strm, map, opts.source,
          sizeof(Element) * static_cast<uint64_t>(arc_threshold_));
      if (!region) {
        return prefix_failed("Read: Failed to read uncompressed arcs.");
      }
      uncompressed_arcs_ = static_cast<const Element*>(region->data());
      uncompressed_arcs_region_ = std::move(region);
    }
    if (!nlp_fst::ReadFlag(strm, &weighted_)) {
      return prefix_failed("Read: Failed to read if the store is weighted.");
    }
  } else {
    // Files built by this system: no prefix, both thresholds 0.
    if (start != std::streampos(-1)) {
      strm.seekg(start);
    } else {
      for (int i = 0; i < 4; ++i) strm.unget();
    }
  }
  if (!fst::ReadType(strm, &max_value_)) {
    LOG(ERROR) << "Read: Failed to read the maximum value.";
    return false;
  }
  if (!fst::ReadType(strm, &last_state_)) {
    LOG(ERROR) << "Read: Failed to read the last state";
    return false;
  }
  if (!fst::ReadType(strm, &last_state_arc_)) {
    LOG(ERROR) << "Read: Failed to read the last state arc.";
    return false;
  }
  if (!offsets_.Read(strm, map, opts)) {
    LOG(ERROR) << "Read: Failed to read compressed states.";
    return false;
  }
  const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) != 0;
  if (!arcs_.Read(strm, map, opts, aligned)) {
    LOG(ERROR) << "Read: Failed to read compressed arcs.";
    return false;
  }
  if (weighted_ && !next_states_.Read(strm, map, opts, aligned)) {
    LOG(ERROR) << "Read: Failed to read compressed next states.";
    return false;
  }
  if (!CheckConsistency()) {
    LOG(ERROR) << "CompressedStore::Read: Inconsistent data: " << opts.source;
    return false;
  }
  return true;
}

// Whether every lookup the header allows stays inside the parts read: the
// offsets cover every state, the element count they end with is covered by
// the arrays, the uncompressed prefix ends where the offsets begin, and every
// next state is a state or none. Sets the element count.
template <class E, class U, class S, class D>
bool CompressedStore<E, U, S, D>::CheckConsistency() {
  const int64_t compressed_offsets =
      int64_t{num_states_} + 1 - state_threshold_;
  int64_t elements;
  if (num_states_ == 0 && offsets_.count() == 0) {
    // An FST without states stores no offsets.
    elements = 0;
  } else if (offsets_.count() != compressed_offsets) {
    return false;
  } else if (compressed_offsets > 0) {
    // The offset of the state at the threshold, and of the last state.
    if (static_cast<int64_t>(offsets_.Get(0)) != arc_threshold_) return false;
    const uint64_t last = offsets_.Get(compressed_offsets - 1);
    if (last > static_cast<uint64_t>(INT32_MAX)) return false;
    elements = static_cast<int64_t>(last);
  } else {
    // Every offset is uncompressed (a threshold of NumStates() + 1).
    elements = uncompressed_states_[num_states_];
  }
  if (elements < arc_threshold_) return false;
  const uint64_t compressed = static_cast<uint64_t>(elements - arc_threshold_);
  if (arcs_.Capacity() / 3 < compressed) return false;
  if (weighted_ && next_states_.Capacity() < compressed) return false;
  // Every state's elements lie inside the count only when the offsets rise.
  uint64_t previous = 0;
  for (int64_t s = 0; num_states_ > 0 && s <= num_states_; ++s) {
    const uint64_t offset =
        s < state_threshold_
            ? static_cast<uint64_t>(static_cast<uint32_t>(uncompressed_states_[s]))
            : offsets_.Get(s - state_threshold_);
    if (offset < previous || offset > static_cast<uint64_t>(elements)) {
      return false;
    }
    previous = offset;
  }
  num_elements_ = static_cast<int32_t>(elements);
  // A walk follows every arc's next state into the offsets: each one must
  // name a state. Stored values never exceed max_value, so a store whose
  // values all lie below the state count needs no look at its elements.
  if (arc_threshold_ == 0 && max_value_ < num_states_) return true;
  for (int32_t i = 0; i < num_elements_; ++i) {
    const uint32_t next = Compacts(static_cast<size_t>(i)).nextstate;
    if (next != UINT32_MAX && next >= static_cast<uint32_t>(num_states_)) return false;
  }
  return true;
}

template <class E, class U, class S, class D>
bool CompressedStore<E, U, S, D>::Write(
    std::ostream& strm, const fst::FstWriteOptions&) const {
  if (weighted_ || state_threshold_ > 0 || arc_threshold_ > 0) {
    fst::WriteType(strm, kMagic);
    fst::WriteType(strm, kVersion);
    fst::WriteType(strm, state_threshold_);
    if (state_threshold_ > 0) {
      if (!fst::AlignOutput(strm)) return false;
      strm.write(reinterpret_cast<const char*>(uncompressed_states_),
                 sizeof(int32_t) * static_cast<size_t>(state_threshold_));
    }
    fst::WriteType(strm, arc_threshold_);
    if (arc_threshold_ > 0) {
      if (!fst::AlignOutput(strm)) return false;
      strm.write(reinterpret_cast<const char*>(uncompressed_arcs_),
                 sizeof(Element) * static_cast<size_t>(arc_threshold_));
    }
    fst::WriteType(strm, weighted_);
  }
  fst::WriteType(strm, max_value_);
  fst::WriteType(strm, last_state_);
  fst::WriteType(strm, last_state_arc_);
  if (!offsets_.Write(strm) || !arcs_.Write(strm) ||
      (weighted_ && !next_states_.Write(strm))) {
    return false;
  }
  strm.flush();
  if (!strm) {
    LOG(ERROR) << "Write: Write failed.";
    return false;
  }
  return true;
}

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPRESSED_STORE_H_

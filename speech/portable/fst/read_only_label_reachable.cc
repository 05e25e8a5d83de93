/*
 * Reads and writes the header and interval region shared by the region-backed reachability
 * classes. Both methods handle the fields in the same order, with the align flag last because it
 * decides whether padding precedes the region; a change to one must be mirrored in the other.
 */
#include "speech/portable/fst/read_only_label_reachable.h"

#include "speech/portable/fst/compact/region_reader.h"

namespace speech {

bool RegionLabelReachableData::ReadHeaderAndRegion(
    std::istream& strm, const fst::FstReadOptions& opts, const char* name,
    int32_t* num_states) {
  bool aligned = false;
  if (nlp_fst::ReadFlag(strm, &reach_input_) &&
      fst::ReadType(strm, &final_label_) &&
      fst::ReadType(strm, &region_size_) && fst::ReadType(strm, num_states) &&
      nlp_fst::ReadFlag(strm, &aligned)) {
    if (aligned && !fst::AlignInput(strm)) {
      LOG(ERROR) << name << "::Read: Alignment failed: " << opts.source;
      return false;
    }
    // Dividing the size avoids the overflow that multiplying the state count could cause: a
    // 24-byte region admits at most 3 states.
    if (region_size_ >= 0 && *num_states >= 0 &&
        *num_states <= region_size_ / 8) {
      region_ = nlp_fst::ReadRegion(strm, opts.mode == fst::FstReadOptions::MAP,
                                    opts.source,
                                    static_cast<uint64_t>(region_size_));
      if (region_ != nullptr) return true;
    }
  }
  LOG(ERROR) << name << "::Read: Read failed: " << opts.source;
  return false;
}

bool RegionLabelReachableData::WriteHeaderAndRegion(
    std::ostream& strm, const fst::FstWriteOptions& opts, int32_t num_states,
    const char* write_failed) const {
  fst::WriteType(strm, reach_input_);
  fst::WriteType(strm, final_label_);
  fst::WriteType(strm, region_size_);
  fst::WriteType(strm, num_states);
  fst::WriteType(strm, opts.align);
  if (opts.align && !fst::AlignOutput(strm)) {
    LOG(ERROR) << "Could not align file before writing Intervals";
    return false;
  }
  // A default-constructed object has size 0 and a null region_, so the pointer is used only for a
  // nonempty region.
  if (region_size_ > 0) {
    strm.write(static_cast<const char*>(region_->data()), region_size_);
  }
  // Stream errors persist, so this one check also covers the header writes.
  if (!strm) {
    LOG(ERROR) << write_failed << opts.source;
    return false;
  }
  return true;
}

}  // namespace speech

/*
 * Packs a sorted vector into two bit streams and answers lookups straight from the packed words,
 * whether built in memory, read or mapped. The constructor picks the bit widths and puts both
 * streams into one region; Get decodes one block and turns to ReadEscape when it meets a marker.
 * The encoder, Get and EscapesInside must agree on the marker and the field positions. Get has
 * only debug checks on its index, so Read validates the fields before loading the region and the
 * escape numbers after it.
 */
#include "speech/portable/fst/compact/monotone_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/bit_stream.h"
#include "speech/portable/fst/compact/region_reader.h"

namespace nlp_fst {
namespace {

// Puts back the four bytes just read from `strm`, which started at `start`.
void PutBack(std::istream& strm, std::streampos start) {
  // tellg gives -1 on a stream that cannot report its position; such a stream is stepped back byte
  // by byte.
  if (start != std::streampos(-1)) {
    strm.seekg(start);
  } else {
    for (int i = 0; i < 4; ++i) strm.unget();
  }
}

// The delta field's escape marker, and whether delta `d` is stored as is.
// Strictly increasing arrays have no zero delta and use 0 as the marker.
uint64_t Marker(bool strictly_increasing, int64_t delta_bits) {
  return strictly_increasing ? 0 : LowBits(delta_bits);
}
// Zero is the marker in a strict array, which leaves the top value free for a real delta.
// Otherwise the top value is the marker, and a delta equal to it must be escaped or a lookup would
// misread it.
bool FitsDelta(bool strictly_increasing, int64_t delta_bits, uint64_t d) {
  return strictly_increasing ? d <= LowBits(delta_bits)
                             : d < LowBits(delta_bits);
}

}  // namespace

MonotoneArray::MonotoneArray(const std::vector<uint64_t>& values) {
  if (values.empty()) return;
  const size_t n = values.size();
  for (size_t i = 1; i < n; ++i) {
    if (values[i] < values[i - 1]) {
      count_ = -1;
      return;
    }
    if (values[i] == values[i - 1]) strictly_increasing_ = false;
  }
  count_ = static_cast<int64_t>(n);
  const uint64_t first = values.front();
  // The last value is the largest, so its width fits the others. It also fits the escape counts,
  // since an escape needs a rise of at least 1. For 1000, log2 is 9.97 and the width 10; 0 has no
  // finite logarithm and gets 1 bit.
  const uint64_t last = values.back();
  // The double's rounding may add a bit near 2^64; a value never needs more
  // than 64.
  value_bits_ =
      last == 0 ? 1
                : std::min<int64_t>(
                      64, static_cast<int64_t>(
                              std::log2(static_cast<double>(last)) + 1));
  // The delta width follows the average step and is at least 2. For 0 to 9 and then 1000, the
  // average is 1000 / 11 = 90, log2(91) is about 6.5, and the width is 6 + 2 = 8.
  const uint64_t average = (last - first) / n;
  delta_bits_ = static_cast<int64_t>(
                    std::log2(static_cast<double>(average) + 1)) +
                2;
  // Of a block's 128 bits, the sample and the escape count take 2 * value_bits_; deltas share the
  // rest, and the sample adds 1 to the period. Widths 10 and 8 give 108 / 8 + 1 = 14. At 64 value
  // bits no delta fits and the period is 1.
  sample_period_ = (2 * (64 - value_bits_)) / delta_bits_ + 1;

  const uint64_t marker = Marker(strictly_increasing_, delta_bits_);
  MsbBitWriter blocks;
  MsbBitWriter escapes;
  uint64_t num_escapes = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % sample_period_ == 0) {
      blocks.Append(values[i], value_bits_);
      blocks.Append(num_escapes, value_bits_);
    } else {
      const uint64_t d = values[i] - values[i - 1];
      if (FitsDelta(strictly_increasing_, delta_bits_, d)) {
        blocks.Append(d, delta_bits_);
      } else {
        blocks.Append(marker, delta_bits_);
        escapes.Append(values[i], value_bits_);
        ++num_escapes;
      }
    }
    if ((i + 1) % sample_period_ == 0) blocks.PadToWord();
  }
  blocks.Finish();
  escapes.Finish();
  sample_words_ = static_cast<int64_t>(blocks.words().size());
  total_words_ = sample_words_ + static_cast<int64_t>(escapes.words().size());
  region_ = AllocateRegion(static_cast<size_t>(total_words_) * 8);
  uint64_t* data = static_cast<uint64_t*>(region_->mutable_data());
  std::copy(blocks.words().begin(), blocks.words().end(), data);
  std::copy(escapes.words().begin(), escapes.words().end(),
            data + sample_words_);
  data_ = data;
}

uint64_t MonotoneArray::Get(int64_t index) const {
  DCHECK_GE(index, 0);
  DCHECK_LT(index, count_);
  const uint64_t i = static_cast<uint64_t>(index);
  const uint64_t period = static_cast<uint64_t>(sample_period_);
  const uint64_t block = i / period;
  const unsigned r = static_cast<unsigned>(i % period);
  const uint64_t w0 = data_[static_cast<size_t>(2 * block)];
  // A short last block may fill one word; w1 is then the first escape word, which exists even
  // without escapes, and none of the block's fields reach it.
  const uint64_t w1 = data_[static_cast<size_t>(2 * block + 1)];
  const unsigned value_bits = static_cast<unsigned>(value_bits_);
  const unsigned delta_bits = static_cast<unsigned>(delta_bits_);
  const uint64_t sample = ReadMsbBits(w0, w1, 0, value_bits);
  if (r == 0) return sample;
  const uint64_t marker = Marker(strictly_increasing_, delta_bits_);
  auto delta = [&](unsigned j) {
    return ReadMsbBits(w0, w1, 2 * value_bits + (j - 1) * delta_bits,
                       delta_bits);
  };
  uint64_t sum = 0;
  // Walks back from the wanted value, adding deltas, until a marker or the sample supplies a full
  // value. In {3, 5, 6}, Get(2) adds 1 and 2 to the sample 3.
  for (unsigned j = r; j >= 1; --j) {
    const uint64_t d = delta(j);
    if (d != marker) {
      sum += d;
      continue;
    }
    // The value at j is escaped: it is escape number (markers up to j) +
    // (escapes before this block) - 1.
    uint64_t markers = 0;
    for (unsigned k = 1; k <= j; ++k) markers += delta(k) == marker;
    const uint64_t before = ReadMsbBits(w0, w1, value_bits, value_bits);
    return ReadEscape(markers + before - 1) + sum;
  }
  return sample + sum;
}

uint64_t MonotoneArray::ReadEscape(uint64_t number) const {
  const uint64_t value_bits = static_cast<uint64_t>(value_bits_);
  const uint64_t escape_bits =
      static_cast<uint64_t>(total_words_ - sample_words_) * 64;
  // Dividing avoids an overflow in number * value_bits, and the first test keeps the subtraction
  // from wrapping. One word of 10-bit escapes allows numbers up to 54 / 10 = 5.
  if (escape_bits < value_bits || number > (escape_bits - value_bits) /
                                               value_bits) {
    FSTERROR() << "MonotoneArray: escape " << number << " past the data";
    return 0;
  }
  const uint64_t bit = number * value_bits;
  const uint64_t* escapes = data_ + sample_words_;
  const size_t word = static_cast<size_t>(bit / 64);
  const unsigned offset = static_cast<unsigned>(bit % 64);
  // The next word is read when the value crosses into it; reading it regardless could pass the end
  // of the region.
  const uint64_t next = offset + value_bits > 64 ? escapes[word + 1] : 0;
  return ReadMsbBits(escapes[word], next, offset,
                     static_cast<unsigned>(value_bits));
}

bool MonotoneArray::Write(std::ostream& strm) const {
  if (!strictly_increasing_) {
    fst::WriteType(strm, kMagic);
    fst::WriteType(strm, kVersion);
  }
  fst::WriteType(strm, count_);
  // The count of -1 is already in the stream by now, so the output has to be discarded after this
  // failure.
  if (count_ == -1) {
    LOG(ERROR) << "MonotoneArray::Write: Write failed.";
    return false;
  }
  fst::WriteType(strm, value_bits_);
  fst::WriteType(strm, delta_bits_);
  fst::WriteType(strm, sample_period_);
  fst::WriteType(strm, sample_words_);
  fst::WriteType(strm, total_words_);
  if (!fst::AlignOutput(strm)) return false;
  if (total_words_ > 0) {
    strm.write(reinterpret_cast<const char*>(data_),
               static_cast<std::streamsize>(total_words_ * 8));
  }
  // Stream failures stick, so this one test covers the earlier writes too.
  if (!strm) {
    LOG(ERROR) << "MonotoneArray::Write: Write failed.";
    return false;
  }
  return true;
}

bool MonotoneArray::Read(std::istream& strm, bool memory_map,
                         const fst::FstReadOptions& opts) {
  *this = MonotoneArray();
  // A failure can leave some fields set, hence the second reset. The first one matters too:
  // ReadFields relies on strictly_increasing_ being true and clears it when the magic is present.
  if (ReadFields(strm, memory_map, opts)) return true;
  *this = MonotoneArray();
  return false;
}

bool MonotoneArray::ReadFields(std::istream& strm, bool memory_map,
                               const fst::FstReadOptions& opts) {
  const std::streampos start = strm.tellg();
  uint32_t magic = 0;
  if (!fst::ReadType(strm, &magic)) return false;
  if (magic == kMagic) {
    uint32_t version = 0;
    if (!fst::ReadType(strm, &version)) {
      LOG(ERROR) << "Read: Failed to read the file version.";
      return false;
    }
    if (version != kVersion) {
      LOG(ERROR) << "Read: Incorrect file version.";
      return false;
    }
    strictly_increasing_ = false;
  } else {
    PutBack(strm, start);
  }
  if (!fst::ReadType(strm, &count_) || !fst::ReadType(strm, &value_bits_) ||
      !fst::ReadType(strm, &delta_bits_) ||
      !fst::ReadType(strm, &sample_period_) ||
      !fst::ReadType(strm, &sample_words_) ||
      !fst::ReadType(strm, &total_words_)) {
    return false;
  }
  // Every block a lookup can reach, its two words and its fields must lie
  // inside the region; escapes are checked when they are read.
  bool consistent = count_ >= 0 && sample_words_ >= 0 &&
                    total_words_ >= sample_words_ &&
                    total_words_ <= INT64_MAX / 8;
  if (consistent && count_ > 0) {
    // A block of one value holds no delta, so its delta width is never
    // used (it exceeds 64 for some arrays with 64-bit values).
    consistent = value_bits_ >= 1 && value_bits_ <= 64 && delta_bits_ >= 1 &&
                 sample_period_ >= 1 &&
                 (sample_period_ == 1 ||
                  (delta_bits_ <= 64 && sample_period_ - 1 <=
                                            (128 - 2 * value_bits_) /
                                                delta_bits_));
    if (consistent) {
      // Blocks are counted rounding up. The last one must start in the block stream, yet its
      // second word may lie in the escape stream, hence the test against total_words_.
      const int64_t blocks = (count_ - 1) / sample_period_ + 1;
      consistent = blocks <= total_words_ / 2 && 2 * (blocks - 1) <
                                                      sample_words_;
    }
  }
  if (!consistent) {
    LOG(ERROR) << "MonotoneArray::Read: Read failed.";
    return false;
  }
  if (!fst::AlignInput(strm)) return false;
  std::unique_ptr<fst::MappedFile> region =
      ReadRegion(strm, memory_map, opts.source,
                 static_cast<uint64_t>(total_words_) * 8);
  if (!region) {
    LOG(ERROR) << "MonotoneArray::Read: Read failed.";
    return false;
  }
  // Taken before the move, which empties `region`, and set before EscapesInside, which reads
  // through it.
  data_ = static_cast<const uint64_t*>(region->data());
  region_ = std::move(region);
  if (!EscapesInside()) {
    LOG(ERROR) << "MonotoneArray::Read: Read failed.";
    return false;
  }
  return true;
}

// A lookup of an escaped value reads escape (escapes before its block) +
// (markers in the block up to it) - 1; the largest such number in each block
// must name a whole escape in the stream, or the lookup fails later.
bool MonotoneArray::EscapesInside() const {
  // These arrays hold no deltas and so no markers. Leaving early also avoids dividing by a zero
  // value_bits_ when the array is empty.
  if (count_ == 0 || sample_period_ == 1) return true;
  const uint64_t value_bits = static_cast<uint64_t>(value_bits_);
  const uint64_t escapes =
      static_cast<uint64_t>(total_words_ - sample_words_) * 64 / value_bits;
  const uint64_t marker = Marker(strictly_increasing_, delta_bits_);
  const unsigned delta_bits = static_cast<unsigned>(delta_bits_);
  const uint64_t period = static_cast<uint64_t>(sample_period_);
  const uint64_t n = static_cast<uint64_t>(count_);
  for (uint64_t first = 0; first < n; first += period) {
    const size_t block = static_cast<size_t>(first / period);
    const uint64_t w0 = data_[2 * block];
    const uint64_t w1 = data_[2 * block + 1];
    // The last block may be short. Its zero padding must not be scanned, since 0 is the marker of
    // a strict array.
    const uint64_t values = std::min(period, n - first);
    uint64_t markers = 0;
    for (uint64_t j = 1; j < values; ++j) {
      markers += ReadMsbBits(w0, w1,
                             static_cast<unsigned>(2 * value_bits + (j - 1) * delta_bits),
                             delta_bits) == marker;
    }
    if (markers == 0) continue;
    const uint64_t before = ReadMsbBits(w0, w1, static_cast<unsigned>(value_bits),
                                        static_cast<unsigned>(value_bits));
    // Tests before + markers > escapes without letting the sum overflow. With six whole escapes
    // and one marker, a count of 5 passes and 6 is refused.
    if (markers > escapes || before > escapes - markers) return false;
  }
  return true;
}

const std::string& MonotoneArray::Type() {
  // The string is never destroyed, so the reference stays valid during static destruction.
  static const std::string* const type = new std::string("monotone");
  return *type;
}

}  // namespace nlp_fst

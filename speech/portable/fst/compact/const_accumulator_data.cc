/*
 * Keeps the weights and positions of a fast log accumulator in one block that the object owns, and
 * moves that block to and from a stream. Both constructors finish by giving the base class
 * pointers into the block. Write emits a fixed-width header, optional padding and the raw block.
 * Read follows the same order, checks the header, then the size, then the positions, and only then
 * calls the private constructor, which checks nothing itself.
 */
#include "speech/portable/fst/compact/const_accumulator_data.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <fst/util.h>

#include "base/logging.h"

namespace speech {
namespace {

constexpr int32_t kFileVersion = 1;

// A short read returns false but may already have overwritten part of `value`, so callers start
// from zero.
template <typename T>
bool ReadScalar(std::istream& stream, T* value) {
  return static_cast<bool>(
      stream.read(reinterpret_cast<char*>(value), sizeof(*value)));
}

template <typename T>
void WriteScalar(std::ostream& stream, T value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Bytes between the stream's position and its end; -1 when the stream
// cannot tell.
int64_t RemainingBytes(std::istream& stream) {
  const std::streampos here = stream.tellg();
  if (here < 0 || !stream.seekg(0, std::ios::end)) return -1;
  const std::streampos end = stream.tellg();
  // The caller maps from the current position, so it is restored before the results are judged.
  stream.seekg(here);
  if (end < 0 || !stream) return -1;
  return static_cast<int64_t>(end) - static_cast<int64_t>(here);
}

// Widened before multiplying, so large counts do not overflow int. 10 weights and 3 positions take
// 80 + 12 = 92 bytes.
size_t BlockSize(int num_weights, int num_positions) {
  return static_cast<size_t>(num_weights) * sizeof(double) +
         static_cast<size_t>(num_positions) * sizeof(int);
}

}  // namespace

ConstFastLogAccumulatorData::ConstFastLogAccumulatorData(
    const ::fst::FastLogAccumulatorData& source)
    : ::fst::FastLogAccumulatorData(source.ArcLimit(), source.ArcPeriod()) {
  const int num_weights = source.NumWeights();
  const int num_positions = source.NumPositions();
  block_.reset(::fst::MappedFile::Allocate(
      BlockSize(num_weights, num_positions),
      ::fst::MappedFile::kArchAlignment));
  char* data = static_cast<char*>(block_->mutable_data());
  // memcpy must not be given a null pointer even for zero bytes, and an empty source may have no
  // array to point to.
  if (num_weights > 0) {
    std::memcpy(data, source.Weights(), num_weights * sizeof(double));
  }
  if (num_positions > 0) {
    std::memcpy(data + num_weights * sizeof(double), source.WeightPositions(),
                num_positions * sizeof(int));
  }
  // With the 8-byte weights first, the positions start at a multiple of 8 and need no padding to
  // be aligned.
  Init(num_weights, reinterpret_cast<const double*>(data), num_positions,
       reinterpret_cast<const int*>(data + num_weights * sizeof(double)));
}

ConstFastLogAccumulatorData::ConstFastLogAccumulatorData(
    int arc_limit, int arc_period, std::unique_ptr<::fst::MappedFile> block,
    int num_weights, int num_positions)
    : ::fst::FastLogAccumulatorData(arc_limit, arc_period),
      block_(std::move(block)) {
  // Uses the member, because the parameter `block` is null once it has been moved from.
  const char* data = static_cast<const char*>(block_->data());
  Init(num_weights, reinterpret_cast<const double*>(data), num_positions,
       reinterpret_cast<const int*>(data + num_weights * sizeof(double)));
}

ConstFastLogAccumulatorData::~ConstFastLogAccumulatorData() = default;

void ConstFastLogAccumulatorData::SetData(std::vector<double>*,
                                          std::vector<int>*) {
  LOG(FATAL) << "SetData is not supported";
}

bool ConstFastLogAccumulatorData::Write(
    std::ostream& stream, const ::fst::FstWriteOptions& options) const {
  WriteScalar<int32_t>(stream, kFileVersion);
  WriteScalar<int32_t>(stream, ArcLimit());
  WriteScalar<int32_t>(stream, ArcPeriod());
  WriteScalar<int32_t>(stream, NumWeights());
  WriteScalar<int32_t>(stream, NumPositions());
  // Stored ahead of the padding, so that Read knows whether there is any to skip.
  WriteScalar<uint8_t>(stream, options.align ? 1 : 0);
  if (options.align && !::fst::AlignOutput(stream)) {
    LOG(ERROR) << "Could not align file before writing data";
    return false;
  }
  stream.write(static_cast<const char*>(block_->data()),
               BlockSize(NumWeights(), NumPositions()));
  // Stream errors are sticky, so this also catches a failed header write.
  if (!stream) {
    LOG(ERROR) << "ConstFastLogAccumulatorData::Write: write failed: "
               << options.source;
    return false;
  }
  return true;
}

std::unique_ptr<ConstFastLogAccumulatorData> ConstFastLogAccumulatorData::Read(
    std::istream& stream, const ::fst::FstReadOptions& options) {
  int32_t version = 0;
  ReadScalar(stream, &version);
  // An empty stream leaves the zero above in place and is reported as version 0.
  if (version != kFileVersion) {
    LOG(ERROR) << "ConstFastLogAccumulatorData::Read: invalid file version: "
               << version << " " << options.source;
    return nullptr;
  }
  int32_t arc_limit = 0;
  int32_t arc_period = 0;
  int32_t num_weights = 0;
  int32_t num_positions = 0;
  uint8_t aligned = 0;
  // A cut header is not reported here: it makes `remaining` -1, which ends in the "read failed"
  // branch.
  const bool header_read =
      ReadScalar(stream, &arc_limit) && ReadScalar(stream, &arc_period) &&
      ReadScalar(stream, &num_weights) && ReadScalar(stream, &num_positions) &&
      ReadScalar(stream, &aligned);
  // The accumulator divides by the period whenever a state has weights.
  if (header_read && arc_period <= 0) {
    LOG(ERROR) << "ConstFastLogAccumulatorData::Read: invalid arc period "
               << arc_period << ": " << options.source;
    return nullptr;
  }
  if (header_read && aligned && !::fst::AlignInput(stream)) {
    LOG(ERROR) << "ConstFastLogAccumulatorData::Read: alignment failed: "
               << options.source;
    return nullptr;
  }
  // A mapping that reaches past the end of the file faults when it is read,
  // so the block must be whole before it is mapped or allocated.
  const uint64_t block_size = static_cast<uint64_t>(num_weights) * 8 +
                              static_cast<uint64_t>(num_positions) * 4;
  // Measured after the padding has been skipped, so it counts only bytes the block can use.
  const int64_t remaining = header_read ? RemainingBytes(stream) : -1;
  std::unique_ptr<::fst::MappedFile> block;
  if (num_weights >= 0 && num_positions >= 0 && remaining >= 0 &&
      block_size <= static_cast<uint64_t>(remaining) &&
      block_size <= std::numeric_limits<size_t>::max()) {
    // `options.source` must name the file behind `stream`, since a mapping is made from that name
    // at the stream's position.
    block.reset(::fst::MappedFile::Map(
        &stream, options.mode == ::fst::FstReadOptions::MAP, options.source,
        static_cast<size_t>(block_size)));
  }
  if (block == nullptr || !stream) {
    LOG(ERROR) << "ConstFastLogAccumulatorData::Read: read failed: "
               << options.source;
    return nullptr;
  }
  // The accumulator indexes the weights by these positions unchecked.
  const int* positions = reinterpret_cast<const int*>(
      static_cast<const char*>(block->data()) +
      static_cast<size_t>(num_weights) * sizeof(double));
  // -1 marks a state without stored weights. With 23 weights, 0 to 22 pass and 23 is refused.
  for (int32_t i = 0; i < num_positions; ++i) {
    if (positions[i] < -1 || positions[i] >= num_weights) {
      LOG(ERROR) << "ConstFastLogAccumulatorData::Read: weight position "
                 << positions[i] << " of state " << i << " outside "
                 << num_weights << " weights: " << options.source;
      return nullptr;
    }
  }
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<ConstFastLogAccumulatorData>(
      new ConstFastLogAccumulatorData(arc_limit, arc_period, std::move(block),
                                      num_weights, num_positions));
}

}  // namespace speech

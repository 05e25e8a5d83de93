// Read-only fast log accumulator data over one memory block, so that the
// precomputed cumulative arc sums of a language model are computed once and
// then memory-mapped from a file.
//
// Image (little-endian, positions absolute in the file): int32 version 1,
// int32 arc limit, int32 arc period, int32 weight count W, int32 position
// count P, uint8 aligned flag, zero bytes up to a multiple of 16 when the
// flag is set, W float64 weights, P int32 weight positions.

#ifndef SPEECH_PORTABLE_FST_COMPACT_CONST_ACCUMULATOR_DATA_H_
#define SPEECH_PORTABLE_FST_COMPACT_CONST_ACCUMULATOR_DATA_H_

#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include <fst/accumulator.h>
#include <fst/fst.h>
#include <fst/mapped-file.h>

namespace speech {

class ConstFastLogAccumulatorData : public ::fst::FastLogAccumulatorData {
 public:
  // Copies the arc limit, arc period, weights and positions of `source`
  // into one 16-byte-aligned block (weights first).
  explicit ConstFastLogAccumulatorData(
      const ::fst::FastLogAccumulatorData& source);
  ~ConstFastLogAccumulatorData() override;

  bool IsMutable() const override { return false; }
  // Fatal: the data is read-only.
  void SetData(std::vector<double>* weights,
               std::vector<int>* weight_positions) override;

  // Writes the image at the stream's position, padding the data block to a
  // multiple of 16 when `options.align` is set. False after a logged error.
  bool Write(std::ostream& stream, const ::fst::FstWriteOptions& options) const;

  // Reads the image at the stream's position. The data block is mapped from
  // `options.source` when `options.mode` is MAP and the block is aligned,
  // otherwise read into an aligned buffer. Sizes are checked against the
  // bytes left in the stream and every weight position against the weight
  // count, so a corrupt or truncated image yields null after one logged
  // error.
  static std::unique_ptr<ConstFastLogAccumulatorData> Read(
      std::istream& stream, const ::fst::FstReadOptions& options);

 private:
  ConstFastLogAccumulatorData(int arc_limit, int arc_period,
                              std::unique_ptr<::fst::MappedFile> block,
                              int num_weights, int num_positions);

  // The weights followed by the positions: an allocation or a mapped region.
  std::unique_ptr<::fst::MappedFile> block_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_CONST_ACCUMULATOR_DATA_H_

// Per-feature statistics of a neural model's inputs: the number of observed
// input vectors, per-feature sums and sums of squares, and an epsilon. The
// neural spatial model and the language identifier normalise every input
// vector x of the statistics' dimension as
//   y[i] = (x[i] - means()[i]) / (StdDevs()[i] + epsilon()).
//
// Nothing guards against degenerate statistics: a count of 0 gives infinite
// or NaN means and deviations, and a negative variance a NaN deviation.
//
// Thread-safe: every operation holds the object's own mutex, a leaf lock.

#ifndef INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_INPUT_STATISTICS_H_
#define INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_INPUT_STATISTICS_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "base/mutex.h"
#include "proto/input-statistics.pb.h"
#include "speech/micro/data/aligned_array.h"

namespace keyboard {
namespace spatial_model {

// Storage aligned to 16 bytes, as the vector kernels that consume
// normalised rows load it.
using AlignedFloats = speech_data::AlignedArray<float>;

class InputStatistics {
 public:
  InputStatistics() = default;
  InputStatistics(const InputStatistics&) = delete;
  InputStatistics& operator=(const InputStatistics&) = delete;

  // Takes count, sums, sums of squares and epsilon from the message and
  // drops deviations computed before. The dimension is the number of sums;
  // features without a sum of squares get NaN deviations (logged).
  void FromProto(const InputStatisticsProto& proto);
  // Resets the message, then sets count and epsilon (both present) and
  // appends the sums and the sums of squares.
  void ToProto(InputStatisticsProto* proto) const;

  // sums[i] / count.
  AlignedFloats means() const;
  // sqrt(sums of squares[i] / count - mean[i]^2), single precision;
  // computed once and kept until the statistics change.
  AlignedFloats StdDevs() const;
  float epsilon() const;

  // The stream form: u32 little-endian byte length, then the serialized
  // InputStatisticsProto. True when the stream is neither bad nor failed.
  bool Write(std::ostream& out) const;
  // Reads the stream form. A message that does not parse leaves what was
  // parsed of it (over the defaults); a stream that ends early leaves the
  // statistics unchanged and answers false.
  bool Read(std::istream& in);

 private:
  void FromProtoLocked(const InputStatisticsProto& proto);
  void ToProtoLocked(InputStatisticsProto* proto) const;

  mutable base::Mutex mutex_;
  AlignedFloats sums_;
  AlignedFloats sums_of_squares_;
  int32_t count_ = 0;
  float epsilon_ = 1e-9f;
  mutable bool deviations_valid_ = false;
  mutable AlignedFloats deviations_;
};

}  // namespace spatial_model
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_SPATIAL_MODEL_INPUT_STATISTICS_H_

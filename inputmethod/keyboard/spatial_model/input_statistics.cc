/*
 * Holds totals for a set of features and derives means and standard deviations from them on
 * request. Totals arrive from a message or a stream and replace the old ones whole; they leave in
 * the same two forms. Public methods take the mutex themselves, while the Locked variants expect
 * it to be held already. Deviations are computed at the first request and cached until new totals
 * arrive.
 */
#include "inputmethod/keyboard/spatial_model/input_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/logging.h"
#include "util/stream_read.h"

namespace keyboard {
namespace spatial_model {
void InputStatistics::FromProto(const InputStatisticsProto& proto) {
  base::MutexLock lock(&mutex_);
  FromProtoLocked(proto);
}

void InputStatistics::FromProtoLocked(const InputStatisticsProto& proto) {
  count_ = proto.count();
  CHECK(sums_.Assign(proto.sums().data(), proto.sums().size()));
  CHECK(sums_of_squares_.Assign(proto.sums_of_squares().data(),
                                proto.sums_of_squares().size()));
  epsilon_ = proto.epsilon();
  // Without this StdDevs would go on returning deviations of the replaced sums.
  deviations_valid_ = false;
  // A mismatch is logged and accepted: StdDevs fills missing squares with NaN and ignores surplus
  // ones.
  if (sums_.size() != sums_of_squares_.size()) {
    LOG(ERROR) << "Input statistics with " << sums_.size() << " sums and "
               << sums_of_squares_.size() << " sums of squares";
  }
}

void InputStatistics::ToProto(InputStatisticsProto* proto) const {
  base::MutexLock lock(&mutex_);
  ToProtoLocked(proto);
}

void InputStatistics::ToProtoLocked(InputStatisticsProto* proto) const {
  proto->Clear();
  proto->set_count(count_);
  proto->set_epsilon(epsilon_);
  for (float sum : sums_) proto->add_sums(sum);
  for (float sum : sums_of_squares_) proto->add_sums_of_squares(sum);
}

AlignedFloats InputStatistics::means() const {
  base::MutexLock lock(&mutex_);
  const float count = static_cast<float>(count_);
  AlignedFloats means;
  CHECK(means.Allocate(sums_.size()));
  for (size_t i = 0; i < sums_.size(); ++i) means[i] = sums_[i] / count;
  return means;
}

AlignedFloats InputStatistics::StdDevs() const {
  base::MutexLock lock(&mutex_);
  if (!deviations_valid_) {
    const float count = static_cast<float>(count_);
    CHECK(deviations_.Allocate(sums_.size()));
    for (size_t i = 0; i < sums_.size(); ++i) {
      const float mean = sums_[i] / count;
      const float squares = i < sums_of_squares_.size()
                                ? sums_of_squares_[i]
                                : std::numeric_limits<float>::quiet_NaN();
      // With count 2, sum 4 and squares 10 the mean is 2, the variance 10 / 2 - 4 = 1 and the
      // deviation 1.
      const float variance = squares / count - mean * mean;
      deviations_[i] = std::sqrt(variance);
    }
    deviations_valid_ = true;
  }
  // The caller gets a copy, since the cached array may be rebuilt once the lock is released.
  AlignedFloats copy;
  CHECK(copy.Assign(deviations_.data(), deviations_.size()));
  return copy;
}

float InputStatistics::epsilon() const {
  base::MutexLock lock(&mutex_);
  return epsilon_;
}

bool InputStatistics::Write(std::ostream& out) const {
  std::string bytes;
  {
    // The lock covers the snapshot alone, so a slow stream does not hold up other threads.
    base::MutexLock lock(&mutex_);
    InputStatisticsProto proto;
    ToProtoLocked(&proto);
    proto.SerializeToString(&bytes);
  }
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  const char prefix[4] = {static_cast<char>(length),
                          static_cast<char>(length >> 8),
                          static_cast<char>(length >> 16),
                          static_cast<char>(length >> 24)};
  out.write(prefix, 4);
  out.write(bytes.data(), bytes.size());
  return !out.fail();
}

bool InputStatistics::Read(std::istream& in) {
  unsigned char prefix[4];
  if (!in.read(reinterpret_cast<char*>(prefix), 4)) return false;
  // The upper bytes are widened before the shift, so a top byte of 128 or more does not run into
  // the sign bit of an int.
  const uint32_t length = prefix[0] | uint32_t{prefix[1]} << 8 |
                          uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
  std::string bytes;
  if (!ReadStreamBytes(&in, length, &bytes)) return false;
  InputStatisticsProto proto;
  proto.ParseFromString(bytes);  // a failed parse keeps what it parsed
  base::MutexLock lock(&mutex_);
  FromProtoLocked(proto);
  return !in.fail();
}

}  // namespace spatial_model
}  // namespace keyboard

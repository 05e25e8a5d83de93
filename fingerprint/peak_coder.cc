#include "fingerprint/peak_coder.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace fingerprint {

PeakCoder::PeakCoder(Mode mode, int width, int bin_offset, int rows, int hop,
                     int points)
    : mode_(mode), width_(width), bin_offset_(bin_offset), rows_(rows),
      hop_(hop), points_(points) {}

void PeakCoder::EncodeImages(const SpectrogramImageBuffer& images) {
  for (int i = 0; i < images.image_count(); ++i) EncodeImage(images.image(i));
}

long long PeakCoder::RowTime(int row) {
  long long t = tau_ + row;
  if (t > kTimeLimit) {
    tau_ = 0;
    t = row;
  }
  return t;
}

namespace {

// The kept points of an image are the strongest by value, equal values by
// discovery order: a total order, so keeping them as they come yields the
// same points as sorting them all.
struct Stronger {
  template <typename C>
  bool operator()(const C& a, const C& b) const {
    return a.value > b.value || (a.value == b.value && a.order < b.order);
  }
};

}  // namespace

void PeakCoder::EncodeImage(const double* image) {
  candidates_.clear();
  offered_ = 0;
  // Nothing can be kept when no point is wanted.
  floor_ = points_ == 0 ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
  if (mode_ == kAlongTime) {
    FindPeaksInTime(image);
  } else {
    FindPeaks2D(image);
  }
  std::sort_heap(candidates_.begin(), candidates_.end(), Stronger());
  for (const Candidate& c : candidates_) points_found_.push_back({c.time, c.bin});
  tau_ += hop_;
}

void PeakCoder::Offer(double value, long long time, int bin) {
  // Only the order among offered candidates matters: a candidate never
  // offered (below the floor) would not have been kept.
  const int order = offered_++;
  if (points_ == 0) return;
  if (candidates_.size() < static_cast<size_t>(points_)) {
    candidates_.push_back({value, time, bin, order});
    std::push_heap(candidates_.begin(), candidates_.end(), Stronger());
    if (candidates_.size() == static_cast<size_t>(points_)) floor_ = candidates_.front().value;
    return;
  }
  if (!(value > floor_)) return;
  std::pop_heap(candidates_.begin(), candidates_.end(), Stronger());
  candidates_.back() = {value, time, bin, order};
  std::push_heap(candidates_.begin(), candidates_.end(), Stronger());
  floor_ = candidates_.front().value;
}

void PeakCoder::FindPeaksInTime(const double* image) {
  const size_t w = width_;
  const auto row = [&](int i) { return image + i * w; };
  if (!carried_.empty()) {
    // The two times at the seam are used as they are, without the limit.
    const double* before_last = carried_.data();
    const double* last = carried_.data() + w;
    for (size_t j = 0; j < w; ++j) {
      if (last[j] > before_last[j] && last[j] > row(0)[j]) {
        Offer(last[j], tau_ - 1, static_cast<int>(j));
      }
      if (row(0)[j] > last[j] && row(0)[j] > row(1)[j]) {
        Offer(row(0)[j], tau_, static_cast<int>(j));
      }
    }
  }
  for (int i = 1; i + 1 < rows_; ++i) {
    const long long t = RowTime(i);
    const double* above = row(i - 1);
    const double* here = row(i);
    const double* below = row(i + 1);
    for (size_t j = 0; j < w; ++j) {
      // A value at or below the floor would not be kept: testing it first
      // spares the other comparisons for most values.
      if (here[j] > floor_ && here[j] > above[j] && here[j] > below[j]) {
        Offer(here[j], t, static_cast<int>(j));
      }
    }
  }
  carried_.assign(row(rows_ - 2), row(rows_ - 2) + 2 * w);
}

void PeakCoder::FindPeaks2D(const double* image) {
  const size_t w = width_;
  for (int i = 1; i + 1 < rows_; ++i) {
    const long long t = RowTime(i);
    const double* above = image + (i - 1) * w;
    const double* here = image + i * w;
    const double* below = image + (i + 1) * w;
    for (size_t j = 1; j + 1 < w; ++j) {
      const double v = here[j];
      if (!(v > floor_)) continue;  // would not be kept
      // All eight comparisons without branches between them: most values
      // fail one, and which one is unpredictable.
      const bool peak = (v > above[j - 1]) & (v > above[j]) & (v > above[j + 1]) &
                        (v > here[j - 1]) & (v > here[j + 1]) &
                        (v > below[j - 1]) & (v > below[j]) & (v > below[j + 1]);
      if (peak) Offer(v, t, static_cast<int>(j) + bin_offset_);
    }
  }
}

bool PeakCoder::Words(std::vector<int32_t>* words) const {
  constexpr long long kLargestTime = (0x7fffffffLL - 1023) / 2048;
  for (const Point& p : points_found_) {
    if (p.bin < 0 || p.bin >= 1024 || p.time < 0 || p.time > kLargestTime) {
      return false;
    }
  }
  for (const Point& p : points_found_) {
    words->push_back(static_cast<int32_t>(((2 * p.time) << 10) + p.bin));
  }
  return true;
}

}  // namespace fingerprint

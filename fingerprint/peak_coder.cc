#include "fingerprint/peak_coder.h"

#include <algorithm>
#include <cstddef>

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

void PeakCoder::EncodeImage(const double* image) {
  candidates_.clear();
  if (mode_ == kAlongTime) {
    FindPeaksInTime(image);
  } else {
    FindPeaks2D(image);
  }
  // Equal values go by discovery order, so the kept points do not depend
  // on the sorting algorithm.
  std::vector<size_t> order(candidates_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t kept = std::min(order.size(), static_cast<size_t>(points_));
  std::partial_sort(order.begin(), order.begin() + kept, order.end(),
                    [&](size_t a, size_t b) {
                      return candidates_[a].value > candidates_[b].value ||
                             (candidates_[a].value == candidates_[b].value && a < b);
                    });
  for (size_t i = 0; i < kept; ++i) {
    points_found_.push_back({candidates_[order[i]].time, candidates_[order[i]].bin});
  }
  tau_ += hop_;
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
        candidates_.push_back({last[j], tau_ - 1, static_cast<int>(j)});
      }
      if (row(0)[j] > last[j] && row(0)[j] > row(1)[j]) {
        candidates_.push_back({row(0)[j], tau_, static_cast<int>(j)});
      }
    }
  }
  for (int i = 1; i + 1 < rows_; ++i) {
    const long long t = RowTime(i);
    const double* above = row(i - 1);
    const double* here = row(i);
    const double* below = row(i + 1);
    for (size_t j = 0; j < w; ++j) {
      if (here[j] > above[j] && here[j] > below[j]) {
        candidates_.push_back({here[j], t, static_cast<int>(j)});
      }
    }
  }
  carried_.assign(row(rows_ - 2), row(rows_ - 2) + 2 * w);
}

void PeakCoder::FindPeaks2D(const double* image) {
  const size_t w = width_;
  for (int i = 1; i + 1 < rows_; ++i) {
    const long long t = RowTime(i);
    for (size_t j = 1; j + 1 < w; ++j) {
      const double v = image[i * w + j];
      bool peak = true;
      for (int di = -1; di <= 1 && peak; ++di) {
        const double* r = image + (i + di) * w;
        for (int dj = -1; dj <= 1; ++dj) {
          if ((di != 0 || dj != 0) && !(v > r[j + dj])) {
            peak = false;
            break;
          }
        }
      }
      if (peak) candidates_.push_back({v, t, static_cast<int>(j) + bin_offset_});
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

/*
 * Gathers rows across pushes and counts the images they complete; each push first drops the rows
 * the last one consumed, which is why image pointers end there.
 */
#include "fingerprint/spectrogram_image_buffer.h"

#include <algorithm>

namespace fingerprint {

SpectrogramImageBuffer::SpectrogramImageBuffer(int rows_per_image, int hop,
                                               int width)
    : rows_per_image_(rows_per_image), hop_(hop), width_(width) {}

size_t SpectrogramImageBuffer::pending_rows() const {
  return rows_.size() / width_ - consumed_rows_;
}

bool SpectrogramImageBuffer::Push(const double* rows, size_t values) {
  rows_.erase(rows_.begin(), rows_.begin() + consumed_rows_ * width_);
  consumed_rows_ = 0;
  size_t incoming = values / width_;
  // Rows in the gap between two images are dropped on arrival, over several pushes if need be.
  const size_t skipped = std::min(skip_rows_, incoming);
  skip_rows_ -= skipped;
  incoming -= skipped;
  const double* first = rows + skipped * width_;
  rows_.insert(rows_.end(), first, first + incoming * width_);

  const size_t total = rows_.size() / width_;
  if (total < static_cast<size_t>(rows_per_image_)) {
    image_count_ = 0;
    return false;
  }
  const size_t images = (total - rows_per_image_) / hop_ + 1;
  image_count_ = static_cast<int>(images);
  // The next image starts images * G rows in; with G > R that can lie
  // beyond the rows held.
  const size_t next = images * hop_;
  consumed_rows_ = std::min(next, total);
  skip_rows_ = next - consumed_rows_;
  return true;
}

}  // namespace fingerprint

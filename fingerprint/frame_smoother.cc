/*
 * Turns a stream of spectra into rows that each cover three frames. Push treats the carried frames
 * and the new ones as one sequence, appends the rows that are complete and keeps the tail, so the
 * rows do not depend on how the stream is cut into pushes.
 */
#include "fingerprint/frame_smoother.h"

#include <cstddef>

namespace fingerprint {

FrameSmoother::FrameSmoother(int width) : width_(width), carried_(width, 0.0) {}

void FrameSmoother::Push(const double* spectra, int frames,
                         std::vector<double>* rows) {
  frames_received_ += frames;
  const size_t w = width_;
  const int carried = static_cast<int>(carried_.size() / w);
  const int total = carried + frames;
  const auto frame = [&](int i) {
    return i < carried ? carried_.data() + i * w
                       : spectra + static_cast<size_t>(i - carried) * w;
  };
  // Row k reads frames 2k to 2k + 2, so 5 frames give 2 rows and 4 give 1.
  const int new_rows = total >= 1 ? (total - 1) / 2 : 0;
  const size_t start = rows->size();
  rows->resize(start + new_rows * w);
  double* out = rows->data() + start;
  for (int k = 0; k < new_rows; ++k, out += w) {
    const double* a = frame(2 * k);
    const double* b = frame(2 * k + 1);
    const double* c = frame(2 * k + 2);
    if (first_row_) {
      for (size_t j = 0; j < w; ++j) out[j] = (a[j] + b[j] + c[j]) * 0.5;
      first_row_ = false;
    } else {
      for (size_t j = 0; j < w; ++j) out[j] = (a[j] + b[j] + c[j]) / 3;
    }
  }
  // Keep frames 2 * new_rows .. total - 1 (one or two).
  std::vector<double> next;
  next.reserve(2 * w);
  for (int i = 2 * new_rows; i < total; ++i) {
    next.insert(next.end(), frame(i), frame(i) + w);
  }
  // Swapped last, because frame() may still read from carried_ while the tail is copied.
  carried_.swap(next);
}

}  // namespace fingerprint

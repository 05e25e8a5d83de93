#ifndef FINGERPRINT_FRAME_SMOOTHER_H_
#define FINGERPRINT_FRAME_SMOOTHER_H_

#include <vector>

namespace fingerprint {

// Pipeline 0's smoothing of spectra over time: every output row averages
// three consecutive frames and the next row starts two frames later. The
// stream starts with one frame of zeros, and its first row, (0 + f0 + f1),
// is halved rather than divided by three. The one or two frames that do not
// complete a row are carried to the next push.
class FrameSmoother {
 public:
  explicit FrameSmoother(int width);

  // Appends the rows of `frames` new frames of `width` values to `rows`.
  void Push(const double* spectra, int frames, std::vector<double>* rows);

  long long frames_received() const { return frames_received_; }

 private:
  int width_;
  bool first_row_ = true;
  long long frames_received_ = 0;
  std::vector<double> carried_;  // 1 or 2 frames
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FRAME_SMOOTHER_H_

#ifndef FINGERPRINT_PEAK_CODER_H_
#define FINGERPRINT_PEAK_CODER_H_

#include <cstdint>
#include <vector>

#include "fingerprint/spectrogram_image_buffer.h"

namespace fingerprint {

// Finds the strongest spectral peaks of each image and codes each as the
// peak word (2t << 10) + b for time index t and bin b.
//
// Mode 1 (pipeline 0) looks for peaks along time only, carrying the last two
// rows of an image into the next; mode 2 (pipeline 1) for values above all
// eight neighbours. Comparisons are strict, so plateaus give no peak.
// Row i of an image has time tau + i; tau advances by the image hop, and a
// time beyond 25000 restarts tau at 0.
class PeakCoder {
 public:
  enum Mode { kAlongTime = 1, kTimeAndFrequency = 2 };
  static constexpr int kTimeLimit = 25000;

  // `rows` R2 >= 2 in mode 1 (>= 1 in mode 2), `hop` >= 1, `points` >= 0
  // kept per image; `bin_offset` is added to each bin.
  PeakCoder(Mode mode, int width, int bin_offset, int rows, int hop, int points);

  void EncodeImages(const SpectrogramImageBuffer& images);
  void EncodeImage(const double* image);

  // The peak words in order; false when a time or bin does not fit its
  // field (bins below 1024, words below 2^31), in which case nothing is
  // written.
  bool Words(std::vector<int32_t>* words) const;

 private:
  struct Candidate {
    double value;
    long long time;
    int bin;
    int order;  // of discovery in the image: equal values go by it
  };
  struct Point {
    long long time;
    int bin;
  };

  long long RowTime(int row);
  void FindPeaksInTime(const double* image);
  void FindPeaks2D(const double* image);
  // Keeps a candidate if it is among the `points` strongest so far.
  void Offer(double value, long long time, int bin);

  Mode mode_;
  int width_;
  int bin_offset_;
  int rows_;
  int hop_;
  int points_;
  long long tau_ = 0;
  std::vector<double> carried_;  // rows R2 - 2 and R2 - 1 of the last image
  // The strongest candidates of the current image, a heap with the weakest
  // on top.
  std::vector<Candidate> candidates_;
  int offered_ = 0;
  // Values at or below it cannot be kept any more: the weakest kept value
  // once `points` are kept (a later equal value loses by discovery order),
  // else -infinity.
  double floor_ = 0;
  std::vector<Point> points_found_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_PEAK_CODER_H_

#ifndef FINGERPRINT_BAND_ENERGY_STAGE_H_
#define FINGERPRINT_BAND_ENERGY_STAGE_H_

#include <cstddef>
#include <vector>

namespace fingerprint {

// B logarithmically spaced bands between a start and an end frequency:
// edge[k] = start r^k with r = (end / start)^(1 / bandCount), and bin[k] the
// integer part of edge[k] N / rate, k = 0..B.
class LogBandEdges {
 public:
  // False when the bands cannot be computed or reach beyond bin N/2.
  bool Compute(double start, double end, float band_count, int frame_length,
               int sample_rate);

  int bands() const { return static_cast<int>(bins_.size()) - 1; }
  const std::vector<int>& bins() const { return bins_; }

 private:
  std::vector<int> bins_;
};

// Sums each frame's magnitudes per band (bins bin[i] .. bin[i + 1] - 1; 0
// for an empty range).
class BandEnergyStage {
 public:
  // Each frame of the input holds `bins_per_frame` values, bins
  // first_bin .. first_bin + bins_per_frame - 1, which must cover every
  // band's bins (see SpannedBins).
  BandEnergyStage(const LogBandEdges& edges, int bins_per_frame, int first_bin = 0)
      : edge_bins_(edges.bins()), bins_per_frame_(bins_per_frame),
        first_bin_(first_bin) {}

  // The smallest range [*begin, *end) of at least one bin below
  // `half_length` (N/2) that holds every band's bins.
  static void SpannedBins(const LogBandEdges& edges, int half_length, int* begin,
                          int* end);

  int bands() const { return static_cast<int>(edge_bins_.size()) - 1; }

  // Appends B sums per frame of `values` / bins_per_frame frames to `out`.
  void ProcessFrames(const double* spectra, size_t values,
                     std::vector<double>* out) const;

 private:
  std::vector<int> edge_bins_;
  int bins_per_frame_;
  int first_bin_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_BAND_ENERGY_STAGE_H_

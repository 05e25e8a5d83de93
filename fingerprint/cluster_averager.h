#ifndef FINGERPRINT_CLUSTER_AVERAGER_H_
#define FINGERPRINT_CLUSTER_AVERAGER_H_

#include <vector>

#include "fingerprint/spectrogram_image_buffer.h"

namespace fingerprint {

// Pipeline 1: each image becomes one row, the mean of each column over the
// image's rows.
class ClusterAverager {
 public:
  void Average(const SpectrogramImageBuffer& images, std::vector<double>* rows) const;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_CLUSTER_AVERAGER_H_

#include "fingerprint/cluster_averager.h"

#include <cstddef>

namespace fingerprint {

void ClusterAverager::Average(const SpectrogramImageBuffer& images,
                              std::vector<double>* rows) const {
  const int r = images.rows_per_image();
  const size_t w = images.width();
  for (int i = 0; i < images.image_count(); ++i) {
    const double* image = images.image(i);
    for (size_t j = 0; j < w; ++j) {
      double sum = 0;
      for (int k = 0; k < r; ++k) sum += image[k * w + j];
      rows->push_back(sum / r);
    }
  }
}

}  // namespace fingerprint

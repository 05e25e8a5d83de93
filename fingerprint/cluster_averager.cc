#include "fingerprint/cluster_averager.h"

#include <cstddef>

namespace fingerprint {

void ClusterAverager::Average(const SpectrogramImageBuffer& images,
                              std::vector<double>* rows) const {
  const int r = images.rows_per_image();
  const size_t w = images.width();
  for (int i = 0; i < images.image_count(); ++i) {
    const double* image = images.image(i);
    // Column sums row by row: each column still adds its rows in order
    // from 0.
    const size_t start = rows->size();
    rows->resize(start + w, 0.0);
    double* sums = rows->data() + start;
    for (int k = 0; k < r; ++k) {
      const double* row = image + k * w;
      for (size_t j = 0; j < w; ++j) sums[j] += row[j];
    }
    for (size_t j = 0; j < w; ++j) sums[j] /= r;
  }
}

}  // namespace fingerprint

#ifndef FINGERPRINT_SPECTROGRAM_IMAGE_BUFFER_H_
#define FINGERPRINT_SPECTROGRAM_IMAGE_BUFFER_H_

#include <cstddef>
#include <vector>

namespace fingerprint {

// Stacks rows of W values into images of R consecutive rows, one image every
// G rows. Rows that do not complete an image stay pending for the next push.
//
// Images are views into the buffer's rows (overlapping images share them);
// they stay valid until the next push.
class SpectrogramImageBuffer {
 public:
  // `rows_per_image` R, `hop` G and `width` W all >= 1.
  SpectrogramImageBuffer(int rows_per_image, int hop, int width);

  // Takes `values` / W rows; true when at least one image is ready.
  bool Push(const double* rows, size_t values);

  bool ready() const { return image_count_ > 0; }
  int image_count() const { return image_count_; }
  int rows_per_image() const { return rows_per_image_; }
  int width() const { return width_; }
  // Image i (0 .. image_count() - 1): R rows of W values, in row order.
  const double* image(int i) const {
    return rows_.data() + static_cast<size_t>(i) * hop_ * width_;
  }
  // Rows held for the next push.
  size_t pending_rows() const;

 private:
  int rows_per_image_;
  int hop_;
  int width_;
  std::vector<double> rows_;
  size_t consumed_rows_ = 0;  // rows of rows_ that the next push drops
  size_t skip_rows_ = 0;      // rows of later pushes before the next image
  int image_count_ = 0;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_SPECTROGRAM_IMAGE_BUFFER_H_

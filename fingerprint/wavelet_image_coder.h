#ifndef FINGERPRINT_WAVELET_IMAGE_CODER_H_
#define FINGERPRINT_WAVELET_IMAGE_CODER_H_

#include <cstdint>
#include <vector>

#include "fingerprint/spectrogram_image_buffer.h"

namespace fingerprint {

// How many pre-filter values each image yields, by rule: Q2, Q3 and Q4 take
// the coefficients whose two, three or four neighbours all have the
// opposite sign, Q5 = total - Q2 - Q3 - Q4 those whose five do.
struct PreFilterQuotas {
  int total = 0;
  int two_sided = 0;
  int three_sided = 0;
  int four_sided = 0;
};

// Turns each image of R rows by B bands (rows already Haar-transformed) into
// its two-dimensional Haar transform, keeps the largest coefficients as a
// sparse sign image and, when asked, yields pre-filter values that locate
// strong coefficients surrounded by the opposite sign.
class WaveletImageCoder {
 public:
  // Sign images of R x B coefficients have 2 R B bits: bit 2 (r B + c) for a
  // kept coefficient > 0, the next bit for a kept one <= 0.
  WaveletImageCoder(int rows, int bands, int top_coeffs, bool pre_filt,
                    const PreFilterQuotas& quotas);

  // Encodes every image of the buffer, appending sign images and pre-filter
  // values.
  void EncodeImages(const SpectrogramImageBuffer& images);
  void EncodeImage(const double* image);

  int rows() const { return rows_; }
  int bands() const { return bands_; }
  size_t image_bits() const { return 2 * static_cast<size_t>(rows_) * bands_; }
  int images_coded() const { return images_coded_; }
  // Number of the next image, 1..50000 (wraps).
  int image_counter() const { return image_counter_; }
  // One byte (0 or 1) per sign-image bit, image after image.
  const std::vector<uint8_t>& sign_images() const { return sign_images_; }
  // Pre-filter values of all images, `quotas.total` per image.
  const std::vector<uint16_t>& pre_filter_values() const { return pre_filter_; }

  // The pre-filter values two per word (v[2k] | v[2k+1] << 16), padded with
  // one 0 when their number is odd.
  std::vector<int32_t> PackedPreFilter() const;

 private:
  struct Candidate {
    double magnitude;
    int index;  // r * B + c
  };

  void SelectTopCoefficients(const double* coefficients, uint8_t* sign_image);
  bool Passes(const double* coefficients, int r, int c, int rule) const;

  int rows_;
  int bands_;
  int top_coeffs_;
  bool pre_filt_;
  PreFilterQuotas quotas_;
  int image_counter_ = 1;
  int images_coded_ = 0;
  std::vector<double> image_;
  std::vector<double> scratch_;
  std::vector<Candidate> candidates_;
  std::vector<double> magnitudes_;  // scratch of the selection
  std::vector<uint8_t> sign_images_;
  std::vector<uint16_t> pre_filter_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_WAVELET_IMAGE_CODER_H_

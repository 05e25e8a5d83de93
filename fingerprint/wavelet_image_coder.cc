/*
 * Turns images into sparse sign images and optional pre-filter values. EncodeImage finishes the
 * Haar transform on a copy, and SelectTopCoefficients marks the strongest coefficients in a newly
 * appended block of zero bytes. The same kept candidates then go through Passes, rule by rule, to
 * yield the pre-filter values. Both outputs grow with each image, in encoding order.
 */
#include "fingerprint/wavelet_image_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "fingerprint/haar_transform.h"

namespace fingerprint {
namespace {

constexpr int kImageCounterWrap = 50000;

bool NonNegative(double v) { return v >= 0; }

}  // namespace

// scratch_ takes its size from image_, so image_ must stay declared before it. Without
// pre-filtering the quotas are all zero.
WaveletImageCoder::WaveletImageCoder(int rows, int bands, int top_coeffs,
                                     bool pre_filt,
                                     const PreFilterQuotas& quotas)
    : rows_(rows), bands_(bands), top_coeffs_(top_coeffs), pre_filt_(pre_filt),
      quotas_(pre_filt ? quotas : PreFilterQuotas()),
      image_(static_cast<size_t>(rows) * bands), scratch_(image_.size()) {
  candidates_.reserve(image_.size());
}

void WaveletImageCoder::EncodeImages(const SpectrogramImageBuffer& images) {
  for (int i = 0; i < images.image_count(); ++i) EncodeImage(images.image(i));
}

void WaveletImageCoder::EncodeImage(const double* image) {
  // The transform works in place and overlapping images share the buffer's rows, so it needs a
  // copy.
  std::memcpy(image_.data(), image, sizeof(double) * image_.size());
  HaarDecomposeColumns(image_.data(), rows_, bands_, scratch_.data());
  const size_t offset = sign_images_.size();
  sign_images_.resize(offset + image_bits(), 0);
  SelectTopCoefficients(image_.data(), sign_images_.data() + offset);
  ++images_coded_;
  image_counter_ = image_counter_ == kImageCounterWrap ? 1 : image_counter_ + 1;
}

void WaveletImageCoder::SelectTopCoefficients(const double* coefficients,
                                              uint8_t* sign_image) {
  // A negative first coefficient makes every coefficient a candidate.
  const double threshold = coefficients[0] / 250;
  const int count = rows_ * bands_;
  // Gathered without a branch per coefficient: whether one passes is
  // unpredictable. Candidates stay in position order.
  candidates_.resize(count);
  size_t found = 0;
  for (int i = 0; i < count; ++i) {
    const double magnitude = std::fabs(coefficients[i]);
    // Slot `found` advances only on a pass, so the next coefficient overwrites a rejected one. As
    // found never exceeds i, the write stays in range.
    candidates_[found] = {magnitude, i};
    found += magnitude > threshold ? 1 : 0;
  }
  candidates_.resize(found);
  // The kept candidates are the largest magnitudes, equal magnitudes by
  // position, so the kept set does not depend on the selection algorithm.
  const size_t kept = std::min(found, static_cast<size_t>(std::max(top_coeffs_, 0)));
  if (kept < found) {
    size_t out = 0;
    if (kept > 0) {
      // With v the kept-th largest magnitude: every candidate above v, and
      // of those equal to v the first ones by position.
      magnitudes_.resize(found);
      for (size_t k = 0; k < found; ++k) magnitudes_[k] = candidates_[k].magnitude;
      std::nth_element(magnitudes_.begin(), magnitudes_.begin() + (kept - 1), magnitudes_.end(),
                       std::greater<double>());
      const double v = magnitudes_[kept - 1];
      size_t above = 0;
      for (size_t k = 0; k < found; ++k) above += candidates_[k].magnitude > v ? 1 : 0;
      // Magnitudes 5, 3, 4, 3, 3 with kept = 3 give v = 3, above = 2 and ties = 1, so 5, 3, 4
      // remain, still in position order.
      size_t ties = kept - above;
      for (size_t k = 0; k < found; ++k) {
        const Candidate c = candidates_[k];
        if (c.magnitude > v) {
          candidates_[out++] = c;
        } else if (c.magnitude == v && ties > 0) {
          candidates_[out++] = c;
          --ties;
        }
      }
    }
    candidates_.resize(out);
  }
  for (const Candidate& k : candidates_) {
    // With 32 bands, row 1 and column 2 have index 34: byte 68 is set for a positive coefficient,
    // byte 69 otherwise.
    sign_image[2 * k.index + (coefficients[k.index] > 0 ? 0 : 1)] = 1;
  }
  if (!pre_filt_) return;

  const auto larger = [](const Candidate& a, const Candidate& b) {
    return a.magnitude > b.magnitude ||
           (a.magnitude == b.magnitude && a.index < b.index);
  };
  // Strongest first, so that each quota goes to the largest coefficients that pass. The index
  // breaks ties because std::sort does not keep the order of equals.
  std::sort(candidates_.begin(), candidates_.end(), larger);
  const int quotas[4] = {quotas_.two_sided, quotas_.three_sided,
                         quotas_.four_sided,
                         quotas_.total - quotas_.two_sided -
                             quotas_.three_sided - quotas_.four_sided};
  // Every rule starts again from the strongest candidate, so one coefficient can be emitted under
  // several rules.
  for (int rule = 0; rule < 4; ++rule) {
    int taken = 0;
    for (const Candidate& k : candidates_) {
      if (taken == quotas[rule]) break;
      const int r = k.index / bands_;
      const int c = k.index % bands_;
      if (!Passes(coefficients, r, c, rule)) continue;
      const int sign = NonNegative(coefficients[k.index]) ? 64 : 0;
      // Column in bits 0 to 5, sign in bit 6, row from bit 7: row 3, column 5, positive gives 5 +
      // 64 + 384 = 453. The fields stay apart only for columns below 64 and rows below 512.
      pre_filter_.push_back(static_cast<uint16_t>(c | sign | (r << 7)));
      ++taken;
    }
    // Padding keeps the number of values per image fixed. A 0 cannot be mistaken for a
    // coefficient, since Passes refuses column 0.
    for (; taken < quotas[rule]; ++taken) pre_filter_.push_back(0);
  }
}

bool WaveletImageCoder::Passes(const double* coefficients, int r, int c,
                               int rule) const {
  // The first row and column lack the upper or left neighbours that every rule reads; rules 2 and
  // 3 also read row r + 1.
  if (r == 0 || c == 0) return false;
  if (rule >= 2 && r + 1 >= rows_) return false;
  const auto at = [&](int row, int col) {
    return coefficients[static_cast<size_t>(row) * bands_ + col];
  };
  // Zero counts as non-negative here, although the sign image files it with the negative ones.
  const bool sign = NonNegative(at(r, c));
  const auto opposite = [&](int row, int col) {
    return NonNegative(at(row, col)) != sign;
  };
  if (!opposite(r, c - 1) || !opposite(r - 1, c)) return false;
  if (rule >= 1 && !opposite(r - 1, c - 1)) return false;
  if (rule >= 2 && !opposite(r + 1, c - 1)) return false;
  if (rule == 3 && !opposite(r + 1, c)) return false;
  return true;
}

std::vector<int32_t> WaveletImageCoder::PackedPreFilter() const {
  std::vector<int32_t> words;
  words.reserve((pre_filter_.size() + 1) / 2);
  for (size_t k = 0; k < pre_filter_.size(); k += 2) {
    const uint32_t low = pre_filter_[k];
    // Unsigned 32-bit operands let a value with its top bit set move into bit 31 before the cast.
    const uint32_t high = k + 1 < pre_filter_.size() ? pre_filter_[k + 1] : 0;
    words.push_back(static_cast<int32_t>(low | (high << 16)));
  }
  return words;
}

}  // namespace fingerprint

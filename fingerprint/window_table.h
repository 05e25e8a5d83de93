#ifndef FINGERPRINT_WINDOW_TABLE_H_
#define FINGERPRINT_WINDOW_TABLE_H_

#include <vector>

namespace fingerprint {

// The analysis window of a frame, selected by the caller's `windowType`:
// 1 none, 2 Hamming, 3 Blackman, 4 Blackman-Harris, 5 Gaussian, 6 Gaussian
// centred at N/2.
class WindowTable {
 public:
  static bool IsValidType(int window_type) {
    return window_type >= 1 && window_type <= 6;
  }

  // `window_type` must be valid and `length` at least 2 (for type 6 also
  // length * length must fit an int).
  WindowTable(int window_type, int length);

  // The window's values, by which a frame is multiplied sample by sample
  // (SpectrumFramer has the transform take the products as it reads the
  // frames). Empty for the kind "none": frames pass unchanged.
  const std::vector<double>& values() const { return values_; }

 private:
  std::vector<double> values_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_WINDOW_TABLE_H_

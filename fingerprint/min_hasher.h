#ifndef FINGERPRINT_MIN_HASHER_H_
#define FINGERPRINT_MIN_HASHER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerprint/permutation_table.h"

namespace fingerprint {

// Summarises each sign image by P min-hash values: for list p, the position
// j < E of the first of the list's first E entries whose sign-image bit is
// set, or 255 when none is.
class MinHasher {
 public:
  static constexpr uint8_t kNoBit = 255;

  // `lists` P in 1..100, `entries` E in 1..256; with `skip_odd` only images
  // 0, 2, 4, ... of a call are hashed. Every index the lists use must lie
  // inside the sign images.
  MinHasher(const PermutationTable* table, int lists, int entries, bool skip_odd);

  // `count` sign images of `image_bits` bytes (0 or 1) each.
  void HashImages(const uint8_t* sign_images, int count, size_t image_bits);
  void HashImage(const uint8_t* sign_image);

  int lists() const { return lists_; }
  int images_hashed() const { return images_hashed_; }
  // P values per hashed image.
  const std::vector<uint8_t>& values() const { return values_; }

 private:
  const PermutationTable* table_;
  int lists_;
  int entries_;
  bool skip_odd_;
  int images_hashed_ = 0;
  std::vector<uint8_t> values_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_MIN_HASHER_H_

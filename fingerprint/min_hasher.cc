/*
 * Reduces sign images to one byte per list. HashImages picks the images and HashImage scans each
 * list up to its first set entry, appending the results in list order, so values_ grows by lists_
 * for each image hashed.
 */
#include "fingerprint/min_hasher.h"

namespace fingerprint {

MinHasher::MinHasher(const PermutationTable* table, int lists, int entries,
                     bool skip_odd)
    : table_(table), lists_(lists), entries_(entries), skip_odd_(skip_odd) {}

void MinHasher::HashImages(const uint8_t* sign_images, int count,
                           size_t image_bits) {
  for (int i = 0; i < count; ++i) {
    if (skip_odd_ && i % 2 != 0) continue;
    HashImage(sign_images + static_cast<size_t>(i) * image_bits);
  }
}

void MinHasher::HashImage(const uint8_t* sign_image) {
  for (int p = 0; p < lists_; ++p) {
    const uint16_t* list = table_->list(p);
    uint8_t value = kNoBit;
    for (int j = 0; j < entries_; ++j) {
      if (sign_image[list[j]] != 0) {
        value = static_cast<uint8_t>(j);
        break;
      }
    }
    values_.push_back(value);
  }
  ++images_hashed_;
}

}  // namespace fingerprint

/*
 * Joins groups of hash values into integer keys and tags keys with their place in the image; both
 * classes append to their results.
 */
#include "fingerprint/lsh_keys.h"

#include <cstddef>

namespace fingerprint {

void LshKeyBuilder::Build(const uint8_t* values, int images) {
  const int per_image = keys_per_image();
  for (int i = 0; i < images; ++i) {
    const uint8_t* v = values + static_cast<size_t>(i) * lists_;
    for (int k = 0; k < per_image; ++k) {
      uint32_t key = 0;
      // With group_ 2, values 1 and 2 give 258.
      for (int g = 0; g < group_; ++g) key = (key << 8) | v[k * group_ + g];
      keys_.push_back(key);
    }
  }
}

void KeyIndexer::Append(const std::vector<uint32_t>& keys, int images) {
  for (int i = 0; i < images; ++i) {
    for (int j = 0; j < keys_per_image_; ++j) {
      const uint32_t key = keys[static_cast<size_t>(i) * keys_per_image_ + j];
      // Key 258 at j = 3 becomes 196608 + 258 = 196866.
      tagged_.push_back(static_cast<int32_t>(key | (static_cast<uint32_t>(j) << 16)));
    }
  }
}

}  // namespace fingerprint

#ifndef FINGERPRINT_PERMUTATION_TABLE_H_
#define FINGERPRINT_PERMUTATION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fingerprint {

// The min-hash permutation table: 100 lists of 256 indices into a sign
// image. Data of the format, shared with whatever matches the fingerprints.
class PermutationTable {
 public:
  static constexpr int kLists = 100;
  static constexpr int kListLength = 256;

  // Decodes the library's little-endian copy.
  PermutationTable();

  const uint16_t* list(int p) const {
    return entries_.data() + static_cast<size_t>(p) * kListLength;
  }

  // The largest index among the first `entries` entries of the first
  // `lists` lists: a sign image must have more bits than that.
  int MaxIndex(int lists, int entries) const;

 private:
  std::vector<uint16_t> entries_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_PERMUTATION_TABLE_H_

/*
 * Fills one flat array with 16-bit indices, joining each pair of table bytes low byte first (0x34,
 * 0x12 gives 0x1234), and scans leading parts of its lists for their largest index.
 */
#include "fingerprint/permutation_table.h"

#include <algorithm>

#include "fingerprint/fingerprint_tables.h"

namespace fingerprint {

PermutationTable::PermutationTable() : entries_(kLists * kListLength) {
  const unsigned char* bytes = kMinHashPermutationBytes;
  for (size_t i = 0; i < entries_.size(); ++i) {
    entries_[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
}

int PermutationTable::MaxIndex(int lists, int entries) const {
  // This is also the result when no lists or no entries are asked for.
  int max = 0;
  for (int p = 0; p < lists; ++p) {
    const uint16_t* l = list(p);
    for (int j = 0; j < entries; ++j) max = std::max<int>(max, l[j]);
  }
  return max;
}

}  // namespace fingerprint

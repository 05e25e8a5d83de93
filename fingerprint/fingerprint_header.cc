/*
 * Packs the format number, two flags and six counts into five 32-bit words, checking the counts
 * before the first word is appended.
 */
#include "fingerprint/fingerprint_header.h"

namespace fingerprint {
namespace {

int32_t Word(uint32_t low, uint32_t high) {
  return static_cast<int32_t>(low | (high << 16));
}

}  // namespace

bool FingerprintHeader::Pack(std::vector<int32_t>* words) const {
  for (int64_t count : counts) {
    if (count < 0 || count > kMaxCount) return false;
  }
  const auto c = [&](int i) { return static_cast<uint32_t>(counts[i]); };
  words->push_back(Word(kVersion, 16));
  // Bit 8 of the high half becomes bit 24 of the word.
  words->push_back(Word(static_cast<uint32_t>(format),
                        (pre_filt ? 1u : 0u) | (huffman ? 1u << 8 : 0u)));
  words->push_back(Word(c(0), c(1)));
  words->push_back(Word(c(2), c(3)));
  words->push_back(Word(c(4), c(5)));
  return true;
}

}  // namespace fingerprint

// Records of term-id n-grams that cross the storage interfaces of the
// dynamic language models.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_NGRAM_RECORDS_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_NGRAM_RECORDS_H_

#include <cstdint>
#include <vector>

namespace keyboard {
namespace lm {
namespace triemap {

// One stored n-gram.
struct NgramRecord {
  std::vector<int> term_ids;  // oldest word first
  int32_t count = 0;
  // Last use in seconds since the epoch (a multiple of 86400 where a back
  // end keeps only the day).
  int32_t time = 0;
};

// What a node of the mutable n-gram trie carries.
struct NgramValue {
  int32_t count = 0;
  uint16_t day = 0;  // seconds since the epoch / 86400, truncated
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_NGRAM_RECORDS_H_

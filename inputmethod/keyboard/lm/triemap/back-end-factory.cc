/*
 * Both functions make the same single comparison, so a lexicon and an LM built from one format
 * code belong to the same back end. A new format needs its branch in both, or the two would stop
 * matching.
 */
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"

#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"

namespace keyboard {
namespace lm {
namespace triemap {

std::unique_ptr<MutableLexiconInterface> NewLexiconForFormat(int32_t format) {
  if (format == kMutableFormat) return std::make_unique<MutableLexicon>();
  return std::make_unique<TrieMapLexicon>();
}

std::unique_ptr<MutableLmInterface> NewLmForFormat(int32_t format) {
  if (format == kMutableFormat) return std::make_unique<MutableLm>();
  return std::make_unique<TrieMapLm>();
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

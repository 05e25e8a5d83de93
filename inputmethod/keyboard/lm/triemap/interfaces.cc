// Out-of-line destructors: each interface's vtable is emitted here once.

#include "inputmethod/keyboard/lm/triemap/mutable-lexicon-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"

namespace keyboard {
namespace lm {
namespace triemap {

MutableLexiconInterface::LexiconIterator::~LexiconIterator() = default;
MutableLexiconInterface::~MutableLexiconInterface() = default;
MutableLmInterface::~MutableLmInterface() = default;

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

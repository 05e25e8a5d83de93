// Picks a dynamic language model's storage back end from its file format
// code: 0x097BCA52 the mutable back end, any other code the TrieMap back end
// (0x052FAD3D is the usual one).

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BACK_END_FACTORY_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BACK_END_FACTORY_H_

#include <cstdint>
#include <memory>

#include "inputmethod/keyboard/lm/triemap/mutable-lexicon-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"

namespace keyboard {
namespace lm {
namespace triemap {

constexpr int32_t kTrieMapFormat = 0x052FAD3D;
constexpr int32_t kMutableFormat = 0x097BCA52;

// New, empty back ends of the format's kind; never null.
std::unique_ptr<MutableLexiconInterface> NewLexiconForFormat(int32_t format);
std::unique_ptr<MutableLmInterface> NewLmForFormat(int32_t format);

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BACK_END_FACTORY_H_

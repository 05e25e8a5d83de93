// Out-of-line destructors: each interface's vtable is emitted here once.

#include "inputmethod/keyboard/decoder/lm/language-model-interface.h"
#include "inputmethod/keyboard/decoder/lm/language-model-scorer-interface.h"
#include "inputmethod/keyboard/decoder/lm/lexicon-interface.h"

namespace keyboard {
namespace decoder {

LanguageModelInterface::~LanguageModelInterface() = default;
LanguageModelScorerInterface::~LanguageModelScorerInterface() = default;
LexiconInterface::~LexiconInterface() = default;

}  // namespace decoder
}  // namespace keyboard

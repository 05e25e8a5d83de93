// The casers' rules on decoded code points: the path every text takes that
// is not valid UTF-8 (each bad byte decodes as U+FFFD). Valid text goes
// through runs of the simple case machines instead, with the same results;
// tests and the fuzz target hold the two paths to each other.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERNAL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERNAL_H_

#include <string>

#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {
namespace caser_internal {

std::string BaseLowerDecoded(StringPiece text);
std::string BaseUpperDecoded(StringPiece text);
std::string BaseTitleDecoded(StringPiece text);
std::string LithuanianLowerDecoded(StringPiece text);
std::string TurkishLowerDecoded(StringPiece text);
std::string TurkishUpperDecoded(StringPiece text);
std::string TurkishTitleDecoded(StringPiece text);

}  // namespace caser_internal
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERNAL_H_

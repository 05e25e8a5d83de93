// CaserInterface: lower, upper and title case of UTF-8 text with the rules
// of one language.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERFACE_H_

#include <string>

#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {

// Each operation takes UTF-8 text and returns new, valid UTF-8 text; bytes
// that do not decode come out as U+FFFD, one per bad byte.
class CaserInterface {
 public:
  virtual ~CaserInterface() = default;

  virtual std::string ToLower(StringPiece text) const = 0;
  virtual std::string ToUpper(StringPiece text) const = 0;
  // Title-cases the first cased character and copies everything else.
  virtual std::string ToTitle(StringPiece text) const = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_CASER_INTERFACE_H_

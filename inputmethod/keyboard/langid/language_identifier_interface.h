// A language identifier: tells which language a text is written in, for a
// given keyboard locale.

#ifndef INPUTMETHOD_KEYBOARD_LANGID_LANGUAGE_IDENTIFIER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_LANGID_LANGUAGE_IDENTIFIER_INTERFACE_H_

#include <string>

namespace keyboard {
namespace langid {

class LanguageIdentifierInterface {
 public:
  virtual ~LanguageIdentifierInterface() = default;

  // True with the identified language and its score; false when the text
  // cannot be identified or the result is rejected.
  virtual bool Identify(const std::string& locale, const std::string& text,
                        std::string* language, float* score) = 0;
};

}  // namespace langid
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LANGID_LANGUAGE_IDENTIFIER_INTERFACE_H_

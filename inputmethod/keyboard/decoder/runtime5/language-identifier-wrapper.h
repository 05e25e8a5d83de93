// Holds the process-wide language identifier behind the language-identifier
// natives: reads it from a model file and answers identification requests.
// Not thread-safe: the natives serialise it with their reader/writer lock
// (reader for IdentifyLanguage, writer for Read and destruction).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_IDENTIFIER_WRAPPER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_IDENTIFIER_WRAPPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inputmethod/keyboard/langid/language_identifier_interface.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageIdentifierWrapper {
 public:
  // Reads an identifier from the model that starts at `offset` in the file
  // at `path`; null when it cannot.
  using IdentifierFactory = std::function<std::unique_ptr<langid::LanguageIdentifierInterface>(
      const std::string& path, int64_t offset)>;

  // Identifiers come from the neural language identifier's file reader.
  LanguageIdentifierWrapper();
  explicit LanguageIdentifierWrapper(IdentifierFactory factory);

  LanguageIdentifierWrapper(const LanguageIdentifierWrapper&) = delete;
  LanguageIdentifierWrapper& operator=(const LanguageIdentifierWrapper&) = delete;

  // Replaces the identifier by one read from the file, also when the read
  // fails (none afterwards).
  void Read(const std::string& path, int64_t offset);

  // Without an identifier: a warning, and only `success` false. Otherwise
  // the identifier runs on the locale (request field 1) and the texts of the
  // context's spans whose commit_id is not -1, concatenated in order;
  // `language_code` is set on success.
  LanguageIdentificationResponse IdentifyLanguage(const LanguageIdentificationRequest& request);

 private:
  const IdentifierFactory factory_;
  std::unique_ptr<langid::LanguageIdentifierInterface> identifier_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_IDENTIFIER_WRAPPER_H_

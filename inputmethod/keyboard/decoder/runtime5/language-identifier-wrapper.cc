/*
 * Answers language identification requests with an identifier that a factory reads from a model
 * file. Read stores the factory's result, and IdentifyLanguage fails until a read has produced an
 * identifier. The factory is a parameter, so the file reader can be replaced by another source.
 */
#include "inputmethod/keyboard/decoder/runtime5/language-identifier-wrapper.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/langid/neural_language_identifier.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

std::unique_ptr<langid::LanguageIdentifierInterface> ReadNeuralLanguageIdentifier(
    const std::string& path, int64_t offset) {
  return langid::NeuralLanguageIdentifier::CreateFromFile(path, offset);
}

}  // namespace

LanguageIdentifierWrapper::LanguageIdentifierWrapper()
    : LanguageIdentifierWrapper(ReadNeuralLanguageIdentifier) {}

LanguageIdentifierWrapper::LanguageIdentifierWrapper(IdentifierFactory factory)
    : factory_(std::move(factory)) {}

void LanguageIdentifierWrapper::Read(const std::string& path, int64_t offset) {
  // The factory runs before the old identifier is destroyed, so both exist for a moment. A null
  // result still replaces the old one.
  identifier_ = factory_(path, offset);
}

LanguageIdentificationResponse LanguageIdentifierWrapper::IdentifyLanguage(
    const LanguageIdentificationRequest& request) {
  LanguageIdentificationResponse response;
  if (identifier_ == nullptr) {
    LOG(WARNING) << "Language identification requested before langid model was loaded.";
    response.set_success(false);
    return response;
  }
  std::string text;
  for (const TextSpan& span : request.input_context().spans()) {
    // Nothing is put between the texts, so spaces have to come from the spans themselves.
    if (span.commit_id() != -1) text += span.text();
  }
  const std::string& locale = request.locale();
  std::string language;
  float score = 0;
  const bool success = identifier_->Identify(locale, text, &language, &score);
  response.set_success(success);
  // On failure the field stays unset, so has_language_code() is false. The score is not passed on.
  if (success) response.set_language_code(language);
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
